// Cell search: the display positions of every row in which some cell contains the
// query, compared after full Unicode default lower-casing of both.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "table/csv_state.hpp"

namespace brindlex {

// Ascending display positions. Empty query, no table or no rows: empty.
std::vector<std::uint64_t> search_csv(const TableHolder& holder, const std::string& query);

std::string positions_json(const std::vector<std::uint64_t>& positions);

}  // namespace brindlex
