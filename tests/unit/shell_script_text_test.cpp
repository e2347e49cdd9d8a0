// The desktop shell's plain pieces: script text handed to the page, page addresses and
// MIME types, menu labels, and the paths of dropped files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/drop_paths.hpp"
#include "desktop/page_paths.hpp"
#include "desktop/script_text.hpp"

namespace brindlex {
namespace {

// Text the page bridge would receive: the argument list between the call's parentheses,
// parsed back as JSON. JSON is a subset of script expressions, so if this parses to the
// same values, the script engine reads the same values too.
nlohmann::json args_of(const std::string& script, const std::string& call) {
    // Takes the first occurrence of the call's opening parenthesis; any earlier mention of the
    // same name in the script would shift the start.
    auto start = script.find(call + "(");
    EXPECT_NE(start, std::string::npos) << script;
    // The script must end its call with ");void 0"; the last such occurrence bounds the arguments,
    // so a ");void 0" inside an argument cannot cut them short.
    auto end = script.rfind(");void 0");
    EXPECT_NE(end, std::string::npos) << script;
    start += call.size() + 1;
    // Wrapping the comma-separated arguments in brackets turns them into one JSON array, one
    // element per argument.
    return nlohmann::json::parse("[" + script.substr(start, end - start) + "]");
}

// Each text would break a script or a string literal if pasted in raw: a closing script tag, a
// closing quote and parenthesis, backslashes, the U+2028 and U+2029 separators, control characters
// and template-literal syntax.
const std::string kHostile[] = {
    "</script><script>alert(1)</script>",  "\"); alert(1); (\"",  "back\\slash \\\" and quote \" and '",
    "line\xE2\x80\xA8sep\xE2\x80\xA9para", "ctrl \n\r\t\x01 end", "${`template`}",
};

// The cell goes through append_json_string into a one-row page of two cells, then into a
// successful answer with id 7.
TEST(ShellScriptText, AnswersCarryAnyCellTextAsValues) {
    for (const auto& cell : kHostile) {
        std::string json;
        append_json_string(json, cell);
        std::string page = "[[" + json + "," + json + "]]";
        std::string script = answer_script(7, true, page);
        // No raw line separators reach the script source.
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
        auto args = args_of(script, "settle");
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], 7);
        EXPECT_EQ(args[1], true);
        // Second cell of the first row: the page arrives as a value, not as script text.
        EXPECT_EQ(args[2][0][1].get<std::string>(), cell);
    }
}

// A failure carries its message as a plain string, so the third argument must read back as that
// exact string.
TEST(ShellScriptText, FailuresAreStringLiterals) {
    for (const auto& text : kHostile) {
        auto script = answer_script(3, false, "Cannot open file: " + text);
        auto args = args_of(script, "settle");
        EXPECT_EQ(args[1], false);
        EXPECT_EQ(args[2].get<std::string>(), "Cannot open file: " + text);
    }
    // Ill-formed UTF-8 in a failure text cannot break the script either.
    auto args = args_of(answer_script(1, false, "bad \xFF\xFE byte"), "settle");
    // Each ill-formed byte is replaced by its own U+FFFD, so two bad bytes give two replacement
    // characters.
    EXPECT_EQ(args[2].get<std::string>(), "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST(ShellScriptText, EventsCarryNameAndPayload) {
    // The payload is already JSON text; a U+2028 inside its string must still come back unchanged.
    auto args = args_of(event_script("menu://load-path", "\"/tmp/a\xE2\x80\xA8.csv\""), "emit");
    EXPECT_EQ(args[0], "menu://load-path");
    EXPECT_EQ(args[1], "/tmp/a\xE2\x80\xA8.csv");
    args = args_of(event_script("load-progress", R"({"bytes_read":5,"bytes_total":10})"), "emit");
    EXPECT_EQ(args[1]["bytes_total"], 10);
}

// The root maps to /index.html, query and fragment are dropped, percent escapes are decoded, and
// any path climbing with "..", even encoded, or any other host or scheme yields an empty key.
TEST(ShellPagePaths, AddressesMapToPageKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"brindlex://app/index.html", "/index.html"},
        {"brindlex://app/", "/index.html"},
        {"brindlex://app/main.js?v=1#x", "/main.js"},
        {"brindlex://app/fonts/syne-latin-400-normal.woff2", "/fonts/syne-latin-400-normal.woff2"},
        {"brindlex://app/a%20b.css", "/a b.css"},
        {"brindlex://app/../etc/passwd", ""},
        {"brindlex://app/fonts/%2e%2e/x", ""},
        {"brindlex://other/index.html", ""},
        {"file:///etc/passwd", ""},
        {"https://app/index.html", ""},
    };
    for (auto [url, key] : cases) EXPECT_EQ(page_key_for_url(url), key) << url;
}

TEST(ShellPagePaths, MimeTypes) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/main.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/styles.css"), "text/css");
    // The extension is matched regardless of case.
    EXPECT_EQ(mime_type_for("/fonts/x.WOFF2"), "font/woff2");
    EXPECT_EQ(mime_type_for("/fonts/OFL.txt"), "text/plain");
    EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

TEST(ShellMenuText, LabelsAndAccelerators) {
    // A lone "&" would mark a menu mnemonic in wxWidgets, so it is doubled; tabs and line ends
    // become spaces.
    EXPECT_EQ(wx_menu_label("R&D.csv  \u2014  /h/R&D.csv"), "R&&D.csv  \u2014  /h/R&&D.csv");
    EXPECT_EQ(wx_menu_label("a\tb\nc"), "a b c");
    EXPECT_EQ(wx_accelerator("CmdOrCtrl+O"), "Ctrl+O");
    EXPECT_EQ(wx_accelerator("Shift+F1"), "Shift+F1");
}

// The scheme is matched regardless of case and "localhost" counts as no host; other hosts,
// truncated or non-hex escapes and an escaped NUL all give no path.
TEST(ShellDropPaths, FileUris) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///home/u/data.csv", "/home/u/data.csv"},
        {"FILE:///home/u/a%20b%23c.csv", "/home/u/a b#c.csv"},
        {"file://localhost/tmp/x.tsv", "/tmp/x.tsv"},
        {"file:///tmp/caf%C3%A9.csv", "/tmp/caf\xC3\xA9.csv"},
        {"file://server/share/x.csv", std::nullopt},
        {"https://example.com/x.csv", std::nullopt},
        {"file:///tmp/bad%2", std::nullopt},
        {"file:///tmp/bad%zz", std::nullopt},
        {"file:///tmp/nul%00.csv", std::nullopt},
        {"file://", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(file_uri_to_path(uri), path) << uri;

    // Comment lines, blank lines and non-file URIs are skipped; lines end in CRLF, and the last
    // line needs no line end.
    EXPECT_EQ(paths_from_uri_list("# comment\r\nfile:///a.csv\r\nhttp://x/y\r\n\r\nfile:///b%20c.tsv"),
              (std::vector<std::string>{"/a.csv", "/b c.tsv"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace brindlex
