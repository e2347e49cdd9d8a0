// The headless host as a process: JSON lines in, answers and events out, every bad line
// answered, every command in flight answered before it exits at the end of input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Arguments nested 200,000 deep (a 400 KB line) overflowed the stack when the host
// copied them. Nesting past the limit is refused before the value is built, answered on
// the request's id; a line that is not JSON at all still answers as before.
TEST(Headless, DeepNestingIsRefused) {
    TempDir dir;
    const std::size_t deep = 200000;
    std::ostringstream in;
    in << "{\"id\":1,\"cmd\":\"get_page\",\"args\":{\"page\":" << std::string(deep, '[') << std::string(deep, ']')
       << ",\"pageSize\":1}}\n"
       << std::string(deep, '[') << std::string(deep, ']') << "\n"
       << std::string(deep, '{') << "\n"
       << "{\"id\":2,\"cmd\":\"get_page\",\"args\":{\"page\":0,\"pageSize\":1}}\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.by_id[1]["error"], "request is nested deeper than 256 levels");
    EXPECT_EQ(s.by_id[2]["ok"], json::array());
    std::vector<json> anonymous;
    for (auto& l : s.lines)
        if (l.contains("id") && l["id"].is_null()) anonymous.push_back(l["error"]);
    EXPECT_EQ(anonymous, (std::vector<json>{"request is not a JSON object", "request is not a JSON object"}));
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

// Paths that must never reach the file system or the store: one with a NUL byte (the
// system would open the part before it), a named pipe, a device. Each fails with its
// text; the store keeps exactly what it held.
TEST(Headless, RefusedPathsLeaveTheStoreAsItWas) {
    TempDir dir;
    const std::string base = dir.write("base.csv", "x\n1\n");
    run_host(dir, json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", base}}}}.dump() + "\n");
    const auto store_path = dir.path() / "xdg" / "com.brindlex.app" / "recent_files.json";
    auto slurp = [&] {
        std::ifstream in(store_path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = slurp();
    ASSERT_NE(before.find("base.csv"), std::string::npos);
    const std::string fifo = (dir.path() / "pipe.csv").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::ostringstream in;
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", base + std::string(1, '\0') + ".csv"}}}}.dump()
       << "\n"
       << json{{"id", 2}, {"cmd", "load_csv"}, {"args", {{"filePath", fifo}}}}.dump() << "\n"
       << json{{"id", 3}, {"cmd", "load_csv"}, {"args", {{"filePath", "/dev/zero"}}}}.dump() << "\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.by_id[1]["error"], "Cannot open file: the path contains a NUL byte");
    EXPECT_EQ(s.by_id[2]["error"], "Cannot open file: not a regular file");
    EXPECT_EQ(s.by_id[3]["error"], "Cannot open file: not a regular file");
    EXPECT_EQ(slurp(), before);
}

// A save of the store past the file-size limit (ulimit -f) must fail like a full disk,
// not end the process with SIGXFSZ: the host is started with a limit below the store's
// size and the signal's default action, as a shell would start it, and must answer the
// load (the store's failure is not the load's), exit normally and leave no temporary file.
TEST(Headless, StoreSavePastTheFileSizeLimit) {
    TempDir dir;
    const std::string csv = dir.write("a.csv", "x\n1\n");
    const std::string input =
        dir.write("in.jsonl", json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", csv}}}}.dump() + "\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string xdg = "XDG_DATA_HOME=" + (dir.path() / "xdg").string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit lim {
            40, 40
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);  // pipes are not limited: the answers get through
        int in = ::open(input.c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        char* const argv[] = {const_cast<char*>(BRINDLEX_HEADLESS_PATH), nullptr};
        char* const envp[] = {const_cast<char*>(xdg.c_str()), nullptr};
        ::execve(BRINDLEX_HEADLESS_PATH, argv, envp);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit");
    EXPECT_NE(text.find("{\"id\":1,\"ok\":{\"headers\":[\"x\"],\"total_rows\":1"), std::string::npos) << text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "xdg"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A file whose name is not UTF-8 (Latin-1 from an older disk) opens from its escaped page
// form, enters the recent list in that form (named with U+FFFD), and a click on it in a
// later session loads the same file.
TEST(Headless, FileNamesThatAreNotUtf8) {
    TempDir dir;
    const std::string raw = (dir.path() / "caf\xE9.csv").string();
    std::ofstream(raw) << "x\n1\n";
    const std::string page = std::string("\0bytes:", 7) + (dir.path() / "caf%E9.csv").string();
    std::ostringstream in;
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", page}}}}.dump() << "\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.by_id[1]["ok"]["total_rows"], 1) << s.by_id[1].dump();
    s = run_host(dir, "{\"id\":1,\"menu\":\"menu_recent_0\"}\n{\"id\":2,\"cmd\":\"get_recent_files\"}\n" +
                          json{{"id", 3}, {"cmd", "load_csv"}, {"args", {{"filePath", page + "%"}}}}.dump() + "\n" +
                          json{{"id", 4}, {"cmd", "load_csv"}, {"args", {{"filePath", page + "%00"}}}}.dump() + "\n");
    ASSERT_EQ(s.events("menu://load-path").size(), 1u);
    EXPECT_EQ(s.events("menu://load-path")[0]["payload"], page);
    EXPECT_EQ(s.by_id[2]["ok"][0]["path"], page);
    EXPECT_EQ(s.by_id[2]["ok"][0]["name"], "caf\xEF\xBF\xBD.csv");
    EXPECT_EQ(s.by_id[3]["error"], "Cannot open file: the path's escaped form is malformed");
    EXPECT_EQ(s.by_id[4]["error"], "Cannot open file: the path contains a NUL byte");
}

// A request that is JSON but for a lone surrogate escape or bytes that are not UTF-8 is
// answered on its id (its sender would wait for ever on a null id); one without a
// readable id still answers with a null id.
TEST(Headless, RequestsThatAreNotUnicodeAnswerOnTheirId) {
    TempDir dir;
    const std::string text =
        "request is not Unicode text: it holds a lone surrogate escape or bytes that are not UTF-8";
    std::ostringstream in;
    in << "{\"id\":1,\"cmd\":\"search_csv\",\"args\":{\"query\":\"\\ud800\"}}\n"
       << "{\"id\":2,\"cmd\":\"search_csv\",\"args\":{\"query\":\"a\xFF" "b\"}}\n"
       << "{\"cmd\":\"search_csv\",\"id\":3,\"args\":{\"query\":\"\\udc00\\ud83d\\ude00\"}}\n"
       << "{\"id\":4,\"cmd\":\"get_page\",\"args\":{\"page\":0,\"pageSize\":1,\"x\":\"\\ud83d\\ude00\"}}\n"
       << "{\"cmd\":\"get_page\",\"args\":{\"q\":\"\\ud800\"}}\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.by_id[1]["error"], text);
    EXPECT_EQ(s.by_id[2]["error"], text);
    EXPECT_EQ(s.by_id[3]["error"], text);
    EXPECT_EQ(s.by_id[4]["ok"], json::array());  // a whole pair is a character like any other
    std::vector<json> anonymous;
    for (auto& l : s.lines)
        if (l.contains("id") && l["id"].is_null()) anonymous.push_back(l["error"]);
    EXPECT_EQ(anonymous, (std::vector<json>{text}));
}

// The escaped form of a path can hold %00: after decoding, such a path is refused by
// export_view as by load_csv, and the file named by the part before it is left alone.
TEST(Headless, ExportRefusesAnEscapedNulByte) {
    TempDir dir;
    const std::string csv = dir.write("t.csv", "a\n1\n");
    const std::string victim = dir.write("victim.csv", "keep me");
    std::ostringstream in;
    in << json{{"id", 1}, {"cmd", "load_csv"}, {"args", {{"filePath", csv}}}}.dump() << "\n"
       << json{{"id", 2},
               {"cmd", "export_view"},
               {"args", {{"filePath", std::string("\0bytes:", 7) + victim + "%00x"}}}}
              .dump()
       << "\n";
    Session s = run_host(dir, in.str());
    EXPECT_EQ(s.by_id[2]["error"], "Cannot export: the path contains a NUL byte");
    std::ifstream f(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "keep me");
}
