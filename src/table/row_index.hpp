// The indexer: finds where every data row starts, without decoding any field.
//
// How it works: between records only the quote state matters, so the scanner hops
// from one interesting byte to the next (quote, CR, LF; inside quotes only the quote)
// and records, at each record, the position just past the previous record's first
// terminator byte (blank lines and the LF of a CR LF pair therefore belong to the
// start of the next row's span). A quote opens a quoted field only at a field's
// start, which is decided by looking at the byte before it: the data start, a
// delimiter or a line end.
//
// The state between two bytes is small (ScanState), so the file can be cut into
// chunks that are scanned in parallel from a guessed state and then stitched: a chunk
// whose guess matches the true state at its start is kept whole; otherwise it is
// re-scanned from the true state until it meets the guessed scan at a common row.
// Changing the reading rules means changing the scan kernel (scan_kernel_impl.inc),
// `RowScanner::run_reference` and the row reader together; the differential tests
// compare them all with a plain byte-at-a-time reader.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "table/scan_kernel.hpp"

namespace brindlex {

class RowScanner {
public:
    // `base` is where the data starts (after a byte-order mark): a quote there opens a field.
    RowScanner(const unsigned char* data, std::uint64_t size, std::uint64_t base, unsigned char delimiter)
        : data_(data), size_(size), base_(base), delim_(delimiter) {}

    // Advances `st` over the bytes before `stop` (a doubled quote that straddles `stop`
    // is consumed whole) with `kernel`, appending the offset of every record that begins.
    // Stops early, right after recording, once `max_new` rows were added.
    void run_with(ScanKernel kernel, ScanState& st, std::uint64_t stop, std::vector<std::uint64_t>& out,
                  std::uint64_t max_new = UINT64_MAX) const;

    // The plain scanner, one interesting byte at a time: the reference for the kernels.
    void run_reference(ScanState& st, std::uint64_t stop, std::vector<std::uint64_t>& out,
                       std::uint64_t max_new = UINT64_MAX) const;

    // A plausible state at `pos`, assuming it is outside quotes.
    ScanState guess_at(std::uint64_t pos) const;

private:
    const unsigned char* data_;
    std::uint64_t size_;
    std::uint64_t base_;
    unsigned char delim_;
};

struct IndexOptions {
    unsigned threads = 0;                 // 0: one chunk per hardware thread
    std::uint64_t chunk_bytes = 0;        // 0: size / threads (tests use tiny chunks)
    std::uint64_t max_rows = UINT64_MAX;  // stop early once more rows than this were found
    ScanKernel kernel = nullptr;          // nullptr: the fastest this processor runs
    // Called from indexing threads with the number of bytes scanned so far; must be cheap.
    std::function<void(std::uint64_t)> on_progress;
    // Called from indexing threads with a range [from, to) just scanned in which the scan
    // saw a byte above 7F (every byte from `first` on is in exactly one reported or
    // unreported range), while the range is still warm in the cache.
    std::function<void(std::uint64_t, std::uint64_t)> on_non_ascii;
};

struct IndexResult {
    std::vector<std::uint64_t> rows;
    bool over_limit = false;  // more than max_rows rows: `rows` is incomplete
};

// Offsets of every record that starts at or after `first` (whose state is RecordStart
// with pending == first). Identical to a sequential scan for any chunking.
IndexResult index_rows(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t first,
                       unsigned char delimiter, const IndexOptions& opt);

}  // namespace brindlex
