/*
 * Builds one bitset per column filter by testing every cell of a column in parallel, ANDs those
 * sets with the search filter's set, and installs the result, with the display order restricted to
 * it, in the holder's state. set_column_filter computes its set from a snapshot before any lock is
 * taken. recompose then copies the filter parts under a shared lock, applies the request's change
 * and builds the combination unlocked, and installs it under the exclusive lock only if
 * filters_version and display_order are still what it copied; otherwise it starts over. Tickets
 * decide between competing requests: a request older than the one already in force throws
 * "Cancelled".
 */
#include "table/column_filter.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "table/column_scan.hpp"
#include "table/date_text.hpp"
#include "table/number.hpp"

namespace brindlex {

// Equals compares the text byte for byte; the range tests parse the cell and reject text that does
// not parse or gives NaN. min is always inclusive, while max_inclusive sets the upper bound: with
// min 1, max 5 and max_inclusive false, "1" passes and "5" fails.
bool ColumnTest::passes(std::string_view cell, char decimal) const noexcept {
    std::optional<double> v;
    switch (op) {
        case Op::Equals: return cell == value;
        case Op::Range: v = parse_number(cell, decimal); break;
        case Op::DateRange: v = parse_iso_date(cell); break;
    }
    if (!v || std::isnan(*v)) return false;
    if (min && *v < *min) return false;
    if (max && (max_inclusive ? *v > *max : *v >= *max)) return false;
    return true;
}

// Every row of the table is tested (no keep set), so a column filter does not depend on the other
// filters. An unreadable row reaches the test with empty text. Each task has its own scratch,
// because cell texts may be built in it.
std::shared_ptr<const RowSet> rows_passing(const TableSnapshot& snap, std::size_t col, const ColumnTest& test) {
    const std::size_t n = static_cast<std::size_t>(snap.rows());
    auto set = std::make_shared<RowSet>(n);
    std::uint64_t* words = set->words();
    const std::vector<std::size_t> bounds = scan_pieces(snap);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bounds.size() - 1, 1), [&](const auto& br) {
        std::string scratch;
        for (std::size_t i = br.begin(); i < br.end(); ++i) {
            snap.check_cancel();
            // Bits gather in a word of their own; pieces may share a word at their ends,
            // so words are written with an atomic or.
            std::size_t word = bounds[i] / 64;
            std::uint64_t bits = 0;
            auto flush = [&] {
                // Relaxed order is enough here, because parallel_for returns only after all tasks
                // finish, and recount runs after that.
                if (bits) std::atomic_ref<std::uint64_t>(words[word]).fetch_or(bits, std::memory_order_relaxed);
                bits = 0;
            };
            scan_column(snap, col, bounds[i], bounds[i + 1], nullptr, scratch,
                        [&](std::size_t r, const CellText& c, bool) {
                            if (!test.passes(c.text, snap.decimal)) return;
                            if (r / 64 != word) {
                                flush();
                                word = r / 64;
                            }
                            bits |= std::uint64_t{1} << (r & 63);
                        });
            // Flushes the bits of the piece's last word.
            flush();
        }
    });
    set->recount();
    return set;
}

namespace {

// The combination of the parts (null when there is none).
std::shared_ptr<const RowSet> combine(const std::shared_ptr<const RowSet>& search, const ColumnFilterList* columns,
                                      std::size_t rows) {
    // The search set comes first, then each column filter's set, in list order.
    std::vector<const RowSet*> parts;
    if (search) parts.push_back(search.get());
    if (columns)
        for (const ColumnFilter& f : columns->filters) parts.push_back(f.rows.get());
    if (parts.empty()) return nullptr;
    // A single part is shared as it is, without a copy.
    if (parts.size() == 1) return search ? search : columns->filters.front().rows;
    auto set = std::make_shared<RowSet>(rows);
    std::uint64_t* out = set->words();
    const std::size_t words = set->word_count();
    // Word w of the result is the AND of word w of every part, in chunks of 16384 words per task.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, words, 1 << 14), [&](const auto& br) {
        for (std::size_t w = br.begin(); w < br.end(); ++w) {
            std::uint64_t x = parts[0]->words()[w];
            for (std::size_t k = 1; k < parts.size(); ++k) x &= parts[k]->words()[w];
            out[w] = x;
        }
    });
    set->recount();
    return set;
}

ViewFilters filters_of(const CsvState& s) {
    ViewFilters v;
    const TableView view = view_of(s);
    v.counts = ViewCounts{view.size(), view.table_rows(), view.filtered()};
    v.search_filter = s.search_filter != nullptr;
    if (s.column_filters) v.column_filters = s.column_filters->filters;
    return v;
}

// File order restricted to a set: its rows ascending, read a word at a time.
std::shared_ptr<const DisplayOrder> rows_in_order(const RowSet& set) {
    // Each step clears the lowest set bit, and countr_zero gives its row: word 2 holding 0b1010
    // yields rows 129 and 131, so rows come out ascending. The list is sized by count(), so that
    // count has to match the bits.
    BigArray<std::uint32_t> list(set.count());
    std::size_t i = 0;
    const std::uint64_t* w = set.words();
    for (std::size_t k = 0; k < set.word_count(); ++k)
        for (std::uint64_t bits = w[k]; bits; bits &= bits - 1)
            list[i++] = static_cast<std::uint32_t>(k * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    return std::make_shared<const DisplayOrder>(std::move(list));
}

struct Parts {
    std::shared_ptr<const RowSet> search;
    std::shared_ptr<const ColumnFilterList> columns;
    std::uint64_t filter_ticket = 0;
    std::uint64_t column_clear_ticket = 0;
};

// Applies `change` to the filter parts of table `generation` and installs the new
// combination with the display order restricted to it. The combination is built outside
// the lock; when the parts or the order changed meanwhile it is built again. `change`
// throws CommandError("Cancelled") when a later request decided already.
template <class Change>
ViewFilters recompose(TableHolder& holder, std::uint64_t generation, Change&& change, const CancelToken* cancel) {
    // Each pass re-reads the parts; a pass that lost a race to another install does all its work
    // again.
    for (;;) {
        if (cancel) cancel->check();
        Parts parts;
        std::shared_ptr<const DisplayOrder> order;
        std::uint64_t version;
        std::size_t rows;
        {
            std::shared_lock lk(holder.lock);
            const CsvState& s = holder.state;
            // A replaced table ends the request at once, before any work is done.
            if (s.generation != generation) throw CommandError("Cancelled");
            parts = Parts{s.search_filter, s.column_filters, s.filter_ticket, s.column_clear_ticket};
            order = s.display_order;
            version = s.filters_version;
            rows = s.row_offsets->size();
        }
        // change works on copies, so it may throw "Cancelled" without touching the state.
        change(parts);
        std::shared_ptr<const RowSet> combined = combine(parts.search, parts.columns.get(), rows);
        std::shared_ptr<const DisplayOrder> shown;
        // An identity order is just the set's rows ascending; any other order (a sort, say) is
        // filtered by restrict_order and keeps its sequence.
        if (combined) shown = order->is_identity() ? rows_in_order(*combined) : restrict_order(*order, *combined, cancel);
        if (cancel) cancel->check();
        std::shared_ptr<const RowSet> old_filter;
        std::shared_ptr<const DisplayOrder> old_shown;
        std::shared_ptr<const RowSet> old_search;
        std::shared_ptr<const ColumnFilterList> old_columns;
        {
            std::unique_lock lk(holder.lock);
            CsvState& s = holder.state;
            if (s.generation != generation) throw CommandError("Cancelled");
            // Another install or a new display order came in after the copy: the result was built
            // from stale parts, so it is dropped and the loop repeats.
            if (s.filters_version != version || s.display_order != order) continue;
            // The replaced values move into locals declared before the lock. They are destroyed
            // after the lock is released, even on the return below.
            old_filter = std::exchange(s.filter, combined);
            old_shown = std::exchange(s.filtered_order, shown);
            old_search = std::exchange(s.search_filter, parts.search);
            old_columns = std::exchange(s.column_filters, parts.columns);
            s.filter_ticket = parts.filter_ticket;
            s.column_clear_ticket = parts.column_clear_ticket;
            // Bumping the version makes any recompose that is running at the same time retry.
            ++s.filters_version;
            return filters_of(s);
        }
        // The old lists are freed outside the lock.
    }
}

// nullopt when no table is loaded; callers then return empty filters.
std::optional<std::uint64_t> generation_of(const TableHolder& holder) {
    std::shared_lock lk(holder.lock);
    if (!holder.state.loaded()) return std::nullopt;
    return holder.state.generation;
}

// The list with `col`'s filter replaced by `f` (or removed when f is null).
std::shared_ptr<const ColumnFilterList> with_filter(const ColumnFilterList* list, std::uint64_t col,
                                                    const ColumnFilter* f) {
    // Filters for other columns are copied. f goes in at its lower_bound, which keeps the list
    // ascending by column. An empty list becomes null, so combine sees no column part.
    auto out = std::make_shared<ColumnFilterList>();
    if (list)
        for (const ColumnFilter& g : list->filters)
            if (g.col != col) out->filters.push_back(g);
    if (f) {
        auto at = std::lower_bound(out->filters.begin(), out->filters.end(), col,
                                   [](const ColumnFilter& g, std::uint64_t c) { return g.col < c; });
        out->filters.insert(at, *f);
    }
    if (out->filters.empty()) return nullptr;
    return out;
}

const ColumnFilter* find_filter(const ColumnFilterList* list, std::uint64_t col) {
    if (!list) return nullptr;
    for (const ColumnFilter& g : list->filters)
        if (g.col == col) return &g;
    return nullptr;
}

}  // namespace

ViewCounts install_search_filter(TableHolder& holder, std::uint64_t generation, std::shared_ptr<const RowSet> rows,
                                 std::uint64_t ticket, const CancelToken* cancel, bool always) {
    return recompose(
               holder, generation,
               [&](Parts& p) {
                   // An older search request gives way to a newer one unless `always` is set.
                   // Taking the max keeps the newest ticket even when `always` installs older
                   // rows.
                   if (p.filter_ticket > ticket && !always) throw CommandError("Cancelled");
                   p.filter_ticket = std::max(p.filter_ticket, ticket);
                   p.search = rows;
               },
               cancel)
        .counts;
}

ViewFilters set_column_filter(TableHolder& holder, std::uint64_t col, const ColumnTest& test,
                              const CancelToken* cancel, std::uint64_t ticket) {
    // A ticket of 0 means the request takes its ticket now, on arrival.
    if (ticket == 0) ticket = take_view_ticket(holder);
    std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken) return {};
    if (col >= taken->header_count) throw CommandError("Column index " + std::to_string(col) + " out of range");
    taken->cancel = cancel;
    // The whole-column scan runs before recompose and holds no lock; it checks the snapshot's
    // cancel token, so it may throw.
    ColumnFilter f{col, test, rows_passing(*taken, static_cast<std::size_t>(col), test), ticket};
    return recompose(
        holder, taken->generation,
        [&](Parts& p) {
            const ColumnFilter* old = find_filter(p.columns.get(), col);
            // A newer filter on this column, or a newer clear-all, wins over this request.
            if ((old && old->ticket > ticket) || p.column_clear_ticket > ticket) throw CommandError("Cancelled");
            p.columns = with_filter(p.columns.get(), col, &f);
        },
        cancel);
}

ViewFilters remove_column_filter(TableHolder& holder, std::uint64_t col, std::uint64_t ticket) {
    if (ticket == 0) ticket = take_view_ticket(holder);
    const std::optional<std::uint64_t> generation = generation_of(holder);
    if (!generation) return {};
    return recompose(
        holder, *generation,
        [&](Parts& p) {
            const ColumnFilter* old = find_filter(p.columns.get(), col);
            // With no filter on the column nothing changes, but recompose still installs the
            // combination again and bumps the version.
            if (!old) return;
            if (old->ticket > ticket) throw CommandError("Cancelled");
            p.columns = with_filter(p.columns.get(), col, nullptr);
        },
        nullptr);
}

ViewFilters clear_column_filters(TableHolder& holder, std::uint64_t ticket) {
    if (ticket == 0) ticket = take_view_ticket(holder);
    const std::optional<std::uint64_t> generation = generation_of(holder);
    if (!generation) return {};
    return recompose(
        holder, *generation,
        [&](Parts& p) {
            // The clear ticket is recorded so that an older set_column_filter arriving later is
            // cancelled. Filters with newer tickets survive the clear.
            p.column_clear_ticket = std::max(p.column_clear_ticket, ticket);
            if (!p.columns) return;
            auto out = std::make_shared<ColumnFilterList>();
            for (const ColumnFilter& g : p.columns->filters)
                if (g.ticket > ticket) out->filters.push_back(g);  // set after this request
            p.columns = out->filters.empty() ? nullptr : std::shared_ptr<const ColumnFilterList>(std::move(out));
        },
        nullptr);
}

// Empty filters when no table is loaded.
ViewFilters view_filters(const TableHolder& holder) {
    std::shared_lock lk(holder.lock);
    if (!holder.state.loaded()) return {};
    return filters_of(holder.state);
}

}  // namespace brindlex
