#include "table/filter.hpp"

#include <mutex>

#include "table/column_filter.hpp"
#include "table/search.hpp"
#include "table/view.hpp"

namespace brindlex {

namespace {

ViewCounts counts_of(const CsvState& s) {
    const TableView v = view_of(s);
    return ViewCounts{v.size(), v.table_rows(), v.filtered()};
}

}  // namespace

ViewCounts view_counts(const TableHolder& holder) {
    std::shared_lock lk(holder.lock);
    return counts_of(holder.state);
}

ViewCounts clear_filter(TableHolder& holder) {
    const std::uint64_t ticket = take_view_ticket(holder);
    std::uint64_t generation;
    {
        std::shared_lock lk(holder.lock);
        if (!holder.state.loaded()) return counts_of(holder.state);
        generation = holder.state.generation;
    }
    // The column filters stay: the view becomes their rows (every row without any).
    try {
        return install_search_filter(holder, generation, nullptr, ticket, nullptr, /*always=*/true);
    } catch (const CommandError&) {
        // A load replaced the table meanwhile: it shows every row.
        return view_counts(holder);
    }
}

ViewCounts filter_rows(TableHolder& holder, const std::string& query, const CancelToken* cancel, std::uint64_t ticket) {
    if (query.empty()) return clear_filter(holder);
    // Requests with a later ticket win over this one, whichever ends first.
    if (ticket == 0) ticket = take_view_ticket(holder);
    std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken) return {};
    taken->cancel = cancel;
    const TableSnapshot& snap = *taken;
    const std::size_t n = static_cast<std::size_t>(snap.rows());

    const SearchHits rows = matching_rows(snap, query);
    auto set = std::make_shared<RowSet>(n);
    rows.for_each([&](std::uint64_t r) { set->add(static_cast<std::uint32_t>(r)); });
    set->recount();
    // Combined with the column filters in force, and with the display order current at
    // install time (a sort or another filter that ends meanwhile means building it again).
    return install_search_filter(holder, snap.generation, std::move(set), ticket, cancel);
}

}  // namespace brindlex
