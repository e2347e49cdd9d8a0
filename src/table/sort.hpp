// Sorting the table by one column: the mode (numbers or text) is decided from the first
// 100 rows, one key is extracted per row in parallel, and a parallel comparison sort
// yields the new display order, installed only into the table it was computed from.
#pragma once
#include <cstdint>

#include "table/csv_state.hpp"

namespace brindlex {

// No table or no rows: nothing happens. A column index not less than the number of
// headers throws CommandError("Column index {} out of range"). Any other exception is an
// internal failure of the sort task.
void sort_column(TableHolder& holder, std::uint64_t col_index, bool ascending);

}  // namespace brindlex
