// Files that shrink, vanish or grow while they are shown: no crash, no read past the
// data end recorded at load, and the program can load another file afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "table/loader.hpp"
#include "table/page.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::load_into;
using brindlex::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

namespace {
std::string numbered_rows(int n) {
    std::string s = "id,text\n";
    for (int i = 0; i < n; ++i) s += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    return s;
}
}  // namespace

TEST(FileChanges, TruncatedFileReadsAsEmptyRows) {
    TempDir dir;
    TableHolder h;
    std::string path = dir.write("t.csv", numbered_rows(200000));
    load_into(h, path);
    EXPECT_EQ(get_page(h, 0, 1), (Rows{{"0", "row 0"}}));
    // Keep the first rows, cut everything after the first 64 KiB.
    std::filesystem::resize_file(path, 65536);
    EXPECT_EQ(get_page(h, 0, 1), (Rows{{"0", "row 0"}}));
    auto last = get_page(h, 2499, 80);
    ASSERT_EQ(last.size(), 80u);
    for (auto& row : last) EXPECT_EQ(row, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(h.state.mapping->damaged());

    // Gone entirely: every row that needs a lost page is empty; nothing crashes.
    std::filesystem::resize_file(path, 0);
    auto mid = get_page(h, 1000, 80);
    for (auto& row : mid) EXPECT_EQ(row, (std::vector<std::string>{"", ""}));

    // Another file loads and is served normally.
    load_into(h, dir.write("u.csv", "a\nfresh\n"));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"fresh"}}));
}

TEST(FileChanges, GrowingFileIsReadOnlyToItsLoadedEnd) {
    TempDir dir;
    TableHolder h;
    std::string path = dir.write("g.csv", "a,b\n1,2");
    load_into(h, path);
    std::ofstream(path, std::ios::app) << "345,6\n7,8\n";
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2"}}));  // the last row ends at the recorded data end
    load_into(h, path);
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2345"}, {"7", "8"}}));
    EXPECT_EQ(h.state.row_offsets->size(), 2u);
}

// Sort, search and statistics read every row; a file cut short before and while they run
// must not bring the program down, and the rows it lost read as empty cells.
TEST(FileChanges, SortSearchAndStatisticsSurviveATruncatedFile) {
    TempDir dir;
    TableHolder h;
    std::string path = dir.write("t.csv", numbered_rows(300000));
    load_into(h, path);
    std::filesystem::resize_file(path, 65536);  // the first ~4,000 rows survive
    sort_column(h, 0, false);
    // Descending numbers first; every lost row has an empty key and sorts last.
    EXPECT_EQ(get_page(h, 0, 1)[0][0].empty(), false);
    EXPECT_EQ(get_page(h, 299999, 1), (Rows{{"", ""}}));
    auto hits = search_csv(h, "row 1");
    EXPECT_FALSE(hits.empty());
    EXPECT_LT(hits.size(), 5000u);
    ColumnStats st = get_column_stats(h, 1);
    EXPECT_EQ(st.count, 300000u);
    EXPECT_GT(st.null_count, 290000u);

    // Cut while the commands run: whatever they answer, the program goes on.
    load_into(h, dir.write("u.csv", numbered_rows(300000)));
    std::string again = (dir.path() / "u.csv").string();
    std::thread cutter([&] { std::filesystem::resize_file(again, 0); });
    sort_column(h, 1, true);
    (void)search_csv(h, "row");
    (void)get_column_stats(h, 0);
    cutter.join();
    EXPECT_EQ(get_page(h, 0, 80).size(), 80u);
}
