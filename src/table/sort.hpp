// Sorting the table by one column: the mode (numbers or text) is decided from the first
// 100 rows, one key is extracted per row in parallel, and a parallel comparison sort
// yields the new display order, installed only into the table it was computed from.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "table/snapshot.hpp"

namespace brindlex {

// No table or no rows: nothing happens. A column index not less than the number of
// headers throws CommandError("Column index {} out of range"). Once `cancel` is requested
// the sort stops within milliseconds with CommandError("Cancelled") and the order stays as
// it was. Any other exception is an internal failure of the sort task.
//
// With a filter on, only the rows of the view are sorted (the cost follows them, not the
// table) and the view is installed at once; the whole display order, which clearing or
// changing the filter shows, is then still the order before. The function returned (empty
// otherwise) brings it up to this sort: a caller runs it after answering, in the
// background; it stops early once a later sort, a load or a clear_filter makes it moot.
// Without it, whoever next needs the whole order (clear_filter, filter_rows) computes it.
using SortFollowUp = std::function<void()>;
SortFollowUp sort_column(TableHolder& holder, std::uint64_t col_index, bool ascending,
                         const CancelToken* cancel = nullptr);

// The rows `rows` (row numbers of snap's table) in the order sort_order gives the whole
// table, restricted to them: numbers or text as sort_is_numeric decides, ties by row
// number ascending (reversed as a whole when descending). Costs in proportion to the rows.
std::shared_ptr<const DisplayOrder> sort_rows(const TableSnapshot& snap, const DisplayOrder& rows, std::uint64_t col,
                                              bool ascending);

// When the holder's display order waits for the sort of a filtered view: computes it and
// installs it (the filtered view stays as it is). Returns when nothing waits. Throws
// CommandError("Cancelled") on `cancel`.
void complete_display_order(TableHolder& holder, const CancelToken* cancel = nullptr);

// The two halves of a sort, for callers that need to act between them.
//
// sort_order computes the display order of `snap` sorted by column `col` (which must be
// below snap.column_count) from the rows in file order; it stops on snap.cancel. Numeric mode: cells that do not
// read as numbers, and cells that read as NaN, take the key negative infinity, so they
// come first ascending and last descending and tie with each other; keeping NaN out of
// the comparison leaves the comparator a strict weak order, which the sort relies on.
std::shared_ptr<const DisplayOrder> sort_order(const TableSnapshot& snap, std::uint64_t col, bool ascending);

// True when the column is compared as numbers: at least one non-empty cell among the
// first 100 rows, and every non-empty one reads as a number.
bool sort_is_numeric(const TableSnapshot& snap, std::uint64_t col);

// Installs `order` when the holder still holds the table of generation `generation`;
// returns false (and changes nothing) when a load replaced it meanwhile. With a filter on,
// the filtered view is rebuilt for the new order (one pass over it) and installed with it.
// Throws CommandError("Cancelled") (changing nothing) when `cancel` asks before that.
bool install_order(TableHolder& holder, std::uint64_t generation, std::shared_ptr<const DisplayOrder> order,
                   const CancelToken* cancel = nullptr);

}  // namespace brindlex
