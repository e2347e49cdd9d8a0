// Pages of rows in display order, parsed on the spot from the mapped file under the
// read side of the table lock, so every row of one answer comes from one table and
// one display order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/csv_state.hpp"

namespace brindlex {

// The page as JSON text: an array of rows, each an array of exactly column_count strings.
std::string get_page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size);

// The same page as texts (for tests and tools).
std::vector<std::vector<std::string>> get_page(const TableHolder& holder, std::uint64_t page,
                                               std::uint64_t page_size);

}  // namespace brindlex
