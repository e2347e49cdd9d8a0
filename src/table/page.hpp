// Pages of rows in display order, parsed on the spot from the mapped file under the
// read side of the table lock, so every row of one answer comes from one table and
// one display order.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table/csv_state.hpp"
#include "table/row_reader.hpp"

namespace brindlex {

// Pages are cut from the view (table/view.hpp): the display order, restricted to the
// filter's rows when a filter is on.
//
// Calls `row` with each row of the page (display positions page x page_size onward), in
// order, each record holding exactly column_count fields. No table, a page past the end
// or a product that overflows: no call. The read side is held across all the calls.
void for_each_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                       const std::function<void(const Record&)>& row);

// The page reader for answers: like for_each_page_row, but no cell's text is longer
// than `limit` bytes (a longer one is cut at a character boundary) and no longer text is
// ever copied whole, however long the row. A cell of several gigabytes reads in time
// linear in its length and memory linear in `limit`.
//
// The columns [col_first, col_first + col_count) only (cut at the column count; none when
// col_first is past it): a row is read no further than the window's last field, so a page
// of a very wide table costs what its window holds.
struct BoundedRow {
    std::uint32_t row = 0;                   // the row's number in the file
    std::vector<std::string_view> text;      // the window's texts, each at most `limit` bytes
    std::vector<std::uint64_t> total_bytes;  // each cell's whole length (more than its text: cut)
};
void for_each_bounded_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                               std::size_t limit, const std::function<void(const BoundedRow&)>& row,
                               std::uint64_t col_first = 0, std::uint64_t col_count = UINT64_MAX);

// A part of one cell's text, for reading a cell too long for a page answer.
struct CellSlice {
    std::string text;               // whole characters only
    std::uint64_t offset = 0;       // where `text` begins in the cell's text, in bytes
    std::uint64_t next_offset = 0;  // just past `text`: where the next slice begins
    std::uint64_t total_bytes = 0;  // the cell's whole length
};

// The characters of the cell at display position `position`, column `col`, that begin at
// byte offsets in [offset, offset + length) (the first one moved forward to a character's
// start; the last may end up to 3 bytes past the range). A cell whose row was lost reads
// as empty. Throws CommandError("No file loaded") without a table or rows,
// CommandError("Row {} out of range") and CommandError("Column index {} out of range").
CellSlice read_cell_slice(const TableHolder& holder, std::uint64_t position, std::uint64_t col, std::uint64_t offset,
                          std::uint64_t length);

// The same page as texts (for tests and tools).
std::vector<std::vector<std::string>> get_page(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size);

}  // namespace brindlex
