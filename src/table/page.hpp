// Pages of rows in display order, parsed on the spot from the mapped file under the
// read side of the table lock, so every row of one answer comes from one table and
// one display order.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "table/csv_state.hpp"
#include "table/row_reader.hpp"

namespace brindlex {

// Calls `row` with each row of the page (display positions page x page_size onward), in
// order, each record holding exactly column_count fields. No table, a page past the end
// or a product that overflows: no call. The read side is held across all the calls.
void for_each_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                       const std::function<void(const Record&)>& row);

// The same page as texts (for tests and tools).
std::vector<std::vector<std::string>> get_page(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size);

}  // namespace brindlex
