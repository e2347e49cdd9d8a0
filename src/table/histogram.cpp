/*
 * Builds a histogram of one column. The cells are scanned in parallel pieces, and each thread
 * keeps its own lists of numbers and ISO dates, plus counts of empty, unreadable, non-finite and
 * other cells. After the scan the tallies are merged and the column is judged a number column, a
 * date column or neither. lay_out_bins then chooses edges from the finite minimum and maximum, and
 * bin_of places each kept value in a bin. The snapshot's filter, when set, is passed to the scan
 * and gives the row count.
 */
#include "table/histogram.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "table/column_scan.hpp"
#include "table/date_text.hpp"
#include "table/number.hpp"
#include "table/value_counts.hpp"

namespace brindlex {

// Integer bins are used only when the whole range fits. For example, lo=3, hi=7 and bins=10 give
// n=5 and edges 3,4,5,6,7,8, so the value 7 falls in [7,8).
BinLayout lay_out_bins(double lo, double hi, std::size_t bins, HistogramScale scale, bool all_whole, bool numbers) {
    BinLayout out;
    if (numbers && all_whole && hi - lo + 1 <= static_cast<double>(bins)) {
        // One bin per whole number.
        out.integer_bins = true;
        const auto n = static_cast<std::size_t>(hi - lo) + 1;
        out.edges.resize(n + 1);
        for (std::size_t i = 0; i <= n; ++i) out.edges[i] = lo + static_cast<double>(i);
        return out;
    }
    // All values are equal, so there is a single bin whose two edges coincide.
    if (lo == hi) {
        out.edges = {lo, hi};
        return out;
    }
    // A log scale needs a positive lo. Auto picks it when hi is at least 1000 times lo, as with
    // lo=2 and hi=5000.
    const bool log = numbers && lo > 0 &&
                     (scale == HistogramScale::Log || (scale == HistogramScale::Auto && hi / lo >= 1000.0));
    out.log = log;
    out.edges.resize(bins + 1);
    for (std::size_t i = 0; i < bins; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(bins);
        out.edges[i] = log ? lo * std::pow(hi / lo, f) : lo + (hi - lo) * f;
    }
    // The ends are set exactly so that pow or the linear formula cannot leave lo or hi outside the
    // edges.
    out.edges[0] = lo;
    out.edges[bins] = hi;
    // Rounding must not make edges fall back or repeat.
    for (std::size_t i = 1; i < bins; ++i) out.edges[i] = std::clamp(out.edges[i], out.edges[i - 1], hi);
    return out;
}

// Estimates the bin by inverting the layout's scale, then walks the edges to correct the guess. A
// value on an inner edge goes to the bin it begins, hi stays in the last bin, and a NaN fraction
// or a value below lo gives bin 0. With edges 3..8 and v=7, f=0.8 gives i=4, and e[4]=7 keeps it
// there.
std::size_t bin_of(const BinLayout& layout, double v) noexcept {
    const std::vector<double>& e = layout.edges;
    const std::size_t bins = e.size() - 1;
    // A first guess from the scale, then the edges decide.
    const double lo = e.front(), hi = e.back();
    std::size_t i = 0;
    if (hi > lo) {
        double f = layout.log ? std::log(v / lo) / std::log(hi / lo) : (v - lo) / (hi - lo);
        if (!(f >= 0)) f = 0;
        i = std::min(static_cast<std::size_t>(f * static_cast<double>(bins)), bins - 1);
    }
    while (i > 0 && v < e[i]) --i;
    while (i + 1 < bins && v >= e[i + 1]) ++i;
    return i;
}

Histogram get_histogram(const TableHolder& holder, std::uint64_t col, std::uint64_t bins, HistogramScale scale,
                        const CancelToken* cancel) {
    const TableSnapshot snap = snapshot_for_column(holder, col, cancel);
    return histogram(snap, static_cast<std::size_t>(col), static_cast<std::size_t>(bins), scale);
}

Histogram histogram(const TableSnapshot& snap, std::size_t col, std::size_t bins, HistogramScale scale) {
    // These are per-thread tallies, so the parallel scan appends without locks. They are merged
    // only after parallel_for returns.
    struct Worker {
        std::vector<double> numbers, dates;
        std::uint64_t empty = 0, non_utf8 = 0, other = 0, non_finite = 0;
        bool all_whole = true;
        std::string scratch;
    };
    tbb::enumerable_thread_specific<Worker> workers;
    const RowSet* keep = snap.filter.get();
    const std::vector<std::size_t> bounds = scan_pieces(snap);
    // A grain of 1 makes each piece from scan_pieces its own task, and cancellation is checked
    // once per piece.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bounds.size() - 1, 1), [&](const auto& br) {
        Worker& w = workers.local();
        for (std::size_t i = br.begin(); i < br.end(); ++i) {
            snap.check_cancel();
            scan_column(snap, col, bounds[i], bounds[i + 1], keep, w.scratch,
                        [&](std::size_t, const CellText& c, bool unreadable) {
                            if (c.text.empty()) {
                                ++w.empty;
                                // An unreadable cell with empty text adds to both the empty and
                                // the non_utf8 counts.
                                w.non_utf8 += unreadable;
                                return;
                            }
                            if (std::optional<double> v = parse_number(c.text, snap.decimal)) {
                                if (!std::isfinite(*v)) {
                                    ++w.non_finite;
                                    return;
                                }
                                // A single fractional number rules out integer bins for the whole
                                // column.
                                w.all_whole = w.all_whole && *v == std::floor(*v);
                                w.numbers.push_back(*v);
                            } else if (std::optional<double> d = parse_iso_date(c.text)) {
                                w.dates.push_back(*d);
                            } else {
                                ++w.other;
                            }
                        });
        }
    });
    snap.check_cancel();

    Histogram h;
    h.col_index = col;
    h.filtered = keep != nullptr;
    h.rows = keep ? keep->count() : snap.rows();
    std::uint64_t numbers = 0, dates = 0, other = 0, non_finite = 0;
    bool all_whole = true;
    for (const Worker& w : workers) {
        h.empty += w.empty;
        h.non_utf8 += w.non_utf8;
        numbers += w.numbers.size();
        dates += w.dates.size();
        other += w.other;
        non_finite += w.non_finite;
        all_whole = all_whole && w.all_whole;
    }
    // Number cells that are not finite still make a number column.
    const bool is_numbers = numbers + non_finite > 0 && numbers + non_finite >= dates;
    // Numbers win a tie: 5 numbers and 5 dates make a number column, and the dates are then
    // counted as non-numeric.
    const bool is_dates = !is_numbers && dates > 0;
    if (is_numbers) {
        h.kind = "number";
        h.non_finite = non_finite;
        h.non_numeric = other + dates;
    } else if (is_dates) {
        h.kind = "date";
        h.non_numeric = other + numbers + non_finite;
    } else {
        h.non_numeric = other;
        return h;
    }
    auto values_of = [&](const Worker& w) -> const std::vector<double>& { return is_numbers ? w.numbers : w.dates; };
    double lo = INFINITY, hi = -INFINITY;
    for (const Worker& w : workers)
        for (double v : values_of(w)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo <= hi)) return h;  // only infinities and NaN
    const BinLayout layout = lay_out_bins(lo, hi, bins, scale, all_whole, is_numbers);
    h.min = lo;
    h.max = hi;
    h.scale = layout.log ? "log" : "linear";
    h.integer_bins = layout.integer_bins;
    h.edges = layout.edges;
    // There is one count per bin, always one fewer than the edges.
    h.counts.assign(layout.edges.size() - 1, 0);
    for (const Worker& w : workers) {
        snap.check_cancel();
        for (double v : values_of(w)) ++h.counts[bin_of(layout, v)];
        h.counted += values_of(w).size();
    }
    return h;
}

}  // namespace brindlex
