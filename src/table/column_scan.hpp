// The one loop over the cells of a column of the view, shared by value counts, histograms
// and column filters: the rows of a stretch, only those the view's filter keeps, each cell
// as the page reads it, and whether the row could be read at all.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "table/cell_reader.hpp"
#include "table/snapshot.hpp"
#include "table/utf8_simd.hpp"

namespace brindlex {

// Calls fn(row, cell, unreadable) for the rows [r0, r1) that `keep` holds (every row
// when null). `unreadable`: the row is not valid UTF-8, or its bytes were lost; its cell
// is then empty.
template <class Fn>
void scan_column(const TableSnapshot& snap, std::size_t col, std::size_t r0, std::size_t r1, const RowSet* keep,
                 std::string& scratch, Fn&& fn) {
    const unsigned char* data = snap.mapping->data();
    if (snap.encoding != Encoding::Utf8) {
        for (std::size_t r = r0; r < r1; ++r) {
            if (keep && !keep->contains(static_cast<std::uint32_t>(r))) continue;
            const RowSpan s = snap.span(r);
            CellText c = read_cell(data, s, snap.dialect(), col, scratch);
            const bool lost = !snap.intact(s);
            if (lost) c = {};
            fn(r, c, lost);
        }
        return;
    }
    constexpr std::size_t kStretch = 256;
    for (std::size_t g = r0; g < r1;) {
        const std::size_t g1 = r1 - g < kStretch ? r1 : g + kStretch;
        const std::uint64_t from = snap.row_offsets->offset(g);
        const std::uint64_t to = g1 < snap.row_offsets->size() ? snap.row_offsets->offset(g1) : snap.file_size_bytes;
        const bool valid = snap.utf8_valid_throughout || valid_utf8_fast(data + from, static_cast<std::size_t>(to - from));
        snap.row_offsets->for_each_span(g, g1, snap.file_size_bytes, [&](std::size_t r, RowSpan s) {
            if (keep && !keep->contains(static_cast<std::uint32_t>(r))) return;
            CellText c;
            bool unreadable = false;
            if (valid || valid_utf8_fast(data + s.start, static_cast<std::size_t>(s.end - s.start))) {
                c = read_cell_of_valid_row(data, s, snap.delimiter, col, scratch);
            } else {
                // The row reader judges the fields as unescaped (a quote may stand between
                // the bytes of one character): only a row it empties is unreadable.
                c = read_cell(data, s, snap.delimiter, col, scratch);
                if (c.text.empty()) {
                    thread_local Record record;
                    unreadable = !read_row_into(data, s, snap.delimiter, static_cast<std::size_t>(snap.column_count), record);
                }
            }
            if (!snap.intact(s)) {
                c = {};
                unreadable = true;
            }
            fn(r, c, unreadable);
        });
        g = g1;
    }
}

namespace detail {
// Bytes of a piece of rows one worker takes at a time (tests make it tiny, so that small
// tables are spread over many pieces and workers).
inline std::uint64_t scan_piece_bytes = std::uint64_t{4} << 20;
}  // namespace detail

// Row pieces of roughly equal bytes for spreading a scan over threads.
inline std::vector<std::size_t> scan_pieces(const TableSnapshot& snap) {
    return split_rows(*snap.row_offsets, snap.file_size_bytes, detail::scan_piece_bytes, 4096);
}

// Calls a progress callback at most every 100 ms, from whichever thread reports.
class ProgressThrottle {
public:
    using Fn = std::function<void(std::uint64_t done, std::uint64_t total)>;
    ProgressThrottle(Fn fn, std::uint64_t total) : fn_(std::move(fn)), total_(total) {}
    void add(std::uint64_t rows) {
        const std::uint64_t done = done_.fetch_add(rows) + rows;
        if (!fn_) return;
        std::unique_lock lk(mu_, std::try_to_lock);  // guards last_ and the callback
        if (!lk.owns_lock()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        fn_(std::min(done, total_), total_);
    }
    void finish() {
        if (!fn_) return;
        std::lock_guard lk(mu_);
        fn_(total_, total_);
    }

private:
    Fn fn_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex mu_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace brindlex
