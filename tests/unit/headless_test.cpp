// The headless host as a process: JSON lines in, answers and events out, every bad line
// answered, every command in flight answered before it exits at the end of input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_util.hpp"

using brindlex::testing::TempDir;
using nlohmann::json;

namespace {

struct Session {
    std::vector<json> lines;
    int status = -1;
    std::map<long, json> by_id;
    std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (auto& l : lines)
            if (l.contains("event") && l["event"] == name) out.push_back(l);
        return out;
    }
};

Session run_host(const TempDir& dir, const std::string& input) {
    std::string in_path = dir.write("input.jsonl", input);
    std::string out_path = (dir.path() / "output.jsonl").string();
    std::string cmd = "XDG_DATA_HOME='" + dir.path().string() + "/xdg' '" BRINDLEX_HEADLESS_PATH "' < '" + in_path +
                      "' > '" + out_path + "'";
    Session s;
    s.status = std::system(cmd.c_str());
    std::ifstream out(out_path);
    std::string line;
    while (std::getline(out, line)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        s.lines.push_back(j);
        if (j.contains("id") && j["id"].is_number()) s.by_id[j["id"].get<long>()] = j;
    }
    return s;
}

}  // namespace

TEST(Headless, ServesCommandsMenusAndBadLines) {
    TempDir dir;
    std::string csv = dir.write("t.csv", "a,b\n1,2\n3,4\n");
    std::string deep(100000, '[');
    std::ostringstream in;
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", csv}}}}.dump() << "\n"
       << "this is not json\n"
       << "{\"cmd\":\"get_page\"}\n"
       << "{\"id\":3,\"cmd\":\"no_such_command\"}\n"
       << "{\"id\":4,\"menu\":\"menu_open\"}\n"
       << "{\"id\":5,\"cmd\":\"get_page\",\"args\":{\"page\":0,\"pageSize\":99999999999999999999999}}\n"
       << deep << "\n"
       << "{\"id\":6,\"cmd\":\"get_recent_files\"}\n"
       << "{\"id\":7,\"host\":\"usage\"}\n"
       << "{\"id\":8,\"host\":\"nothing\",\"cmd\":\"get_recent_files\"}\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.status, 0);
    ASSERT_FALSE(s.lines.empty());
    EXPECT_EQ(s.lines.front()["event"], "menu");  // emitted at start-up
    EXPECT_EQ(s.by_id[1]["ok"]["total_rows"], 2);
    EXPECT_EQ(s.by_id[3]["error"], "unknown command `no_such_command`");
    EXPECT_TRUE(s.by_id[4]["ok"].is_null());
    EXPECT_TRUE(s.by_id[5].contains("error"));
    // The resource request: the process's totals so far, and the engine's big arrays
    // (the loaded table's index is one of them).
    const json& usage = s.by_id[7]["ok"];
    for (const char* k :
         {"minor_faults", "major_faults", "user_us", "system_us", "max_rss_kb", "big_live_bytes", "big_cached_bytes"})
        EXPECT_TRUE(usage.contains(k) && usage[k].is_number_integer()) << k;
    EXPECT_GT(usage["minor_faults"].get<long>(), 0);
    EXPECT_EQ(s.by_id[8]["error"], "unknown host request");
    int null_id_errors = 0;
    for (auto& l : s.lines)
        if (l.contains("id") && l["id"].is_null() && l.contains("error")) ++null_id_errors;
    EXPECT_EQ(null_id_errors, 3);  // garbage, missing id, deep nesting
    // The final progress event comes before the load's answer.
    std::size_t progress_at = 0, answer_at = 0;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        if (s.lines[i].value("event", "") == "load-progress") progress_at = i;
        if (s.lines[i].contains("id") && s.lines[i]["id"] == 1) answer_at = i;
    }
    EXPECT_LT(progress_at, answer_at);
}

TEST(Headless, RecentFilesPersistAndMenuClicksEmitPaths) {
    TempDir dir;
    std::string a = dir.write("a.csv", "x\n1\n");
    std::string b = dir.write("b.csv", "x\n2\n");
    std::ostringstream in;
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", a}}}}.dump() << "\n";
    run_host(dir, in.str());
    in.str("");
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", b}}}}.dump() << "\n";
    run_host(dir, in.str());
    // A new process reads the store: b first, then a; a click on entry 1 emits a's path.
    Session s = run_host(dir,
                         "{\"id\":1,\"menu\":\"menu_recent_1\"}\n{\"id\":2,\"menu\":\"menu_recent_9\"}\n"
                         "{\"id\":3,\"cmd\":\"get_recent_files\"}\n");
    auto paths = s.events("menu://load-path");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]["payload"], a);
    EXPECT_EQ(s.by_id[3]["ok"][0]["path"], b);
    auto menu = s.events("menu").front()["payload"][0];
    EXPECT_EQ(menu["items"][1]["items"][0]["text"], "b.csv  \u2014  " + b);
    // Clearing from the menu empties the store and rebuilds the menu.
    s = run_host(dir, "{\"id\":1,\"menu\":\"menu_recent_clear\"}\n");
    EXPECT_EQ(s.events("menu").size(), 2u);
    std::ifstream store(dir.path() / "xdg" / "com.brindlex.app" / "recent_files.json");
    std::stringstream body;
    body << store.rdbuf();
    EXPECT_EQ(body.str(), "{\n  \"entries\": []\n}");
}
