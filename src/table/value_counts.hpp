// The values of one column of the view with their counts: the most frequent ones, the
// number of distinct values, empties, and everything else as one figure. Exact while the
// distinct values fit the budget, else marked approximate with error bounds (value_table.hpp).
#pragma once
#include <cstdint>
#include <vector>

#include "table/cancel.hpp"
#include "table/snapshot.hpp"
#include "table/value_table.hpp"

namespace brindlex {

struct ValueCounts {
    std::uint64_t col_index = 0;
    std::uint64_t rows = 0;
    bool filtered = false;
    std::uint64_t empty = 0;
    std::uint64_t non_utf8 = 0;
    std::uint64_t distinct = 0;
    bool distinct_exact = true;
    std::uint64_t distinct_error = 0;
    bool exact = true;
    std::vector<CountedValue> values;
    std::uint64_t other_count = 0;
    std::uint64_t other_count_error = 0;
    std::uint64_t other_distinct = 0;
};

inline constexpr std::uint64_t kValueCountsDefaultLimit = 100;
inline constexpr std::uint64_t kValueCountsMaxLimit = 10000;

// Throws CommandError("No file loaded"), CommandError("Column index {} out of range"),
// CommandError("Cancelled").
ValueCounts get_value_counts(const TableHolder& holder, std::uint64_t col, std::uint64_t limit,
                             const CancelToken* cancel = nullptr);
ValueCounts value_counts(const TableSnapshot& snap, std::size_t col, std::size_t limit);

// The snapshot of a table with rows and a column in range, or the command's failure.
TableSnapshot snapshot_for_column(const TableHolder& holder, std::uint64_t col, const CancelToken* cancel);

namespace detail {
// Bytes of value tables one column's count may take (tests make it tiny).
extern std::int64_t value_counts_budget;
}  // namespace detail

}  // namespace brindlex
