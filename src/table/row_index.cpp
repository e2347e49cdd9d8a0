#include "table/row_index.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include <tbb/parallel_for.h>

#include "table/byte_search.hpp"

namespace brindlex {

namespace {
inline bool is_eol(unsigned char c) noexcept { return c == '\r' || c == '\n'; }

struct RowLimitReached : std::exception {};
}  // namespace

// ---- the segments a scan writes ----------------------------------------------------

namespace {
constexpr std::size_t kMaxPageBlocks = 256;  // 1 M rows (then rounded up to whole huge pages)
constexpr std::size_t kBlockBytes = RowIndex::kBlockGroups * sizeof(RowIndex::Group);
}  // namespace

GroupPages::Group* GroupPages::take(std::size_t want, std::size_t& got) {
    Group* at;
    bool big;
    {
        std::lock_guard<std::mutex> lock(m_);
        at = take_locked(want, got);
        big = slabs_.back().capacity_bytes() >= kBigBlockMin;
    }
    if (big) map_ahead(at, got * kBlockBytes);  // every block taken is written
    return at;
}

GroupPages::Group* GroupPages::take_locked(std::size_t want, std::size_t& got) {
    if (slabs_.empty() || used_ == slabs_.back().size() / RowIndex::kBlockGroups) {
        // Slabs double, up to a few huge pages each.
        constexpr std::size_t kMaxSlab = 8u << 20;
        const std::size_t bytes =
            slabs_.empty() ? first_bytes_ : std::min(kMaxSlab, 2 * slabs_.back().capacity_bytes());
        slabs_.emplace_back(std::max<std::size_t>(1, bytes / kBlockBytes) * RowIndex::kBlockGroups);
        used_ = 0;
    }
    got = std::min(want, slabs_.back().size() / RowIndex::kBlockGroups - used_);
    Group* at = slabs_.back().data() + used_ * RowIndex::kBlockGroups;
    used_ += got;
    return at;
}

void GroupPages::seal() noexcept {
    std::lock_guard<std::mutex> lock(m_);
    if (!slabs_.empty()) slabs_.back().shrink(used_ * RowIndex::kBlockGroups);
}

std::size_t GroupPages::memory_bytes() const noexcept {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t bytes = 0;
    for (const auto& s : slabs_) bytes += s.capacity_bytes();
    return bytes;
}

void OffsetSegment::start_block(std::uint64_t first) {
    if (page_room_ == 0 && shared_) {
        // A few blocks at a time: what a segment leaves unused at its end is small.
        page_ = shared_->take(8, page_room_);
        page_used_ = 0;
    } else if (page_room_ == 0) {
        // Pages grow with the segment (a small table stays small), up to a fixed size; big
        // ones are the engine's blocks, backed by huge pages (a few faults instead of one
        // for each 4 KiB).
        std::size_t blocks = std::clamp<std::size_t>((n_ + kBlockRows - 1) / kBlockRows, 1, kMaxPageBlocks);
        if (blocks * kBlockBytes >= kBigBlockMin)  // as many as the huge pages it takes hold
            blocks = (blocks * kBlockBytes + kHugePage - 1) / kHugePage * kHugePage / kBlockBytes;
        pages_.emplace_back(blocks * kBlockGroups);
        page_ = pages_.back().data();
        page_used_ = 0;
        page_room_ = blocks;
    }
    blocks_.push_back(Block{first, page_ + page_used_ * kBlockGroups, nullptr, nullptr});
    ++page_used_;
    --page_room_;
}

void OffsetSegment::to_lows(Block& b, std::size_t filled) {
    std::unique_ptr<std::uint32_t[]> lows(new std::uint32_t[kBlockRows]);
    for (std::size_t k = 0; k < filled; ++k) lows[k] = static_cast<std::uint32_t>(row(b, k));
    b.lows = std::move(lows);
}

void OffsetSegment::to_wide(Block& b, std::size_t filled) {
    std::unique_ptr<std::uint64_t[]> wide(new std::uint64_t[kBlockRows]);
    for (std::size_t k = 0; k < filled; ++k) wide[k] = row(b, k);
    b.wide = std::move(wide);
    b.lows.reset();
}

void OffsetSegment::append(const std::uint64_t* offsets, std::size_t n) {
    while (n > 0) {
        const std::size_t i = n_ % kBlockRows;
        if (i == 0) start_block(offsets[0]);
        Block& b = blocks_.back();
        const std::size_t take = std::min(n, kBlockRows - i);
        // The offsets ascend, so the last one tells whether the block still spans less than 4 GiB.
        if (!b.wide && offsets[take - 1] - b.first > UINT32_MAX) to_wide(b, i);
        std::size_t k = 0;
        if (b.wide) {
            for (; k < take; ++k) b.wide[i + k] = offsets[k];
        } else {
            if (!b.lows) {
                Group* g = b.groups + i / kGroupRows;
                std::size_t m = i % kGroupRows;  // the row's place in its group
                for (; k < take; ++k) {
                    const auto rel = static_cast<std::uint32_t>(offsets[k] - b.first);
                    if (m == 0) g->at = rel;
                    const std::uint32_t d = rel - g->at;
                    if (d > UINT16_MAX) [[unlikely]] {
                        to_lows(b, i + k);  // a group spanning 64 KiB or more
                        break;
                    }
                    g->rows[m] = static_cast<std::uint16_t>(d);
                    if (++m == kGroupRows) {
                        m = 0;
                        ++g;
                    }
                }
            }
            for (; k < take; ++k) b.lows[i + k] = static_cast<std::uint32_t>(offsets[k]);
        }
        n_ += take;
        offsets += take;
        n -= take;
    }
}

void OffsetSegment::seal() noexcept {
    page_room_ = 0;
    if (shared_ || pages_.empty()) return;
    pages_.back().shrink(page_used_ * kBlockGroups);
}

std::size_t OffsetSegment::memory_bytes() const noexcept {
    std::size_t bytes = blocks_.capacity() * sizeof(Block);
    for (const auto& p : pages_) bytes += p.capacity_bytes();
    for (const auto& b : blocks_) {
        if (b.lows) bytes += kBlockRows * sizeof(std::uint32_t);
        if (b.wide) bytes += kBlockRows * sizeof(std::uint64_t);
    }
    return bytes;
}

// ---- the index ------------------------------------------------------------------------

RowIndex::~RowIndex() = default;

RowIndex RowIndex::from_offsets(const std::vector<std::uint64_t>& offsets) {
    auto seg = std::make_shared<OffsetSegment>();
    seg->append(offsets.data(), offsets.size());
    seg->seal();
    std::vector<Run> runs;
    runs.push_back(Run{std::move(seg), 0, offsets.size()});
    return from_runs(std::move(runs));
}

namespace {

// A position in a list of runs: the run, and the row within its segment.
struct RunCursor {
    const std::vector<RowIndex::Run>& runs;
    std::size_t ri = 0;
    std::size_t j = 0;

    const OffsetSegment& seg() const noexcept { return *runs[ri].segment; }
    std::uint64_t offset() const noexcept { return seg().offset(j); }
    // Rows kept in one block of the segment from here: to the end of the segment's
    // block of 4096 or of the run.
    std::size_t contiguous() const noexcept {
        return std::min(RowIndex::kBlockRows - j % RowIndex::kBlockRows, runs[ri].to - j);
    }
    void advance(std::size_t k) noexcept {
        while (k > 0) {
            const std::size_t step = std::min(k, runs[ri].to - j);
            j += step;
            k -= step;
            if (j == runs[ri].to && ri + 1 < runs.size()) j = runs[++ri].from;
        }
    }
};

}  // namespace

// Where rows of a segment lie, for the directory entry whose row `before` (its first row
// from this segment) is the segment's row j; false when that block holds full offsets.
bool RowIndex::part_at(const OffsetSegment& seg, std::size_t j, std::uint32_t before, Part& out) {
    const OffsetSegment::Layout l = seg.layout(j);
    if (l.wide) return false;
    out.at = l.lows ? static_cast<const void*>(l.lows) : static_cast<const void*>(l.groups);
    out.kind = l.lows ? Part::Lows : Part::Groups;
    out.first = l.first;
    out.shift = static_cast<std::uint32_t>(j % RowIndex::kBlockRows) - before;
    return true;
}

RowIndex RowIndex::from_runs(std::vector<Run> runs) {
    RowIndex idx;
    std::erase_if(runs, [](const Run& r) { return r.from >= r.to; });
    for (const Run& r : runs) idx.n_ += r.to - r.from;
    const std::size_t blocks = (idx.n_ + kBlockRows - 1) / kBlockRows;
    idx.dir_.resize(blocks);
    RunCursor cur{runs, 0, runs.empty() ? 0 : runs[0].from};
    for (std::size_t k = 0; k < blocks; ++k) {
        Entry& e = idx.dir_[k];
        const std::size_t count = std::min(kBlockRows, idx.n_ - k * kBlockRows);
        e.base = cur.offset();
        RunCursor at_last = cur;
        at_last.advance(count - 1);
        if (at_last.offset() - e.base <= UINT32_MAX) {
            const std::size_t c0 = std::min(cur.contiguous(), count);
            bool in_place = part_at(cur.seg(), cur.j, 0, e.part[0]);
            e.n0 = static_cast<std::uint32_t>(c0);
            if (in_place && c0 < count) {
                RunCursor second = cur;
                second.advance(c0);
                in_place = second.contiguous() >= count - c0 &&
                           part_at(second.seg(), second.j, static_cast<std::uint32_t>(c0), e.part[1]);
            }
            if (!in_place) {
                // Rows from more than two pieces (a run of a few re-scanned rows), or from a
                // segment block that holds full offsets: their low halves, copied.
                idx.own_lows_.emplace_back(new std::uint32_t[kBlockRows]);
                std::uint32_t* lows = idx.own_lows_.back().get();
                RunCursor c = cur;
                for (std::size_t d = 0; d < count; ++d, c.advance(1)) lows[d] = static_cast<std::uint32_t>(c.offset());
                e.part[0] = Part{lows, 0, 0, Part::Lows};
                e.part[1] = Part{};
                e.n0 = static_cast<std::uint32_t>(count);
            }
        } else {
            // A block spanning 4 GiB or more keeps its full offsets.
            idx.own_wide_.emplace_back(new std::uint64_t[kBlockRows]);
            std::uint64_t* wide = idx.own_wide_.back().get();
            RunCursor c = cur;
            for (std::size_t d = 0; d < count; ++d, c.advance(1)) wide[d] = c.offset();
            e.part[0] = Part{wide, 0, 0, Part::Wide};
            e.n0 = static_cast<std::uint32_t>(count);
        }
        cur.advance(count);
    }
    idx.bases_.reserve(idx.dir_.size());
    for (const Entry& e : idx.dir_) idx.bases_.push_back(e.base);
    for (Run& r : runs)
        if (idx.segments_.empty() || idx.segments_.back() != r.segment) idx.segments_.push_back(std::move(r.segment));
    return idx;
}

std::size_t RowIndex::lower_bound(std::uint64_t at, std::size_t lo, std::size_t hi) const noexcept {
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (offset(mid) < at) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

std::size_t RowIndex::last_at_or_before(std::uint64_t at, std::size_t lo, std::size_t hi) const noexcept {
    // Gallop forward from lo, then bisect the last step.
    std::size_t good = lo, step = 1;
    for (;;) {
        const std::size_t probe = good + step;
        if (probe >= hi || offset(probe) > at) {
            std::size_t lo2 = good + 1, hi2 = std::min(probe, hi);  // the first row past `at` is in here
            while (lo2 < hi2) {
                const std::size_t mid = lo2 + (hi2 - lo2) / 2;
                if (offset(mid) <= at) lo2 = mid + 1;
                else hi2 = mid;
            }
            return lo2 - 1;
        }
        good = probe;
        step *= 2;
    }
}

std::vector<std::uint64_t> RowIndex::to_vector() const {
    std::vector<std::uint64_t> out(n_);
    for (std::size_t r = 0; r < n_; ++r) out[r] = offset(r);
    return out;
}

std::size_t RowIndex::memory_bytes() const noexcept {
    std::size_t bytes = dir_.capacity() * sizeof(Entry) + bases_.capacity() * sizeof(std::uint64_t) +
                        own_lows_.size() * kBlockRows * sizeof(std::uint32_t) +
                        own_wide_.size() * kBlockRows * sizeof(std::uint64_t);
    std::vector<const GroupPages*> shared;
    for (const auto& s : segments_) {
        bytes += s->memory_bytes();
        const GroupPages* g = s->shared_pages();
        if (g && std::find(shared.begin(), shared.end(), g) == shared.end()) {
            shared.push_back(g);
            bytes += g->memory_bytes();
        }
    }
    return bytes;
}

// ---- the scanner ------------------------------------------------------------------------

namespace {

// Runs `kernel` through a small buffer, handing each batch of offsets to `sink`.
template <class Sink>
void run_kernel(ScanKernel kernel, const ScanArgs& args, ScanState& st, std::uint64_t stop, std::uint64_t max_new,
                Sink&& sink) {
    constexpr std::size_t kBuf = 4096;
    std::uint64_t buf[kBuf];
    std::uint64_t added = 0;
    for (;;) {
        const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, max_new - added));
        const std::size_t n = kernel(args, st, stop, buf, cap);
        sink(buf, n);
        added += n;
        if (n < cap || added >= max_new) return;
    }
}

}  // namespace

void RowScanner::run_with(ScanKernel kernel, ScanState& st, std::uint64_t stop, std::vector<std::uint64_t>& out,
                          std::uint64_t max_new) const {
    run_kernel(kernel, ScanArgs{data_, size_, base_, delim_}, st, stop, max_new,
               [&](const std::uint64_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
}

void RowScanner::run_with(ScanKernel kernel, ScanState& st, std::uint64_t stop, OffsetSegment& out,
                          std::uint64_t max_new) const {
    run_kernel(kernel, ScanArgs{data_, size_, base_, delim_}, st, stop, max_new,
               [&](const std::uint64_t* b, std::size_t n) { out.append(b, n); });
}

// Quoting rules: change together with the scan kernel (scan_kernel_impl.inc), parse_record and visit_fields.
void RowScanner::run_reference(ScanState& st, std::uint64_t stop, std::vector<std::uint64_t>& out,
                               std::uint64_t max_new) const {
    const unsigned char* d = data_;
    std::uint64_t pos = st.pos;
    std::uint64_t added = 0;
    stop = std::min(stop, size_);
    while (pos < stop) {
        switch (st.mode) {
            case ScanState::RecordStart:
                while (pos < stop && is_eol(d[pos])) ++pos;
                if (pos >= stop) break;
                out.push_back(st.pending);
                st.mode = ScanState::InRecord;
                if (++added >= max_new) {
                    st.pos = pos;
                    return;
                }
                break;
            case ScanState::InRecord: {
                const unsigned char* p = find_any3(d + pos, d + stop, '"', '\r', '\n');
                std::uint64_t q = static_cast<std::uint64_t>(p - d);
                if (q >= stop) {
                    pos = stop;
                    break;
                }
                if (*p == '"') {
                    if (q == base_ || d[q - 1] == delim_ || is_eol(d[q - 1])) st.mode = ScanState::InQuoted;
                } else {
                    st.mode = ScanState::RecordStart;
                    st.pending = q + 1;
                }
                pos = q + 1;
                break;
            }
            case ScanState::InQuoted: {
                const unsigned char* p = find_byte(d + pos, d + stop, '"');
                std::uint64_t q = static_cast<std::uint64_t>(p - d);
                if (q >= stop) {
                    pos = stop;
                    break;
                }
                if (q + 1 < size_ && d[q + 1] == '"') {
                    pos = q + 2;  // a doubled quote stands for one; may step past `stop`
                } else {
                    st.mode = ScanState::InRecord;
                    pos = q + 1;
                }
                break;
            }
        }
    }
    st.pos = std::max(pos, st.pos);
}

ScanState RowScanner::guess_at(std::uint64_t pos) const {
    if (pos <= base_) return ScanState{ScanState::RecordStart, pos, pos};
    if (!is_eol(data_[pos - 1])) return ScanState{ScanState::InRecord, pos, 0};
    // Inside a run of line ends the next record's offset is just past the run's first byte.
    // The walk back is bounded; a wrong guess is caught when the chunks are stitched.
    std::uint64_t i = pos - 1;
    while (i > base_ && is_eol(data_[i - 1]) && pos - i < 4096) --i;
    return ScanState{ScanState::RecordStart, pos, i + 1};
}

IndexResult index_rows(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t first,
                       unsigned char delimiter, const IndexOptions& opt) {
    IndexResult out;
    if (first >= size) return out;
    const RowScanner scanner(data, size, base, delimiter);
    const ScanKernel kernel = opt.kernel ? opt.kernel : best_scan_kernel();
    const std::uint64_t span = size - first;

    unsigned threads = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
    std::uint64_t chunk = opt.chunk_bytes;
    if (chunk == 0) {
        // Small files are not worth splitting; large ones get a few chunks per thread so
        // that uneven rows still keep every thread busy.
        constexpr std::uint64_t kMinChunk = 8ull << 20;
        std::uint64_t pieces = threads == 1 ? 1 : std::uint64_t{threads} * 4;
        chunk = std::max(kMinChunk, (span + pieces - 1) / pieces);
    }
    const std::uint64_t nchunks = (span + chunk - 1) / chunk;

    // Each chunk writes its rows once, into a segment that the finished index refers to.
    struct Piece {
        ScanState guess;
        ScanState end;
        std::shared_ptr<OffsetSegment> rows;
    };
    std::vector<Piece> pieces(nchunks);
    // The index takes about 2 bytes a row; rows of 32 bytes would need span / 16. A
    // first slab of half that is big pages (never the heap's) for a big file and small
    // for a small one.
    const auto pages = std::make_shared<GroupPages>(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(span / 32, 64u << 10, 8u << 20)));
    for (Piece& pc : pieces) pc.rows = std::make_shared<OffsetSegment>(pages);
    std::atomic<std::uint64_t> scanned{0};
    std::atomic<std::uint64_t> rows_found{0};
    // A piece is scanned in stretches small enough to stay in the core's own cache while
    // the encoding survey reads them again; the file is asked for further ahead.
    constexpr std::uint64_t kStretch = 256ull << 10;
    constexpr std::uint64_t kAhead = 8ull << 20;

    auto scan_piece = [&](std::uint64_t k) {
        Piece& pc = pieces[k];
        OffsetSegment& rows = *pc.rows;
        std::uint64_t from = first + k * chunk;
        std::uint64_t to = std::min(size, from + chunk);
        pc.guess = k == 0 ? ScanState{ScanState::RecordStart, first, first} : scanner.guess_at(from);
        ScanState st = pc.guess;
        ScanKernel piece_kernel = kernel;
        std::uint64_t asked_to = 0;
        while (st.pos < to) {
            const std::uint64_t before_pos = st.pos, before_rows = rows.size();
            const std::uint64_t stop = std::min(to, st.pos + kStretch);
            // Keep the file asked for between half and all of kAhead past this stretch (a
            // cold file then streams in while it is scanned, and the device always has the
            // next reads queued; asking only once the scan reached the end of what was asked
            // left it waiting for every batch).
            if (opt.ask_ahead && asked_to < to && asked_to < stop + kAhead / 2) {
                const std::uint64_t ask_from = std::max(asked_to, st.pos);
                asked_to = std::min(to, stop + kAhead);
                advise_will_need(data + ask_from, static_cast<std::size_t>(asked_to - ask_from));
            }
            scanner.run_with(piece_kernel, st, stop, rows);
            if (st.non_ascii || st.maybe_invalid) {
                // Text that is not all ASCII: from here on the kernel checks UTF-8 itself
                // where it can (pure ASCII is common and would pay for that for nothing).
                piece_kernel = utf8_checking(kernel);
                // A fault may show only at the first byte after a character's start in the
                // stretch before (a lead byte followed by ASCII).
                const bool maybe_invalid = st.maybe_invalid;
                const std::uint64_t from =
                    maybe_invalid ? std::max(first, before_pos - std::min<std::uint64_t>(before_pos, 3)) : before_pos;
                st.non_ascii = st.maybe_invalid = false;
                if (opt.on_non_ascii) opt.on_non_ascii(from, st.pos, maybe_invalid);
            }
            const std::uint64_t added = rows.size() - before_rows;
            if (rows_found.fetch_add(added) + added > opt.max_rows) throw RowLimitReached();
            std::uint64_t done = scanned.fetch_add(st.pos - before_pos) + (st.pos - before_pos);
            if (opt.on_progress) opt.on_progress(std::min(done, span));
        }
        pc.end = st;
        rows.seal();
    };

    try {
        if (nchunks == 1) {
            scan_piece(0);
        } else {
            tbb::parallel_for(std::uint64_t{0}, nchunks, [&](std::uint64_t k) { scan_piece(k); });
        }
    } catch (const RowLimitReached&) {
        out.over_limit = true;  // the caller only needs to know there are too many rows
        return out;
    }
    pages->seal();

    // Stitch: keep each chunk whose guessed start state is the true one; otherwise re-scan
    // it from the true state until the two scans record a common row. The re-scanned rows
    // get a segment of their own.
    std::vector<RowIndex::Run> runs;
    runs.reserve(static_cast<std::size_t>(nchunks) * 2);
    runs.push_back(RowIndex::Run{pieces[0].rows, 0, pieces[0].rows->size()});
    std::uint64_t total = pieces[0].rows->size();
    ScanState truth = pieces[0].end;
    std::vector<std::uint64_t> fixed;
    for (std::uint64_t k = 1; k < nchunks; ++k) {
        Piece& pc = pieces[k];
        const OffsetSegment& guessed = *pc.rows;
        const std::uint64_t to = std::min(size, first + (k + 1) * chunk);
        if (same_state(truth, pc.guess)) {
            runs.push_back(RowIndex::Run{pc.rows, 0, guessed.size()});
            total += guessed.size();
            truth = pc.end;
        } else {
            fixed.clear();
            std::size_t j = 0;
            bool joined = false;
            while (truth.pos < to) {
                const std::size_t before = fixed.size();
                scanner.run_with(kernel, truth, to, fixed, 1);
                if (fixed.size() == before) break;
                const std::uint64_t o = fixed.back();
                while (j < guessed.size() && guessed.offset(j) < o) ++j;
                if (j < guessed.size() && guessed.offset(j) == o) {
                    joined = true;
                    truth = pc.end;
                    break;
                }
                if (total + fixed.size() > opt.max_rows) {
                    out.over_limit = true;
                    return out;
                }
            }
            if (!fixed.empty()) {
                auto seg = std::make_shared<OffsetSegment>();
                seg->append(fixed.data(), fixed.size());
                seg->seal();
                runs.push_back(RowIndex::Run{std::move(seg), 0, fixed.size()});
                total += fixed.size();
            }
            if (joined) {
                runs.push_back(RowIndex::Run{pc.rows, j + 1, guessed.size()});
                total += guessed.size() - (j + 1);
            }
        }
        pc.rows.reset();  // a chunk not referred to is freed here
    }
    pieces.clear();
    out.over_limit = total > opt.max_rows;
    out.rows = RowIndex::from_runs(std::move(runs));
    return out;
}

}  // namespace brindlex
