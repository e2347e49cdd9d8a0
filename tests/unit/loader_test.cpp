// Loading files: dialect, header, failures that keep the previous table, progress
// events, the row limit, and page fetches against the loaded table.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>
#include <sys/stat.h>

#include "reference_reader.hpp"
#include "bridge/answers.hpp"
#include "table/loader.hpp"
#include "table/page.hpp"
#include "table/row_reader.hpp"
#include "table/stats.hpp"
#include "table/utf8.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::load_into;
using brindlex::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

namespace {
std::string failure_of(const std::string& path, LoadOptions opt = {}) {
    try {
        build_table(path, nullptr, opt);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(Loader, DelimiterBomHeaderAndRows) {
    TempDir dir;
    TableHolder h;
    load_into(h, dir.write("data.tsv", "a\tb\n1\t2,3\n"));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2,3"}}));
    load_into(h, dir.write("data.TSV", "a\tb\n1\t2,3\n"));
    EXPECT_EQ(h.state.headers, (std::vector<std::string>{"a\tb"}));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1\t2"}}));

    load_into(h, dir.write("bom.csv", "\xEF\xBB\xBFname,,name\r\nx,y,z\r\n\r\n\"q\nr\",s\r\n"));
    EXPECT_EQ(h.state.headers, (std::vector<std::string>{"name", "", "name"}));
    EXPECT_EQ(h.state.row_offsets->to_vector(), (std::vector<std::uint64_t>{14, 21}));  // just past each CR
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"x", "y", "z"}, {"q\nr", "s", ""}}));
    EXPECT_EQ(h.state.file_size_bytes, 33u);
}

TEST(Loader, EmptyHeaderOnlyAndLineEndOnlyFiles) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> headers;
    };
    const Case cases[] = {
        {"empty", "", {}}, {"line ends only", "\r\n\n\r", {}}, {"header only", "a,b\n\n", {"a", "b"}}};
    for (const auto& c : cases) {
        TableHolder h;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
        install_table(h, build_table(dir.write("f.csv", c.bytes), [&](auto r, auto t) { events.emplace_back(r, t); }));
        EXPECT_TRUE(h.state.loaded()) << c.name;
        EXPECT_EQ(h.state.headers, c.headers) << c.name;
        EXPECT_EQ(h.state.row_offsets->size(), 0u) << c.name;
        EXPECT_EQ(get_page(h, 0, 80), Rows{}) << c.name;
        ASSERT_EQ(events.size(), 1u) << c.name;  // a fast load sends only the final event
        const std::pair<std::uint64_t, std::uint64_t> whole{c.bytes.size(), c.bytes.size()};
        EXPECT_EQ(events[0], whole) << c.name;
    }
}

TEST(Loader, FailuresLeaveThePreviousTable) {
    TempDir dir;
    TableHolder h;
    load_into(h, dir.write("good.csv", "a,b\n1,2\n"));
    const std::string missing = (dir.path() / "missing.csv").string();
    EXPECT_EQ(failure_of(missing).rfind("Cannot open file: ", 0), 0u);
    EXPECT_NE(failure_of(missing).find("No such file"), std::string::npos);
    EXPECT_EQ(failure_of(dir.path().string()).rfind("Cannot open file: ", 0), 0u);
    EXPECT_EQ(failure_of("").rfind("Cannot open file: ", 0), 0u);
    EXPECT_EQ(failure_of(dir.write("bad.csv", "a,\xFF\n1,2\n")), "Failed to read CSV headers");
    LoadOptions small;
    small.max_rows = 2;
    EXPECT_EQ(failure_of(dir.write("three.csv", "h\n1\n2\n3\n"), small),
              "File has more than 2 rows, which exceeds the current limit.");
    EXPECT_EQ(failure_of(dir.write("two.csv", "h\n1\n2\n"), small), "");
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2"}}));
}

// Devices, pipes and the kernel's pseudo files are not tables: they used to "load" as 0
// rows of size 0 (or hang, or read without end). Symbolic links are followed first.
TEST(Loader, OnlyRegularFilesLoad) {
    TempDir dir;
    const std::string fifo = (dir.path() / "pipe.csv").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = (dir.path() / "zero.csv").string();
    std::filesystem::create_symlink("/dev/zero", link);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom"),
                                    std::string("/proc/self/mem"), std::string("/proc/cpuinfo"), link})
        EXPECT_EQ(failure_of(path), "Cannot open file: not a regular file") << path;
    // An empty file and a link to a regular file are tables.
    std::filesystem::create_symlink(dir.write("empty.csv", ""), dir.path() / "link.csv");
    EXPECT_EQ(failure_of((dir.path() / "empty.csv").string()), "");
    EXPECT_EQ(failure_of((dir.path() / "link.csv").string()), "");
}

// The system's calls take a path up to its first NUL byte: "base.csv\0.csv" opened
// base.csv. Such a path never reaches the file system.
TEST(Loader, PathWithANulByteIsRefused) {
    TempDir dir;
    const std::string base = dir.write("base.csv", "a\n1\n");
    EXPECT_EQ(failure_of(base + std::string(1, '\0') + ".csv"), "Cannot open file: the path contains a NUL byte");
    EXPECT_EQ(failure_of(std::string(1, '\0')), "Cannot open file: the path contains a NUL byte");
}

TEST(Loader, ProductRowLimitText) {
    // The product's text names the real limit.
    TempDir dir;
    LoadOptions opt;
    opt.max_rows = kMaxRows;
    EXPECT_EQ(kMaxRows, 4294967295ull);
    EXPECT_EQ(failure_of(dir.write("ok.csv", "h\n1\n"), opt), "");
}

TEST(Loader, InvalidUtf8RowDoesNotStopTheLoad) {
    TempDir dir;
    TableHolder h;
    load_into(h, dir.write("f.csv", "a,b\n1,2\n\xFF,3\n4,5"));
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"1", "2"}, {"", ""}, {"4", "5"}}));
}

// The load's look at every byte decides whether the column readers check rows again: one
// ill-formed byte anywhere (here in the last of several indexing pieces, or in a
// one-line file) keeps the check, and its row reads empty in the statistics as on the page.
TEST(Loader, RowsAreTrustedAsUtf8OnlyWhenEveryByteWasValid) {
    std::string big = "n,t\n";
    while (big.size() < (20u << 20)) big += std::to_string(big.size() % 1000) + ",caf\xC3\xA9 cr\xC3\xA8me\n";
    const std::size_t rows = static_cast<std::size_t>(std::count(big.begin(), big.end(), '\n')) - 1;
    std::string bad = big;
    bad.insert(bad.size() - 3, "\xE9");  // the last row's text: a Windows-1252 letter
    struct Case {
        const char* name;
        std::string text;
        std::optional<Encoding> encoding;
        bool trusted;
        std::uint64_t numbers;  // non-empty cells of the first column
    };
    const std::vector<Case> cases = {
        {"all valid", big, std::nullopt, true, rows},
        {"one bad byte at the end", bad, std::nullopt, false, rows - 1},
        {"read as Windows-1252", big, Encoding::Windows1252, false, rows},
        {"short, bad", "a,b\n1,\xFF\n2,x\n", std::nullopt, false, 1},
        {"short, ASCII", "a,b\n1,y\n2,x\n", std::nullopt, true, 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableHolder h;
        LoadOptions opt;
        opt.encoding = c.encoding;
        install_table(h, build_table(dir.write("f.csv", c.text), nullptr, opt));
        EXPECT_EQ(h.state.utf8_valid_throughout, c.trusted);
        const ColumnStats s = get_column_stats(h, 0);
        EXPECT_EQ(s.count - s.null_count, c.numbers);
    }
}

TEST(Loader, PagesServedFromPreviousTableDuringALoad) {
    TempDir dir;
    TableHolder h;
    load_into(h, dir.write("old.csv", "a\nold\n"));
    const std::string big = dir.write("new.csv", "a\nnew\n");
    std::promise<void> release;
    auto released = release.get_future().share();
    auto loading = std::async(std::launch::async, [&] {
        // The final progress event is emitted before the table is replaced; hold it there.
        install_table(h, build_table(big, [&](auto, auto) { released.wait(); }));
    });
    for (int i = 0; i < 50; ++i) EXPECT_EQ(get_page(h, 0, 80), (Rows{{"old"}}));
    release.set_value();
    loading.get();
    EXPECT_EQ(get_page(h, 0, 80), (Rows{{"new"}}));
    EXPECT_EQ(h.state.generation, 2u);
}

TEST(Page, WindowsAndOverflow) {
    TempDir dir;
    TableHolder h;
    EXPECT_EQ(page_json(h, 0, 80), "[]");  // before any load
    std::string csv = "n,m\n";
    for (int i = 0; i < 100; ++i) csv += std::to_string(i) + "\n";
    csv += "last,\"no final line end\"";
    load_into(h, dir.write("f.csv", csv));
    EXPECT_EQ(get_page(h, 0, 80).size(), 80u);
    EXPECT_EQ(get_page(h, 1, 80).size(), 21u);
    EXPECT_EQ(get_page(h, 1, 80).front(), (std::vector<std::string>{"80", ""}));
    EXPECT_EQ(get_page(h, 1, 80).back(), (std::vector<std::string>{"last", "no final line end"}));
    EXPECT_EQ(get_page(h, 2, 80), Rows{});
    EXPECT_EQ(get_page(h, 0, 0), Rows{});
    EXPECT_EQ(get_page(h, UINT64_MAX, 80), Rows{});
    EXPECT_EQ(get_page(h, 1ull << 32, 1ull << 33), Rows{});
    EXPECT_EQ(get_page(h, 0, UINT64_MAX).size(), 101u);
    EXPECT_EQ(page_json(h, 100, 1), "[[\"last\",\"no final line end\"]]");
}

TEST(Page, JsonEscapesEveryCell) {
    TempDir dir;
    TableHolder h;
    load_into(h, dir.write("f.csv", "a,b\n\"q\"\"\\\",\"</script>\x01\t\"\n"));
    EXPECT_EQ(page_json(h, 0, 80), "[[\"q\\\"\\\\\",\"</script>\\u0001\\t\"]]");
}

// Whole files through the loader and the page reader against the reference reader.
TEST(Loader, GeneratedFilesAgreeWithReference) {
    TempDir dir;
    const std::vector<std::string> pieces = {"a",  "b c", ",",    ",",        "\"",   "\"\"",      "\r\n",
                                             "\n", "\r",  "\n\n", "\xC3\xA9", "\xFF", "\"x,\ny\"", "\t"};
    std::mt19937 rng(5);
    for (int iter = 0; iter < 300; ++iter) {
        std::string s = iter % 3 == 0 ? "\xEF\xBB\xBF" : "";
        s += "h1,h2,h3\n";
        int n = 1 + static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        TableHolder h;
        LoadOptions opt;
        opt.chunk_bytes = 1 + rng() % 16;
        opt.threads = 2;
        load_into(h, dir.write("g.csv", s), opt);
        auto recs = brindlex::testing::reference_read(s, ',', iter % 3 == 0 ? 3 : 0);
        ASSERT_EQ(h.state.row_offsets->size() + 1, recs.size()) << ::testing::PrintToString(s);
        Rows expected;
        for (std::size_t r = 1; r < recs.size(); ++r) {
            bool ok = true;
            for (auto& f : recs[r].fields) ok = ok && valid_utf8(f);
            std::vector<std::string> row(3);
            if (ok)
                for (std::size_t c = 0; c < 3 && c < recs[r].fields.size(); ++c) row[c] = recs[r].fields[c];
            expected.push_back(row);
            ASSERT_EQ((*h.state.row_offsets)[r - 1], recs[r].start);
        }
        ASSERT_EQ(get_page(h, 0, 1000), expected) << ::testing::PrintToString(s);
    }
}
