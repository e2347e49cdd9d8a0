// Column statistics: counts, distinct values, sample, type test, numeric figures, text
// extremes, failures, and the JSON record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "analysis_fixture.hpp"
#include "bridge/answers.hpp"
#include "bridge/json_text.hpp"
#include "table/cut_text.hpp"
#include "table/number.hpp"
#include "table/short_text.hpp"
#include "table/row_reader.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "table/stats_cache.hpp"

using namespace brindlex;
using namespace brindlex::testing;
using Texts = std::vector<std::string>;

namespace {

// The cells as the first column; a second column keeps empty cells from being blank lines.
ColumnStats stats_of(const Texts& cells) {
    std::string s = "v,i\n";
    for (std::size_t i = 0; i < cells.size(); ++i) s += cells[i] + "," + std::to_string(i) + "\n";
    LoadedTable t(s);
    return get_column_stats(t.holder, 0);
}

}  // namespace

TEST(Stats, NumericFigures) {
    ColumnStats a = stats_of({"1", "2", "3", "4"});
    EXPECT_EQ(a.col_type, "Numeric");
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(a.unique_count, 4u);
    EXPECT_EQ(a.null_count, 0u);
    EXPECT_EQ(a.mean, 2.5);
    EXPECT_EQ(a.median, 2.5);
    EXPECT_EQ(a.std_dev, 1.118);
    EXPECT_EQ(a.min, "1");
    EXPECT_EQ(a.max, "4");

    ColumnStats b = stats_of({"1", "2", "2"});
    EXPECT_EQ(b.mean, 1.6667);
    EXPECT_EQ(b.median, 2.0);
    EXPECT_EQ(b.std_dev, 0.4714);
    EXPECT_EQ(b.unique_count, 2u);

    ColumnStats one = stats_of({"-12.5"});
    EXPECT_EQ(one.mean, -12.5);
    EXPECT_EQ(one.median, -12.5);
    EXPECT_EQ(one.std_dev, 0.0);
    EXPECT_EQ(one.min, "-12.5");
    EXPECT_EQ(one.max, "-12.5");

    ColumnStats inf = stats_of({"1", "2", "inf"});
    EXPECT_EQ(inf.col_type, "Numeric");
    EXPECT_EQ(inf.min, "1");
    EXPECT_EQ(inf.max, "inf");
    EXPECT_EQ(inf.median, 2.0);
    EXPECT_EQ(column_stats_json(inf),
              "{\"col_type\":\"Numeric\",\"count\":3,\"unique_count\":3,\"null_count\":0,\"min\":\"1\","
              "\"max\":\"inf\",\"mean\":null,\"median\":2,\"std_dev\":null,\"sample_values\":[\"1\",\"2\",\"inf\"]}");

    // Written out without exponent, whatever the scale.
    ColumnStats big = stats_of({"1e21", "1e-7", "1E3"});
    EXPECT_EQ(big.min, "0.0000001");
    EXPECT_EQ(big.max, "1000000000000000000000");
}

// Mean, median and spread go out as the shortest digits that read back to the same double,
// in the form JSON.stringify gives them: no ".0" on whole numbers, no digits past the
// shortest (1.0000000000000001e21 is not 1000000000000000131072).
TEST(Stats, FiguresInShortestJsonNumberForm) {
    const std::vector<std::pair<double, std::string>> cases{
        {140, "140"},
        {2, "2"},
        {-12.5, "-12.5"},
        {1.6667, "1.6667"},
        {0.0001, "0.0001"},
        {-0.0, "-0"},
        {0, "0"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e21, "1e+21"},
        {1.0000000000000001e21, "1.0000000000000001e+21"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e300, "1e+300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& [v, want] : cases) {
        std::string got;
        append_json_double(got, v);
        EXPECT_EQ(got, want) << v;
        EXPECT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
    }
    for (std::optional<double> none : {std::optional<double>{}, std::optional<double>{NAN},
                                       std::optional<double>{INFINITY}, std::optional<double>{-INFINITY}}) {
        std::string got;
        append_json_double(got, none);
        EXPECT_EQ(got, "null");
    }

    // In the answer, read back by a JSON reader: the same doubles.
    ColumnStats s = stats_of({"140", "1e21", "140"});
    const std::string json = column_stats_json(s);
    EXPECT_NE(json.find("\"median\":140,"), std::string::npos) << json;
    const auto doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["mean"].get<double>(), *s.mean);
    EXPECT_EQ(doc["std_dev"].get<double>(), *s.std_dev);
}

TEST(Stats, RoundingHalvesAwayFromZero) {
    EXPECT_EQ(round4(0.00005), 0.0001);
    EXPECT_EQ(round4(-0.00005), -0.0001);
    EXPECT_EQ(round4(1.23444), 1.2344);
    EXPECT_EQ(stats_of({"0.00001", "0.00002"}).mean, 0.0);
}

TEST(Stats, TypeTestIsStrictlyAboveEightyPercent) {
    Texts nine{"1", "2", "3", "4", "5", "6", "7", "8", "9", "word"};
    EXPECT_EQ(stats_of(nine).col_type, "Numeric");
    Texts eight{"1", "2", "3", "4", "5", "6", "7", "8", "word", "other"};
    ColumnStats s = stats_of(eight);
    EXPECT_EQ(s.col_type, "String");
    EXPECT_FALSE(s.mean || s.median || s.std_dev);
    EXPECT_EQ(s.min, "1");
    EXPECT_EQ(s.max, "word");

    Texts sparse{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    sparse.resize(109, "");
    ColumnStats sp = stats_of(sparse);
    EXPECT_EQ(sp.col_type, "Numeric");
    EXPECT_EQ(sp.null_count, 100u);
    EXPECT_EQ(sp.unique_count, 10u);
    EXPECT_EQ(sp.mean, 5.0);

    // Cells that are not numbers stay out of the figures but count everywhere else.
    Texts with_na{"10", "20", "n/a", "30", "40", "50", "60", "70", "80", "90", "100"};
    ColumnStats na = stats_of(with_na);
    EXPECT_EQ(na.col_type, "Numeric");
    EXPECT_EQ(na.mean, 55.0);
    EXPECT_EQ(na.unique_count, 11u);
    EXPECT_EQ(na.sample_values, (Texts{"10", "20", "n/a", "30", "40"}));
    EXPECT_EQ(na.max, "100");
}

TEST(Stats, TextColumnsEmptiesAndSample) {
    ColumnStats z = stats_of({"apple", "Zebra", "\xC3\x89mile", "apple"});
    EXPECT_EQ(z.col_type, "String");
    EXPECT_EQ(z.min, "Zebra");
    EXPECT_EQ(z.max, "\xC3\x89mile");
    EXPECT_EQ(z.unique_count, 3u);

    ColumnStats empty = stats_of({"", "", ""});
    EXPECT_EQ(empty.col_type, "String");
    EXPECT_EQ(empty.count, 3u);
    EXPECT_EQ(empty.null_count, 3u);
    EXPECT_EQ(empty.unique_count, 1u);
    EXPECT_FALSE(empty.min || empty.max);
    EXPECT_TRUE(empty.sample_values.empty());
    EXPECT_EQ(column_stats_json(empty),
              "{\"col_type\":\"String\",\"count\":3,\"unique_count\":1,\"null_count\":3,\"min\":null,\"max\":null,"
              "\"mean\":null,\"median\":null,\"std_dev\":null,\"sample_values\":[]}");

    ColumnStats u = stats_of({"a", "", "a", "b", ""});
    EXPECT_EQ(u.unique_count, 3u);
    EXPECT_EQ(u.null_count, 2u);

    EXPECT_EQ(stats_of({"", "x", "x", "y", "", "z", "w", "v"}).sample_values, (Texts{"x", "x", "y", "z", "w"}));
    // A cell of spaces is not empty.
    EXPECT_EQ(stats_of({" ", "  "}).null_count, 0u);
}

TEST(Stats, NanValuesComplete) {
    ColumnStats s = stats_of({"nan", "3", "1", "NaN", "2"});
    EXPECT_EQ(s.col_type, "Numeric");
    EXPECT_EQ(s.min, "1");
    EXPECT_EQ(s.max, "NaN");
    EXPECT_FALSE(s.mean && std::isfinite(*s.mean));
    EXPECT_EQ(s.median, 3.0);  // sorted: 1 2 3 NaN NaN
    EXPECT_EQ(stats_of({"nan"}).min, "NaN");
}

TEST(Stats, FailuresAndUnaffectedBySort) {
    TableHolder none;
    for (std::uint64_t col : {0ull, 5ull}) {
        try {
            get_column_stats(none, col);
            FAIL();
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "No file loaded");
        }
    }
    LoadedTable header_only("a,b,c,d,e\n");
    EXPECT_THROW(
        {
            try {
                get_column_stats(header_only.holder, 9);
            } catch (const CommandError& e) {
                EXPECT_STREQ(e.what(), "No file loaded");
                throw;
            }
        },
        CommandError);

    LoadedTable t("a,b,c,d,e\n5,x,,,\n3,y,,,\n9,x,,,\n");
    try {
        get_column_stats(t.holder, 5);
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Column index 5 out of range");
    }
    std::string before = column_stats_json(get_column_stats(t.holder, 1));
    sort_column(t.holder, 0, false);
    EXPECT_EQ(column_stats_json(get_column_stats(t.holder, 1)), before);
    EXPECT_EQ(get_column_stats(t.holder, 1).sample_values, (Texts{"x", "y", "x"}));
}

// Counts, distinct values, extremes and sample against a plain computation over the row
// reader's cells, on generated files (many pieces, quoted cells, unreadable rows).
TEST(Stats, MatchesAReferenceOverGeneratedFiles) {
    std::mt19937 rng(5);
    LoadedTable t(random_csv(rng, 60000, 3));
    auto rows = all_rows(t.holder);
    for (std::size_t col = 0; col < 3; ++col) {
        ColumnStats s = get_column_stats(t.holder, col);
        std::set<std::string> distinct;
        std::uint64_t nulls = 0, numbers = 0;
        Texts sample;
        std::string lo, hi;
        for (const auto& row : rows) {
            const std::string& c = row[col];
            distinct.insert(c);
            if (c.empty()) {
                ++nulls;
                continue;
            }
            if (sample.size() < 5) sample.push_back(c);
            if (lo.empty() || c < lo) lo = c;
            if (hi.empty() || hi < c) hi = c;
            if (parse_number(c)) ++numbers;
        }
        EXPECT_EQ(s.count, rows.size());
        EXPECT_EQ(s.unique_count, distinct.size());
        EXPECT_EQ(s.null_count, nulls);
        EXPECT_EQ(s.sample_values, sample);
        EXPECT_EQ(s.col_type, double(numbers) / double(rows.size() - nulls) > 0.8 ? "Numeric" : "String");
        if (s.col_type == "String") {
            EXPECT_EQ(s.min, lo);
            EXPECT_EQ(s.max, hi);
        }
    }
    // Many distinct values, spread over every hash bucket.
    std::string csv = "id,v\n";
    for (int i = 0; i < 200000; ++i) csv += std::to_string(i % 150001) + "," + std::to_string(i * 0.5) + "\n";
    t.load(csv, "ids.csv");
    ColumnStats ids = get_column_stats(t.holder, 0);
    EXPECT_EQ(ids.unique_count, 150001u);
    EXPECT_EQ(ids.min, "0");
    EXPECT_EQ(ids.max, "150000");
    EXPECT_EQ(ids.col_type, "Numeric");
    ColumnStats halves = get_column_stats(t.holder, 1);
    EXPECT_EQ(halves.median, 49999.75);
    EXPECT_EQ(halves.mean, 49999.75);
}

// Statistics keep no value whole: long texts are counted where they lie (or read again
// when they had to be unescaped), and the texts answered (sample, min, max) are cut as a
// page's cells are.
TEST(Stats, LongValuesAreCountedExactlyAndAnsweredCut) {
    // Unescaped texts over 64 KiB are read again from their rows when compared.
    const std::string a = std::string(70000, 'a') + "\"\"" + std::string(2u << 20, 'z');
    const std::string b = std::string(70000, 'a') + "\"\"" + std::string(2u << 20, 'y');
    const std::string shorter = "\"\"" + std::string(3000, 'q');
    ColumnStats st = stats_of({"\"" + a + "\"", "\"" + b + "\"", "\"" + a + "\"", "\"" + shorter + "\"", "x"});
    EXPECT_EQ(st.col_type, "String");
    EXPECT_EQ(st.unique_count, 4u);
    const std::string a_text = std::string(70000, 'a') + "\"" + std::string(2u << 20, 'z');
    ASSERT_EQ(st.sample_values.size(), 5u);
    EXPECT_EQ(st.sample_values[0], answered_text(a_text));
    EXPECT_EQ(st.sample_values[0].size(), kCellTextLimit + cut_marker(a_text.size()).size());
    EXPECT_EQ(st.sample_values[3], "\"" + std::string(3000, 'q'));
    EXPECT_EQ(st.min, "\"" + std::string(3000, 'q'));
    EXPECT_EQ(st.max, "x");
}

TEST(Stats, HugeSparseCellIsNotCopied) {
    TempDir dir;
    const std::string path = (dir.path() / "sparse.csv").string();
    { std::ofstream(path) << "h\n"; }
    std::filesystem::resize_file(path, (std::uintmax_t{256} << 20) + 2);
    TableHolder h;
    load_into(h, path);
    const ColumnStats st = get_column_stats(h, 0);
    const std::string marker = cut_marker(256u << 20);
    ASSERT_TRUE(st.min && st.max);
    EXPECT_EQ(st.min->size(), kCellTextLimit + marker.size());
    EXPECT_EQ(st.min->substr(kCellTextLimit), marker);
    EXPECT_EQ(*st.max, *st.min);
    ASSERT_EQ(st.sample_values.size(), 1u);
    EXPECT_EQ(st.sample_values[0], *st.min);
}

// A column read in several pieces (16 MiB each): values repeated within and across pieces
// count once, whatever piece and bucket they fall in.
// A text can reach the distinct count as a view into the file, as a copy (it needed
// unescaping) or, once the copies' budget is spent or when it is long, as its row read
// again at each comparison. Every mix of these must count a text once.
TEST(Stats, DistinctTextsInEveryForm) {
    std::string csv = "v\n";
    for (int i = 0; csv.size() < (24u << 20); ++i) {
        const std::string k = std::to_string(i % 3001);
        switch (i % 4) {
            case 0: csv += "v" + k + "x\n"; break;      // in the file
            case 1: csv += "\"v" + k + "\"x\n"; break;  // unescaped: v<k>x
            case 2: csv += "\"v" + k + "x\"\n"; break;  // quoted, in the file
            default: csv += "\"L" + std::to_string(i % 37) + "\"\"" + std::string(5000, 'z') + "\"\n";  // long
        }
    }
    LoadedTable t(csv);
    for (const std::size_t budget : {std::size_t{64} << 20, std::size_t{300}, std::size_t{0}}) {
        const std::size_t saved = detail::stats_copy_budget;
        detail::stats_copy_budget = budget;
        clear_column_stats_cache();  // computed afresh under each budget
        const ColumnStats st = get_column_stats(t.holder, 0);
        detail::stats_copy_budget = saved;
        EXPECT_EQ(st.unique_count, 3001u + 37u) << "budget " << budget;
        EXPECT_EQ(st.min, "L0\"" + std::string(5000, 'z')) << "budget " << budget;
        EXPECT_EQ(st.max, "v9x") << "budget " << budget;
    }
}

// Texts that tell apart only in their last bytes, in a zero byte against the end of a
// shorter text, or in bytes above 7F (byte order is unsigned), at every length around the
// places where short texts are compared by parts.
TEST(Stats, TextExtremesAndDistinctsOfCloseTexts) {
    std::mt19937 rng(5);
    const std::vector<std::string> bytes = {"a", "b", std::string(1, '\0'), "\x01", "\xC3\xA9", "\x7F"};
    Texts cells;
    for (int i = 0; i < 6000; ++i) {
        std::string v(rng() % 13, 'a');  // a shared start
        for (std::size_t k = rng() % 8; k > 0; --k) v += bytes[rng() % bytes.size()];
        cells.push_back(v);
    }
    const std::set<std::string> distinct(cells.begin(), cells.end());  // the empty text counts once
    const std::string least = *std::next(distinct.begin());            // after the empty text
    const ColumnStats st = stats_of(cells);
    EXPECT_EQ(st.null_count, static_cast<std::uint64_t>(std::count(cells.begin(), cells.end(), "")));
    EXPECT_EQ(st.unique_count, distinct.size());
    ASSERT_TRUE(distinct.begin()->empty());
    EXPECT_EQ(st.min, least);
    EXPECT_EQ(st.max, *distinct.rbegin());
    // Only the last byte differs, or only the length.
    for (const Texts& pair : {Texts{"aaaaaaab", "aaaaaaaa"}, Texts{"aaaaaaaa", "aaaaaaaa" + std::string(1, '\0')},
                              Texts{"abc", "ab"}, Texts{"ab\xC3\xA9", "ab\x7F"},
                              Texts{"aaaaaaaaaaaaaaaaz", "aaaaaaaaaaaaaaaay"}, Texts{"aaaaaaaab", "aaaaaaaaa\x01"}}) {
        const ColumnStats two = stats_of(pair);
        EXPECT_EQ(two.unique_count, 2u) << pair[0];
        EXPECT_EQ(two.max, std::max(pair[0], pair[1])) << pair[0];
        EXPECT_EQ(two.min, std::min(pair[0], pair[1])) << pair[0];
    }
}

TEST(ShortText, EqualityAndOrderKeysAgreeWithTheBytes) {
    // One byte changed at each place of texts of every length up to past the 16-byte loads.
    for (std::size_t n = 0; n <= 20; ++n) {
        const std::string a(n, 'q');
        EXPECT_TRUE(same_bytes(a.data(), std::string(a).data(), n)) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string b = a;
            b[i] = '\0';
            EXPECT_FALSE(same_bytes(a.data(), b.data(), n)) << n << " at " << i;
        }
    }
    std::mt19937 rng(3);
    const std::string alphabet("a\0\xFF\x7F", 4);
    auto random_text = [&] {
        std::string t;
        for (std::size_t k = rng() % 12; k > 0; --k) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = random_text(), b = random_text();
        const std::uint64_t ka = order_key(a), kb = order_key(b);
        if (ka < kb) EXPECT_LT(a, b);
        if (ka > kb) EXPECT_GT(a, b);
    }
}

TEST(Stats, DistinctValuesAcrossPieces) {
    std::string csv = "v\n";
    for (int i = 0; csv.size() < (40u << 20); ++i)
        csv += "value " + std::to_string(i % 1009) + " " + std::string(20, 'p') + "\n";
    LoadedTable t(csv);
    const ColumnStats st = get_column_stats(t.holder, 0);
    EXPECT_EQ(st.unique_count, 1009u);
    EXPECT_EQ(st.null_count, 0u);
    EXPECT_EQ(st.min, "value 0 " + std::string(20, 'p'));
    EXPECT_EQ(st.max, "value 999 " + std::string(20, 'p'));
}

// An answer kept for a column is given again only while it is the answer: after the file
// is rewritten in place, cut short or loaded again, every request answers exactly what
// reading the column afresh answers.
TEST(StatsCache, AnswersWhatReadingAfreshAnswers) {
    clear_column_stats_cache();
    TempDir dir;
    TableHolder h;
    const std::string before = "n,t\n3,ab\n1,cd\n2,ab\n10,zz\n";
    const std::string path = dir.write("c.csv", before);
    load_into(h, path);
    const auto fresh = [&](std::uint64_t col) { return column_stats_json(column_stats(*snapshot_of(h), col)); };
    const auto asked = [&](std::uint64_t col) { return column_stats_json(get_column_stats(h, col)); };

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"asked again", [] {}},
        {"rewritten in place, same length",
         [&] {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4);
             f << "7,xy\n5,cd\n2,ab\n99,zz";  // same bytes count as the rows it covers
             f.close();
             // A write within the clock's tick of the first request would keep its time:
             // the time is moved on as a later write would.
             std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
         }},
        {"sorted (statistics stay in file order)", [&] { sort_column(h, 0, false); }},
        {"loaded again after a change", [&] { load_into(h, dir.write("c.csv", "n,t\n4,q\n4,q\n-1,r\n")); }},
        {"another file loaded", [&] { load_into(h, dir.write("d.csv", "n,t\n8,k\n9,k\n")); }},
        {"cut short", [&] { std::filesystem::resize_file(dir.path() / "d.csv", 9); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (std::uint64_t col : {0u, 1u}) (void)asked(col);  // kept
        s.change();
        for (std::uint64_t col : {0u, 1u}) {
            const std::string want = fresh(col);
            EXPECT_EQ(asked(col), want) << "column " << col;
            EXPECT_EQ(asked(col), want) << "column " << col << ", asked twice";
        }
    }
    EXPECT_EQ(asked(0), column_stats_json(get_column_stats(h, 0)));
}
