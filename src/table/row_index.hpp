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
// How the offsets are kept: each chunk writes its rows once, in blocks of 4096 rows, into
// pages that the chunks of one scan share (GroupPages): the block's first offset, then for
// each group of 30 rows one 64-byte record with the group's offset from the block's (32
// bits) and each row's offset from the group's (16 bits), about 2.1 bytes a row; any one row is read from a single
// cache line. A block in which some group spans 64 KiB or more (rows of 2 KiB and longer)
// keeps the low 32 bits of every offset instead, and a block spanning 4 GiB or more (a row
// that long) its full offsets. The finished index refers to those pages in place: a directory entry
// per 4096 rows of the table says where its rows lie (in at most two pieces, since a
// chunk's rows need not start at a multiple of 4096).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // A group of rows: where it starts, from the block's first offset, and where each row
    // starts, from the group's start. 64 bytes: one cache line in the big pages (which
    // start on a 2 MiB boundary).
    static constexpr std::size_t kGroupRows = 30;
    struct Group {
        std::uint32_t at;
        std::uint16_t rows[kGroupRows];
    };
    static_assert(sizeof(Group) == 64);
    static constexpr std::size_t kBlockGroups = (kBlockRows + kGroupRows - 1) / kGroupRows;
    // Row k of a block kept in groups, whose first offset is `first`.
    static std::uint64_t group_offset(const Group* groups, std::uint64_t first, std::size_t k) noexcept {
        const Group& g = groups[k / kGroupRows];
        return first + g.at + g.rows[k % kGroupRows];
    }
    // The offset whose low 32 bits are `low`, less than 4 GiB past `base` (and not before it).
    static std::uint64_t low_offset(std::uint64_t base, std::uint32_t low) noexcept {
        return base + static_cast<std::uint32_t>(low - static_cast<std::uint32_t>(base));
    }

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
        const Part& p = e.part[i < e.n0 ? 0 : 1];
        const std::uint32_t k = i + p.shift;
        if (p.kind == Part::Groups) [[likely]]
            return group_offset(static_cast<const Group*>(p.at), p.first, k);
        if (p.kind == Part::Lows) return low_offset(e.base, static_cast<const std::uint32_t*>(p.at)[k]);
        return static_cast<const std::uint64_t*>(p.at)[k];
    }
    std::uint64_t operator[](std::size_t r) const noexcept { return offset(r); }
    // The offset of the first row of r's block of 4096 rows: at most r's offset, and read
    // from a small table (no access to the per-row storage).
    std::uint64_t block_base(std::size_t r) const noexcept { return bases_[r >> kBlockShift]; }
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
    // Where some of a block's rows lie: row i of the block (counted in the table) is row
    // i + shift of the storage `at` points to, which holds groups of rows (of a segment
    // block whose first offset is `first`), low halves (read against the entry's base)
    // or full offsets.
    struct Part {
        enum Kind : std::uint8_t { Groups, Lows, Wide };
        const void* at = nullptr;
        std::uint64_t first = 0;
        std::uint32_t shift = 0;
        Kind kind = Groups;
    };
    // One cache line per 4096 rows.
    struct alignas(64) Entry {
        std::uint64_t base = 0;  // the block's first offset
        Part part[2];            // its first n0 rows, and the rest
        std::uint32_t n0 = 0;
    };
    static bool part_at(const OffsetSegment& seg, std::size_t j, std::uint32_t before, Part& out);
    std::size_t n_ = 0;
    std::vector<Entry> dir_;
    std::vector<std::uint64_t> bases_;  // each entry's base again, packed: the sort reads them at random
    std::vector<std::shared_ptr<const OffsetSegment>> segments_;  // the storage dir_ points into
    std::vector<std::unique_ptr<std::uint32_t[]>> own_lows_;      // blocks joined from several pieces
    std::vector<std::unique_ptr<std::uint64_t[]>> own_wide_;
};

// Pages for the blocks of the segments of one scan, handed out a few blocks at a time to
// whichever segment needs them. Pages of a segment's own each round up to whole huge
// pages: with a scan's eight or so pieces that wasted about a third of the index, all of
// it fresh memory for every load. Thread-safe.
class GroupPages {
public:
    using Group = RowIndex::Group;
    // The first slab of pages holds about `first_bytes` (later ones double, up to a bound).
    explicit GroupPages(std::size_t first_bytes) : first_bytes_(first_bytes) {}
    // Up to `want` (> 0) blocks' groups, at least one; `got` receives how many.
    Group* take(std::size_t want, std::size_t& got);
    // Gives back the pages past the last block handed out; nothing may be taken afterwards.
    void seal() noexcept;
    std::size_t memory_bytes() const noexcept;

private:
    Group* take_locked(std::size_t want, std::size_t& got);
    mutable std::mutex m_;
    std::vector<BigArray<Group>> slabs_;
    std::size_t used_ = 0;  // blocks handed out of the last slab
    std::size_t first_bytes_;
};

// The rows found by one scan, in blocks of 4096 (see the top of this file for the forms a
// block takes).
class OffsetSegment {
public:
    static constexpr std::size_t kBlockRows = RowIndex::kBlockRows;
    static constexpr std::size_t kGroupRows = RowIndex::kGroupRows;
    static constexpr std::size_t kBlockGroups = RowIndex::kBlockGroups;
    using Group = RowIndex::Group;
    OffsetSegment() = default;
    // Blocks from `shared` instead of pages of the segment's own.
    explicit OffsetSegment(std::shared_ptr<GroupPages> shared) : shared_(std::move(shared)) {}
    OffsetSegment(const OffsetSegment&) = delete;
    OffsetSegment& operator=(const OffsetSegment&) = delete;

    void append(const std::uint64_t* offsets, std::size_t n);
    void push_back(std::uint64_t offset) { append(&offset, 1); }
    // Gives back the unused end of the last page of its own; nothing may be appended afterwards.
    void seal() noexcept;
    const GroupPages* shared_pages() const noexcept { return shared_.get(); }

    std::size_t size() const noexcept { return n_; }
    std::uint64_t offset(std::size_t j) const noexcept { return row(blocks_[j / kBlockRows], j % kBlockRows); }
    // How the block holding row j keeps its offsets (for the index, which refers to them).
    struct Layout {
        std::uint64_t first;
        const Group* groups;
        const std::uint32_t* lows;
        const std::uint64_t* wide;
    };
    Layout layout(std::size_t j) const noexcept {
        const Block& b = blocks_[j / kBlockRows];
        return Layout{b.first, b.groups, b.lows.get(), b.wide.get()};
    }
    std::size_t memory_bytes() const noexcept;

private:
    struct Block {
        std::uint64_t first;
        Group* groups;  // in the pages
        std::unique_ptr<std::uint32_t[]> lows;
        std::unique_ptr<std::uint64_t[]> wide;
    };
    // Row i of block b, in whichever form the block keeps.
    static std::uint64_t row(const Block& b, std::size_t i) noexcept {
        if (b.wide) return b.wide[i];
        if (b.lows) return RowIndex::low_offset(b.first, b.lows[i]);
        return RowIndex::group_offset(b.groups, b.first, i);
    }
    void start_block(std::uint64_t first);
    void to_lows(Block& b, std::size_t filled);
    void to_wide(Block& b, std::size_t filled);
    std::vector<Block> blocks_;
    std::shared_ptr<GroupPages> shared_;
    std::vector<BigArray<Group>> pages_;  // without shared pages
    Group* page_ = nullptr;               // the blocks being filled: of the last page, or taken from shared_
    std::size_t page_used_ = 0;           // blocks used there
    std::size_t page_room_ = 0;           // blocks left there
    std::size_t n_ = 0;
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
    // Ask the system ahead of the scan for the file's next pages. Off where the mapping
    // reads in huge pages: the system's own read-ahead then streams them, and asking
    // ahead would fill the cache with 4 KiB pages instead (a fault for every 64 KiB, then
    // and on every later load of the file).
    bool ask_ahead = true;
    // Called from indexing threads with the number of bytes scanned so far; must be cheap.
    std::function<void(std::uint64_t)> on_progress;
    // Called from indexing threads with a range [from, to) just scanned in which the scan
    // saw a byte above 7F (every byte from `first` on is in a reported range or in none),
    // while the range is still warm in the cache. `maybe_invalid` false: the scan checked
    // that the range's bytes are well-formed UTF-8 (with the bytes around them); true: it
    // did not, or found a fault near the range, which then begins up to three bytes early
    // (never before `first`) so that a character cut by its start is whole in it.
    std::function<void(std::uint64_t from, std::uint64_t to, bool maybe_invalid)> on_non_ascii;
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
