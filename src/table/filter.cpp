#include "table/filter.hpp"

#include <mutex>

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

namespace {

// Clears the filter on behalf of the request numbered `ticket`, unless a later request
// already decided the view (then this one answers Cancelled and changes nothing).
ViewCounts clear_filter_as(TableHolder& holder, std::uint64_t ticket) {
    std::shared_ptr<const RowSet> old_filter;
    std::shared_ptr<const DisplayOrder> old_rows;
    ViewCounts counts;
    {
        std::unique_lock lk(holder.lock);
        CsvState& s = holder.state;
        if (s.filter_ticket > ticket) throw CommandError("Cancelled");
        s.filter_ticket = ticket;
        old_filter = std::move(s.filter);
        old_rows = std::move(s.filtered_order);
        s.filter = nullptr;
        s.filtered_order = nullptr;
        counts = counts_of(s);
    }
    // The old lists are freed here, outside the lock.
    return counts;
}

}  // namespace

ViewCounts clear_filter(TableHolder& holder) { return clear_filter_as(holder, take_view_ticket(holder)); }

ViewCounts filter_rows(TableHolder& holder, const std::string& query, const CancelToken* cancel, std::uint64_t ticket) {
    // Requests with a later ticket win over this one, whichever ends first: also an empty
    // query, which clears the filter only if nothing newer has set one meanwhile.
    if (ticket == 0) ticket = take_view_ticket(holder);
    if (query.empty()) {
        if (cancel) cancel->check();
        return clear_filter_as(holder, ticket);
    }
    std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken) return {};
    taken->cancel = cancel;
    const TableSnapshot& snap = *taken;
    const std::size_t n = static_cast<std::size_t>(snap.rows());

    const SearchHits rows = matching_rows(snap, query);
    auto set = std::make_shared<RowSet>(n);
    rows.for_each([&](std::uint64_t r) { set->add(static_cast<std::uint32_t>(r)); });
    set->recount();
    const std::shared_ptr<const RowSet> filter = std::move(set);

    // The restricted order is built from the order current at install time: a sort that
    // ends meanwhile means building it again.
    for (;;) {
        if (cancel) cancel->check();
        std::shared_ptr<const DisplayOrder> order;
        {
            std::shared_lock lk(holder.lock);
            if (holder.state.generation != snap.generation) throw CommandError("Cancelled");
            order = holder.state.display_order;
        }
        std::shared_ptr<const DisplayOrder> shown;
        if (order->is_identity()) {
            // File order: the matching rows, ascending, are the list.
            BigArray<std::uint32_t> list(rows.size());
            std::size_t i = 0;
            rows.for_each([&](std::uint64_t r) { list[i++] = static_cast<std::uint32_t>(r); });
            shown = std::make_shared<const DisplayOrder>(std::move(list));
        } else {
            shown = restrict_order(*order, *filter, cancel);
        }
        if (cancel) cancel->check();
        std::shared_ptr<const RowSet> old_filter = filter;
        {
            std::unique_lock lk(holder.lock);
            CsvState& s = holder.state;
            if (s.generation != snap.generation || s.filter_ticket > ticket) throw CommandError("Cancelled");
            if (s.display_order != order) continue;
            s.filter_ticket = ticket;
            std::swap(s.filter, old_filter);
            std::swap(s.filtered_order, shown);
            return counts_of(s);
        }
    }
}

}  // namespace brindlex
