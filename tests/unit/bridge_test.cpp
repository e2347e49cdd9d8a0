// The command bridge: argument decoding and its failure texts, where answers come from,
// background failures, and the order of a load's events and answer.
#include <gtest/gtest.h>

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

struct Fixture {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    std::unique_ptr<Bridge> bridge = std::make_unique<Bridge>(app.table, host, app_hooks(app));
    Answer call(const std::string& cmd, const std::string& args_json) {
        std::promise<Answer> p;
        auto f = p.get_future();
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
        EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(a.text, c.error);
    }
    // Arguments nested deeper than the limit are refused before anything reads them.
    auto nested = [](std::size_t levels) {  // the object itself is one level
        return "{\"page\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(fx.call("get_page", nested(kMaxNesting + 1)).text, "request is nested deeper than 256 levels");
    EXPECT_EQ(fx.call("get_page", nested(kMaxNesting)).text,
              "invalid args `page` for command `get_page`: invalid type: sequence, expected u64");
}

TEST(Bridge, AnswersWithoutATable) {
    Fixture fx;
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[]");
    EXPECT_EQ(fx.call("get_recent_files", "{}").text, "[]");
    EXPECT_EQ(fx.call("get_page", "{\"page\":18446744073709551615,\"pageSize\":18446744073709551615}").text, "[]");
}

TEST(Bridge, LoadEmitsFinalProgressBeforeAnsweringAndRecordsTheFile) {
    Fixture fx;
    std::string path = fx.dir.write("a.csv", "x,y\n1,2\n");
    Answer a = fx.call("load_csv", nlohmann::json{{"filePath", path}}.dump());
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "{\"headers\":[\"x\",\"y\"],\"total_rows\":1,\"file_size_bytes\":8}");
    ASSERT_FALSE(fx.host.events.empty());
    EXPECT_EQ(fx.host.events.back(),
              (std::pair<std::string, std::string>{"load-progress", "{\"bytes_read\":8,\"bytes_total\":8}"}));
    // The recent-files tail saved the store and posted a rebuild for the event thread.
    EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "data" / "recent_files.json"));
    fx.host.run_posted();
    ASSERT_FALSE(fx.host.window_menus.empty());
    EXPECT_EQ(fx.call("get_recent_files", "{}").text,
              "[{\"name\":\"a.csv\",\"path\":" + nlohmann::json(path).dump() + "}]");
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[[\"1\",\"2\"]]");

    Answer bad = fx.call("load_csv", "{\"filePath\":\"/definitely/missing.csv\"}");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text.rfind("Cannot open file: ", 0), 0u);
    EXPECT_EQ(fx.call("get_page", "{\"page\":0,\"pageSize\":80}").text, "[[\"1\",\"2\"]]");
}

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
    FakeHost host{std::filesystem::path{}};
    AppContext app = host.context();
    app.recents->list.entries.push_back({"a.csv", "/x/a.csv"});
    Bridge bridge(app.table, host, app_hooks(app));
    Answer a;
    bridge.call("clear_recent_files", nlohmann::json::object(), [&](Answer x) { a = x; });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "no app data dir: no home directory");
    EXPECT_TRUE(host.window_menus.empty());  // the menu is not rebuilt on that path
    EXPECT_TRUE(app.recents->list.entries.empty());
}
