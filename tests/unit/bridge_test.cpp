// The command bridge: argument decoding and its failure texts, where answers come from,
// background failures, and the order of a load's events and answer.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "support/fake_host.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::FakeHost;
using brindlex::testing::TempDir;

namespace {

// Members initialize in declaration order, and each depends on the one before: the host's data
// directory lies inside the temporary directory, the context comes from the host, and the bridge
// takes the context's table and hooks.
struct Fixture {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    std::unique_ptr<Bridge> bridge = std::make_unique<Bridge>(app.table, host, app_hooks(app));
    // Blocks until the bridge's callback has delivered the answer, so a test reads answers the
    // same way whether the bridge answers on the calling thread or from another one. The lambda
    // holds the promise by reference, which stays alive because f.get() waits for set_value.
    Answer call(const std::string& cmd, const std::string& args_json) {
        std::promise<Answer> p;
        auto f = p.get_future();
        // A string that is not JSON throws here, inside the test, and never reaches the bridge.
        bridge->call(cmd, nlohmann::json::parse(args_json), [&](Answer a) { p.set_value(std::move(a)); });
        return f.get();
    }
};

}  // namespace

TEST(Bridge, ArgumentFailureTexts) {
    Fixture fx;
    struct Case {
        const char* cmd;
        const char* args;
        const char* error;
    };
    // Every decoding failure reads "invalid args `key` for command `cmd`: reason". A number too
    // large for an integer (1e30) is reported as floating point, written 1e+30. A top-level array
    // is not an object, so its first key counts as missing. An unknown command has a text of its
    // own.
    const Case cases[] = {
        {"load_csv", "{}",
         "invalid args `filePath` for command `load_csv`: command load_csv missing required key filePath"},
        {"load_csv", "{\"filePath\":5}",
         "invalid args `filePath` for command `load_csv`: invalid type: integer `5`, expected a string"},
        {"get_page", "{\"page\":-1,\"pageSize\":80}",
         "invalid args `page` for command `get_page`: invalid value: integer `-1`, expected u64"},
        {"get_page", "{\"page\":1.5,\"pageSize\":80}",
         "invalid args `page` for command `get_page`: invalid type: floating point `1.5`, expected u64"},
        {"get_page", "{\"page\":0}",
         "invalid args `pageSize` for command `get_page`: command get_page missing required key pageSize"},
        {"get_page", "{\"page\":\"0\",\"pageSize\":80}",
         "invalid args `page` for command `get_page`: invalid type: string \"0\", expected u64"},
        {"get_page", "{\"page\":1e30,\"pageSize\":80}",
         "invalid args `page` for command `get_page`: invalid type: floating point `1e+30`, expected u64"},
        {"sort_column", "{\"colIndex\":0,\"ascending\":1}",
         "invalid args `ascending` for command `sort_column`: invalid type: integer `1`, expected a boolean"},
        {"sort_column", "{\"ascending\":true}",
         "invalid args `colIndex` for command `sort_column`: command sort_column missing required key colIndex"},
        {"search_csv", "{\"query\":null}",
         "invalid args `query` for command `search_csv`: invalid type: null, expected a string"},
        {"get_column_stats", "{\"colIndex\":[1]}",
         "invalid args `colIndex` for command `get_column_stats`: invalid type: sequence, expected u64"},
        {"get_page", "[1,2]", "invalid args `page` for command `get_page`: command get_page missing required key page"},
        {"nope", "{}", "unknown command `nope`"},
    };
    for (const auto& c : cases) {
        Answer a = fx.call(c.cmd, c.args);
        // Streams the command and arguments into the failure message, so a failing case can be
        // told apart from the others.
        EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(a.text, c.error);
    }
    // Arguments nested deeper than the limit are refused before anything reads them.
    auto nested = [](std::size_t levels) {  // the object itself is one level
        // The outer object is one level, so levels - 1 arrays go inside it; nested(3) is
        // {"page":[[]]}.
        return "{\"page\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // One level over the limit is refused as a whole. At the limit, decoding does run and fails
    // only because page holds an array.
    EXPECT_EQ(fx.call("get_page", nested(kMaxNesting + 1)).text, "request is nested deeper than 256 levels");
    EXPECT_EQ(fx.call("get_page", nested(kMaxNesting)).text,
              "invalid args `page` for command `get_page`: invalid type: sequence, expected u64");
}

// With no table loaded, a page is an empty array. It stays empty even when page and pageSize are
// both 2^64 - 1, whose product would not fit in 64 bits.
TEST(Bridge, AnswersWithoutATable) {
    Fixture fx;
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[]");
    EXPECT_EQ(fx.call("get_recent_files", "{}").text, "[]");
    EXPECT_EQ(fx.call("get_page", "{\"page\":18446744073709551615,\"pageSize\":18446744073709551615}").text, "[]");
}

TEST(Bridge, LoadEmitsFinalProgressBeforeAnsweringAndRecordsTheFile) {
    Fixture fx;
    // 8 bytes: "x,y\n" and "1,2\n" are 4 each. total_rows below counts only the line after the
    // header.
    std::string path = fx.dir.write("a.csv", "x,y\n1,2\n");
    Answer a = fx.call("load_csv", nlohmann::json{{"filePath", path}}.dump());
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8}");
    ASSERT_FALSE(fx.host.events.empty());
    // Once the answer is back, the last event is the final progress report, with bytes_read equal
    // to bytes_total.
    EXPECT_EQ(fx.host.events.back(),
              (std::pair<std::string, std::string>{"load-progress", "{\"bytes_read\":8,\"bytes_total\":8}"}));
    // The recent-files tail saved the store and posted a rebuild for the event thread.
    EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "recent_files.json"));
    // Runs the work the bridge posted for the event thread. The menu is rebuilt only then, while
    // the store file was already written before this call.
    fx.host.run_posted();
    ASSERT_FALSE(fx.host.window_menus.empty());
    // The entry's name is the bare file name. The path is JSON-encoded here so that its characters
    // compare escaped in the same way.
    EXPECT_EQ(fx.call("get_recent_files", "{}").text,
              "[{\"name\":\"a.csv\",\"path\":" + nlohmann::json(path).dump() + "}]");
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[[\"1\",\"2\"]]");

    // A failed load leaves the earlier table in place, as the get_page call after it shows.
    Answer bad = fx.call("load_csv", "{\"filePath\":\"/definitely/missing.csv\"}");
    EXPECT_FALSE(bad.ok);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(bad.text.rfind("Cannot open file: ", 0), 0u);
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[[\"1\",\"2\"]]");
}

// answer_from turns a throwing callable into a failed Answer. A standard exception gets the prefix
// before its what(). A CommandError keeps its own text with no prefix. Anything else thrown
// becomes the prefix plus "unknown failure".
TEST(Bridge, BackgroundFailuresBecomeTaskTexts) {
    Fixture fx;
    EXPECT_EQ(answer_from("sort task failed: ", []() -> std::string { throw std::runtime_error("boom"); }).text,
              "sort task failed: boom");
    EXPECT_EQ(
        answer_from("task join failed: ", []() -> std::string { throw CommandError("Failed to memory-map file"); })
            .text,
        "Failed to memory-map file");
    EXPECT_EQ(answer_from("stats task failed: ", []() -> std::string { throw 42; }).text,
              "stats task failed: unknown failure");
}

TEST(Bridge, ClearRecentFilesReportsAMissingDataDirectory) {
    TempDir dir;
    // An empty data path makes the store's save fail with "no home directory".
    FakeHost host{std::filesystem::path{}};
    AppContext app = host.context();
    app.recents->list.entries.push_back({"a.csv", "/x/a.csv"});
    Bridge bridge(app.table, host, app_hooks(app));
    Answer a;
    // `a` is read right after call returns, so this test expects clear_recent_files to answer
    // before it returns.
    bridge.call("clear_recent_files", nlohmann::json::object(), [&](Answer x) { a = x; });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "no app data dir: no home directory");
    EXPECT_TRUE(host.window_menus.empty());  // the menu is not rebuilt on that path
    // The list in memory is emptied even though the answer reports the failure.
    EXPECT_TRUE(app.recents->list.entries.empty());
}

// load_csv's optional delimiter and encoding: their failure texts, null taken as absent,
// and the dialect keys that follow the three CsvMeta keys only when there is something
// to say.
TEST(Bridge, LoadDialectArgumentsAndAnswer) {
    Fixture fx;
    const std::string plain = fx.dir.write("plain.csv", "x,y\n1,2\n");
    // 8 bytes, with one raw 0xE9 byte, which is not valid UTF-8 on its own.
    const std::string semi = fx.dir.write("semi.csv", "x;y\n1;\xE9\n");
    // extra is taken by value, so each call adds filePath to its own copy.
    auto load = [&](const std::string& path, nlohmann::json extra) {
        extra["filePath"] = path;
        return fx.call("load_csv", extra.dump());
    };
    struct Failure {
        nlohmann::json args;
        const char* error;
    };
    // Variant names must match exactly: "UTF-8" is refused while "utf-8" is listed. The last case
    // has two bad keys, and only the encoding's text comes back.
    const Failure failures[] = {
        {{{"delimiter", ":"}},
         "invalid args `delimiter` for command `load_csv`: unknown variant `:`, expected one of `,`, `;`, `\\t`, `|`"},
        {{{"delimiter", ",;"}},
         "invalid args `delimiter` for command `load_csv`: unknown variant `,;`, expected one of `,`, `;`, `\\t`, `|`"},
        {{{"delimiter", 59}},
         "invalid args `delimiter` for command `load_csv`: invalid type: integer `59`, expected a string"},
        {{{"encoding", "UTF-8"}},
         "invalid args `encoding` for command `load_csv`: unknown variant `UTF-8`, expected one of `utf-8`, "
         "`windows-1252`, `latin-1`, `utf-16le`, `utf-16be`"},
        {{{"encoding", true}},
         "invalid args `encoding` for command `load_csv`: invalid type: boolean `true`, expected a string"},
        {{{"decimal", ";"}}, "invalid args `decimal` for command `load_csv`: unknown variant `;`, expected one of `.`, `,`"},
        {{{"decimal", ".,"}},
         "invalid args `decimal` for command `load_csv`: unknown variant `.,`, expected one of `.`, `,`"},
        {{{"decimal", 44}}, "invalid args `decimal` for command `load_csv`: invalid type: integer `44`, expected a string"},
        // Decoded after the encoding.
        {{{"encoding", "x"}, {"decimal", 1}},
         "invalid args `encoding` for command `load_csv`: unknown variant `x`, expected one of `utf-8`, "
         "`windows-1252`, `latin-1`, `utf-16le`, `utf-16be`"},
    };
    for (const auto& f : failures) {
        Answer a = load(plain, f.args);
        EXPECT_FALSE(a.ok) << f.args;
        EXPECT_EQ(a.text, f.error);
    }
    // The file path is still decoded first, with its own text.
    EXPECT_EQ(fx.call("load_csv", "{\"delimiter\":\":\"}").text,
              "invalid args `filePath` for command `load_csv`: command load_csv missing required key filePath");
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[]");  // nothing was loaded

    const std::string three = "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8}";
    EXPECT_EQ(load(plain, nlohmann::json::object()).text, three);
    // Nulls are taken as absent, so the answer keeps only the three CsvMeta keys.
    EXPECT_EQ(load(plain, {{"delimiter", nullptr}, {"encoding", nullptr}}).text, three);
    // Once a delimiter is given, four dialect keys follow. The suggestions are null because the
    // chosen values already fit this file.
    EXPECT_EQ(load(plain, {{"delimiter", ","}}).text,
              "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8,\"delimiter\":\",\","
              "\"encoding\":\"utf-8\",\"suggested_delimiter\":null,\"suggested_encoding\":null}");
    // Read with the default comma, the header is the single column "x;y". The answer suggests ";"
    // and windows-1252.
    EXPECT_EQ(load(semi, nlohmann::json::object()).text,
              "{\"headers\":[\"x;y\"],\"total_rows\":1,\"file_size_bytes\":8,\"delimiter\":\",\","
              "\"encoding\":\"utf-8\",\"suggested_delimiter\":\";\",\"suggested_encoding\":\"windows-1252\"}");
    Answer chosen = load(semi, {{"delimiter", ";"}, {"encoding", "windows-1252"}});
    EXPECT_EQ(chosen.text,
              "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8,\"delimiter\":\";\","
              "\"encoding\":\"windows-1252\",\"suggested_delimiter\":null,\"suggested_encoding\":null}");
    // The windows-1252 byte 0xE9 comes back as é, the UTF-8 bytes C3 A9.
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[[\"1\",\"\xC3\xA9\"]]");
    // The decimal mark's two keys follow only when it was given or is suggested.
    EXPECT_EQ(load(plain, {{"decimal", nullptr}}).text, three);
    // An explicit decimal mark adds its two keys after the four dialect keys.
    EXPECT_EQ(load(plain, {{"decimal", "."}}).text,
              "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8,\"delimiter\":\",\","
              "\"encoding\":\"utf-8\",\"suggested_delimiter\":null,\"suggested_encoding\":null,"
              "\"decimal\":\".\",\"suggested_decimal\":null}");
    // 10 bytes: "p;q\n" is 4 and "3,5;1\n" is 6. The text is ASCII, so no encoding is suggested,
    // but a comma decimal mark is.
    EXPECT_EQ(load(fx.dir.write("prices.csv", "p;q\n3,5;1\n"), nlohmann::json::object()).text,
              "{\"headers\":[\"p;q\"],\"total_rows\":1,\"file_size_bytes\":10,\"delimiter\":\",\","
              "\"encoding\":\"utf-8\",\"suggested_delimiter\":\";\",\"suggested_encoding\":null,"
              "\"decimal\":\".\",\"suggested_decimal\":\",\"}");
    // In the answer's JSON, the tab is written as the escape \t.
    EXPECT_EQ(load(fx.dir.write("tab.txt", "a\tb\n1\t2\n"), {{"delimiter", "\t"}}).text,
              "{\"headers\":[\"a\",\"b\"],\"total_rows\":1,\"file_size_bytes\":8,\"delimiter\":\"\\t\","
              "\"encoding\":\"utf-8\",\"suggested_delimiter\":null,\"suggested_encoding\":null}");
}

// One cell far longer than a page answer should carry (a quote left open, a sparse file):
// the page gets the first mebibyte, cut at a character boundary and marked; the whole
// text comes back, exactly, slice by slice from get_cell_text.
TEST(Bridge, LongCellsAreCutInPagesAndReadInSlices) {
    Fixture fx;
    // 3 MiB of text whose characters are 1 to 4 bytes long, so that every cut position
    // meets one; doubled quotes inside (the text is not the file's bytes).
    std::string cell;
    const std::string chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\""};
    // Runs until the text reaches 3 MiB (3 << 20 = 3145728 bytes). The index formula mixes the
    // order, so characters of every width meet the cut positions.
    for (std::size_t i = 0; cell.size() < (3u << 20); ++i) cell += chars[(i * 7 + i / 3) % 5];
    std::string quoted = "\"";
    // CSV quoting doubles each quote inside the field, so the file's bytes differ from the cell's
    // text.
    for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    const std::string path = fx.dir.write("long.csv", "short,long\nx," + quoted + "\ny,z\n");
    ASSERT_TRUE(fx.call("load_csv", nlohmann::json{{"filePath", path}}.dump()).ok);

    const nlohmann::json page = nlohmann::json::parse(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0][0], "x");
    const std::string shown = page[0][1].get<std::string>();
    // An ellipsis (U+2026) followed by the cell's decoded size in bytes, not the size of its
    // quoted bytes in the file.
    const std::string marker = "\xE2\x80\xA6[cut from " + std::to_string(cell.size()) + " bytes]";
    ASSERT_GT(shown.size(), marker.size());
    ASSERT_EQ(shown.substr(shown.size() - marker.size()), marker);
    const std::string head = shown.substr(0, shown.size() - marker.size());
    EXPECT_LE(head.size(), kCellTextLimit);
    // The longest character is 4 bytes, so a cut backs off at most 3 bytes to reach a character
    // boundary.
    EXPECT_GT(head.size(), kCellTextLimit - 4);
    EXPECT_EQ(head, cell.substr(0, head.size()));
    EXPECT_EQ(page[1], (nlohmann::json{"y", "z"}));

    // Slices of odd sizes and offsets inside characters rebuild the text exactly.
    std::string whole;
    std::uint64_t offset = 0;
    // With 300001-byte slices, 3 MiB takes about 11 calls. The guard stops the loop if next_offset
    // ever stops moving forward.
    for (int guard = 0; guard < 1000 && offset < cell.size(); ++guard) {
        const Answer a =
            fx.call("get_cell_text",
                    nlohmann::json{{"row", 0}, {"colIndex", 1}, {"offset", offset}, {"length", 300001}}.dump());
        ASSERT_TRUE(a.ok) << a.text;
        const nlohmann::json s = nlohmann::json::parse(a.text);
        // Each earlier next_offset lies on a character boundary, so the offset comes back
        // unchanged.
        EXPECT_EQ(s["offset"], offset);
        EXPECT_EQ(s["total_bytes"], cell.size());
        whole += s["text"].get<std::string>();
        offset = s["next_offset"].get<std::uint64_t>();
    }
    EXPECT_TRUE(whole == cell);
    // An offset inside a character moves to the next character; past the end, nothing.
    const std::size_t euro = cell.find("\xE2\x82\xAC");
    nlohmann::json s = nlohmann::json::parse(
        fx.call("get_cell_text",
                nlohmann::json{{"row", 0}, {"colIndex", 1}, {"offset", euro + 1}, {"length", 1}}.dump())
            .text);
    // euro + 1 falls inside the 3-byte euro sign, so the slice starts at the next character, euro
    // + 3.
    EXPECT_EQ(s["offset"], euro + 3);
    EXPECT_EQ(s["text"].get<std::string>(), cell.substr(euro + 3, s["next_offset"].get<std::size_t>() - euro - 3));
    // Row 1, column 0 is "y", 1 byte long. Offset 5 is past its end, so it is clamped to 1 and the
    // text is empty.
    EXPECT_EQ(fx.call("get_cell_text", "{\"row\":1,\"colIndex\":0,\"offset\":5,\"length\":9}").text,
              "{\"text\":\"\",\"offset\":1,\"next_offset\":1,\"total_bytes\":1}");
    EXPECT_EQ(fx.call("get_cell_text", "{\"row\":1,\"colIndex\":1,\"offset\":0,\"length\":9}").text,
              "{\"text\":\"z\",\"offset\":0,\"next_offset\":1,\"total_bytes\":1}");
    // Only rows 0 and 1 exist. An out-of-range request answers with a plain text, not JSON.
    EXPECT_EQ(fx.call("get_cell_text", "{\"row\":2,\"colIndex\":0,\"offset\":0,\"length\":9}").text,
              "Row 2 out of range");
    EXPECT_EQ(fx.call("get_cell_text", "{\"row\":0,\"colIndex\":2,\"offset\":0,\"length\":9}").text,
              "Column index 2 out of range");
    EXPECT_EQ(fx.call("get_cell_text", "{\"row\":0,\"colIndex\":0,\"offset\":0}").text,
              "invalid args `length` for command `get_cell_text`: command get_cell_text missing required key length");
}

// A sparse file makes a cell of any length without costing the disk: 256 MiB of NUL bytes
// answered as about 1 MiB of text (6 MiB of JSON, each NUL written \u0000).
TEST(Bridge, HugeSparseCellAnswersABoundedPage) {
    Fixture fx;
    const std::string path = (fx.dir.path() / "sparse.csv").string();
    { std::ofstream(path) << "h\n"; }
    // Only the header "h\n" is written. The resize adds 256 MiB (268435456) of NUL bytes with no
    // newline after them, all in one cell.
    std::filesystem::resize_file(path, (std::uintmax_t{256} << 20) + 2);
    ASSERT_TRUE(fx.call("load_csv", nlohmann::json{{"filePath", path}}.dump()).ok);
    const Answer a = fx.call("get_page", "{\"page\":0,\"pageSize\":80}");
    ASSERT_TRUE(a.ok);
    EXPECT_LT(a.text.size(), 6 * kCellTextLimit + 100);
    const nlohmann::json page = nlohmann::json::parse(a.text);
    const std::string cell = page[0][0].get<std::string>();
    // NULs are one byte each, so the cut needs no back-off and falls exactly at kCellTextLimit.
    EXPECT_EQ(cell.substr(kCellTextLimit), "\xE2\x80\xA6[cut from 268435456 bytes]");
}

// Rows of the shown table lost (the file shrank under it): the page hears of it once per
// loaded table, with the path it loaded, so it can offer to load the file again.
TEST(Bridge, LostRowsAreAnnouncedOncePerTable) {
    Fixture fx;
    std::string csv = "id,text\n";
    for (int i = 0; i < 20000; ++i) csv += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    const std::string path = fx.dir.write("t.csv", csv);
    const std::string load = nlohmann::json{{"filePath", path}}.dump();
    auto changed = [&] {
        std::vector<std::string> out;
        for (const auto& [event, payload] : fx.host.events)
            if (event == "file-changed") out.push_back(payload);
        return out;
    };
    ASSERT_TRUE(fx.call("load_csv", load).ok);
    // Page 200 of 80 rows starts at row 16000.
    EXPECT_EQ(fx.call("get_page", "{\"page\":200,\"pageSize\":80}").text.substr(0, 12), "[[\"16000\",\"r");
    EXPECT_TRUE(changed().empty());
    // At 4096 bytes, the file keeps only its first rows; the table still has 20000 of them.
    std::filesystem::resize_file(path, 4096);
    // Rows lost from the file come back as empty cells.
    EXPECT_EQ(fx.call("get_page", "{\"page\":200,\"pageSize\":80}").text.substr(0, 16), "[[\"\",\"\"],[\"\",\"\"]");
    const std::vector<std::string> once{"{\"path\":" + nlohmann::json(path).dump() + "}"};
    EXPECT_EQ(changed(), once);
    (void)fx.call("search_csv", "{\"query\":\"row\"}");
    (void)fx.call("get_page", "{\"page\":100,\"pageSize\":80}");
    // A search and a second page on the same table announce nothing further.
    EXPECT_EQ(changed(), once);
    // The same path loaded again is a new table: intact, then lost again.
    fx.dir.write("t.csv", csv);
    // The file was restored, and loading it again makes a new table that can announce once more.
    ASSERT_TRUE(fx.call("load_csv", load).ok);
    (void)fx.call("get_page", "{\"page\":200,\"pageSize\":80}");
    // The new table is intact, so the one announcement is still the first.
    EXPECT_EQ(changed().size(), 1u);
    std::filesystem::resize_file(path, 0);
    (void)fx.call("get_column_stats", "{\"colIndex\":0}");
    // Emptying the file is noticed by the statistics command too, giving the second announcement.
    EXPECT_EQ(changed().size(), 2u);
}
