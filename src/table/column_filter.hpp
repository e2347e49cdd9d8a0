// Filters on a column's values ("cell equals", "number in a range", "date in a range"),
// combined with the search filter of filter_rows into the one filter of the view: a row
// is in view when it passes the search filter (if any) and every column filter. Each
// filter is one bit per row of the table; the combination is rebuilt from the parts
// whenever one changes. New tests plug in as further ColumnTest operators.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "table/cancel.hpp"
#include "table/filter.hpp"
#include "table/snapshot.hpp"
#include "table/view.hpp"

namespace brindlex {

struct ColumnTest {
    enum class Op { Equals, Range, DateRange };
    Op op = Op::Equals;
    std::string value;                 // Equals
    std::optional<double> min, max;    // Range (numbers), DateRange (milliseconds since 1970 UTC)
    bool max_inclusive = true;
    bool passes(std::string_view cell, char decimal = '.') const noexcept;
    bool operator==(const ColumnTest&) const = default;
};

struct ColumnFilter {
    std::uint64_t col = 0;
    ColumnTest test;
    std::shared_ptr<const RowSet> rows;  // the rows of the table this test alone keeps
    std::uint64_t ticket = 0;            // the request that set it
};

// The column filters in force, by column ascending; immutable once published.
struct ColumnFilterList {
    std::vector<ColumnFilter> filters;
};

struct ViewFilters {
    ViewCounts counts;
    bool search_filter = false;
    std::vector<ColumnFilter> column_filters;
};

// The rows of the whole table whose cell in `col` passes `test` (checks snap.cancel).
std::shared_ptr<const RowSet> rows_passing(const TableSnapshot& snap, std::size_t col, const ColumnTest& test);

// Each request takes a ticket (take_view_ticket) as it arrives; of two requests touching
// the same column filter the later ticket wins, and the earlier answers "Cancelled" when it
// would override it. Without a table nothing happens (empty counts). Throws
// CommandError("Column index {} out of range") and CommandError("Cancelled").
ViewFilters set_column_filter(TableHolder& holder, std::uint64_t col, const ColumnTest& test,
                              const CancelToken* cancel = nullptr, std::uint64_t ticket = 0);
ViewFilters remove_column_filter(TableHolder& holder, std::uint64_t col, std::uint64_t ticket = 0);
ViewFilters clear_column_filters(TableHolder& holder, std::uint64_t ticket = 0);
ViewFilters view_filters(const TableHolder& holder);

// filter_rows and clear_filter: installs the search filter's rows (null: none) of table
// `generation`, combined with the column filters in force. Throws CommandError("Cancelled")
// when a later ticket set the search filter (unless `always`: clearing always clears), or
// the table was replaced.
ViewCounts install_search_filter(TableHolder& holder, std::uint64_t generation, std::shared_ptr<const RowSet> rows,
                                 std::uint64_t ticket, const CancelToken* cancel, bool always = false);

}  // namespace brindlex
