#include "table/filter.hpp"

#include <mutex>

#include "table/search.hpp"
#include "table/sort.hpp"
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
    std::shared_ptr<const RowSet> old_filter;
    std::shared_ptr<const DisplayOrder> old_rows;
    ViewCounts counts;
    const std::uint64_t ticket = take_view_ticket(holder);
    for (;;) {
        // Every row shows again in the order of the last sort: when that sort ordered only
        // the filtered rows and its follow-up has not finished, the whole order is made here.
        std::shared_ptr<CancelToken> follow_up;
        {
            std::shared_lock lk(holder.lock);
            if (holder.state.sort_pending) follow_up = holder.state.sort_pending->stop;
        }
        if (follow_up) {
            follow_up->request();  // the follow-up would only compete for the same work
            complete_display_order(holder);
        }
        std::unique_lock lk(holder.lock);
        CsvState& s = holder.state;
        if (s.filter_ticket > ticket) {  // a filter sent after this clear is in place: it decides
            counts = counts_of(s);
            break;
        }
        if (s.sort_pending) continue;  // another sort of the view came in meanwhile
        s.filter_ticket = ticket;
        old_filter = std::move(s.filter);
        old_rows = std::move(s.filtered_order);
        s.filter = nullptr;
        s.filtered_order = nullptr;
        counts = counts_of(s);
        break;
    }
    // The old lists are freed here, outside the lock.
    return counts;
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
    const std::shared_ptr<const RowSet> filter = std::move(set);

    // The restricted order is built from the order current at install time: a sort that
    // ends meanwhile means building it again.
    for (;;) {
        if (cancel) cancel->check();
        std::shared_ptr<const DisplayOrder> order;
        std::optional<PendingSort> pending;
        {
            std::shared_lock lk(holder.lock);
            if (holder.state.generation != snap.generation) throw CommandError("Cancelled");
            order = holder.state.display_order;
            pending = holder.state.sort_pending;
        }
        std::shared_ptr<const DisplayOrder> shown;
        if (order->is_identity() || pending) {
            // File order: the matching rows, ascending, are the list.
            BigArray<std::uint32_t> list(rows.size());
            std::size_t i = 0;
            rows.for_each([&](std::uint64_t r) { list[i++] = static_cast<std::uint32_t>(r); });
            shown = std::make_shared<const DisplayOrder>(std::move(list));
            // The whole order still waits for the last sort (of the former view): the
            // matching rows are sorted by it themselves.
            if (pending) shown = sort_rows(snap, *shown, pending->column, pending->ascending);
        } else {
            shown = restrict_order(*order, *filter, cancel);
        }
        if (cancel) cancel->check();
        std::shared_ptr<const RowSet> old_filter = filter;
        {
            std::unique_lock lk(holder.lock);
            CsvState& s = holder.state;
            if (s.generation != snap.generation || s.filter_ticket > ticket) throw CommandError("Cancelled");
            if (s.display_order != order || (s.sort_pending ? s.sort_pending->stop : nullptr) !=
                                                (pending ? pending->stop : nullptr))
                continue;
            s.filter_ticket = ticket;
            std::swap(s.filter, old_filter);
            std::swap(s.filtered_order, shown);
            return counts_of(s);
        }
    }
}

}  // namespace brindlex
