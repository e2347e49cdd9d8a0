// Value counts, histograms, the profile of every column and column filters, each checked
// against plain counts over the rows as get_page reads them: generated hostile tables,
// many small pieces (so workers' tables are merged), with and without a filter, and with a
// budget so small that the counts turn approximate and must keep their stated bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "analysis_fixture.hpp"
#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "support/fake_host.hpp"
#include "table/column_filter.hpp"
#include "table/column_scan.hpp"
#include "table/date_text.hpp"
#include "table/filter.hpp"
#include "table/histogram.hpp"
#include "table/number.hpp"
#include "table/profile.hpp"
#include "table/sort.hpp"
#include "table/value_counts.hpp"

using namespace brindlex;
using namespace brindlex::testing;

namespace {

// Test settings put back whatever a test does.
struct Settings {
    // Checks value counts, histograms, table profiles and column filters by recomputing each
    // answer from the rows get_page returns for the current view. It then drives the same commands
    // through the Bridge to pin their JSON answers and argument errors. Settings, built first in
    // most tests, shrinks scan_piece_bytes to 256 so even small tables are scanned in many pieces
    // whose per-piece results must merge. Its destructor restores the piece size and both budgets,
    // so a test may lower value_counts_budget or profile_budget freely. Filters and sorts change
    // the holder's view, and every later check is made against that view.
    std::uint64_t piece = detail::scan_piece_bytes;
    std::int64_t counts = detail::value_counts_budget;
    std::int64_t profile = detail::profile_budget;
    // Only the piece size is changed on entry; the budgets are saved so the destructor can undo
    // whatever a test assigns to them.
    Settings() { detail::scan_piece_bytes = 256; }
    ~Settings() {
        detail::scan_piece_bytes = piece;
        detail::value_counts_budget = counts;
        detail::profile_budget = profile;
    }
};

// The rows of the view as the page reads them.
std::vector<std::vector<std::string>> view_rows(const TableHolder& h) { return get_page(h, 0, 1u << 30); }

// Builds the reference counts for one column. Empty cells go to empty, which is reset first, and
// every other text gets a map entry. The map's size is therefore the exact distinct count, and its
// keys come in text order.
std::map<std::string, std::uint64_t> plain_counts(const std::vector<std::vector<std::string>>& rows, std::size_t col,
                                                  std::uint64_t& empty) {
    std::map<std::string, std::uint64_t> m;
    empty = 0;
    for (const auto& r : rows) {
        if (r[col].empty()) ++empty;
        else ++m[r[col]];
    }
    return m;
}

// The exact answer: every count, the ranking (count descending, then text), the rest.
void expect_exact_counts(const TableHolder& h, std::size_t col, std::size_t limit) {
    std::uint64_t empty = 0;
    const auto rows = view_rows(h);
    const auto m = plain_counts(rows, col, empty);
    // Sorting the text-ordered entries stably by count alone gives count descending, then text:
    // counts a:2, b:3, c:2 rank as b, a, c.
    std::vector<std::pair<std::string, std::uint64_t>> ranked(m.begin(), m.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    const ValueCounts v = get_value_counts(h, col, limit);
    SCOPED_TRACE("column " + std::to_string(col));
    EXPECT_TRUE(v.exact);
    EXPECT_EQ(v.rows, rows.size());
    EXPECT_EQ(v.empty, empty);
    EXPECT_EQ(v.distinct, m.size());
    // At most limit values are listed; with limit 3 over more distinct texts, the rest fall into
    // other_count and other_distinct.
    ASSERT_EQ(v.values.size(), std::min(limit, m.size()));
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i < v.values.size(); ++i) {
        EXPECT_EQ(v.values[i].text, ranked[i].first);
        EXPECT_EQ(v.values[i].count, ranked[i].second);
        // In exact mode no listed count carries an error.
        EXPECT_EQ(v.values[i].error, 0u);
        listed += ranked[i].second;
    }
    // The rest is every non-empty row outside the listed values; for example, 600 rows with 10
    // empty and 500 listed leave 90.
    EXPECT_EQ(v.other_count, rows.size() - empty - listed);
    EXPECT_EQ(v.other_distinct, m.size() - v.values.size());
}

TEST(ValueCounts, ExactOverHostileTablesWithAndWithoutFilter) {
    Settings settings;
    std::mt19937 rng(30);
    for (int round = 0; round < 3; ++round) {
        // Each round builds a fresh generated table from the same seeded generator, so rounds
        // differ but every run repeats.
        LoadedTable t(random_csv(rng, 600, 4));
        for (std::size_t col = 0; col < 4; ++col) expect_exact_counts(t.holder, col, 100);
        // A limit of 3 forces the cut, so other_count and other_distinct are tested with non-zero
        // values.
        expect_exact_counts(t.holder, 0, 3);
        // Over the filtered view, and a sort changes nothing.
        filter_rows(t.holder, "a");
        sort_column(t.holder, 1, false);
        for (std::size_t col = 0; col < 4; ++col) expect_exact_counts(t.holder, col, 100);
    }
    // Unreadable rows count as empty, and as such.
    LoadedTable bad("a,b\nx,1\n\xC3,2\ny,3\n");
    // The unreadable row is counted both as empty and in non_utf8.
    const ValueCounts v = get_value_counts(bad.holder, 0, 10);
    EXPECT_EQ(v.empty, 1u);
    EXPECT_EQ(v.non_utf8, 1u);
}

// A skewed column: a few heavy values, a long tail of rare ones.
std::string skewed_csv(std::size_t rows, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s = "v,w\n";
    for (std::size_t r = 0; r < rows; ++r) {
        // k is uniform over 0..99. About 30 in 100 rows draw one of three heavy values and 10 one
        // of five quoted values. Two in 100 are empty, and the rest pick from 20000 rare texts.
        const unsigned k = rng() % 100;
        std::string v;
        if (k < 30) v = "heavy" + std::to_string(k % 3);
        else if (k < 40) v = "\"q\"\"" + std::to_string(k % 5) + "\"";  // needs unescaping: copied
        else if (k < 42) v = "";
        else v = "t" + std::to_string(rng() % 20000);
        // The second column cycles through r % 7, so it holds seven values; the profile test
        // relies on that to stay exact.
        s += v + "," + std::to_string(r % 7) + "\n";
    }
    return s;
}

TEST(ValueCounts, ApproximateModeKeepsItsStatedBounds) {
    Settings settings;
    // Each of the three budgets must force approximate counts on 40000 rows; the seed is tied to
    // the budget so each round gets its own table.
    for (std::int64_t budget : {0, 4096, 64 << 10}) {
        detail::value_counts_budget = budget;
        LoadedTable t(skewed_csv(40000, static_cast<std::uint32_t>(budget) + 1));
        std::uint64_t empty = 0;
        // The reference counts come from the same view the answer was computed over.
        const auto m = plain_counts(view_rows(t.holder), 0, empty);
        const ValueCounts v = get_value_counts(t.holder, 0, 100);
        SCOPED_TRACE("budget " + std::to_string(budget));
        ASSERT_FALSE(v.exact);
        EXPECT_FALSE(v.distinct_exact);
        EXPECT_EQ(v.empty, empty);
        // Every listed count is a lower bound within the error.
        std::uint64_t err = 0, listed_true = 0;
        std::set<std::string> listed;
        for (const CountedValue& c : v.values) {
            // m.at throws on a text the column never holds, so a made-up value fails the test as
            // well.
            const std::uint64_t truth = m.at(c.text);
            // A listed count may undercount, but never by more than its error: count <= truth <=
            // count + error.
            EXPECT_LE(c.count, truth) << c.text;
            EXPECT_LE(truth, c.count + c.error) << c.text;
            // err ends as the error of the last listed value, which feeds the bound on unlisted
            // values below.
            err = c.error;
            listed_true += truth;
            listed.insert(c.text);
        }
        // The heavy hitters are all there, and nothing left out is more frequent than stated.
        if (budget > 0) {  // with 16 slots only values above a fifth of the rows are sure to stay
            for (const char* h : {"heavy0", "heavy1", "heavy2", "q\"0", "q\"4"}) EXPECT_TRUE(listed.count(h)) << h;
        }
        // last is the final listed count, or 0 when nothing is listed; no unlisted value may be
        // more frequent than last plus err.
        const std::uint64_t last = v.values.empty() ? 0 : v.values.back().count;
        for (const auto& [text, n] : m) {
            if (!listed.count(text)) EXPECT_LE(n, std::max(last + err, err)) << text;
        }
        // The other rows, within their bound.
        const std::uint64_t other_true = v.rows - empty - listed_true;
        // other_count is an upper bound on that rest and other_count minus other_count_error a
        // lower one; the first check keeps that subtraction from wrapping below zero.
        EXPECT_LE(v.other_count_error, v.other_count);
        EXPECT_LE(v.other_count - v.other_count_error, other_true);
        EXPECT_LE(other_true, v.other_count);
        // The distinct estimate within its bound.
        const double d = static_cast<double>(m.size());
        // The distinct estimate may miss the true count by at most distinct_error, and in
        // approximate mode that error must be non-zero.
        EXPECT_LE(std::fabs(static_cast<double>(v.distinct) - d), static_cast<double>(v.distinct_error));
        EXPECT_GT(v.distinct_error, 0u);
    }
}

TEST(ValueTable, MergedSummariesKeepTheBound) {
    // Tables of several workers, each over its own part of a stream, merged into one.
    std::mt19937 rng(7);
    std::vector<std::string> stream;
    // A quarter of the stream is one of four hot values, about 1875 each; the rest spreads over
    // 9000 cold values at about 2.5 each.
    for (int i = 0; i < 30000; ++i)
        stream.push_back(rng() % 4 == 0 ? "hot" + std::to_string(rng() % 4) : "c" + std::to_string(rng() % 9000));
    std::map<std::string, std::uint64_t> truth;
    for (const auto& s : stream) ++truth[s];
    // One ValueBudget of 2048 is shared by the three parts and by the merged table.
    ValueBudget budget(2048);
    std::vector<ValueTable> parts;
    for (int p = 0; p < 3; ++p) parts.emplace_back(nullptr, &budget, 64);
    // Element i goes to part i % 3, so each value is spread over all three parts and the merge
    // must add their counts.
    for (std::size_t i = 0; i < stream.size(); ++i) parts[i % 3].add(stream[i], false);
    ValueTable all(nullptr, &budget, 64);
    for (auto& p : parts) all.merge(p);
    ASSERT_FALSE(all.exact());
    // The merged error may not exceed the stream length over 64 / 4 + 1 = 17, here 30000 / 17 =
    // 1764 in integer division.
    EXPECT_LE(all.error(), stream.size() / (64 / 4 + 1));
    for (const CountedValue& c : all.top(1000)) {
        EXPECT_LE(c.count, truth.at(c.text));
        EXPECT_LE(truth.at(c.text), c.count + c.error);
    }
    // Each hot value, at about 1875, is above that error bound and must rank among the top ten.
    for (int h = 0; h < 4; ++h) {
        const auto top = all.top(10);
        EXPECT_TRUE(std::any_of(top.begin(), top.end(), [&](auto& c) { return c.text == "hot" + std::to_string(h); }));
    }
}

// parse_iso_date answers milliseconds since the Unix epoch, or nullopt for any text it does not
// accept in full.
TEST(DateText, IsoDatesAndNotDates) {
    const struct {
        const char* text;
        std::optional<double> ms;
    } cases[] = {
        {"1970-01-01", 0.0},
        {"2020-02-29", 1582934400000.0},
        {"2020-02-29T12:30", 1582979400000.0},
        {"2020-02-29 12:30:15.1239", 1582979415123.0},
        {"2020-02-29T12:30:15Z", 1582979415000.0},
        {"2020-02-29T12:30:15+01:30", 1582974015000.0},
        {"2020-02-29T12:30:15-0100", 1582983015000.0},
        {"1969-12-31T23:59:59.5Z", -500.0},
        {"2019-02-29", std::nullopt},
        {"2020-13-01", std::nullopt},
        {"2020-1-01", std::nullopt},
        {"2020-01-01T24:00", std::nullopt},
        {"2020-01-01T10", std::nullopt},
        {"2020-01-01T10:00:00.", std::nullopt},
        {"2020-01-01Z", std::nullopt},
        {"2020-01-01T10:00 ", std::nullopt},
        {"20200101", std::nullopt},
    };
    // A +01:30 offset gives an instant 5400000 ms earlier than the same wall time with Z, and
    // -0100 one 3600000 ms later. The fraction .1239 is kept as 123 ms, and half a second before
    // the epoch gives -500.
    for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text), c.ms) << c.text;
}

// Plain binning against the answered edges.
void expect_bins(const TableHolder& h, std::size_t col, std::size_t bins, HistogramScale scale) {
    // The answered edges are taken as given and the view is recounted against them, so only the
    // binning rule is tested, not how edges are chosen.
    const Histogram g = get_histogram(h, col, bins, scale);
    SCOPED_TRACE("column " + std::to_string(col));
    ASSERT_EQ(g.edges.size(), g.counts.size() + 1);
    std::vector<std::uint64_t> counts(g.counts.size(), 0);
    std::uint64_t counted = 0;
    for (const auto& r : view_rows(h)) {
        // The histogram's kind picks the reader, so date bins are recounted from parsed dates and
        // number bins from parse_number.
        std::optional<double> v = g.kind == "date" ? parse_iso_date(r[col]) : parse_number(r[col]);
        // Unreadable and non-finite values are skipped, matching what counted excludes.
        if (!v || !std::isfinite(*v)) continue;
        // Bins are half-open except the last, which also takes its upper edge. With edges 1, 2.5,
        // 4, the value 2.5 lands in the second bin and 4 in the last.
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (*v >= g.edges[i] && (*v < g.edges[i + 1] || (i + 1 == counts.size() && *v <= g.edges[i + 1]))) {
                ++counts[i];
                ++counted;
                break;
            }
    }
    EXPECT_EQ(g.counts, counts);
    EXPECT_EQ(g.counted, counted);
}

TEST(Histogram, BinsMatchPlainCountsAndRangeFilters) {
    Settings settings;
    std::mt19937 rng(5);
    std::string csv = "lin,logv,whole,date,text\n";
    for (int r = 0; r < 3000; ++r) {
        // lin spans -20 to about 80.3, a narrow linear range. logv is 10 raised to 0..5.999, about
        // six decades, which Auto answers as log. whole takes values 0..11.
        const double x = static_cast<double>(rng() % 100000) / 997.0 - 20;
        csv += std::to_string(x) + "," + std::to_string(std::pow(10.0, (rng() % 6000) / 1000.0)) + "," +
               std::to_string(rng() % 12) + ",2021-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) +
               (r % 50 == 0 ? ",n/a\n" : ",word\n");
    }
    // The last row adds one infinity to lin, one empty cell to logv and one non-numeric x to
    // whole, counted by the checks below.
    csv += "inf,,x,,\n";
    LoadedTable t(csv);
    const Histogram lin = get_histogram(t.holder, 0, 40, HistogramScale::Auto);
    EXPECT_EQ(lin.kind, "number");
    EXPECT_EQ(lin.scale, "linear");
    EXPECT_EQ(lin.non_finite, 1u);
    EXPECT_EQ(lin.counts.size(), 40u);
    expect_bins(t.holder, 0, 40, HistogramScale::Auto);
    const Histogram lg = get_histogram(t.holder, 1, 30, HistogramScale::Auto);
    EXPECT_EQ(lg.scale, "log");
    EXPECT_EQ(lg.empty, 1u);
    expect_bins(t.holder, 1, 30, HistogramScale::Auto);
    EXPECT_EQ(get_histogram(t.holder, 1, 30, HistogramScale::Linear).scale, "linear");
    const Histogram whole = get_histogram(t.holder, 2, 40, HistogramScale::Auto);
    EXPECT_TRUE(whole.integer_bins);
    // Twelve whole values 0..11 give twelve unit bins from 0 to 12 rather than the 40 requested.
    EXPECT_EQ(whole.counts.size(), 12u);
    EXPECT_EQ(whole.edges.front(), 0);
    EXPECT_EQ(whole.edges.back(), 12);
    EXPECT_EQ(whole.non_numeric, 1u);
    // Log is requested, but a date histogram still answers linear.
    const Histogram date = get_histogram(t.holder, 3, 20, HistogramScale::Log);
    EXPECT_EQ(date.kind, "date");
    EXPECT_EQ(date.scale, "linear");
    expect_bins(t.holder, 3, 20, HistogramScale::Auto);
    // A column of words and n/a has nothing to bin, so its kind is none.
    EXPECT_EQ(get_histogram(t.holder, 4, 20, HistogramScale::Auto).kind, "none");

    // Dragging over bins i..j filters to exactly the rows those bins count.
    for (auto [col, op] : {std::pair<std::size_t, ColumnTest::Op>{0, ColumnTest::Op::Range},
                           {1, ColumnTest::Op::Range}, {3, ColumnTest::Op::DateRange}}) {
        const Histogram g = get_histogram(t.holder, col, 20, HistogramScale::Auto);
        // The ranges cover one bin at the start, a middle run and a run up to the last bin.
        for (auto [i, j] : {std::pair<std::size_t, std::size_t>{0, 0}, {3, 7}, {10, g.counts.size() - 1}}) {
            ColumnTest test;
            test.op = op;
            test.min = g.edges[i];
            test.max = g.edges[j + 1];
            // Only a run ending at the last bin includes its top edge, like that bin's closed end,
            // so the filter keeps exactly the rows those bins count.
            test.max_inclusive = j + 1 == g.counts.size();
            std::uint64_t want = 0;
            for (std::size_t k = i; k <= j; ++k) want += g.counts[k];
            EXPECT_EQ(set_column_filter(t.holder, col, test).counts.visible_rows, want) << col << " " << i << ".." << j;
        }
        // Filters are cleared between columns so each range is tested alone.
        clear_column_filters(t.holder);
    }
}

TEST(Profile, EveryColumnMatchesPlainCounts) {
    Settings settings;
    // int cycles r % 37 - 5 over -5..31, and dec is r * 0.25 up to 499.75. text is a quoted cell
    // containing a comma, empty is always empty, and mixed alternates 1 and a, so it can only be
    // text.
    std::string csv = "int,dec,date,text,empty,mixed\n";
    for (int r = 0; r < 2000; ++r) {
        csv += std::to_string(r % 37 - 5) + "," + std::to_string(r * 0.25) + ",2020-01-" + std::to_string(10 + r % 20) +
               ",\"w," + std::to_string(r % 13) + "\",," + (r % 2 ? "1" : "a") + "\n";
    }
    csv += "\xC3,1,1,1,1,1\n";  // unreadable: empty in every column
    LoadedTable t(csv);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    // The callback receives rows done and rows total; the last report must cover all 2001 rows,
    // the unreadable one included.
    const TableProfile p = get_profile(t.holder, [&](std::uint64_t d, std::uint64_t n) { seen.emplace_back(d, n); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, 2001u);
    EXPECT_EQ(seen.back().second, 2001u);
    ASSERT_EQ(p.columns.size(), 6u);
    const char* types[] = {"integer", "decimal", "date", "text", "empty", "text"};
    const auto rows = view_rows(t.holder);
    for (std::size_t c = 0; c < 6; ++c) {
        const ColumnProfile& col = p.columns[c];
        SCOPED_TRACE(col.name);
        EXPECT_EQ(col.type, types[c]);
        // The unreadable row counts in non_utf8 for each of the six columns.
        EXPECT_EQ(col.non_utf8, 1u);
        std::uint64_t empty = 0;
        const auto m = plain_counts(rows, c, empty);
        EXPECT_EQ(col.empty, empty);
        EXPECT_EQ(col.distinct, m.size());
        EXPECT_TRUE(col.distinct_exact);
        // Each column's top list must match get_value_counts with a limit of 5, text and count
        // alike.
        const ValueCounts v = get_value_counts(t.holder, c, 5);
        ASSERT_EQ(col.top.size(), v.values.size());
        for (std::size_t i = 0; i < v.values.size(); ++i) {
            EXPECT_EQ(col.top[i].text, v.values[i].text);
            EXPECT_EQ(col.top[i].count, v.values[i].count);
        }
    }
    EXPECT_EQ(p.columns[0].min, "-5");
    EXPECT_EQ(p.columns[0].max, "31");
    EXPECT_EQ(p.columns[1].max, "499.75");
    EXPECT_EQ(p.columns[2].min, "2020-01-10");
    EXPECT_EQ(p.columns[2].max, "2020-01-29");
    // Text columns compare as text, so the maximum is w,9 and not w,12, because '9' sorts after
    // '1'.
    EXPECT_EQ(p.columns[3].min, "w,0");
    EXPECT_EQ(p.columns[3].max, "w,9");
    EXPECT_FALSE(p.columns[3].has_histogram);
    // A column with no values has no minimum.
    EXPECT_EQ(p.columns[4].min, std::nullopt);
    std::uint64_t sampled = 0;
    // The decimal histogram's counts cover exactly the 2000 readable rows; the unreadable row's 1
    // is not sampled.
    for (auto n : p.columns[1].counts) sampled += n;
    EXPECT_EQ(sampled, p.columns[1].sample_rows);
    EXPECT_EQ(p.columns[1].sample_rows, 2000u);

    // Over a filtered view.
    filter_rows(t.holder, "w,1");
    // A profile over a filtered view reports it as filtered and counts only the visible rows.
    const TableProfile f = get_profile(t.holder);
    EXPECT_TRUE(f.filtered);
    EXPECT_EQ(f.rows, view_rows(t.holder).size());
    std::uint64_t empty = 0;
    EXPECT_EQ(f.columns[3].distinct, plain_counts(view_rows(t.holder), 3, empty).size());
}

TEST(Profile, TinyBudgetIsMarkedAndCancelStops) {
    Settings settings;
    // A zero profile budget makes column 0's distinct count approximate, with a non-zero error
    // that must still bound the true count.
    detail::profile_budget = 0;
    LoadedTable t(skewed_csv(30000, 3));
    const TableProfile p = get_profile(t.holder);
    EXPECT_FALSE(p.columns[0].distinct_exact);
    EXPECT_GT(p.columns[0].distinct_error, 0u);
    std::uint64_t empty = 0;
    const auto m = plain_counts(view_rows(t.holder), 0, empty);
    EXPECT_LE(std::fabs(static_cast<double>(p.columns[0].distinct) - static_cast<double>(m.size())),
              static_cast<double>(p.columns[0].distinct_error));
    // Top values of an approximate column keep the same lower-bound rule as value counts.
    for (const CountedValue& c : p.columns[0].top) {
        EXPECT_LE(c.count, m.at(c.text));
        EXPECT_LE(m.at(c.text), c.count + c.error);
    }
    EXPECT_TRUE(p.columns[1].distinct_exact);  // 7 values fit the slots every column has

    CancelToken token;
    // The token is requested before any call, so each command throws CommandError instead of
    // answering.
    token.request();
    EXPECT_THROW(get_profile(t.holder, {}, &token), CommandError);
    EXPECT_THROW(get_value_counts(t.holder, 0, 10, &token), CommandError);
    EXPECT_THROW(get_histogram(t.holder, 1, 10, HistogramScale::Auto, &token), CommandError);
}

TEST(ColumnFilter, ViewFollowsColumnAndSearchFilters) {
    Settings settings;
    // The table has seven rows: three Paris, with n of 1, 12 and x, two Lyon, one Nice and one
    // with an empty city.
    LoadedTable t("city,n\nParis,1\nLyon,5\nParis,12\n,3\nNice,7\nParis,x\nLyon,9\n");
    auto cities = [&] {
        std::vector<std::string> out;
        for (auto& r : view_rows(t.holder)) out.push_back(r[0] + ":" + r[1]);
        return out;
    };
    ColumnTest paris;
    // A ColumnTest holding only a value keeps rows whose cell equals it; ViewCounts reads visible
    // rows, total rows, filtered.
    paris.value = "Paris";
    ViewFilters f = set_column_filter(t.holder, 0, paris);
    EXPECT_EQ(f.counts, (ViewCounts{3, 7, true}));
    ASSERT_EQ(f.column_filters.size(), 1u);
    EXPECT_EQ(f.column_filters[0].rows->count(), 3u);
    EXPECT_FALSE(f.search_filter);
    // The search filter combines with it, sorting keeps both, and clearing the search
    // leaves the column filter.
    EXPECT_EQ(filter_rows(t.holder, "1"), (ViewCounts{2, 7, true}));
    sort_column(t.holder, 1, false);
    EXPECT_EQ(cities(), (std::vector<std::string>{"Paris:12", "Paris:1"}));
    // clear_filter drops only the search, so the three Paris rows come back in their sorted order.
    EXPECT_EQ(clear_filter(t.holder), (ViewCounts{3, 7, true}));
    EXPECT_EQ(cities(), (std::vector<std::string>{"Paris:x", "Paris:12", "Paris:1"}));
    // A range on another column narrows further; removing one widens again.
    ColumnTest range;
    range.op = ColumnTest::Op::Range;
    // The range 1 to 12 with an open top keeps Paris:1 but not Paris:12, and x is not a number.
    range.min = 1;
    range.max = 12;
    range.max_inclusive = false;
    EXPECT_EQ(set_column_filter(t.holder, 1, range).counts.visible_rows, 1u);
    EXPECT_EQ(cities(), (std::vector<std::string>{"Paris:1"}));
    f = remove_column_filter(t.holder, 0);
    EXPECT_EQ(f.counts.visible_rows, 5u);  // 1, 5, 3, 7, 9
    EXPECT_EQ(view_filters(t.holder).column_filters.size(), 1u);
    // Equals "" keeps the empty cells.
    ColumnTest none;
    // none has an empty value, so it keeps the single empty city; that row's 3 also passes the
    // range still in place.
    EXPECT_EQ(set_column_filter(t.holder, 0, none).counts.visible_rows, 1u);
    EXPECT_EQ(clear_column_filters(t.holder).counts, (ViewCounts{7, 7, false}));
    // A new load drops the filters.
    set_column_filter(t.holder, 0, paris);
    t.load("city\nParis\nLyon\n");
    EXPECT_EQ(view_filters(t.holder).counts, (ViewCounts{2, 2, false}));
    // The new table has one column, so column 1 is out of range.
    EXPECT_THROW(set_column_filter(t.holder, 1, paris), CommandError);
}

TEST(ColumnFilter, LaterRequestsWin) {
    LoadedTable t("a\nx\ny\nx\n");
    ColumnTest x, y;
    x.value = "x";
    y.value = "y";
    // Tickets are handed out in order. A set carrying an older ticket than one already applied is
    // refused with CommandError, and the view stays on y.
    const std::uint64_t earlier = take_view_ticket(t.holder);
    const std::uint64_t later = take_view_ticket(t.holder);
    set_column_filter(t.holder, 0, y, nullptr, later);
    EXPECT_THROW(set_column_filter(t.holder, 0, x, nullptr, earlier), CommandError);
    EXPECT_EQ(view_filters(t.holder).counts.visible_rows, 1u);
    // A set that came before a clear loses to it.
    const std::uint64_t before_clear = take_view_ticket(t.holder);
    clear_column_filters(t.holder);
    EXPECT_THROW(set_column_filter(t.holder, 0, x, nullptr, before_clear), CommandError);
    EXPECT_FALSE(view_filters(t.holder).counts.filtered);
    // A cancelled one changes nothing.
    CancelToken token;
    token.request();
    EXPECT_THROW(set_column_filter(t.holder, 0, x, &token), CommandError);
    EXPECT_FALSE(view_filters(t.holder).counts.filtered);
}

TEST(ProfileCommands, AnswersAndArgumentFailures) {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    Bridge bridge(app.table, host, app_hooks(app));
    // call blocks on a promise until the bridge's answer callback runs, so the steps run strictly
    // one after another.
    auto call = [&](const std::string& cmd, const std::string& args) {
        std::promise<Answer> p;
        auto f = p.get_future();
        bridge.call(cmd, nlohmann::json::parse(args), [&](Answer a) { p.set_value(std::move(a)); });
        return f.get();
    };
    const struct {
        const char* cmd;
        const char* args;
        bool ok;
        const char* text;
    } before_load[] = {
        {"get_value_counts", R"({"colIndex":0})", false, "No file loaded"},
        {"get_histogram", R"({"colIndex":0})", false, "No file loaded"},
        {"get_profile", "{}", false, "No file loaded"},
        {"get_view_filters", "{}", true,
         R"({"visible_rows":0,"total_rows":0,"filtered":false,"search_filter":false,"column_filters":[]})"},
        {"clear_column_filters", "{}", true,
         R"({"visible_rows":0,"total_rows":0,"filtered":false,"search_filter":false,"column_filters":[]})"},
    };
    // Before any load the getters fail with No file loaded, while the view filter commands answer
    // zero counts.
    for (const auto& s : before_load) {
        const Answer a = call(s.cmd, s.args);
        EXPECT_EQ(a.ok, s.ok) << s.cmd;
        EXPECT_EQ(a.text, s.text) << s.cmd;
    }
    // Column v holds 1, 2 and 4, so two bins have edges 1, 2.5, 4 and counts 2, 1, and a range
    // starting at 2 keeps 2 of 3 rows.
    ASSERT_TRUE(call("load_csv", nlohmann::json{{"filePath", dir.write("t.csv", "k,v\na,1\nb,2\na,4\n")}}.dump()).ok);
    const struct {
        const char* cmd;
        const char* args;
        bool ok;
        const char* text;
    } steps[] = {
        {"get_value_counts", R"({"colIndex":0,"limit":1})", true,
         R"({"col_index":0,"rows":3,"filtered":false,"empty":0,"non_utf8":0,"distinct":2,"distinct_exact":true,"distinct_error":0,"exact":true,"values":[{"value":"a","count":2,"count_error":0}],"other_count":1,"other_count_error":0,"other_distinct":1})"},
        {"get_value_counts", R"({"colIndex":2})", false, "Column index 2 out of range"},
        {"get_value_counts", R"({"colIndex":0,"limit":"5"})", false,
         "invalid args `limit` for command `get_value_counts`: invalid type: string \"5\", expected u64"},
        {"get_histogram", R"({"colIndex":1,"bins":2})", true,
         R"({"col_index":1,"rows":3,"filtered":false,"kind":"number","scale":"linear","integer_bins":false,"empty":0,"non_utf8":0,"non_numeric":0,"non_finite":0,"counted":3,"min":1,"max":4,"edges":[1,2.5,4],"counts":[2,1]})"},
        {"get_histogram", R"({"colIndex":1,"bins":0})", false,
         "invalid args `bins` for command `get_histogram`: invalid value: integer `0`, expected 1 to 200"},
        {"get_histogram", R"({"colIndex":1,"scale":"cubic"})", false,
         "invalid args `scale` for command `get_histogram`: unknown variant `cubic`, expected one of `auto`, `linear`, `log`"},
        {"set_column_filter", R"({"colIndex":1,"filter":{"op":"range","min":2,"max":null}})", true,
         R"({"visible_rows":2,"total_rows":3,"filtered":true,"search_filter":false,"column_filters":[{"col_index":1,"filter":{"op":"range","min":2,"max":null,"max_inclusive":true},"rows":2}]})"},
        {"get_page", R"({"page":0,"pageSize":5})", true, R"([["b","2"],["a","4"]])"},
        {"filter_rows", R"({"query":"a"})", true, R"({"visible_rows":1,"total_rows":3,"filtered":true})"},
        {"get_view_filters", "{}", true,
         R"({"visible_rows":1,"total_rows":3,"filtered":true,"search_filter":true,"column_filters":[{"col_index":1,"filter":{"op":"range","min":2,"max":null,"max_inclusive":true},"rows":2}]})"},
        {"clear_filter", "{}", true, R"({"visible_rows":2,"total_rows":3,"filtered":true})"},
        {"remove_column_filter", R"({"colIndex":1})", true,
         R"({"visible_rows":3,"total_rows":3,"filtered":false,"search_filter":false,"column_filters":[]})"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"date_range","min":"2020-01-01","maxInclusive":false}})",
         true,
         R"({"visible_rows":0,"total_rows":3,"filtered":true,"search_filter":false,"column_filters":[{"col_index":0,"filter":{"op":"date_range","min":1577836800000,"max":null,"max_inclusive":false},"rows":0}]})"},
        {"set_column_filter", R"({"colIndex":0,"filter":[]})", false,
         "invalid args `filter` for command `set_column_filter`: invalid type: sequence, expected a map"},
        {"set_column_filter", R"({"colIndex":0,"filter":{}})", false,
         "invalid args `filter` for command `set_column_filter`: missing field `op`"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"equals"}})", false,
         "invalid args `filter` for command `set_column_filter`: missing field `value`"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"equals","value":1}})", false,
         "invalid args `filter` for command `set_column_filter`: field `value`: invalid type: integer `1`, expected a string"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"range","min":"1"}})", false,
         "invalid args `filter` for command `set_column_filter`: field `min`: invalid type: string \"1\", expected a number or null"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"date_range","max":"May"}})", false,
         "invalid args `filter` for command `set_column_filter`: field `max`: `May` is not an ISO-8601 date"},
        {"set_column_filter", R"({"colIndex":0,"filter":{"op":"range","maxInclusive":1}})", false,
         "invalid args `filter` for command `set_column_filter`: field `maxInclusive`: invalid type: integer `1`, expected a boolean"},
        {"set_column_filter", R"({"colIndex":5,"filter":{"op":"equals","value":"a"}})", false,
         "Column index 5 out of range"},
        {"clear_column_filters", "{}", true,
         R"({"visible_rows":3,"total_rows":3,"filtered":false,"search_filter":false,"column_filters":[]})"},
    };
    // Steps share the bridge's state in order. The range set first shapes get_page, and
    // filter_rows adds a search on top. clear_filter then removes just the search, and
    // remove_column_filter removes the range.
    for (const auto& s : steps) {
        const Answer a = call(s.cmd, s.args);
        EXPECT_EQ(a.ok, s.ok) << s.cmd << " " << s.args;
        EXPECT_EQ(a.text, s.text) << s.cmd << " " << s.args;
    }
    // Events from earlier steps are dropped so the checks below see only the profile's own events.
    host.events.clear();
    const Answer p = call("get_profile", "{}");
    ASSERT_TRUE(p.ok);
    const auto j = nlohmann::json::parse(p.text);
    EXPECT_EQ(j["columns"][0]["type"], "text");
    EXPECT_EQ(j["columns"][1]["histogram"]["counts"].size(), 4u);  // whole numbers 1..4
    ASSERT_FALSE(host.events.empty());
    // The last progress event must report all 3 rows done.
    EXPECT_EQ(host.events.back(), std::make_pair(std::string("profile-progress"), std::string(R"({"rows_done":3,"rows_total":3})")));
    // These four commands can be cancelled, while get_view_filters is answered synchronously.
    for (const char* c : {"get_value_counts", "get_histogram", "get_profile", "set_column_filter"})
        EXPECT_TRUE(Bridge::is_cancellable(c)) << c;
    EXPECT_TRUE(Bridge::is_sync("get_view_filters"));
}

}  // namespace
