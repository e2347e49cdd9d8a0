// Files that shrink, vanish or grow while they are shown: no crash, no read past the
// data end recorded at load, and the program can load another file afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "table/loader.hpp"
#include "table/page.hpp"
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
