// Sorting by a column: the mode decision, the comparator in both directions, the
// failures, and that a sort never installs an order into a table it was not computed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <set>
#include <sys/mman.h>
#include <thread>

#include "analysis_fixture.hpp"
#include "table/cell_reader.hpp"
#include "table/number.hpp"
#include "table/row_reader.hpp"
#include "table/sort.hpp"
#include "test_util.hpp"

using namespace brindlex;
using namespace brindlex::testing;
using Texts = std::vector<std::string>;

namespace {

// The cells as the first column; a second column keeps empty cells from being blank lines.
std::string one_column(const Texts& cells) {
    std::string s = "v,i\n";
    for (std::size_t i = 0; i < cells.size(); ++i) s += cells[i] + "," + std::to_string(i) + "\n";
    return s;
}

Texts sorted_column(const Texts& cells, bool ascending) {
    LoadedTable t(one_column(cells));
    sort_column(t.holder, 0, ascending);
    return column(t.holder, 0);
}

bool is_permutation_of_rows(const DisplayOrder& order) {
    std::vector<char> seen(order.size(), 0);
    for (auto r : order) {
        if (r >= order.size() || seen[r]) return false;
        seen[r] = 1;
    }
    return true;
}

}  // namespace

TEST(Sort, NumericOrTextDecidedFromTheFirstRows) {
    EXPECT_EQ(sorted_column({"100", "9", "10"}, true), (Texts{"9", "10", "100"}));
    EXPECT_EQ(sorted_column({"100", "9", "word", "10"}, true), (Texts{"10", "100", "9", "word"}));
    // A cell with a space does not read as a number, so the column sorts as text.
    EXPECT_EQ(sorted_column({"9", " 5", "10"}, true), (Texts{" 5", "10", "9"}));
    // Case-sensitive byte order; accented letters after all ASCII.
    EXPECT_EQ(sorted_column({"apple", "\xC3\x89mile", "Zebra", "zoo"}, true),
              (Texts{"Zebra", "apple", "zoo", "\xC3\x89mile"}));
    // Only empty cells in the first 100 rows: text.
    EXPECT_EQ(sorted_column({"", "", "b", "a"}, true), (Texts{"", "", "a", "b"}));
    // A common prefix: the shorter text first, also past the 8-byte key prefix.
    EXPECT_EQ(sorted_column({"abcdefghij", "abcdefgh", "abcdefghi", "abcdefgh\x01"}, true),
              (Texts{"abcdefgh", "abcdefgh\x01", "abcdefghi", "abcdefghij"}));
    const std::string p16 = "0123456789abcdef";  // past the 16 bytes kept beside each key
    EXPECT_EQ(
        sorted_column({p16 + "b", p16 + "ab", p16, p16 + std::string(1, '\0'), p16 + "a", "0123456789abcde"}, true),
        (Texts{"0123456789abcde", p16, p16 + std::string(1, '\0'), p16 + "a", p16 + "ab", p16 + "b"}));
}

TEST(Sort, NonNumbersBeyondRow100TakeNegativeInfinity) {
    Texts cells;
    for (int i = 0; i < 100; ++i) cells.push_back(std::to_string((i * 37) % 100 + 100));
    cells[5] = "";  // empty cells do not count against the numeric mode
    cells.push_back("n/a");
    cells.push_back("12 kg");
    cells.push_back("-inf");
    cells.push_back("nan");
    cells.push_back("-5");
    const std::set<std::string> low{"", "n/a", "12 kg", "-inf", "nan"};

    Texts asc = sorted_column(cells, true);
    EXPECT_EQ(std::set<std::string>(asc.begin(), asc.begin() + 5), low);
    EXPECT_EQ(asc[5], "-5");
    EXPECT_EQ(asc[6], "100");
    EXPECT_EQ(asc.back(), "199");

    Texts desc = sorted_column(cells, false);
    EXPECT_EQ(desc.front(), "199");
    EXPECT_EQ(desc[desc.size() - 6], "-5");
    EXPECT_EQ(std::set<std::string>(desc.end() - 5, desc.end()), low);
}

TEST(Sort, EqualNumbersAndSignedZero) {
    Texts got = sorted_column({"1001", "1e3", "999", "1E3", "+1000", "1000.0", "-0", "0", "-1"}, true);
    EXPECT_EQ(got[0], "-1");
    EXPECT_EQ((std::set<std::string>{got[1], got[2]}), (std::set<std::string>{"-0", "0"}));
    EXPECT_EQ(got[3], "999");
    EXPECT_EQ((std::set<std::string>(got.begin() + 4, got.begin() + 8)),
              (std::set<std::string>{"1e3", "1E3", "+1000", "1000.0"}));
    EXPECT_EQ(got[8], "1001");
}

TEST(Sort, EachSortStartsFromTheFile) {
    LoadedTable t("k,name\n2,b\n3,c\n1,a\n");
    sort_column(t.holder, 0, false);
    EXPECT_EQ(column(t.holder, 1), (Texts{"c", "b", "a"}));
    sort_column(t.holder, 0, true);
    EXPECT_EQ(column(t.holder, 1), (Texts{"a", "b", "c"}));
    EXPECT_EQ(*t.holder.state.display_order, (DisplayOrder{2, 0, 1}));
}

TEST(Sort, QuotedShortAndUnreadableRows) {
    // Row 1 is short (empty second cell), row 3 is not UTF-8 (every cell empty), row 4's
    // cell is unescaped from quotes with text after the closing quote.
    LoadedTable t("a,b\n1,m\n2\n3,\"z\"\"q\"\n4,\xff\n5,\"c\"d\n");
    sort_column(t.holder, 1, true);
    EXPECT_EQ(column(t.holder, 1), (Texts{"", "", "cd", "m", "z\"q"}));
    EXPECT_EQ(column(t.holder, 0).back(), "3");
}

TEST(Sort, NoTableZeroRowsAndBadColumn) {
    TableHolder empty;
    EXPECT_NO_THROW(sort_column(empty, 7, true));
    EXPECT_TRUE(get_page(empty, 0, 80).empty());

    LoadedTable header_only("a,b,c\n");
    EXPECT_NO_THROW(sort_column(header_only.holder, 99, true));

    LoadedTable t("a,b,c\n3,2,1\n1,2,3\n");
    sort_column(t.holder, 0, true);
    auto before = t.holder.state.display_order;
    try {
        sort_column(t.holder, 3, false);
        FAIL() << "expected an error";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Column index 3 out of range");
    }
    EXPECT_EQ(t.holder.state.display_order, before);
}

TEST(Sort, NanKeysNeverBreakTheSort) {
    std::mt19937 rng(7);
    Texts cells{"1"};
    for (int i = 0; i < 60000; ++i) {
        int k = static_cast<int>(rng() % 4);
        cells.push_back(k == 0 ? "nan" : k == 1 ? "-NaN" : std::to_string(static_cast<int>(rng() % 1000) - 500));
    }
    for (bool asc : {true, false}) {
        LoadedTable t(one_column(cells));
        sort_column(t.holder, 0, asc);
        ASSERT_TRUE(is_permutation_of_rows(*t.holder.state.display_order));
        // NaN sits with the lowest keys; the numbers are in order.
        std::vector<double> keys;
        for (const auto& c : column(t.holder, 0)) {
            double v = *parse_number(c);
            keys.push_back(std::isnan(v) ? -INFINITY : v);
        }
        if (asc) EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        else EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    }
}

// Keys that agree in their leading bits and differ only far down (near 1, near -1, and
// around zero: both zeros and the smallest subnormals), shuffled among numbers, texts and
// empty cells: the exact key decides between them, in both directions. The run near 1 is
// long enough to be ordered by several tasks.
TEST(Sort, KeysDifferingOnlyInTheirLowBitsAreOrderedExactly) {
    std::mt19937 rng(11);
    Texts cells;
    auto exact = [](double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    for (int k = 0; k < 80000; ++k) cells.push_back(exact(1 + std::ldexp(k, -40)));
    for (int k = 0; k < 3000; ++k) cells.push_back(exact(-1 - std::ldexp(k, -40)));
    for (int k = 0; k < 3000; ++k) cells.push_back(exact(std::ldexp(static_cast<double>(k % 7) - 3, -1074)));
    for (const char* z : {"0", "-0", "0.0", "-0.0", "+0", "0e5", "-0e-5"})
        for (int k = 0; k < 300; ++k) cells.push_back(z);
    for (int k = 0; k < 20000; ++k) cells.push_back(std::to_string(static_cast<int>(rng() % 2000) - 1000));
    std::shuffle(cells.begin(), cells.end(), rng);
    // Texts, empty cells and NaN only after the rows that decide the mode.
    for (const char* c : {"x", "", "nan", "-inf", "inf", "1e400", "-1e400"})
        for (int k = 0; k < 500; ++k)
            cells.insert(cells.begin() + 100 + static_cast<std::ptrdiff_t>(rng() % (cells.size() - 100)), c);

    LoadedTable t(one_column(cells));
    TableSnapshot snap = take_snapshot(t.holder.state);
    ASSERT_TRUE(sort_is_numeric(snap, 0));
    auto key = [&](std::uint32_t row) {
        auto v = parse_number(cells[row]);
        return (!v || std::isnan(*v)) ? -INFINITY : *v;
    };
    for (bool asc : {true, false}) {
        auto order = sort_order(snap, 0, asc);
        ASSERT_TRUE(is_permutation_of_rows(*order));
        for (std::size_t i = 1; i < order->size(); ++i) {
            const double a = key((*order)[i - 1]), b = key((*order)[i]);
            ASSERT_FALSE(asc ? b < a : a < b) << i << ": " << cells[(*order)[i - 1]] << " / " << cells[(*order)[i]];
        }
    }
}

// The parallel extraction and sort against a plain reference: read every row with the
// row reader, derive the key the same way, and compare the keys in display order.
TEST(Sort, MatchesAReferenceOverGeneratedFiles) {
    std::mt19937 rng(42);
    for (int round = 0; round < 4; ++round) {
        const char delim = round % 2 ? '\t' : ',';
        LoadedTable t(random_csv(rng, 20000, 4, delim), round % 2 ? "g.tsv" : "g.csv");
        const auto rows = all_rows(t.holder);
        for (std::size_t col = 0; col < 4; ++col) {
            TableSnapshot snap = take_snapshot(t.holder.state);
            const bool numeric = sort_is_numeric(snap, col);
            bool ref_numeric = false, any = false;
            for (std::size_t r = 0; r < std::min<std::size_t>(100, rows.size()); ++r) {
                const std::string& c = rows[r][col];
                if (c.empty()) continue;
                any = true;
                ref_numeric = parse_number(c).has_value();
                if (!ref_numeric) break;
            }
            ASSERT_EQ(numeric, any && ref_numeric) << col;
            for (bool asc : {true, false}) {
                auto order = sort_order(snap, col, asc);
                ASSERT_TRUE(is_permutation_of_rows(*order));
                for (std::size_t i = 1; i < order->size(); ++i) {
                    const std::string& a = rows[(*order)[i - 1]][col];
                    const std::string& b = rows[(*order)[i]][col];
                    if (numeric) {
                        auto key = [](const std::string& s) {
                            auto v = parse_number(s);
                            return (!v || std::isnan(*v)) ? -INFINITY : *v;
                        };
                        ASSERT_FALSE(asc ? key(b) < key(a) : key(a) < key(b)) << a << " / " << b;
                    } else {
                        ASSERT_FALSE(asc ? b < a : a < b) << a << " / " << b;
                    }
                }
            }
        }
    }
}

// The column reader gives exactly the row reader's cell.
TEST(CellReader, AgreesWithTheRowReader) {
    std::mt19937 rng(3);
    std::string scratch;
    for (char delim : {',', '\t'}) {
        const std::string csv = random_csv(rng, 5000, 5, delim);
        LoadedTable t(csv, delim == ',' ? "c.csv" : "c.tsv");
        const CsvState& s = t.holder.state;
        for (std::size_t r = 0; r < s.row_offsets->size(); ++r) {
            RowSpan span = row_span(*s.row_offsets, s.file_size_bytes, r);
            auto cells = read_row(s.mapping->data(), span, s.delimiter, s.column_count);
            for (std::size_t c = 0; c < s.column_count; ++c) {
                const CellText cell = read_cell(s.mapping->data(), span, s.delimiter, c, scratch);
                ASSERT_EQ(cell.text, cells[c]) << "row " << r << " col " << c;
                // An unescaped cell's raw bytes decode to the same text.
                if (cell.raw.empty()) continue;
                std::string decoded;
                decode_field(cell.raw, [&](char ch) {
                    decoded.push_back(ch);
                    return true;
                });
                ASSERT_EQ(decoded, cells[c]) << "row " << r << " col " << c;
            }
        }
        // The page reader that never copies a long cell: every text cut to 6 bytes (at a
        // character boundary) and every whole length as the row reader has them.
        const auto rows = get_page(t.holder, 0, s.row_offsets->size());
        std::size_t r = 0;
        for_each_bounded_page_row(t.holder, 0, s.row_offsets->size(), 6, [&](const BoundedRow& row) {
            for (std::size_t c = 0; c < s.column_count; ++c) {
                const std::string& full = rows[r][c];
                ASSERT_EQ(row.total_bytes[c], full.size()) << "row " << r << " col " << c;
                ASSERT_LE(row.text[c].size(), 6u);
                ASSERT_GE(row.text[c].size() + 3, std::min<std::size_t>(full.size(), 6));
                ASSERT_EQ(row.text[c], full.substr(0, row.text[c].size())) << "row " << r << " col " << c;
            }
            ++r;
        });
    }
    // Hand-made spans: leading line ends, an unclosed quote, doubled quotes, text after a
    // closing quote, a span of line ends only, a quote splitting one UTF-8 sequence.
    const std::string d = "\r\n\n\"a\"\"b,c\nx,\"unclosed,\n\r\n\"\xC3\"\xA9,\"\xC3\"\",\xA9\n";
    auto data = reinterpret_cast<const unsigned char*>(d.data());
    for (std::uint64_t start = 0; start < d.size(); ++start) {
        for (std::uint64_t end = start; end <= d.size(); ++end) {
            auto cells = read_row(data, RowSpan{start, end}, ',', 3);
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(read_cell(data, RowSpan{start, end}, ',', c, scratch).text, cells[c])
                    << start << ".." << end << " col " << c;
        }
    }
}

TEST(Sort, StaleOrderIsNotInstalled) {
    LoadedTable t("v\n3\n1\n2\n");
    TableSnapshot snap;
    {
        std::shared_lock lk(t.holder.lock);
        snap = take_snapshot(t.holder.state);
    }
    auto order = sort_order(snap, 0, true);
    EXPECT_EQ(*order, (DisplayOrder{1, 2, 0}));

    // A load lands between the sort's snapshot and its install.
    t.load("v\nb\na\nc\nd\n", "other.csv");
    EXPECT_FALSE(install_order(t.holder, snap.generation, order));
    EXPECT_EQ(*t.holder.state.display_order, (DisplayOrder{0, 1, 2, 3}));
    EXPECT_EQ(column(t.holder, 0), (Texts{"b", "a", "c", "d"}));

    // Reloading a file of the same size is still another table.
    TableSnapshot snap2 = take_snapshot(t.holder.state);
    t.load("v\nb\na\nc\nd\n", "same.csv");
    EXPECT_FALSE(install_order(t.holder, snap2.generation, sort_order(snap2, 0, true)));
    EXPECT_EQ(*t.holder.state.display_order, (DisplayOrder{0, 1, 2, 3}));

    // The current table's own order is installed.
    TableSnapshot snap3 = take_snapshot(t.holder.state);
    EXPECT_TRUE(install_order(t.holder, snap3.generation, sort_order(snap3, 0, true)));
    EXPECT_EQ(column(t.holder, 0), (Texts{"a", "b", "c", "d"}));
}

// Another program rewrites the file while a text sort compares keys longer than the
// prefix kept beside each key (those are read from the map at each comparison), so the
// comparator answers inconsistently. The sort must stay within its range and give a
// permutation whatever the comparator says. In a process of its own: the old fault was
// a crash (the library sort's unguarded partition ran past the range).
TEST(SortDeathTest, TextSortWhileTheBytesChangeUnderIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        TempDir dir;
        constexpr std::size_t kRows = 100000, kRow = 32;
        std::string text = "k\n";
        std::mt19937 rng(5);
        for (std::size_t i = 0; i < kRows; ++i) {
            std::string row(kRow - 1, 'p');  // 16 equal bytes, then the part that decides
            for (std::size_t k = 16; k < row.size(); ++k) row[k] = static_cast<char>('a' + rng() % 4);
            text += row + "\n";
        }
        const std::string path = dir.write("k.csv", text);
        TableHolder h;
        load_into(h, path);
        const int fd = ::open(path.c_str(), O_RDWR);
        auto* w = static_cast<unsigned char*>(::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (w == MAP_FAILED) return 2;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Every key flips between all-smallest and all-largest, as fast as it can.
            for (unsigned char v = 'a'; !stop.load(std::memory_order_relaxed); v = v == 'a' ? 'z' : 'a')
                for (std::size_t i = 0; i < kRows; ++i) std::memset(w + 2 + i * kRow + 16, v, kRow - 17);
        });
        const TableSnapshot snap = *snapshot_of(h);
        bool all_permutations = true;
        for (int round = 0; round < 30; ++round) {
            all_permutations &= is_permutation_of_rows(*sort_order(snap, 0, round % 2 == 0));
        }
        stop = true;
        writer.join();
        return all_permutations ? 0 : 1;
    };
    // The temporary files go with body's locals, before the process ends.
    EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

// The text sort reads 8 bytes a round and goes on only for texts that still tie: texts
// that differ just before, at and after each 8-byte boundary, that end on one, identical
// and nearly identical long texts (settled as whole texts after rounds without a split),
// NUL bytes (padding is then ambiguous), unescaped texts (read from their raw bytes),
// texts of rows not valid UTF-8, quoted texts holding delimiters and line ends, a long last row without a
// line end, and a run long enough to be refined in parallel; both directions.
TEST(Sort, TextRoundsAgreeWithByteOrder) {
    std::mt19937 rng(5);
    Texts raw;                                                 // raw CSV cells
    const std::string stem = "Andersson-Becker, Anna-Maria ";  // 29 bytes, commas: quoted
    for (std::size_t cut : {6u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 29u})
        for (char c : {'a', 'B', '\x7f'}) {
            raw.push_back("\"" + stem.substr(0, cut) + "\"");
            raw.push_back("\"" + stem.substr(0, cut) + c + "\"");
            raw.push_back("\"" + stem.substr(0, cut) + c + "z\"\"q\"");     // doubled quote: read from the raw bytes
            raw.push_back("\"" + stem.substr(0, cut) + "\"" + c + "tail");  // text after the closing quote
        }
    const std::string longer(200, 'L');
    for (int k = 0; k < 50; ++k) raw.push_back(longer);                          // identical
    for (int k = 0; k < 50; ++k) raw.push_back(longer + std::to_string(k % 7));  // differ at byte 200
    // Empty texts among them ("" quoted): read again from the map, an empty text must not
    // become the first text of its block.
    for (const char* s : {"a", "a\"\"", "x\xC3\xA9y", "x\xC3y", "\"line\nbreak, here\"", "\"tab\there\"", "\"\""})
        for (int k = 0; k < 3; ++k) raw.push_back(s);
    // A run of 70,000 texts tying on their first 16 bytes.
    for (int k = 0; k < 70000; ++k) raw.push_back("SameSixteenBytes" + std::to_string(rng() % 100000));
    std::shuffle(raw.begin(), raw.end(), rng);
    raw.insert(raw.begin(), "text-first-so-the-column-is-text");
    std::string csv = one_column(raw);
    csv += "\"" + longer + "without a line end,\"";  // the last row: its text reaches the file's end

    for (bool with_nul : {false, true}) {
        // NUL bytes inside texts and at their start (tying with the empty text on the first 8
        // bytes), and empty texts: then every tie is settled on whole texts.
        using namespace std::string_literals;
        LoadedTable t(with_nul ? csv + "\n" + "a\0,1\na\0b,2\na\0\0,3\n\0,5\n\0\0x,6\n\"\",7\n"s + "a,4" : csv);
        const auto rows = all_rows(t.holder);
        TableSnapshot snap = take_snapshot(t.holder.state);
        ASSERT_FALSE(sort_is_numeric(snap, 0));
        for (bool asc : {true, false}) {
            auto order = sort_order(snap, 0, asc);
            ASSERT_TRUE(is_permutation_of_rows(*order));
            for (std::size_t i = 1; i < order->size(); ++i) {
                const std::string& a = rows[(*order)[i - 1]][0];
                const std::string& b = rows[(*order)[i]][0];
                ASSERT_FALSE(asc ? b < a : a < b)
                    << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
            }
        }
    }
}

// The rounds stop at the longest text: texts of that length that tie on all but their
// last bytes must still be ordered by them.
TEST(Sort, LongestTextsDifferingInTheirLastBytes) {
    for (std::size_t len : {8u, 9u, 15u, 16u, 17u, 24u, 25u}) {
        Texts cells{"text"};
        for (std::size_t tail = 1; tail <= 2 && tail < len; ++tail)
            for (const char* end : {"zy", "ab", "za", "ba", "aa"})
                cells.push_back(std::string(len - tail, 'q') + std::string(end, tail));
        cells.push_back(std::string(len - 1, 'q'));
        Texts want(cells);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted_column(cells, true), want) << len;
    }
}

// Texts sharing a long beginning: the sort reads each text about once past what it shares
// with the others (linear in the bytes), however long the shared part; a sort that
// compares whole texts reads the shared part again at every comparison (n log n times).
// Counted, not timed; the order is held to a plain sort of the texts.
TEST(Sort, LongSharedBeginningsAreReadAboutOnce) {
    std::mt19937 rng(11);
    constexpr std::size_t kRows = 20000;
    for (std::size_t shared : {8u, 40u, 140u, 1000u}) {
        const std::string prefix = std::string(shared - 4, 'p') + "\xC3\xA9pq";  // shared bytes
        Texts cells;
        for (std::size_t i = 0; i < kRows; ++i) {
            std::string tail = std::to_string(rng() % 1000000);
            // Some texts end inside the shared part, some are quoted with a doubled quote.
            if (i % 97 == 0) cells.push_back(prefix.substr(0, shared / 2));
            else if (i % 89 == 0) cells.push_back("\"" + prefix + "\"\"" + tail + "\"");
            else cells.push_back(prefix + tail);
        }
        std::size_t bytes = 0;
        for (const auto& c : cells) bytes += c.size();
        LoadedTable t(one_column(cells));
        const auto rows = all_rows(t.holder);
        TableSnapshot snap = take_snapshot(t.holder.state);
        std::atomic<std::uint64_t> read{0};
        count_text_sort_reads(&read);
        auto order = sort_order(snap, 0, true);
        count_text_sort_reads(nullptr);
        ASSERT_TRUE(is_permutation_of_rows(*order));
        Texts want;
        for (const auto& r : rows) want.push_back(r[0]);
        std::sort(want.begin(), want.end());
        for (std::size_t i = 0; i < order->size(); ++i) ASSERT_EQ(rows[(*order)[i]][0], want[i]) << i;
        // The first round reads 8 bytes of every text; the rest is bounded by a few times
        // the bytes of all texts.
        EXPECT_LE(read.load(), 4 * bytes + 64 * kRows) << "shared " << shared << ", text bytes " << bytes;
    }
}
