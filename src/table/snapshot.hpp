// What a background task (sort, search, statistics) needs of the table, taken under the
// read side of the table lock and then read without it, and the one way such a task
// reads the cell of a row.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "table/cancel.hpp"
#include "table/cell_reader.hpp"
#include "table/csv_state.hpp"
#include "table/view.hpp"
#include "table/utf8_simd.hpp"

namespace brindlex {

struct TableSnapshot {
    std::shared_ptr<const MappedFile> mapping;
    std::shared_ptr<const RowIndex> row_offsets;
    std::shared_ptr<const DisplayOrder> display_order;
    std::uint64_t column_count = 0;
    std::uint64_t file_size_bytes = 0;
    std::uint64_t header_count = 0;
    unsigned char delimiter = 0;
    std::uint64_t generation = 0;
    Encoding encoding = Encoding::Utf8;
    // The stop request of the task that reads this snapshot, or none. The engine's loops
    // over rows look at it every few thousand rows (check_cancel).
    const CancelToken* cancel = nullptr;
    // The filter and the display order restricted to it (null: no filter).
    std::shared_ptr<const RowSet> filter;
    std::shared_ptr<const DisplayOrder> filtered_order;
    // Every row is valid UTF-8 (the load checked every byte): rows need no check of their own.
    bool utf8_valid_throughout = false;
    char decimal = '.';  // the table's decimal mark, for reading cells as numbers

    // The rows of the view, in order (the display order, filtered when a filter is on).
    TableView view() const { return TableView(display_order, filter, filtered_order); }

    Dialect dialect() const noexcept { return Dialect{delimiter, encoding, decimal}; }

    // Throws CommandError("Cancelled") once the task was asked to stop.
    void check_cancel() const {
        if (cancel) cancel->check();
    }

    std::uint64_t rows() const noexcept { return row_offsets ? row_offsets->size() : 0; }

    // Byte range of row r (which must be a row of the table).
    RowSpan span(std::size_t r) const noexcept { return row_offsets->span(r, file_size_bytes); }

    // True when every byte of the span was read from the file itself (the file may have
    // shrunk under the map since the load, also to a length inside a page, whose rest
    // then reads as zeros without a fault).
    bool intact(RowSpan span) const noexcept { return mapping->intact_span(span.start, span.end); }

    // Field `col` (below column_count) of row r, as the row reader would give it; a row
    // whose bytes vanished reads as an empty cell, as it does on the page.
    CellText cell(std::size_t r, std::size_t col, std::string& scratch) const {
        const RowSpan s = span(r);
        CellText c = read_cell(mapping->data(), s, dialect(), col, scratch);
        if (!intact(s)) return {};
        return c;
    }

    // Calls fn(r, span, cell) for the rows [r0, r1) in order, each cell as cell() gives it. Cheaper
    // per row: a stretch of rows is checked for UTF-8 at once (every row of a valid
    // stretch is valid, since rows meet just after a line end), not row by row, and not at
    // all when the load found the whole file valid.
    template <class Fn>
    void for_each_cell(std::size_t r0, std::size_t r1, std::size_t col, std::string& scratch, Fn&& fn) const {
        if (encoding != Encoding::Utf8) {  // decoded row by row
            for (std::size_t r = r0; r < r1; ++r) fn(r, span(r), cell(r, col, scratch));
            return;
        }
        constexpr std::size_t kStretch = 256;
        const unsigned char* data = mapping->data();
        for (std::size_t g = r0; g < r1;) {
            const std::size_t g1 = r1 - g < kStretch ? r1 : g + kStretch;
            const std::uint64_t from = row_offsets->offset(g);
            const std::uint64_t to = g1 < row_offsets->size() ? row_offsets->offset(g1) : file_size_bytes;
            const bool valid =
                utf8_valid_throughout || valid_utf8_fast(data + from, static_cast<std::size_t>(to - from));
            row_offsets->for_each_span(g, g1, file_size_bytes, [&](std::size_t r, RowSpan s) {
                CellText c = valid ? read_cell_of_valid_row(data, s, delimiter, col, scratch)
                                   : read_cell(data, s, delimiter, col, scratch);
                if (!intact(s)) c = {};  // checked after reading: a lost page is noticed when read
                fn(r, s, c);
            });
            g = g1;
        }
    }

    // for_each_cell over the rows of [r0, r1) that the filter keeps (all of them without
    // a filter), in file order: runs of kept rows are read as for_each_cell reads them.
    template <class Fn>
    void for_each_cell_in_view(std::size_t r0, std::size_t r1, std::size_t col, std::string& scratch, Fn&& fn) const {
        if (!filter) return for_each_cell(r0, r1, col, scratch, fn);
        for (std::size_t r = filter->next_in(r0, r1); r < r1;) {
            const std::size_t e = filter->next_out(r, r1);
            for_each_cell(r, e, col, scratch, fn);
            r = filter->next_in(e, r1);
        }
    }

    // Rows of the view (the filter's rows, or every row).
    std::uint64_t view_rows() const noexcept { return filter ? filter->count() : rows(); }
};

inline TableSnapshot take_snapshot(const CsvState& s) {
    return TableSnapshot{s.mapping,        s.row_offsets,    s.display_order,        s.column_count, s.file_size_bytes,
                         s.headers.size(), s.delimiter,      s.generation,           s.encoding,     nullptr,
                         s.filter,         s.filtered_order, s.utf8_valid_throughout, s.decimal};
}

// The snapshot of the holder's table, or nothing when no table is loaded. Holds the read
// side only while it copies.
inline std::optional<TableSnapshot> snapshot_of(const TableHolder& holder) {
    std::shared_lock lk(holder.lock);
    if (!holder.state.loaded()) return std::nullopt;
    return take_snapshot(holder.state);
}

}  // namespace brindlex
