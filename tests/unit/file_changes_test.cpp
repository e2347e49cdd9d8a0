// Files that shrink, vanish or grow while they are shown: no crash, no read past the
// data end recorded at load, and the program can load another file afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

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

// The pieces the system keeps the map [begin, begin + size) in: lines of
// /proc/self/maps that overlap it.
std::size_t map_pieces(const void* begin, std::uint64_t size) {
    const auto lo = reinterpret_cast<std::uintptr_t>(begin), hi = lo + size;
    std::ifstream in("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t dash = line.find('-');
        const std::uintptr_t a = std::stoull(line.substr(0, dash), nullptr, 16);
        const std::uintptr_t b = std::stoull(line.substr(dash + 1), nullptr, 16);
        n += a < hi && b > lo;
    }
    return n;
}

// Bytes of the map at `begin` that this process has in its page tables (its Rss).
std::uint64_t resident_bytes(const void* begin) {
    char want[32];
    std::snprintf(want, sizeof want, "%lx-", reinterpret_cast<unsigned long>(begin));
    std::ifstream in("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(want, 0) == 0) inside = true;
        else if (inside && line.rfind("Rss:", 0) == 0) return std::stoull(line.substr(4)) * 1024;
    }
    return 0;
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kPage = 4096;
}  // namespace

// The guard against a shrinking file must leave a map in at most two pieces (what was
// read, and zeros from the first lost page on) however the lost pages are read. A table shown in sorted order reads its rows all over the file; a guard
// that split the map at each lost page ran out of maps after some 32,000 pages and the
// process died. Each case runs in a process of its own: the old fault was a crash.
class FileChangesDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FileChangesDeathTest, ShrunkSortedGigabyteTablePagedThroughInRandomOrder) {
    auto body = [] {
        TempDir dir;
        const std::string path = (dir.path() / "big.csv").string();
        int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        // 1 GiB of hole (reads as NUL bytes, costs no disk), one row per page.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kGiB)) != 0) return 2;
        const std::size_t rows = kGiB / kPage;
        std::vector<std::uint64_t> starts(rows);
        for (std::size_t i = 0; i < rows; ++i) starts[i] = i * kPage;
        auto offsets = std::make_shared<const RowIndex>(RowIndex::from_offsets(starts));
        BigArray<std::uint32_t> shuffled(rows);
        for (std::size_t i = 0; i < rows; ++i) shuffled[i] = static_cast<std::uint32_t>(i);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));  // a sorted table's order
        auto order = std::make_shared<const DisplayOrder>(std::move(shuffled));
        CsvState t;
        t.headers = {"h"};
        t.row_offsets = offsets;
        t.display_order = order;
        t.mapping = MappedFile::map_fd(fd, kGiB, nullptr);
        t.column_count = 1;
        t.file_size_bytes = kGiB;
        t.delimiter = ',';
        const std::shared_ptr<const MappedFile> map = t.mapping;
        TableHolder h;
        install_table(h, std::move(t));
        if (::ftruncate(fd, 0) != 0) return 2;
        // The page, as a user scrolls through the table.
        std::size_t non_empty = 0;
        for (std::uint64_t page = 0; page * 80 < rows; ++page)
            for (const auto& row : get_page(h, page, 80)) non_empty += !row[0].empty();
        // Lost pages touched in the table's order, as a reader that does not look first (a
        // sort's comparison) would: one row in eight, 32,768 pages, is enough to show it.
        unsigned sum = 0;
        for (std::size_t i = 0; i < rows; i += 8) sum += map->data()[(*offsets)[(*order)[i]] + 100];
        const std::size_t pieces = map_pieces(map->data(), map->size());
        std::fprintf(stderr, "the map in %zu pieces, rows with text %zu\n", pieces, non_empty);
        return pieces <= 2 && non_empty == 0 && sum == 0 ? 0 : 1;
    };
    // The temporary files go with body's locals, before the process ends.
    EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

// A text sort compares keys longer than its in-entry prefix by reading the map; the file
// is cut to half once every key was read, while it compares. The sort finishes with
// a permutation, the lost rows read as empty cells, and after paging through the sorted
// table (random order in the file) the map is still in at most two pieces. (256 MiB: a
// guard that split the map at each of 32,768 lost pages would have ended the process.)
TEST_F(FileChangesDeathTest, TextSortWhileTheFileShrinks) {
    auto body = [] {
        TempDir dir;
        const std::string path = (dir.path() / "big.csv").string();
        constexpr std::size_t kRow = 4096;
        const std::size_t rows = (kGiB / 4) / kRow;
        {
            std::ofstream out(path, std::ios::binary);
            out << "key\n";
            std::mt19937 rng(11);
            std::string chunk;
            for (std::size_t i = 0; i < rows; ++i) {
                // Equal for 2,000 bytes, then 8 random letters that decide: every
                // comparison reads both rows from the map.
                std::string row(kRow, 'x');
                for (int k = 2000; k < 2008; ++k) row[k] = static_cast<char>('a' + rng() % 26);
                row.back() = '\n';
                chunk += row;
                if (chunk.size() >= (1u << 20)) {
                    out << chunk;
                    chunk.clear();
                }
            }
            out << chunk;
        }
        TableHolder h;
        load_into(h, path);
        if (h.state.row_offsets->size() != rows) return 2;
        // The file is cut once the sort has read every key: drop the pages from this
        // process's page tables (they stay cached) and cut when the sort's reading has
        // brought them back.
        const MappedFile& map = *h.state.mapping;
        ::madvise(const_cast<unsigned char*>(map.data()), map.size(), MADV_DONTNEED);
        std::thread cutter([&] {
            while (resident_bytes(map.data()) < map.size() / 10 * 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::filesystem::resize_file(path, kGiB / 8);
        });
        sort_column(h, 0, true);
        cutter.join();
        const std::size_t pieces_sorted = map_pieces(map.data(), map.size());
        std::size_t non_empty = 0;
        for (std::uint64_t page = 0; page * 80 < rows; ++page)
            for (const auto& row : get_page(h, page, 80)) non_empty += !row[0].empty();
        const std::size_t pieces = map_pieces(map.data(), map.size());
        std::fprintf(stderr, "the map in %zu, then %zu pieces, rows with text %zu of %zu\n", pieces_sorted, pieces,
                     non_empty, rows);
        std::vector<std::uint32_t> order(h.state.display_order->begin(), h.state.display_order->end());
        std::sort(order.begin(), order.end());
        bool permutation = true;
        for (std::size_t i = 0; i < rows; ++i) permutation &= order[i] == i;
        // The first half holds 32,767 whole rows (the header takes 4 bytes).
        return pieces <= 2 && non_empty == rows / 2 - 1 && permutation ? 0 : 1;
    };
    // The temporary files go with body's locals, before the process ends.
    EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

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

// A file cut to a length inside a page raises no fault: the rest of that page reads as
// NUL bytes. Those rows are lost as much as rows on a lost page: empty on the page, no
// match for U+0000, no NUL text in the statistics.
TEST(FileChanges, ShrinkInsideAPageLosesTheRestOfThatPage) {
    TempDir dir;
    TableHolder h;
    std::string csv = "id,amount\n";
    for (int i = 0; i < 3000; ++i) csv += std::to_string(i) + ",541.37\n";
    const std::string path = dir.write("t.csv", csv);
    load_into(h, path);
    const std::uint64_t cut = 3 * kPage + 50;
    std::filesystem::resize_file(path, cut);
    const std::vector<std::uint64_t> offsets = h.state.row_offsets->to_vector();
    std::size_t whole = 0;  // rows that end before the cut (each ends with its line end)
    while (whole + 1 < offsets.size() && offsets[whole + 1] <= cut) ++whole;
    // First the rows inside the cut page only, before anything touches a lost page.
    const std::size_t in_page_end = std::upper_bound(offsets.begin(), offsets.end(), 4 * kPage) - offsets.begin() - 1;
    ASSERT_GT(in_page_end, whole + 5);
    for (std::size_t r = whole - 2; r < in_page_end; ++r) {
        const Rows row = get_page(h, r, 1);
        if (r < whole) EXPECT_EQ(row, (Rows{{std::to_string(r), "541.37"}}));
        else EXPECT_EQ(row, (Rows{{"", ""}})) << "row " << r;
    }
    EXPECT_TRUE(search_csv(h, std::string(1, '\0')).empty());
    const ColumnStats st = get_column_stats(h, 1);
    EXPECT_EQ(st.col_type, "Numeric");
    EXPECT_EQ(st.min, "541.37");
    EXPECT_EQ(st.null_count, 3000 - whole);
    sort_column(h, 1, false);  // the lost rows have no number and sort last
    EXPECT_EQ(get_page(h, 0, 1)[0][1], "541.37");
    EXPECT_EQ(get_page(h, whole, 1), (Rows{{"", ""}}));
}

// A load whose file shrinks while it is indexed fails, also when the new end lies in the
// file's last page (no fault: the indexer read NUL bytes and nothing said so).
TEST(FileChanges, LoadFailsWhenTheFileShrinksWhileIndexed) {
    TempDir dir;
    const std::string path = (dir.path() / "big.csv").string();
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = "id,amount\n", tail = "\n1,541.37\n";
    const off_t size = off_t{1} << 29;  // a hole in between: slow enough to report progress
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    TableHolder h;
    load_into(h, dir.write("small.csv", "a\n1\n"));
    bool cut = false;
    ProgressFn progress = [&](std::uint64_t read, std::uint64_t total) {
        if (cut || read >= total) return;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size) - 3);  // "541.37" loses ".37"
        cut = true;
    };
    LoadOptions one_thread;
    one_thread.threads = 1;
    try {
        install_table(h, build_table(path, progress, one_thread));
        ADD_FAILURE() << "the load succeeded";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Failed to read file: it shrank or was removed while loading");
    }
    ASSERT_TRUE(cut) << "indexing ended before its first progress report";
    EXPECT_TRUE(get_page(h, 0, 80) == (Rows{{"1"}})) << "the previous table is gone";  // (not printed: 512 MB)
}

// Statistics keep the column's extremes as places in the map and read them once the
// whole column was read; a file that shrinks in between turned the smallest text into NUL
// characters (answered as success). The rows lost by then count as empty; the texts
// answered are all in the file.
namespace {
std::string shrink_path;
std::uint64_t shrink_to = 0;
void shrink_now() { std::filesystem::resize_file(shrink_path, shrink_to); }
}  // namespace

TEST(FileChanges, StatisticsNeverAnswerBytesTheFileLost) {
    TempDir dir;
    TableHolder h;
    for (bool page_edge : {false, true}) {
        SCOPED_TRACE(page_edge ? "cut on a page's edge" : "cut inside a page");
        std::string csv = "name\n";
        for (int i = 0; i < 3000; ++i) csv += "m" + std::to_string(1000 + i) + "\n";
        // A row that makes the rows kept end on a page's edge: the rows lost are then on
        // pages of their own, which fault when read.
        const std::string top = page_edge ? "m5" + std::string(kPage - 3 - csv.size() % kPage, '0') : "m3999";
        if (page_edge) csv += top + "\n";
        const std::uint64_t kept = csv.size();
        csv += "aaa\nzzz\n";  // the extremes, in rows the file loses
        shrink_path = dir.write("t.csv", csv);
        shrink_to = kept;
        load_into(h, shrink_path);
        detail::stats_after_read = shrink_now;
        const ColumnStats st = get_column_stats(h, 0);
        detail::stats_after_read = nullptr;
        EXPECT_EQ(st.min, "m1000");
        EXPECT_EQ(st.max, top);
        EXPECT_EQ(st.null_count, 2u);
        EXPECT_EQ(st.count, page_edge ? 3003u : 3002u);
    }
}
