#include "table/row_index.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <tbb/parallel_for.h>

#include "table/byte_search.hpp"

namespace brindlex {

namespace {
inline bool is_eol(unsigned char c) noexcept { return c == '\r' || c == '\n'; }

struct RowLimitReached : std::exception {};
}  // namespace

void RowScanner::run_with(ScanKernel kernel, ScanState& st, std::uint64_t stop, std::vector<std::uint64_t>& out,
                          std::uint64_t max_new) const {
    constexpr std::size_t kBuf = 4096;
    std::uint64_t buf[kBuf];
    const ScanArgs args{data_, size_, base_, delim_};
    std::uint64_t added = 0;
    for (;;) {
        const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, max_new - added));
        const std::size_t n = kernel(args, st, stop, buf, cap);
        out.insert(out.end(), buf, buf + n);
        added += n;
        if (n < cap || added >= max_new) return;
    }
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
    std::vector<std::uint64_t>& result = out.rows;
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

    struct Piece {
        ScanState guess;
        ScanState end;
        std::vector<std::uint64_t> rows;
    };
    std::vector<Piece> pieces(nchunks);
    std::atomic<std::uint64_t> scanned{0};
    std::atomic<std::uint64_t> rows_found{0};
    constexpr std::uint64_t kBlock = 4ull << 20;

    auto scan_piece = [&](std::uint64_t k) {
        Piece& pc = pieces[k];
        std::uint64_t from = first + k * chunk;
        std::uint64_t to = std::min(size, from + chunk);
        pc.guess = k == 0 ? ScanState{ScanState::RecordStart, first, first} : scanner.guess_at(from);
        ScanState st = pc.guess;
        while (st.pos < to) {
            std::uint64_t before_pos = st.pos, before_rows = pc.rows.size();
            scanner.run_with(kernel, st, std::min(to, st.pos + kBlock), pc.rows);
            if (st.non_ascii) {
                st.non_ascii = false;
                if (opt.on_non_ascii) opt.on_non_ascii(before_pos, st.pos);
            }
            std::uint64_t total = rows_found.fetch_add(pc.rows.size() - before_rows) + (pc.rows.size() - before_rows);
            if (total > opt.max_rows) throw RowLimitReached();
            std::uint64_t done = scanned.fetch_add(st.pos - before_pos) + (st.pos - before_pos);
            if (opt.on_progress) opt.on_progress(std::min(done, span));
        }
        pc.end = st;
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

    // Stitch: keep each chunk whose guessed start state is the true one; otherwise re-scan
    // it from the true state until the two scans record a common row.
    std::uint64_t total = 0;
    for (auto& pc : pieces) total += pc.rows.size();
    result.reserve(static_cast<std::size_t>(total));
    result.insert(result.end(), pieces[0].rows.begin(), pieces[0].rows.end());
    std::vector<std::uint64_t>().swap(pieces[0].rows);
    ScanState truth = pieces[0].end;
    for (std::uint64_t k = 1; k < nchunks; ++k) {
        Piece& pc = pieces[k];
        const std::uint64_t to = std::min(size, first + (k + 1) * chunk);
        if (same_state(truth, pc.guess)) {
            result.insert(result.end(), pc.rows.begin(), pc.rows.end());
            truth = pc.end;
        } else {
            std::size_t j = 0;
            while (truth.pos < to) {
                std::size_t before = result.size();
                scanner.run_with(kernel, truth, to, result, 1);
                if (result.size() == before) break;
                std::uint64_t o = result.back();
                while (j < pc.rows.size() && pc.rows[j] < o) ++j;
                if (j < pc.rows.size() && pc.rows[j] == o) {
                    result.insert(result.end(), pc.rows.begin() + static_cast<std::ptrdiff_t>(j) + 1, pc.rows.end());
                    truth = pc.end;
                    break;
                }
            }
        }
        std::vector<std::uint64_t>().swap(pc.rows);
    }
    out.over_limit = result.size() > opt.max_rows;
    return out;
}

}  // namespace brindlex
