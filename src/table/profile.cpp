/*
 * Profiles every column of a table snapshot in one parallel pass. The row pieces from scan_pieces
 * are spread over TBB workers, and each worker keeps one ColumnState per column: it counts
 * empties, numbers, whole numbers and dates, tracks extremes, feeds a ValueTable drawn from one
 * shared budget and samples every stride-th row. After the pass, each column's worker states are
 * merged into the first worker's. The merged counts then pick the type by an 80% rule and give
 * min, max and a histogram from the sample. get_profile only takes a snapshot under a shared lock
 * and hands it to profile_table.
 */
#include "table/profile.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "table/column_scan.hpp"
#include "table/cut_text.hpp"
#include "table/date_text.hpp"
#include "table/histogram.hpp"
#include "table/number.hpp"
#include "table/stats.hpp"

namespace brindlex {

namespace detail {
// 64 << 20 is 67,108,864 bytes; profile_table reads it once to build the single ValueBudget that
// every column table of every worker draws from.
std::int64_t profile_budget = std::int64_t{64} << 20;
}

namespace {

// Slots every column's table may have in every worker, whatever the budget.
constexpr std::size_t kMinSlots = 256;

// Accepts an optional single sign followed by one or more ASCII digits: "-12" and "7" pass, while
// "+", "1.0" and "" fail.
bool is_whole_text(std::string_view s) noexcept {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // An empty text or a lone sign has no digits.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// What one worker learned of one column.
struct ColumnState {
    ValueTable table;
    // wholes is a subset of numbers, since it is counted only after parse_number succeeds.
    std::uint64_t empty = 0, wholes = 0, numbers = 0, dates = 0;
    // The infinities are identities for min and max, so a later lo <= hi test tells whether any
    // non-NaN value was seen.
    double num_lo = INFINITY, num_hi = -INFINITY;
    double date_lo = INFINITY, date_hi = -INFINITY;
    // The texts are kept beside the parsed values so that date extremes are reported as written.
    std::string date_lo_text, date_hi_text;
    bool has_text = false;
    std::string text_lo, text_hi;
    std::vector<double> sample_numbers, sample_dates;

    // Each state gets at least kMinSlots slots, however small the budget is.
    ColumnState(const unsigned char* base, ValueBudget* budget) : table(base, budget, kMinSlots) {}

    void add(std::string_view text, bool in_map, bool sampled, char decimal) {
        if (text.empty()) {
            ++empty;
            return;
        }
        // Empty texts never reach the table, so distinct counts and top values leave empties out.
        table.add(text, in_map);
        if (!has_text) {
            has_text = true;
            text_lo = text_hi = text;
        } else if (text < text_lo) {
            text_lo = text;
        } else if (text > text_hi) {
            text_hi = text;
        }
        // text is non-empty here, so text[0] is in range.
        const char c0 = text[0];
        // Only texts that start like a number or a date are parsed.
        if ((c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '+' || c0 == decimal || c0 == 'i' || c0 == 'I' || c0 == 'n' ||
            c0 == 'N') {
            // A text that parses as a number is never tried as a date.
            if (std::optional<double> v = parse_number(text, decimal)) {
                ++numbers;
                wholes += is_whole_text(text);
                // NaN counts as a number but moves no extreme; infinities move the extremes but
                // are never sampled.
                if (!std::isnan(*v)) {
                    num_lo = std::min(num_lo, *v);
                    num_hi = std::max(num_hi, *v);
                    if (sampled && std::isfinite(*v)) sample_numbers.push_back(*v);
                }
                return;
            }
            // A cheap pre-check for ISO-style dates; the size test also keeps text[4] in range.
            if (text.size() >= 10 && text[4] == '-')
                if (std::optional<double> d = parse_iso_date(text)) {
                    ++dates;
                    // Strict comparisons keep the first text seen for equal dates.
                    if (*d < date_lo) {
                        date_lo = *d;
                        date_lo_text = text;
                    }
                    if (*d > date_hi) {
                        date_hi = *d;
                        date_hi_text = text;
                    }
                    if (sampled) sample_dates.push_back(*d);
                }
        }
    }

    // Both states must belong to the same column. After the call, o's table has been released, so
    // only o's counters and samples stay readable.
    void merge(ColumnState& o) {
        table.merge(o.table);
        o.table.release();
        empty += o.empty;
        wholes += o.wholes;
        numbers += o.numbers;
        dates += o.dates;
        num_lo = std::min(num_lo, o.num_lo);
        num_hi = std::max(num_hi, o.num_hi);
        if (o.date_lo < date_lo) {
            date_lo = o.date_lo;
            date_lo_text = o.date_lo_text;
        }
        if (o.date_hi > date_hi) {
            date_hi = o.date_hi;
            date_hi_text = o.date_hi_text;
        }
        // The guard keeps an unset, empty text_lo from being compared.
        if (o.has_text) {
            if (!has_text || o.text_lo < text_lo) text_lo = o.text_lo;
            if (!has_text || o.text_hi > text_hi) text_hi = o.text_hi;
            has_text = true;
        }
        sample_numbers.insert(sample_numbers.end(), o.sample_numbers.begin(), o.sample_numbers.end());
        sample_dates.insert(sample_dates.end(), o.sample_dates.begin(), o.sample_dates.end());
    }
};

struct Worker {
    std::vector<ColumnState> cols;
    // Counts rows that could not be read, in any encoding.
    std::uint64_t non_utf8 = 0;
    Record record;
    std::string scratch;
};

}  // namespace

// Texts of up to 256 bytes come back whole. A 300-byte text is cut at a character boundary at or
// before 256 bytes, and the marker carrying its full size is appended.
std::string profile_text(std::string_view text) {
    if (text.size() <= kProfileTextLimit) return std::string(text);
    return std::string(text.substr(0, cut_point(text, text.size(), kProfileTextLimit))) + cut_marker(text.size());
}

TableProfile get_profile(const TableHolder& holder, const ProfileProgressFn& progress, const CancelToken* cancel) {
    std::vector<std::string> headers;
    std::optional<TableSnapshot> taken;
    {
        // The lock is held only while the snapshot and headers are copied; profiling runs outside
        // it.
        std::shared_lock lk(holder.lock);
        if (holder.state.loaded()) {
            taken = take_snapshot(holder.state);
            headers = holder.state.headers;
        }
    }
    if (!taken || taken->rows() == 0) throw CommandError("No file loaded");
    // The token is set on the local copy; check_cancel in profile_table consults it.
    taken->cancel = cancel;
    return profile_table(*taken, headers, progress);
}

TableProfile profile_table(const TableSnapshot& snap, const std::vector<std::string>& headers,
                           const ProfileProgressFn& progress) {
    const std::size_t ncols = headers.size();
    const unsigned char* base = snap.mapping->data();
    const RowSet* keep = snap.filter.get();
    const std::uint64_t view_rows = keep ? keep->count() : snap.rows();
    // Computes ceil(view_rows / 4096), at least 1. For 10,000 rows, 14,095 / 4096 gives 3, so rows
    // 0, 3, …, 9999 are sampled, which is 3,334 rows.
    const std::uint64_t stride = std::max<std::uint64_t>(1, (view_rows + kProfileSample - 1) / kProfileSample);
    ValueBudget budget(detail::profile_budget);
    tbb::enumerable_thread_specific<Worker> workers([&] {
        Worker w;
        w.cols.reserve(ncols);
        for (std::size_t c = 0; c < ncols; ++c) w.cols.emplace_back(base, &budget);
        return w;
    });
    ProgressThrottle throttle(progress, view_rows);
    // Holds the piece boundaries in rows, so there are bounds.size() - 1 pieces.
    const std::vector<std::size_t> bounds = scan_pieces(snap);
    const bool utf8 = snap.encoding == Encoding::Utf8;
    const char* lo_map = reinterpret_cast<const char*>(base);
    // A grain of 1 lets each piece be its own task.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bounds.size() - 1, 1), [&](const auto& br) {
        Worker& w = workers.local();
        for (std::size_t i = br.begin(); i < br.end(); ++i) {
            snap.check_cancel();
            std::uint64_t done = 0;
            const std::size_t r0 = bounds[i], r1 = bounds[i + 1];
            // A stretch of rows is checked for UTF-8 at once, as the column readers do.
            constexpr std::size_t kStretch = 256;
            for (std::size_t g = r0; g < r1;) {
                // The stretch end is the lower of r1 and g + 256.
                const std::size_t g1 = r1 - g < kStretch ? r1 : g + kStretch;
                bool valid = !utf8 || snap.utf8_valid_throughout;
                if (!valid) {
                    const std::uint64_t from = snap.row_offsets->offset(g);
                    // The stretch end is taken from the file size when g1 is past the last row
                    // offset.
                    const std::uint64_t to =
                        g1 < snap.row_offsets->size() ? snap.row_offsets->offset(g1) : snap.file_size_bytes;
                    valid = valid_utf8_fast(base + from, static_cast<std::size_t>(to - from));
                }
                snap.row_offsets->for_each_span(g, g1, snap.file_size_bytes, [&](std::size_t r, RowSpan s) {
                    // Rows outside the filter are skipped before they are counted as done.
                    if (keep && !keep->contains(static_cast<std::uint32_t>(r))) return;
                    ++done;
                    // Rows are sampled by file row index, so under a filter the sample size
                    // depends on which rows are kept.
                    const bool sampled = r % stride == 0;
                    const char* span_lo = lo_map + s.start;
                    const char* span_hi = lo_map + s.end;
                    std::size_t seen = 0;
                    bool readable = true;
                    // For other encodings, fields come from the record buffer rather than the
                    // mapping, so in_map is false.
                    if (!utf8) {
                        readable = read_row_into(base, s, snap.dialect(), ncols, w.record);
                        if (readable && snap.intact(s)) {
                            for (std::size_t c = 0; c < ncols; ++c) {
                                const std::string_view t = w.record.field(c);
                                w.cols[c].add(t, false, sampled, snap.decimal);
                            }
                            seen = ncols;
                        }
                    } else if (valid || valid_utf8_fast(base + s.start, static_cast<std::size_t>(s.end - s.start))) {
                        visit_fields(base + s.start, base + s.end, snap.delimiter, ncols, w.scratch,
                                     [&](std::size_t c, std::string_view t) {
                                         // A field lying inside the row's bytes was read in place;
                                         // otherwise it sits in scratch.
                                         const bool in_map = t.data() >= span_lo && t.data() + t.size() <= span_hi;
                                         w.cols[c].add(t, in_map, sampled, snap.decimal);
                                         seen = c + 1;
                                         // Returning false keeps the visit going to the next
                                         // field.
                                         return false;
                                     });
                        if (!snap.intact(s)) {  // lost bytes: the row reads as empty cells
                            readable = false;
                            seen = 0;  // what was counted stays; a lost row is rare and reported
                        }
                    } else {
                        // The row reader judges the fields as unescaped (a quote may stand
                        // between the bytes of one character).
                        readable = read_row_into(base, s, snap.delimiter, ncols, w.record);
                        if (readable && snap.intact(s)) {
                            for (std::size_t c = 0; c < ncols; ++c) w.cols[c].add(w.record.field(c), false, sampled, snap.decimal);
                            seen = ncols;
                        }
                    }
                    if (!readable) ++w.non_utf8;
                    // Pads short rows: with 5 columns and 3 fields seen, columns 3 and 4 each gain
                    // an empty. An unreadable row marks every column empty.
                    for (std::size_t c = seen; c < ncols; ++c) ++w.cols[c].empty;
                });
                g = g1;
            }
            // Progress is reported once per piece.
            throttle.add(done);
        }
    });
    snap.check_cancel();

    // Join the workers, column by column.
    std::vector<Worker*> ws;
    for (Worker& w : workers) ws.push_back(&w);
    TableProfile out;
    out.rows = view_rows;
    out.filtered = keep != nullptr;
    std::uint64_t non_utf8 = 0;
    // non_utf8 is table-wide and is copied to every column.
    for (Worker* w : ws) non_utf8 += w->non_utf8;
    out.columns.resize(ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
        snap.check_cancel();
        ColumnState* all = nullptr;
        for (Worker* w : ws) {
            // The first worker's state receives all the others.
            if (!all) all = &w->cols[c];
            else all->merge(w->cols[c]);
        }
        ColumnProfile& p = out.columns[c];
        p.col_index = c;
        p.name = profile_text(headers[c]);
        p.non_utf8 = non_utf8;
        // With no worker states, nothing was scanned.
        if (!all) {
            p.type = "empty";
            continue;
        }
        p.empty = all->empty;
        p.distinct_exact = all->table.exact();
        p.distinct = all->table.distinct();
        p.distinct_error = p.distinct_exact ? 0 : DistinctSketch::error_of(static_cast<double>(p.distinct));
        p.top = all->table.top(kProfileTop);
        for (CountedValue& v : p.top) v.text = profile_text(v.text);
        // The table is released as soon as top values and distinct counts are taken.
        all->table.release();
        const std::uint64_t non_empty = view_rows - all->empty;
        auto most = [&](std::uint64_t k) {
            // Means strictly more than 80%: with 100 non-empty cells, 81 wholes make "integer", 80
            // do not. A zero denominator is replaced by 1.
            return static_cast<double>(k) / static_cast<double>(non_empty ? non_empty : 1) > 0.8;
        };
        std::vector<double>* sample = nullptr;
        if (non_empty == 0) {
            p.type = "empty";
        } else if (most(all->wholes)) {
            p.type = "integer";
        } else if (most(all->numbers)) {
            p.type = "decimal";
        } else if (most(all->dates)) {
            p.type = "date";
        } else {
            p.type = "text";
        }
        if (p.type == "integer" || p.type == "decimal") {
            // This is false when the only numbers seen were NaN.
            if (all->num_lo <= all->num_hi) {
                p.min = number_text(all->num_lo);
                p.max = number_text(all->num_hi);
            }
            sample = &all->sample_numbers;
        } else if (p.type == "date") {
            if (all->date_lo <= all->date_hi) {
                p.min = profile_text(all->date_lo_text);
                p.max = profile_text(all->date_hi_text);
            }
            sample = &all->sample_dates;
        } else if (all->has_text) {
            p.min = profile_text(all->text_lo);
            p.max = profile_text(all->text_hi);
        }
        // Only numeric and date types get a histogram, and has_histogram is set even when the
        // sample is empty.
        if (sample) {
            p.has_histogram = true;
            p.sample_rows = sample->size();
            if (!sample->empty()) {
                const auto [lo_it, hi_it] = std::minmax_element(sample->begin(), sample->end());
                bool whole = true;
                // Bins can be whole only if every sample value is integral.
                for (double v : *sample) whole = whole && v == std::floor(v);
                const BinLayout layout =
                    lay_out_bins(*lo_it, *hi_it, kProfileBins, HistogramScale::Auto, whole, p.type != "date");
                p.log_scale = layout.log;
                p.integer_bins = layout.integer_bins;
                p.edges = layout.edges;
                p.counts.assign(layout.edges.size() - 1, 0);
                for (double v : *sample) ++p.counts[bin_of(layout, v)];
            }
        }
        for (Worker* w : ws) {
            // Swapping with an empty vector frees the capacity too, one column at a time.
            std::vector<double>().swap(w->cols[c].sample_numbers);
            std::vector<double>().swap(w->cols[c].sample_dates);
        }
    }
    throttle.finish();
    return out;
}

}  // namespace brindlex
