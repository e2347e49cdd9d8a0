// The row index: where every data row starts, found without decoding any field, and
// kept in a compact form that still answers "where does row r start" in constant time.
//
// How the indexer works: between records only the quote state matters, so the scanner hops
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
//
// How the offsets are kept: each chunk writes the low 32 bits of every offset, once, into
// pages of its own (4 bytes a row), and notes the full offset of every 4096th row. The
// finished index refers to those pages in place: a directory entry per 4096 rows of the
// table holds the block's first offset and where its low halves lie (in at most two
// pieces, since a chunk's rows need not start at a multiple of 4096). A row's offset is
// the block's first offset plus the difference of the low halves taken modulo 2^32,
// which is exact while the block spans less than 4 GiB; a block spanning more (a row of
// 4 GiB or longer) keeps its full offsets instead.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "table/arena.hpp"
#include "table/scan_kernel.hpp"

namespace brindlex {

struct RowSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

class OffsetSegment;

// The start offsets of a table's data rows, ascending. Immutable once built; move-only.
class RowIndex {
public:
    static constexpr unsigned kBlockShift = 12;
    static constexpr std::size_t kBlockRows = std::size_t{1} << kBlockShift;

    // One stretch of a segment's rows, [from, to), in the order the table holds them.
    struct Run {
        std::shared_ptr<const OffsetSegment> segment;
        std::size_t from = 0, to = 0;
    };

    RowIndex() = default;
    RowIndex(RowIndex&&) noexcept = default;
    RowIndex& operator=(RowIndex&&) noexcept = default;
    RowIndex(const RowIndex&) = delete;
    RowIndex& operator=(const RowIndex&) = delete;
    ~RowIndex();

    // The rows of `runs` back to back, referring to the segments' storage in place.
    static RowIndex from_runs(std::vector<Run> runs);
    // An index holding `offsets` (ascending), for tests and tools.
    static RowIndex from_offsets(const std::vector<std::uint64_t>& offsets);

    std::size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }

    // Offset of row r (< size()).
    std::uint64_t offset(std::size_t r) const noexcept {
        const Entry& e = dir_[r >> kBlockShift];
        const std::uint32_t i = static_cast<std::uint32_t>(r & (kBlockRows - 1));
        if (e.wide) [[unlikely]]
            return e.wide[i];
        const std::uint32_t low = i < e.n0 ? e.lo0[i] : e.lo1[i - e.n0];
        return e.base + static_cast<std::uint32_t>(low - static_cast<std::uint32_t>(e.base));
    }
    std::uint64_t operator[](std::size_t r) const noexcept { return offset(r); }
    // The offset of the first row of r's block of 4096 rows: at most r's offset, and read
    // from a small table (no access to the per-row storage).
    std::uint64_t block_base(std::size_t r) const noexcept { return dir_[r >> kBlockShift].base; }
    std::uint64_t front() const noexcept { return offset(0); }

    // Byte range of row r (< size()): to the next row's offset, or to `data_end` for the last.
    RowSpan span(std::size_t r, std::uint64_t data_end) const noexcept {
        return RowSpan{offset(r), r + 1 < n_ ? offset(r + 1) : data_end};
    }

    // The first row in [lo, hi) whose offset is at least `at` (hi when none).
    std::size_t lower_bound(std::uint64_t at, std::size_t lo, std::size_t hi) const noexcept;
    // The last row in [lo, hi) whose offset is at most `at`, searching forward from lo
    // (cheap when it is near lo). The offset of row lo must be at most `at`.
    std::size_t last_at_or_before(std::uint64_t at, std::size_t lo, std::size_t hi) const noexcept;

    // Calls fn(r, span) for the rows [r0, r1) in order; cheaper than span() per row.
    template <class Fn>
    void for_each_span(std::size_t r0, std::size_t r1, std::uint64_t data_end, Fn&& fn) const {
        if (r0 >= r1) return;
        std::uint64_t start = offset(r0);
        for (std::size_t r = r0; r < r1; ++r) {
            const std::uint64_t end = r + 1 < n_ ? offset(r + 1) : data_end;
            fn(r, RowSpan{start, end});
            start = end;
        }
    }

    // Every offset, in order (tests and tools).
    std::vector<std::uint64_t> to_vector() const;
    // Bytes this index holds (its segments' pages and its directory).
    std::size_t memory_bytes() const noexcept;

private:
    struct Entry {
        std::uint64_t base = 0;               // the block's first offset
        const std::uint32_t* lo0 = nullptr;   // low halves of the block's first n0 rows
        const std::uint32_t* lo1 = nullptr;   // ... and of the rest
        const std::uint64_t* wide = nullptr;  // full offsets, for a block spanning 4 GiB or more
        std::uint32_t n0 = 0;
    };
    std::size_t n_ = 0;
    std::vector<Entry> dir_;
    std::vector<std::shared_ptr<const OffsetSegment>> segments_;  // the storage dir_ points into
    std::vector<std::unique_ptr<std::uint32_t[]>> own_lows_;      // blocks joined from several pieces
    std::vector<std::unique_ptr<std::uint64_t[]>> own_wide_;
};

// The rows found by one scan: the low halves of their offsets in pages, the full offset
// of every 4096th row, and full offsets for any stretch of 4096 rows spanning 4 GiB or more.
class OffsetSegment {
public:
    static constexpr std::size_t kBlockRows = RowIndex::kBlockRows;
    OffsetSegment() = default;
    OffsetSegment(const OffsetSegment&) = delete;
    OffsetSegment& operator=(const OffsetSegment&) = delete;

    void append(const std::uint64_t* offsets, std::size_t n);
    void push_back(std::uint64_t offset) { append(&offset, 1); }
    // About how many rows the segment will hold in all (a guess: pages are sized for it,
    // and one that outgrows it grows as usual).
    void expect(std::size_t rows) noexcept { expected_ = rows; }
    // Gives back the unused end of the last page; nothing may be appended afterwards.
    void seal() noexcept;

    std::size_t size() const noexcept { return n_; }
    std::uint64_t offset(std::size_t j) const noexcept {
        const Block& b = blocks_[j / kBlockRows];
        const std::size_t i = j % kBlockRows;
        if (b.wide) return b.wide[i];
        return b.first + static_cast<std::uint32_t>(b.lows[i] - static_cast<std::uint32_t>(b.first));
    }
    // The low halves from row j to the end of its block of 4096 (contiguous).
    const std::uint32_t* lows(std::size_t j) const noexcept { return blocks_[j / kBlockRows].lows + j % kBlockRows; }
    std::size_t memory_bytes() const noexcept;

private:
    struct Block {
        std::uint64_t first;
        std::uint32_t* lows;
        std::unique_ptr<std::uint64_t[]> wide;
    };
    void start_block(std::uint64_t first);
    void widen(Block& b, std::size_t filled);
    std::vector<Block> blocks_;
    std::vector<BigArray<std::uint32_t>> pages_;
    std::uint32_t* page_next_ = nullptr;
    std::size_t page_room_ = 0;  // rows left in the last page
    std::size_t n_ = 0;
    std::size_t expected_ = 0;
};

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
    void run_with(ScanKernel kernel, ScanState& st, std::uint64_t stop, OffsetSegment& out,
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
    RowIndex rows;
    bool over_limit = false;  // more than max_rows rows: `rows` is incomplete
};

// Offsets of every record that starts at or after `first` (whose state is RecordStart
// with pending == first). Identical to a sequential scan for any chunking.
IndexResult index_rows(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t first,
                       unsigned char delimiter, const IndexOptions& opt);

}  // namespace brindlex
