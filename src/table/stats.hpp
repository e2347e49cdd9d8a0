// Column statistics over the rows of the view (every row, or the rows a filter keeps) in
// file order: counts, distinct values, a sample, and for numeric columns mean, median and
// population standard deviation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/snapshot.hpp"

namespace brindlex {

struct ColumnStats {
    std::string col_type;  // "Numeric" or "String"
    std::uint64_t count = 0;
    std::uint64_t unique_count = 0;
    std::uint64_t null_count = 0;
    std::optional<std::string> min;
    std::optional<std::string> max;
    std::optional<double> mean;
    std::optional<double> median;
    std::optional<double> std_dev;
    std::vector<std::string> sample_values;
    // With a filter on, the statistics cover the rows of the view (`count` of them) out
    // of the table's `table_rows`.
    bool filtered = false;
    std::uint64_t table_rows = 0;
};

// Throws CommandError("No file loaded") with no table or no rows, and
// CommandError("Column index {} out of range"). Other exceptions are internal failures.
// Once `cancel` is requested the work stops within milliseconds with
// CommandError("Cancelled").
ColumnStats get_column_stats(const TableHolder& holder, std::uint64_t col_index, const CancelToken* cancel = nullptr);

// The statistics of column `col` (below snap.column_count) of a snapshot with rows.
// Values that read as NaN sort after every other number, so a numeric column holding
// any has max "NaN" (and min "NaN" only when every value is NaN).
ColumnStats column_stats(const TableSnapshot& snap, std::uint64_t col);

// The text form of a numeric min or max: shortest round-trip digits written out
// positionally (1e21 is 1 followed by 21 zeros), "NaN", "inf", "-inf".
std::string number_text(double v);

// Rounds to 4 decimal places, halves away from zero.
double round4(double v) noexcept;

namespace detail {
// The most bytes of texts the distinct count copies (a small table gets less); past it,
// texts are compared where they lie in the file, or read again from their rows when they
// had to be unescaped. Tests make it small.
extern std::size_t stats_copy_budget;
// Runs (when set) once the column has been read, before the texts answered are taken
// from it: tests shrink the file there.
extern void (*stats_after_read)();
}  // namespace detail

}  // namespace brindlex
