// Filtering the view to the rows that match a query: pages, go-to (a cell read by its
// view position), search positions and the counts all follow the filtered view through
// sorts, going back to file order, new queries, clearing and a new load, checked against
// a plain model after every step; and a cancelled filter leaves the view as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <variant>

#include <nlohmann/json.hpp>

#include "analysis_fixture.hpp"
#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "support/fake_host.hpp"
#include "table/filter.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/view.hpp"

using namespace brindlex;
using namespace brindlex::testing;

namespace {

const std::vector<std::vector<std::string>> kRows = {
    {"40", "banana"}, {"7", "cherry"}, {"13", "mango"}, {"2", "apple"}, {"91", "orange"}, {"5", "grape"},
    {"66", "lemon"},  {"18", "melon"}, {"30", "peach"}, {"1", "plum"},  {"77", "kiwi"},   {"12", "date"},
};

std::string csv_of(const std::vector<std::vector<std::string>>& rows) {
    std::string s = "id,name\n";
    for (const auto& r : rows) s += r[0] + "," + r[1] + "\n";
    return s;
}

bool contains_folded(std::string cell, std::string q) {
    for (std::string* s : {&cell, &q})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cell.find(q) != std::string::npos;
}

// The plain model: the display order as row numbers, and the filter's query.
struct Model {
    std::vector<std::vector<std::string>> rows = kRows;
    std::vector<std::size_t> order;
    std::string filter;  // empty: none
    Model() { reset(); }
    void reset() {
        order.resize(rows.size());
        std::iota(order.begin(), order.end(), 0);
        filter.clear();
    }
    bool keeps(std::size_t r, const std::string& q) const {
        return contains_folded(rows[r][0], q) || contains_folded(rows[r][1], q);
    }
    std::vector<std::vector<std::string>> view() const {
        std::vector<std::vector<std::string>> out;
        for (std::size_t r : order)
            if (filter.empty() || keeps(r, filter)) out.push_back(rows[r]);
        return out;
    }
};

struct Filter {
    std::string query;
};
struct Sort {
    std::size_t col;
    bool ascending;
};
struct Clear {};
struct FileOrder {};
struct Load {
    std::vector<std::vector<std::string>> rows;
};
using Step = std::variant<Filter, Sort, Clear, FileOrder, Load>;

void apply(LoadedTable& t, Model& m, const Step& step) {
    if (auto* f = std::get_if<Filter>(&step)) {
        filter_rows(t.holder, f->query);
        m.filter = f->query;
    } else if (auto* s = std::get_if<Sort>(&step)) {
        sort_column(t.holder, s->col, s->ascending);
        auto key = [&](std::size_t r) { return m.rows[r][s->col]; };
        std::sort(m.order.begin(), m.order.end(), [&](std::size_t a, std::size_t b) {
            if (s->col == 0) {
                const double x = std::stod(key(a)), y = std::stod(key(b));
                return s->ascending ? x < y : y < x;
            }
            return s->ascending ? key(a) < key(b) : key(b) < key(a);
        });
    } else if (std::holds_alternative<Clear>(step)) {
        clear_filter(t.holder);
        m.filter.clear();
    } else if (std::holds_alternative<FileOrder>(step)) {
        restore_file_order(t.holder);
        std::iota(m.order.begin(), m.order.end(), 0);
    } else {
        m.rows = std::get<Load>(step).rows;
        t.load(csv_of(m.rows), "next.csv");
        m.reset();
    }
}

void expect_view(const TableHolder& h, const Model& m) {
    const auto want = m.view();
    const ViewCounts counts = view_counts(h);
    EXPECT_EQ(counts.visible_rows, want.size());
    EXPECT_EQ(counts.total_rows, m.rows.size());
    EXPECT_EQ(counts.filtered, !m.filter.empty());
    // Pages of 5 rows cross the view's page boundaries; the one after the last is empty.
    std::vector<std::vector<std::string>> paged;
    for (std::uint64_t p = 0; p <= want.size() / 5; ++p)
        for (auto& row : get_page(h, p, 5)) paged.push_back(row);
    EXPECT_EQ(paged, want);
    EXPECT_TRUE(get_page(h, want.size() / 5 + 1, 5).empty());
    // Go-to reads a cell by its position in the view.
    for (std::size_t p = 0; p < want.size(); ++p) EXPECT_EQ(read_cell_slice(h, p, 1, 0, 100).text, want[p][1]);
    EXPECT_THROW(read_cell_slice(h, want.size(), 0, 0, 10), CommandError);
    // Search positions count within the view.
    std::vector<std::uint64_t> positions;
    for (std::size_t p = 0; p < want.size(); ++p)
        if (contains_folded(want[p][0], "1") || contains_folded(want[p][1], "1")) positions.push_back(p);
    EXPECT_EQ(search_csv(h, "1").to_vector(), positions);
}

}  // namespace

TEST(Filter, ViewFollowsEverySteps) {
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"filter", Filter{"an"}},
        {"sort numbers up", Sort{0, true}},
        {"sort text down", Sort{1, false}},
        {"a new query filters the whole table again", Filter{"E"}},
        {"no row matches", Filter{"zzz"}},
        {"a query with ones", Filter{"1"}},
        {"sort while filtered", Sort{0, false}},
        {"file order keeps the filter", FileOrder{}},
        {"file order when in file order already", FileOrder{}},
        {"sort again", Sort{1, true}},
        {"clear", Clear{}},
        {"file order without a filter", FileOrder{}},
        {"filter after a sort", Filter{"m"}},
        {"an empty query clears", Filter{""}},
        {"filter again", Filter{"a"}},
        {"a load drops the filter", Load{{{"3", "fig"}, {"1", "lime"}, {"2", "pear"}}}},
        {"filter the new table", Filter{"i"}},
    };
    LoadedTable t(csv_of(kRows));
    Model m;
    expect_view(t.holder, m);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        apply(t, m, s.step);
        expect_view(t.holder, m);
    }
}

TEST(Filter, NoTableAndNoRows) {
    TableHolder empty;
    EXPECT_EQ(filter_rows(empty, "a"), ViewCounts{});
    EXPECT_EQ(clear_filter(empty), ViewCounts{});
    LoadedTable header_only("id,name\n");
    EXPECT_EQ(filter_rows(header_only.holder, "a"), (ViewCounts{0, 0, true}));
    EXPECT_TRUE(get_page(header_only.holder, 0, 80).empty());
}

// The engine's one way through the view, for anything that walks what the user sees.
TEST(Filter, ViewRowsInOrder) {
    LoadedTable t(csv_of(kRows));
    sort_column(t.holder, 0, true);
    filter_rows(t.holder, "an");
    std::vector<std::uint32_t> rows;
    snapshot_of(t.holder)->view().for_each_row([&](std::size_t p, std::uint32_t r) {
        EXPECT_EQ(p, rows.size());
        rows.push_back(r);
    });
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{2, 0, 4}));  // mango 13, banana 40, orange 91
}

TEST(Filter, CancelledOrSupersededFilterChangesNothing) {
    LoadedTable t(csv_of(kRows));
    filter_rows(t.holder, "an");
    const ViewCounts before = view_counts(t.holder);
    CancelToken token;
    token.request();
    EXPECT_THROW(filter_rows(t.holder, "e", &token), CommandError);
    EXPECT_EQ(view_counts(t.holder), before);
    EXPECT_EQ(get_page(t.holder, 0, 80).size(), 3u);

    // A filter whose request came before a clear (its task started late) loses to it.
    const std::uint64_t earlier = take_view_ticket(t.holder);
    clear_filter(t.holder);
    EXPECT_THROW(filter_rows(t.holder, "e", nullptr, earlier), CommandError);
    EXPECT_EQ(view_counts(t.holder), (ViewCounts{12, 12, false}));
    // And one that came later wins.
    const std::uint64_t later = take_view_ticket(t.holder);
    EXPECT_EQ(filter_rows(t.holder, "an", nullptr, later), (ViewCounts{3, 12, true}));
}

TEST(Filter, BridgeCommandsAndAnswers) {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    Bridge bridge(app.table, host, app_hooks(app));
    auto call = [&](const std::string& cmd, const std::string& args) {
        std::promise<Answer> p;
        auto f = p.get_future();
        bridge.call(cmd, nlohmann::json::parse(args), [&](Answer a) { p.set_value(std::move(a)); });
        return f.get();
    };
    EXPECT_EQ(call("filter_rows", R"({"query":"an"})").text, R"({"visible_rows":0,"total_rows":0,"filtered":false})");
    ASSERT_TRUE(call("load_csv", nlohmann::json{{"filePath", dir.write("t.csv", csv_of(kRows))}}.dump()).ok);
    const struct {
        const char* cmd;
        const char* args;
        bool ok;
        const char* text;
    } steps[] = {
        {"filter_rows", R"({"query":"AN"})", true, R"({"visible_rows":3,"total_rows":12,"filtered":true})"},
        {"get_page", R"({"page":0,"pageSize":2,"rowNumbers":true})", true,
         R"({"rows":[["40","banana"],["13","mango"]],"row_numbers":[0,2]})"},
        {"get_page", R"({"page":1,"pageSize":2,"rowNumbers":true})", true,
         R"({"rows":[["91","orange"]],"row_numbers":[4]})"},
        {"get_page", R"({"page":0,"pageSize":2,"rowNumbers":false})", true, R"([["40","banana"],["13","mango"]])"},
        {"get_page", R"({"page":0,"pageSize":2,"rowNumbers":"yes"})", false,
         "invalid args `rowNumbers` for command `get_page`: invalid type: string \"yes\", expected a boolean"},
        {"get_cell_text", R"({"row":2,"colIndex":1,"offset":0,"length":10})", true,
         R"({"text":"orange","offset":0,"next_offset":6,"total_bytes":6})"},
        {"search_csv", R"({"query":"o"})", true, "[1,2]"},
        {"filter_rows", "{}", false,
         "invalid args `query` for command `filter_rows`: command filter_rows missing required key query"},
        {"clear_filter", "{}", true, R"({"visible_rows":12,"total_rows":12,"filtered":false})"},
        {"get_page", R"({"page":0,"pageSize":1,"rowNumbers":true})", true,
         R"({"rows":[["40","banana"]],"row_numbers":[0]})"},
        {"sort_column", R"({"colIndex":0,"ascending":true})", true, "null"},
        {"get_page", R"({"page":0,"pageSize":1})", true, R"([["1","plum"]])"},
        {"clear_sort", "{}", true, "null"},
        {"get_page", R"({"page":0,"pageSize":1})", true, R"([["40","banana"]])"},
    };
    for (const auto& s : steps) {
        const Answer a = call(s.cmd, s.args);
        EXPECT_EQ(a.ok, s.ok) << s.cmd << " " << s.args;
        EXPECT_EQ(a.text, s.text) << s.cmd << " " << s.args;
    }
    EXPECT_TRUE(Bridge::is_cancellable("filter_rows"));
    EXPECT_TRUE(Bridge::is_sync("clear_filter"));
    EXPECT_TRUE(Bridge::is_cancellable("clear_sort"));
}

TEST(Filter, CancelledFileOrderChangesNothing) {
    LoadedTable t(csv_of(kRows));
    sort_column(t.holder, 1, true);
    filter_rows(t.holder, "an");
    const auto before = get_page(t.holder, 0, 80);
    CancelToken token;
    token.request();
    EXPECT_THROW(restore_file_order(t.holder, &token), CommandError);
    EXPECT_EQ(get_page(t.holder, 0, 80), before);
    TableHolder empty;
    restore_file_order(empty);  // no table: nothing to do
}

// An empty query clears the filter, but like any other query only on behalf of its own
// request: a clear that was asked for before a filter, and whose task ran after it, must
// not undo the later filter (the page sends "" then "b" as the user types).
TEST(Filter, EmptyQueryThatCameFirstNeverUndoesALaterFilter) {
    LoadedTable t(csv_of(kRows));
    const std::uint64_t clear_ticket = take_view_ticket(t.holder);
    const std::uint64_t filter_ticket = take_view_ticket(t.holder);
    EXPECT_EQ(filter_rows(t.holder, "an", nullptr, filter_ticket), (ViewCounts{3, 12, true}));
    EXPECT_THROW(filter_rows(t.holder, "", nullptr, clear_ticket), CommandError);
    EXPECT_EQ(view_counts(t.holder), (ViewCounts{3, 12, true}));
    // In arrival order the empty query clears as before.
    EXPECT_EQ(filter_rows(t.holder, ""), (ViewCounts{12, 12, false}));
}

// Through the bridge, both requests sent at once, many times: whichever task ends first,
// once both have answered the view is the later request's.
TEST(Filter, LastRequestWinsWhenSentBackToBack) {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    Bridge bridge(app.table, host, app_hooks(app));
    std::string csv = "id,name\n";
    for (int i = 0; i < 20000; ++i) csv += std::to_string(i) + (i % 3 ? ",abc\n" : ",xyz\n");
    {
        std::promise<Answer> p;
        bridge.call("load_csv", nlohmann::json{{"filePath", dir.write("t.csv", csv)}},
                    [&](Answer a) { p.set_value(std::move(a)); });
        ASSERT_TRUE(p.get_future().get().ok);
    }
    int wrong = 0;
    for (int i = 0; i < 150; ++i) {
        std::promise<Answer> first, second;
        bridge.call("filter_rows", nlohmann::json{{"query", i % 2 ? "" : "y"}},
                    [&](Answer a) { first.set_value(std::move(a)); });
        bridge.call("filter_rows", nlohmann::json{{"query", "b"}}, [&](Answer a) { second.set_value(std::move(a)); });
        first.get_future().get();
        const Answer later = second.get_future().get();
        EXPECT_TRUE(later.ok) << later.text;
        wrong += view_counts(*app.table) != ViewCounts{13333, 20000, true};
    }
    EXPECT_EQ(wrong, 0);
}
