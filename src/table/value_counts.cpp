/*
 * Counts the values of one column of a snapshot in parallel. Each TBB thread keeps its own
 * ValueTable plus tallies of empty and non-UTF-8 cells, and scans whole pieces of the file.
 * Afterwards the tables are merged into the largest one. All the tables draw on one ValueBudget,
 * so when it runs out they turn approximate together, and the merged figures carry the error
 * bounds. get_value_counts checks the table and column and caps the limit before value_counts does
 * the work.
 */
#include "table/value_counts.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "table/column_scan.hpp"

namespace brindlex {

namespace detail {
// 64 MiB (64 << 20 bytes), shared by all worker tables of one call.
std::int64_t value_counts_budget = std::int64_t{64} << 20;
}

TableSnapshot snapshot_for_column(const TableHolder& holder, std::uint64_t col, const CancelToken* cancel) {
    std::optional<TableSnapshot> taken = snapshot_of(holder);
    // An absent table and a table of zero rows fail alike.
    if (!taken || taken->rows() == 0) throw CommandError("No file loaded");
    if (col >= taken->header_count) throw CommandError("Column index " + std::to_string(col) + " out of range");
    taken->cancel = cancel;
    return *taken;
}

ValueCounts get_value_counts(const TableHolder& holder, std::uint64_t col, std::uint64_t limit,
                             const CancelToken* cancel) {
    const TableSnapshot snap = snapshot_for_column(holder, col, cancel);
    // The limit is capped before it is narrowed: a request for 50000 lists at most 10000 values.
    return value_counts(snap, static_cast<std::size_t>(col), static_cast<std::size_t>(std::min(limit, kValueCountsMaxLimit)));
}

ValueCounts value_counts(const TableSnapshot& snap, std::size_t col, std::size_t limit) {
    struct Worker {
        ValueTable table;
        std::uint64_t empty = 0, non_utf8 = 0;
        std::string scratch;
    };
    const unsigned char* base = snap.mapping->data();
    ValueBudget budget(detail::value_counts_budget);
    // A thread's table is made on its first local() call, with only 16 slots always allowed, so
    // nearly all growth is paid from the shared budget.
    tbb::enumerable_thread_specific<Worker> workers([&] { return Worker{ValueTable(base, &budget, 16), 0, 0, {}}; });
    const RowSet* keep = snap.filter.get();
    const std::vector<std::size_t> bounds = scan_pieces(snap);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bounds.size() - 1, 1), [&](const auto& br) {
        Worker& w = workers.local();
        for (std::size_t i = br.begin(); i < br.end(); ++i) {
            // Checked once per piece, so a cancel waits at most for one piece's scan.
            snap.check_cancel();
            scan_column(snap, col, bounds[i], bounds[i + 1], keep, w.scratch,
                        [&](std::size_t, const CellText& c, bool unreadable) {
                            // Empty cells never enter the table, which takes only non-empty texts.
                            // Non-UTF-8 is tallied only here, so every cell flagged unreadable is
                            // counted as empty too.
                            if (c.text.empty()) {
                                ++w.empty;
                                w.non_utf8 += unreadable;
                                return;
                            }
                            w.table.add(c.text, c.in_map);
                        });
        }
    });
    // Catches a cancel that came after the last piece's check, before the merge starts.
    snap.check_cancel();

    ValueCounts out;
    out.col_index = col;
    out.filtered = keep != nullptr;
    out.rows = keep ? keep->count() : snap.rows();
    // The largest table takes the others in; each gives its memory back once merged.
    Worker* largest = nullptr;
    for (Worker& w : workers) {
        out.empty += w.empty;
        out.non_utf8 += w.non_utf8;
        if (!largest || w.table.memory_bytes() > largest->table.memory_bytes()) largest = &w;
    }
    // Moving the largest table saves inserting its entries again. The fallback covers the case of
    // no worker having been created.
    ValueTable all = largest ? std::move(largest->table) : ValueTable(base, &budget, 16);
    for (Worker& w : workers) {
        if (&w == largest) continue;
        all.merge(w.table);
        // Giving the budget back at once leaves room for `all` to grow during the following
        // merges.
        w.table.release();
    }
    out.exact = all.exact();
    out.distinct_exact = all.exact();
    out.distinct = all.distinct();
    // Three standard errors of the estimate, e.g. 100000 gives ceil(3 × 1.04 / 128 × 100000) =
    // 2438.
    out.distinct_error = out.distinct_exact ? 0 : DistinctSketch::error_of(static_cast<double>(out.distinct));
    out.values = all.top(limit);
    std::uint64_t listed = 0;
    for (const CountedValue& v : out.values) {
        listed += v.count;
        // Each listed value carries the table's one error, so this sum is that error times the
        // number listed, cut down at the clamp below.
        out.other_count_error += v.error;
    }
    const std::uint64_t non_empty = out.rows - out.empty;
    // Non-empty rows outside the listed values, e.g. 1000 rows, 100 empty, 700 listed gives 200.
    // The clamp keeps it from wrapping below zero.
    out.other_count = non_empty > listed ? non_empty - listed : 0;
    out.other_count_error = std::min(out.other_count_error, out.other_count);
    out.other_distinct = out.distinct > out.values.size() ? out.distinct - out.values.size() : 0;
    return out;
}

}  // namespace brindlex
