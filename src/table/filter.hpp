// Showing only the rows that match a query. The filter is a set of row numbers (one bit
// per row of the table, RowSet) with the display order restricted to it; the display
// order itself stays whole, so clearing the filter or sorting needs no new search. A new
// load drops the filter with the old table.
#pragma once
#include <cstdint>
#include <string>

#include "table/cancel.hpp"
#include "table/snapshot.hpp"

namespace brindlex {

// The size of the view and of the whole table.
struct ViewCounts {
    std::uint64_t visible_rows = 0;
    std::uint64_t total_rows = 0;
    bool filtered = false;
    bool operator==(const ViewCounts&) const = default;
};

// Filters the view to the rows in which some cell contains `query` (as search_csv
// matches them); an empty query clears the filter. Without a table nothing happens.
// Throws CommandError("Cancelled") when `cancel` asks before the filter is in place
// (then nothing changed), and also when a later request took over while this one ran.
// `ticket` places the request among the others (take_view_ticket, in the order the
// requests arrive); 0 takes one now.
ViewCounts filter_rows(TableHolder& holder, const std::string& query, const CancelToken* cancel = nullptr,
                       std::uint64_t ticket = 0);

// The next request number: of two filter requests the later ticket decides the view.
inline std::uint64_t take_view_ticket(TableHolder& holder) noexcept { return ++holder.view_tickets; }

// Shows every row again.
ViewCounts clear_filter(TableHolder& holder);

ViewCounts view_counts(const TableHolder& holder);

}  // namespace brindlex
