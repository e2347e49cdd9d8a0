// The recent-files list and its store: the written layout, the reading rules, the list's
// invariants and the atomic replace of the store.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "app/menu.hpp"
#include "app/recent_files.hpp"
#include "bridge/path_text.hpp"
#include "unit/test_util.hpp"

namespace brindlex {
namespace {

using brindlex::testing::TempDir;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RecentFilesStore, LayoutIsExactByteForByte) {
    EXPECT_EQ(serialize_recents({}), "{\n  \"entries\": []\n}");

    RecentFiles two{{{"sales.csv", "C:\\data\\sales.csv"}, {"caf\xC3\xA9 \"q\".tsv", "/h/caf\xC3\xA9 \"q\".tsv"}}};
    EXPECT_EQ(serialize_recents(two),
              "{\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"name\": \"sales.csv\",\n"
              "      \"path\": \"C:\\\\data\\\\sales.csv\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"caf\xC3\xA9 \\\"q\\\".tsv\",\n"
              "      \"path\": \"/h/caf\xC3\xA9 \\\"q\\\".tsv\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // What is written reads back as the same list.
    auto back = parse_recents(serialize_recents(two));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entries, two.entries);
}

TEST(RecentFilesStore, ReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        std::size_t entries;
    };
    const Case cases[] = {
        {"valid", R"({"entries":[{"name":"a","path":"/a"}]})", true, 1},
        {"no entries", R"({"entries":[]})", true, 0},
        {"other keys ignored, key order free", R"({"x":1,"entries":[{"path":"/a","extra":[],"name":"a"}]})", true, 1},
        {"whitespace after the value", "{\"entries\":[]} \n\t", true, 0},
        {"byte-order mark", "\xEF\xBB\xBF{\"entries\":[]}", false, 0},
        {"empty file", "", false, 0},
        {"empty object", "{}", false, 0},
        {"empty array", "[]", false, 0},
        {"not JSON", "{not json", false, 0},
        {"text after the value", R"({"entries":[]} x)", false, 0},
        {"second value after the first", R"({"entries":[]}{})", false, 0},
        {"entry lacks path", R"({"entries":[{"name":"a"}]})", false, 0},
        {"entry lacks name", R"({"entries":[{"path":"/a"}]})", false, 0},
        {"path not a string", R"({"entries":[{"name":"a","path":1}]})", false, 0},
        {"entries not an array", R"({"entries":{}})", false, 0},
    };
    for (const auto& c : cases) {
        auto got = parse_recents(c.text);
        EXPECT_EQ(got.has_value(), c.parses) << c.what;
        if (got) {
            EXPECT_EQ(got->entries.size(), c.entries) << c.what;
        }
    }
}

TEST(RecentFilesStore, StoredListIsTakenUnchangedUntilTheNextAdd) {
    std::string text = "{\"entries\":[";
    for (int i = 0; i < 12; ++i)
        text += std::string(i ? "," : "") + "{\"name\":\"n\",\"path\":\"/f" + std::to_string(i % 6) + "\"}";
    text += "]}";
    auto list = parse_recents(text);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 12u);   // neither cut nor de-duplicated
    EXPECT_EQ(list->entries[0].name, "n");  // names are not recomputed either

    add_recent(*list, "/f1");
    ASSERT_EQ(list->entries.size(), 10u);
    EXPECT_EQ(list->entries[0], (RecentEntry{"f1", "/f1"}));
    // Only the loaded path's duplicates go; the others stay, in order.
    std::vector<std::string> paths;
    for (const auto& e : list->entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/f1", "/f0", "/f2", "/f3", "/f4", "/f5", "/f0", "/f2", "/f3", "/f4"}));
}

TEST(RecentFilesList, AddPutsThePathInFrontOnceAndKeepsTen) {
    RecentFiles list;
    for (int i = 0; i < 11; ++i) add_recent(list, "/d/file" + std::to_string(i) + ".csv");
    ASSERT_EQ(list.entries.size(), 10u);
    EXPECT_EQ(list.entries.front().path, "/d/file10.csv");
    EXPECT_EQ(list.entries.back().path, "/d/file1.csv");  // the oldest, file0, dropped

    add_recent(list, "/d/file5.csv");
    ASSERT_EQ(list.entries.size(), 10u);
    EXPECT_EQ(list.entries[0].path, "/d/file5.csv");
    EXPECT_EQ(std::count_if(list.entries.begin(), list.entries.end(),
                            [](const RecentEntry& e) { return e.path == "/d/file5.csv"; }),
              1);
    EXPECT_EQ(list.entries[1].path, "/d/file10.csv");

    // Two spellings of one file are two entries.
    add_recent(list, "/D/FILE5.CSV");
    add_recent(list, "\\d\\file5.csv");
    EXPECT_EQ(list.entries[0].path, "\\d\\file5.csv");
    EXPECT_EQ(list.entries[1].path, "/D/FILE5.CSV");
    EXPECT_EQ(list.entries[2].path, "/d/file5.csv");
}

TEST(RecentFilesList, DisplayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/data/sales.csv", "sales.csv"},
        {"C:\\data\\sales.csv", "sales.csv"},
        {"relative.tsv", "relative.tsv"},
        {"/home/u/dir/", "dir"},
        {"mixed/sep\\name.csv", "name.csv"},
        {"/home/u/..", "/home/u/.."},
        {"..", ".."},
        {"/", "/"},
        {"C:\\", "C:\\"},
        {"C:", "C:"},
        {"", ""},
    };
    for (auto [path, name] : cases) EXPECT_EQ(recent_name(path), name) << path;
}

TEST(RecentFilesStore, WriteThenReadAndMissingStore) {
    TempDir dir;
    EXPECT_TRUE(read_store(dir.path()).entries.empty());  // no store yet
    RecentFiles list{{{"a.csv", "/x/a.csv"}}};
    auto sub = dir.path() / "nested" / "com.brindlex.app";
    ASSERT_FALSE(write_store(sub, list));  // creates missing parents
    EXPECT_EQ(slurp(sub / kStoreName), serialize_recents(list));
    EXPECT_EQ(read_store(sub).entries, list.entries);
    // Nothing but the store is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()), 1);
}

TEST(RecentFilesStore, FailedSaveLeavesTheOldStoreIntact) {
    TempDir dir;
    RecentFiles old_list{{{"old.csv", "/old.csv"}}};
    ASSERT_FALSE(write_store(dir.path(), old_list));
    const std::string before = slurp(dir.path() / kStoreName);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);

    // Root writes through any mode bits, so the save runs as an ordinary user then.
    RecentFiles new_list{{{"new.csv", "/new.csv"}}};
    int code = brindlex::testing::exit_code_in_child([&] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        auto failure = write_store(dir.path(), new_list);
        return failure && !failure->empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the save into a read-only directory must report a failure";
    EXPECT_EQ(slurp(dir.path() / kStoreName), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RecentFilesStore, GetRecentFilesJsonHasNoSpaces) {
    RecentFiles list{{{"a b.csv", "/p/a b.csv"}, {"c.csv", "C:\\c.csv"}}};
    EXPECT_EQ(recent_files_json(list.entries),
              R"([{"name":"a b.csv","path":"/p/a b.csv"},{"name":"c.csv","path":"C:\\c.csv"}])");
    EXPECT_EQ(recent_files_json({}), "[]");
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
using brindlex::testing::TempDir;

// Paths whose bytes are not UTF-8 cross the page boundary escaped: "\0bytes:" then the
// bytes, bad ones (and "%") as %XX. Every path comes back exactly; a UTF-8 path is itself.
TEST(PagePaths, EscapedFormRoundTripsAnyBytes) {
    struct Case {
        std::string raw, page;
    };
    const std::string pre("\0bytes:", 7);
    const std::vector<Case> cases = {
        {"/home/a/plain.csv", "/home/a/plain.csv"},
        {"/home/a/100%.csv", "/home/a/100%.csv"},  // valid UTF-8: as it is, "%" too
        {"/d/caf\xE9.csv", pre + "/d/caf%E9.csv"},
        {"/d/caf\xE9 100%.csv", pre + "/d/caf%E9 100%25.csv"},
        {"/d/\xC3\xA9t\xE9/\xF0\x9F\x98\x80\xFF", pre + "/d/\xC3\xA9t%E9/\xF0\x9F\x98\x80%FF"},
        {"/d/\xC3", pre + "/d/%C3"},                // a sequence cut short
        {"/d/\xED\xA0\x80", pre + "/d/%ED%A0%80"},  // a surrogate's bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_to_page(c.raw), c.page) << c.raw;
        EXPECT_EQ(path_from_page(c.page), c.raw) << c.raw;
    }
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        std::string raw(1 + rng() % 12, '\0');
        for (char& b : raw) b = static_cast<char>(1 + rng() % 255);
        const std::string page = path_to_page(raw);
        EXPECT_TRUE(valid_utf8(page));
        EXPECT_EQ(path_from_page(page), raw);
    }
    EXPECT_EQ(path_for_display(pre + "/d/caf%E9.csv"), "/d/caf\xEF\xBF\xBD.csv");
    for (const char* bad : {"%", "%4", "%G0", "x%zz"}) EXPECT_FALSE(path_from_page(pre + bad)) << bad;
}

// The recent list keeps such a path in its page form (so a click loads the same file) and
// names it with U+FFFD; the store takes it as any other text.
TEST(PagePaths, RecentEntriesOfPathsThatAreNotUtf8) {
    TempDir dir;
    RecentFiles list;
    const std::string page = path_to_page("/d/caf\xE9.csv");
    add_recent(list, page);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].path, page);
    EXPECT_EQ(list.entries[0].name, "caf\xEF\xBF\xBD.csv");
    ASSERT_FALSE(write_store(dir.path(), list));
    EXPECT_EQ(read_store(dir.path()).entries, list.entries);
    EXPECT_EQ(build_menu(list)[0].items[1].items[0].text, "caf\xEF\xBF\xBD.csv  \xE2\x80\x94  /d/caf\xEF\xBF\xBD.csv");
}

}  // namespace brindlex
