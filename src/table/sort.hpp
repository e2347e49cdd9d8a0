// Sorting the table by one column: the mode (numbers or text) is decided from the first
// 100 rows, one key is extracted per row in parallel, and a parallel comparison sort
// yields the new display order, installed only into the table it was computed from.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "table/snapshot.hpp"

namespace brindlex {

// No table or no rows: nothing happens. A column index not less than the number of
// headers throws CommandError("Column index {} out of range"). Once `cancel` is requested
// the sort stops within milliseconds with CommandError("Cancelled") and the order stays as
// it was. Any other exception is an internal failure of the sort task.
void sort_column(TableHolder& holder, std::uint64_t col_index, bool ascending, const CancelToken* cancel = nullptr);



// Puts the table back in file order; a filter stays on, its rows then in file order too.
// No table, or file order already: nothing happens. Once `cancel` is requested it stops
// with CommandError("Cancelled") and the order stays as it was.
void restore_file_order(TableHolder& holder, const CancelToken* cancel = nullptr);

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

// For tests: while set, every byte of cell text the text sort reads (its chunks, the runs
// it compares, whole texts) is added to `*counter`; null stops the counting. A sort's cost
// so shows without timing it.
void count_text_sort_reads(std::atomic<std::uint64_t>* counter) noexcept;

}  // namespace brindlex
