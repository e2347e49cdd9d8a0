// Pages of a window of columns, and long cells of tables read in other encodings: a page
// reads no further into a row than its window, and a long cell in any encoding answers its
// cut as the UTF-8 table would.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "analysis_fixture.hpp"
#include "app/startup.hpp"
#include "bridge/answers.hpp"
#include "bridge/bridge.hpp"
#include "support/fake_host.hpp"
#include "table/page.hpp"
#include "test_util.hpp"

using namespace brindlex;
using namespace brindlex::testing;

namespace {

// The same text in UTF-8, Windows-1252 and UTF-16LE (with its byte-order mark).
std::string to_1252(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c == 0xC3) out.push_back(static_cast<char>(0x40 + static_cast<unsigned char>(utf8[++i])));  // U+00C0-U+00FF
        else if (c == 0xE2 && static_cast<unsigned char>(utf8[i + 1]) == 0x82) out.push_back('\x80'), i += 2;  // €
        else ADD_FAILURE() << "no Windows-1252 form in the test's text";
    }
    return out;
}
std::string to_utf16le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        if (c < 0x80) cp = c, i += 1;
        else if (c < 0xE0) cp = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3F), i += 2;
        else cp = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F), i += 3;
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

struct Encoded {
    const char* name;
    std::optional<Encoding> encoding;
    std::string (*encode)(const std::string&);
};
const Encoded kEncodings[] = {
    {"utf-8", std::nullopt, [](const std::string& s) { return s; }},
    {"windows-1252", Encoding::Windows1252, to_1252},
    {"utf-16le", Encoding::Utf16LE, to_utf16le},
};

std::string load(TempDir& dir, TableHolder& h, const std::string& csv, const Encoded& e) {
    LoadOptions opt;
    opt.encoding = e.encoding;
    load_into(h, dir.write(std::string("t-") + e.name + ".csv", e.encode(csv)), opt);
    return e.name;
}

}  // namespace

TEST(PageWindow, ColumnsOfThePageInEveryEncoding) {
    const std::string csv = "a,b,c,d\n1,\"2,x\",3,4\n\xC3\xA9,,\"\"\"q\",\xE2\x82\xAC\n";
    const struct {
        PageColumns cols;
        const char* want;
    } cases[] = {
        {{}, R"([["1","2,x","3","4"],["é","","\"q","€"]])"},
        {{0, 2}, R"([["1","2,x"],["é",""]])"},
        {{1, 2}, R"([["2,x","3"],["","\"q"]])"},
        {{3, 5}, R"([["4"],["€"]])"},
        {{2, UINT64_MAX}, R"([["3","4"],["\"q","€"]])"},
        {{4, 1}, R"([[],[]])"},
        {{UINT64_MAX, UINT64_MAX}, R"([[],[]])"},
        {{1, 0}, R"([[],[]])"},
    };
    TempDir dir;
    for (const Encoded& e : kEncodings) {
        TableHolder h;
        load(dir, h, csv, e);
        for (const auto& c : cases) {
            EXPECT_EQ(page_json(h, 0, 5, c.cols), c.want) << e.name << " " << c.cols.first << "+" << c.cols.count;
            // Numbered pages take the same window.
            EXPECT_EQ(numbered_page_json(h, 0, 5, c.cols), std::string(R"({"rows":)") + c.want + R"(,"row_numbers":[0,1]})")
                << e.name;
        }
    }
}

// A very wide table: a page of a few columns reads and answers only those.
TEST(PageWindow, FewColumnsOfAVeryWideRow) {
    constexpr std::size_t kCols = 200000;
    std::string header, row;
    for (std::size_t c = 0; c < kCols; ++c) {
        header += (c ? ",h" : "h") + std::to_string(c);
        row += (c ? ",v" : "v") + std::to_string(c);
    }
    LoadedTable t(header + "\n" + row + "\n" + row + "\n");
    EXPECT_EQ(page_json(t.holder, 0, 80, {199998, 40}), R"([["v199998","v199999"],["v199998","v199999"]])");
    EXPECT_EQ(page_json(t.holder, 0, 1, {7, 2}), R"([["v7","v8"]])");
}

TEST(PageWindow, BridgeArguments) {
    TempDir dir;
    FakeHost host{dir.path() / "data"};
    AppContext app = host.context();
    Bridge bridge(app.table, host, app_hooks(app));
    auto call = [&](const std::string& args) {
        std::promise<Answer> p;
        auto f = p.get_future();
        bridge.call("get_page", nlohmann::json::parse(args), [&](Answer a) { p.set_value(std::move(a)); });
        return f.get();
    };
    const std::string path = dir.write("t.csv", "a,b,c\n1,2,3\n");
    std::promise<Answer> loaded;
    bridge.call("load_csv", nlohmann::json{{"filePath", path}}, [&](Answer a) { loaded.set_value(std::move(a)); });
    ASSERT_TRUE(loaded.get_future().get().ok);
    const struct {
        const char* args;
        bool ok;
        const char* text;
    } cases[] = {
        {R"({"page":0,"pageSize":9})", true, R"([["1","2","3"]])"},
        {R"({"page":0,"pageSize":9,"colStart":null,"colCount":null})", true, R"([["1","2","3"]])"},
        {R"({"page":0,"pageSize":9,"colStart":1})", true, R"([["2","3"]])"},
        {R"({"page":0,"pageSize":9,"colCount":1})", true, R"([["1"]])"},
        {R"({"page":0,"pageSize":9,"colStart":2,"colCount":1,"rowNumbers":true})", true,
         R"({"rows":[["3"]],"row_numbers":[0]})"},
        {R"({"page":0,"pageSize":9,"colStart":"1"})", false,
         "invalid args `colStart` for command `get_page`: invalid type: string \"1\", expected u64"},
        {R"({"page":0,"pageSize":9,"colCount":-1})", false,
         "invalid args `colCount` for command `get_page`: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args;
        EXPECT_EQ(a.text, c.text) << c.args;
    }
}

// Long rows of tables in other encodings are decoded a block at a time and only the first
// bytes of each cell kept: the texts and lengths must be those of the same table in UTF-8
// (read by the row reader's own path), with cuts inside characters, quotes and doubled
// quotes across block edges, text after a closing quote, blank lines and CR LF.
TEST(PageWindow, LongDecodedRowsAnswerAsTheirUtf8Twin) {
    std::string big;
    while (big.size() < 200000) big += "ab\xC3\xA9\"\"\xE2\x82\xAC,x";  // é, a doubled quote, €, a comma
    const std::string csv = "h1,h2,h3\r\n"
                            "\"" + big + "\",tail,\"" + big.substr(0, 70003) + "\"" + "after\r\n"
                            "\r\n"
                            "short,\xC3\xA9,\"q\"\"\"\r\n" +
                            big.substr(0, 65533) + "\xC3\xA9" + "," + "\"" + big + "\"\n";
    using Cells = std::vector<std::vector<std::pair<std::string, std::uint64_t>>>;
    const std::size_t limits[] = {5, 65536, kCellTextLimit};
    const PageColumns windows[] = {{}, {1, 2}};
    std::map<std::pair<std::size_t, std::size_t>, Cells> want;  // (limit, window) -> the UTF-8 table's cells
    TempDir dir;
    for (const Encoded& e : kEncodings) {
        TableHolder h;
        load(dir, h, csv, e);
        for (std::size_t l = 0; l < std::size(limits); ++l) {
            for (std::size_t w = 0; w < std::size(windows); ++w) {
                Cells got;
                for_each_bounded_page_row(
                    h, 0, 10, limits[l],
                    [&](const BoundedRow& r) {
                        auto& row = got.emplace_back();
                        for (std::size_t c = 0; c < r.text.size(); ++c) row.emplace_back(r.text[c], r.total_bytes[c]);
                    },
                    windows[w].first, windows[w].count);
                ASSERT_EQ(got.size(), 3u) << e.name;
                if (!e.encoding) want[{l, w}] = got;
                else EXPECT_EQ(got, want.at({l, w})) << e.name << ", limit " << limits[l] << ", window " << w;
            }
        }
    }
}

// A file that is one long line: its one column name is answered cut, as a cell would be,
// in every encoding; the table keeps it whole.
TEST(PageWindow, LongColumnNamesAreAnsweredCut) {
    std::string name;
    while (name.size() < kCellTextLimit + 100) name += "n\xC3\xA9";
    TempDir dir;
    for (const Encoded& e : kEncodings) {
        TableHolder h;
        LoadOptions opt;
        opt.encoding = e.encoding;
        const CsvMeta meta =
            install_table(h, build_table(dir.write(std::string("h-") + e.name + ".csv", e.encode(name + ",b\n")), nullptr, opt));
        ASSERT_EQ(meta.headers.size(), 2u) << e.name;
        // (Compared without printing a megabyte on failure.)
        EXPECT_TRUE(meta.headers[0] == answered_text(name)) << e.name << ": " << meta.headers[0].size() << " bytes";
        EXPECT_EQ(meta.headers[1], "b");
        EXPECT_TRUE(h.state.headers[0] == name) << e.name;
    }
}
