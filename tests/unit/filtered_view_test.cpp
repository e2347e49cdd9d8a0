// Sorting and statistics of a filtered view, against a plain reference: the order stays
// right whichever of clearing, a new query or another sort comes next; statistics cover
// the rows of the view, exactly as those rows alone in a file of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis_fixture.hpp"
#include "table/filter.hpp"
#include "table/number.hpp"
#include "table/page.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

using namespace brindlex;
using namespace brindlex::testing;

namespace {

// id (the row number), a number column (some empty, some words past the first 100 rows,
// many ties), a text column, and a tag the filters pick rows by.
struct Generated {
    std::vector<std::vector<std::string>> rows;
    std::string csv;
};

Generated generate(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Generated g;
    g.csv = "id,amount,name,tag\n";
    const char* names[] = {"Zebra", "apple", "Apple", "émile", "bob", "bobby", "", "x\"y"};
    for (std::size_t i = 0; i < n; ++i) {
        std::string amount = std::to_string(static_cast<int>(rng() % 50) - 10);
        if (rng() % 10 == 0) amount += ".5";
        if (rng() % 17 == 0) amount = "";
        if (i > 100 && rng() % 29 == 0) amount = "n/a";
        const std::string name = names[rng() % 8];
        const std::string tag = rng() % 5 == 0 ? "keep" : rng() % 3 == 0 ? "other" : "rest";
        g.rows.push_back({std::to_string(i), amount, name, tag});
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? "\"\"" : std::string(1, c);
        g.csv += std::to_string(i) + "," + amount + "," + quoted + "\"," + tag + "\n";
    }
    return g;
}

double key_of(const std::string& cell) {
    auto v = parse_number(cell);
    return v ? *v : -INFINITY;
}

// The sort keys down a view, for comparing orders without caring how ties fall (the
// number column's cells as their keys: an empty cell and "n/a" tie).
std::vector<std::string> keys_down(const std::vector<std::vector<std::string>>& rows, std::size_t col) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(col == 1 ? std::to_string(key_of(r[col])) : r[col]);
    return out;
}

// The reference: the rows (those whose tag contains `query`, or all) sorted by column
// `col` (1: numbers, 2: text), as their keys run.
std::vector<std::string> reference_keys(const Generated& g, const std::string& query, std::size_t col, bool ascending) {
    std::vector<std::vector<std::string>> kept;
    for (const auto& r : g.rows)
        if (query.empty() || r[3].find(query) != std::string::npos) kept.push_back(r);
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        if (col == 1) return ascending ? key_of(a[1]) < key_of(b[1]) : key_of(b[1]) < key_of(a[1]);
        return ascending ? a[col] < b[col] : b[col] < a[col];
    });
    return keys_down(kept, col);
}

// Every row of the view, and that they are the rows the filter keeps (ids).
std::vector<std::vector<std::string>> view_rows(const TableHolder& h) {
    return get_page(h, 0, 1u << 20);
}

std::size_t count_tag(const Generated& g, const std::string& query) {
    std::size_t k = 0;
    for (const auto& r : g.rows) k += query.empty() || r[3].find(query) != std::string::npos;
    return k;
}

}  // namespace

TEST(FilteredView, SortedViewsStayRightThroughNewQueriesClearsAndLoads) {
    const Generated g = generate(3000, 7);
    LoadedTable t(g.csv);
    TableHolder& h = t.holder;
    ASSERT_EQ(filter_rows(h, "keep").visible_rows, count_tag(g, "keep"));
    sort_column(h, 1, false);
    EXPECT_EQ(keys_down(view_rows(h), 1), reference_keys(g, "keep", 1, false));

    // A new query: its rows in the order of that sort; clearing shows every row so.
    filter_rows(h, "other");
    EXPECT_EQ(keys_down(view_rows(h), 1), reference_keys(g, "other", 1, false));
    EXPECT_EQ(clear_filter(h).visible_rows, g.rows.size());
    EXPECT_EQ(keys_down(view_rows(h), 1), reference_keys(g, "", 1, false));

    // A text sort of a view, then a sort of the whole table supersedes it.
    filter_rows(h, "keep");
    sort_column(h, 2, true);
    EXPECT_EQ(keys_down(view_rows(h), 2), reference_keys(g, "keep", 2, true));
    clear_filter(h);
    EXPECT_EQ(keys_down(view_rows(h), 2), reference_keys(g, "", 2, true));
    sort_column(h, 1, true);
    EXPECT_EQ(keys_down(view_rows(h), 1), reference_keys(g, "", 1, true));

    // A load replaces the view whole.
    filter_rows(h, "keep");
    sort_column(h, 2, true);
    t.load("a,b\n2,x\n1,y\n");
    EXPECT_EQ(all_rows(h), (std::vector<std::vector<std::string>>{{"2", "x"}, {"1", "y"}}));
}

TEST(FilteredView, StatisticsCoverTheRowsOfTheView) {
    const Generated g = generate(2500, 11);
    LoadedTable t(g.csv);
    for (const char* query : {"keep", "other", "zzz"}) {
        SCOPED_TRACE(query);
        // The reference: the same rows alone in a file of their own.
        std::string alone = "id,amount,name,tag\n";
        const std::size_t header_end = g.csv.find('\n') + 1;
        std::size_t at = header_end;
        for (const auto& r : g.rows) {
            const std::size_t end = g.csv.find('\n', at) + 1;
            if (r[3].find(query) != std::string::npos) alone += g.csv.substr(at, end - at);
            at = end;
        }
        LoadedTable ref(alone);
        const ViewCounts counts = filter_rows(t.holder, query);
        sort_column(t.holder, 2, false);  // statistics follow file order whatever the view's order
        for (std::uint64_t col : {1, 2}) {
            SCOPED_TRACE(col);
            const ColumnStats got = get_column_stats(t.holder, col);
            EXPECT_TRUE(got.filtered);
            EXPECT_EQ(got.table_rows, g.rows.size());
            EXPECT_EQ(got.count, counts.visible_rows);
            if (counts.visible_rows == 0) {
                EXPECT_EQ(got.unique_count, 0u);
                EXPECT_EQ(got.col_type, "String");
                EXPECT_FALSE(got.min.has_value());
                continue;
            }
            const ColumnStats want = get_column_stats(ref.holder, col);
            EXPECT_EQ(got.col_type, want.col_type);
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.unique_count, want.unique_count);
            EXPECT_EQ(got.null_count, want.null_count);
            EXPECT_EQ(got.min, want.min);
            EXPECT_EQ(got.max, want.max);
            EXPECT_EQ(got.mean, want.mean);
            EXPECT_EQ(got.median, want.median);
            EXPECT_EQ(got.std_dev, want.std_dev);
            EXPECT_EQ(got.sample_values, want.sample_values);
        }
        clear_filter(t.holder);
    }
    const ColumnStats whole = get_column_stats(t.holder, 1);
    EXPECT_FALSE(whole.filtered);
    EXPECT_EQ(whole.count, g.rows.size());
}
