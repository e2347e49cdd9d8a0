// Cell search: Unicode lower-casing of query and cells, the per-cell rule, display
// positions, and the raw-byte prefilter held to a plain ICU reference.
#include <gtest/gtest.h>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "analysis_fixture.hpp"
#include "bridge/answers.hpp"
#include "table/lowercase.hpp"
#include "table/row_reader.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"

using namespace brindlex;
using namespace brindlex::testing;
using Positions = std::vector<std::uint64_t>;

namespace {

// The plain reference: every row through the row reader, every cell lower-cased by ICU's
// UnicodeString (not the code under test), a substring test per cell.
std::string icu_lower(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

Positions reference_search(const TableHolder& h, const std::string& query) {
    if (query.empty()) return {};
    const std::string q = icu_lower(query);
    Positions out;
    const CsvState& s = h.state;
    for (std::size_t p = 0; p < s.display_order->size(); ++p) {
        RowSpan span = row_span(*s.row_offsets, s.file_size_bytes, (*s.display_order)[p]);
        for (const auto& cell : read_row(s.mapping->data(), span, s.delimiter, s.column_count)) {
            if (icu_lower(cell).find(q) != std::string::npos) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

Positions search_text(const std::string& csv, const std::string& query) {
    LoadedTable t(csv);
    return search_csv(t.holder, query).to_vector();
}

const std::string kKelvin = "\xE2\x84\xAA";    // U+212A KELVIN SIGN
const std::string kDottedI = "\xC4\xB0";       // U+0130
const std::string kCombiningDot = "\xCC\x87";  // U+0307

}  // namespace

TEST(Lowercase, FullDefaultMapping) {
    const std::pair<std::string, std::string> cases[] = {
        {"xABCx", "xabcx"},
        {"CAF\xC3\x89 \xC3\x80 \xC3\x96", "caf\xC3\xA9 \xC3\xA0 \xC3\xB6"},
        {kKelvin, "k"},
        {kDottedI, "i" + kCombiningDot},
        // Capital sigma at the end of a word becomes the final form, elsewhere the plain one.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xCE\xA3", "\xCF\x83"},
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
        {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(lower_utf8(in), want) << in;
        EXPECT_EQ(icu_lower(in), want) << in;
    }
}

// The prefilter relies on this: apart from ASCII capitals, only two characters lower-case
// to something that holds an ASCII character.
TEST(Lowercase, OnlyKelvinAndDottedCapitalILowerToAscii) {
    std::vector<std::uint32_t> found;
    std::string out;
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s;
        icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(s);
        lower_utf8(s, out);
        for (unsigned char b : out)
            if (b < 0x80) {
                found.push_back(cp);
                break;
            }
    }
    EXPECT_EQ(found, (std::vector<std::uint32_t>{0x130, 0x212A}));
}

TEST(Search, CaseInsensitiveCellMatches) {
    const std::string csv = "a,b\nxABCx,1\nnothing,2\n\"caf\xC3\xA9 au lait\",3\n";
    EXPECT_EQ(search_text(csv, "abc"), (Positions{0}));
    EXPECT_EQ(search_text(csv, "CAF\xC3\x89"), (Positions{2}));
    EXPECT_EQ(search_text(csv, "zzz"), (Positions{}));
    // A single space is a query like any other.
    EXPECT_EQ(search_text(csv, " "), (Positions{2}));
}

TEST(Search, SpecialCaseMappings) {
    const std::string greek = "w\n\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n\xCE\xA3\xCE\x99\n";  // ΟΔΟΣ, ΣΙ
    EXPECT_EQ(search_text(greek, "\xCE\xA3"), (Positions{1}));                            // Σ → σ, not the final ς
    EXPECT_EQ(search_text(greek, "\xCF\x82"), (Positions{0}));                            // ς
    EXPECT_EQ(search_text(greek, "\xCE\xBF\xCE\xB4"), (Positions{0}));                    // οδ

    const std::string kelvin = "w\n" + kKelvin + "elvin\nkilo\nplain\n";
    EXPECT_EQ(search_text(kelvin, "kelvin"), (Positions{0}));
    EXPECT_EQ(search_text(kelvin, "K"), (Positions{0, 1}));
    EXPECT_EQ(search_text(kelvin, kKelvin), (Positions{0, 1}));
    EXPECT_EQ(search_text(kelvin, "elvin"), (Positions{0}));

    const std::string dotted = "w\n" + kDottedI + "stanbul\nistanbul\n";
    EXPECT_EQ(search_text(dotted, kDottedI), (Positions{0}));
    EXPECT_EQ(search_text(dotted, "i" + kCombiningDot + "st"), (Positions{0}));
    EXPECT_EQ(search_text(dotted, "ist"), (Positions{1}));  // the combining dot sits between i and s
    EXPECT_EQ(search_text(dotted, "stanbul"), (Positions{0, 1}));
    EXPECT_EQ(search_text(dotted, "I"), (Positions{0, 1}));
}

TEST(Search, NeverAcrossCellsButThroughQuotes) {
    EXPECT_EQ(search_text("a,b\nab,cd\n", "bc"), (Positions{}));
    EXPECT_EQ(search_text("a,b\nab,cd\n", "b,c"), (Positions{}));
    EXPECT_EQ(search_text("a,b\n\"ab,cd\",x\n", "b,c"), (Positions{0}));
    // Text after a closing quote joins the cell: "ab"cd reads abcd.
    EXPECT_EQ(search_text("a,b\n\"ab\"cd,x\n", "bc"), (Positions{0}));
    EXPECT_EQ(search_text("a,b\n\"AB\"CD,x\n", "abcd"), (Positions{0}));
    // Doubled quotes read as one.
    EXPECT_EQ(search_text("a,b\n\"a\"\"b\",x\n", "a\"b"), (Positions{0}));
    EXPECT_EQ(search_text("a,b\n\"a\"\"b\",x\n", "\"\""), (Positions{}));
    EXPECT_EQ(search_text("a,b\n\"a\"\"b\",x\nplain,y\n", "\""), (Positions{0}));
    // A line end inside a quoted cell is part of it.
    EXPECT_EQ(search_text("a,b\n\"line\none\",x\n", "e\no"), (Positions{0}));
}

TEST(Search, RowShapes) {
    // Extra fields are not searched; missing ones are empty; invalid UTF-8 reads as empty cells.
    const std::string csv = "a,b\nx,y,needle\nneedle\n\"needle\",\xff\nx,needle\n";
    EXPECT_EQ(search_text(csv, "needle"), (Positions{1, 3}));
}

TEST(Search, EmptyQueryNoTableAndNoRows) {
    TableHolder none;
    EXPECT_TRUE(search_csv(none, "a").empty());
    EXPECT_TRUE(search_csv(none, "").empty());
    EXPECT_TRUE(search_text("a,b\n", "a").empty());
    EXPECT_TRUE(search_text("a,b\nx,y\n", "").empty());
    EXPECT_EQ(positions_json(SearchHits{}), "[]");
    SearchHits parts;  // as the scan leaves them: in parts, some empty
    parts.append_part({0, 7});
    parts.append_part({});
    parts.append_part({12});
    EXPECT_EQ(positions_json(parts), "[0,7,12]");
    EXPECT_EQ(positions_json({0, 7, 4294967296ull}), "[0,7,4294967296]");
}

TEST(Search, PositionsFollowTheDisplayOrder) {
    std::string csv = "k,v\n";
    for (int i = 0; i < 3000; ++i) csv += std::to_string((i * 7919) % 3000) + ",row" + std::to_string(i) + "\n";
    LoadedTable t(csv);
    Positions all = search_csv(t.holder, "ROW").to_vector();
    ASSERT_EQ(all.size(), 3000u);
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);

    sort_column(t.holder, 0, true);
    // Only the row whose key is smallest holds this text: it is now at position 0.
    const std::size_t row_of_zero = 0;  // (0 * 7919) % 3000 == 0
    EXPECT_EQ(search_csv(t.holder, "row" + std::to_string(row_of_zero) + ",").to_vector(), (Positions{}));
    EXPECT_EQ(search_csv(t.holder, "0").to_vector(), reference_search(t.holder, "0"));
    Positions one = search_csv(t.holder, "row0").to_vector();
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one.front(), 0u);
    EXPECT_EQ(search_csv(t.holder, "ROW").size(), 3000u);
}

// The prefilter against the reference, and against the exact test alone, on generated
// files in file order and in a sorted order.
TEST(Search, PrefilterNeverMissesOverGeneratedFiles) {
    std::mt19937 rng(11);
    std::vector<std::string> queries = {"bc",
                                        "b,c",
                                        "\"",
                                        "\"\"",
                                        "k",
                                        "i",
                                        "K",
                                        kKelvin,
                                        kDottedI,
                                        "i" + kCombiningDot,
                                        "\xCE\xA3",
                                        "\xCF\x83",
                                        "\xCF\x82",
                                        "\xC3\xA9",
                                        "CAF\xC3\x89",
                                        " ",
                                        "a\"b",
                                        "z",
                                        "1e",
                                        "\n",
                                        "\r",
                                        "kelvin",
                                        "KELVIN",
                                        "elv",
                                        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                        "st",
                                        "ist",
                                        "istan",
                                        "abcab",
                                        "\xC3\x9F",
                                        "\xE1\xBA\x9E",
                                        "x\"",
                                        "n/a",
                                        "12 k",
                                        "\t",
                                        ",",
                                        "ab\"c",
                                        "a\"",
                                        "zebraapple",
                                        "APPLEabc",
                                        "\xF0\x9F\x98\x80",
                                        "-0",
                                        "inf"};
    for (int round = 0; round < 4; ++round) {
        const bool tsv = round % 2 == 1;
        LoadedTable t(random_csv(rng, 4000, 3, tsv ? '\t' : ','), tsv ? "g.tsv" : "g.csv");
        if (round >= 2) sort_column(t.holder, static_cast<std::size_t>(round - 2), round == 2);
        // Plus pieces of the file itself, cut at random places.
        const std::string& raw =
            std::string(reinterpret_cast<const char*>(t.holder.state.mapping->data()), t.holder.state.mapping->size());
        std::vector<std::string> qs = queries;
        for (int i = 0; i < 40; ++i) {
            std::size_t at = rng() % raw.size(), len = 1 + rng() % 6;
            qs.push_back(raw.substr(at, len));
        }
        TableSnapshot snap = take_snapshot(t.holder.state);
        for (const auto& q : qs) {
            Positions want = reference_search(t.holder, q);
            ASSERT_EQ(search_snapshot(snap, q).to_vector(), want) << "query [" << q << "] round " << round;
            ASSERT_EQ(search_snapshot(snap, q, SearchOptions{false}).to_vector(), want) << "query [" << q << "]";
        }
    }
}

// The anchor at every place of the vector scan's windows, in either case, and cut by a
// closing quote ("xwy"jz reads xwyjz), with near misses around it.
TEST(Search, AnchorAtEveryPlaceOfLongRows) {
    std::string csv = "a,b\n";
    const std::vector<std::string> forms = {"wyj", "WyJ", "\"wy\"j", "\"W\"YJ", "\"w\"y", "wy\"j", "\"\"wyj"};
    for (std::size_t at = 0; at < 70; ++at) {
        for (const std::string& form : forms) {
            const bool quoted = form[0] == '"';
            std::string cell = quoted ? "\"" + std::string(at, 'x') + form.substr(1) : std::string(at, 'x') + form;
            csv += cell + "z,tail" + std::string(at % 7, 'y') + "\n";
        }
        csv += "\"" + std::string(at, 'x') + "\"\"j\",w\n";
    }
    LoadedTable t(csv);
    for (const std::string q : {"wyj", "xwyjz", "WYJZ", "yj", "\"j", "jz,"}) {
        const Positions want = reference_search(t.holder, q);
        EXPECT_EQ(search_csv(t.holder, q).to_vector(), want) << "query [" << q << "]";
        if (q == "wyj") EXPECT_EQ(want.size(), 70u * 5);
    }
}

TEST(Search, LongCellsAndLongQueries) {
    const std::string filler(5000, 'a');
    std::string csv = "a,b\n";
    csv += filler;
    csv += "NeeDle";
    csv += filler;
    csv += ",x\n\"";
    csv += filler;
    csv += "\xC3\x89t\xC3\xA9 Needle\",y\n";
    csv += filler;
    csv += ",z\n";
    EXPECT_EQ(search_text(csv, "needle"), (Positions{0, 1}));
    EXPECT_EQ(search_text(csv, "aNEEDLEa"), (Positions{0}));
    EXPECT_EQ(search_text(csv, "\xC3\xA9T\xC3\x89"), (Positions{1}));
    // A query longer than the anchor the scan uses: the rest is still checked.
    EXPECT_EQ(search_text(csv, filler.substr(0, 100) + "needle" + filler.substr(0, 100)), (Positions{0}));
    EXPECT_EQ(search_text(csv, filler.substr(0, 100) + "needlf"), (Positions{}));
    EXPECT_EQ(search_text(csv, filler), (Positions{0, 1, 2}));
    EXPECT_EQ(search_text(csv, filler + "a"), (Positions{}));
}

// A long text is lower-cased in pieces; the pieces joined must be exactly the case
// mapper's lower case of the whole, whatever the cuts split: characters whose lower case
// is longer (U+0130, capital sharp s), and capital sigmas whose final form depends on the
// cased letters beyond runs of case-ignorable characters (marks, apostrophes, soft hyphens).
TEST(Lowercase, PiecesJoinToTheWholeLowerCase) {
    const std::vector<std::string> alphabet = {
        "\xCE\xA3",      // Σ
        "\xCE\xA3",      // (twice as likely)
        "A",        "b",   " ", "1", "'", ".",
        "\xCC\x81",      // combining acute (case-ignorable)
        "\xC2\xAD",      // soft hyphen (case-ignorable)
        "\xCE\x91",      // Α
        kDottedI,        // İ: i + U+0307
        "\xE1\xBA\x9E",  // ẞ
        "\xE4\xB8\xAD",  // 中 (not cased)
        "\xF0\x9D\x90\x80",  // 𝐀 (cased, four bytes)
    };
    std::uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(seed >> 33);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t chars = next() % 24;
        for (std::size_t i = 0; i < chars; ++i) text += alphabet[next() % alphabet.size()];
        const std::size_t piece = 1 + next() % 9;
        std::string joined;
        EXPECT_TRUE(for_each_lowered_piece(text, piece, [&](std::string_view part) {
            joined.append(part);
            return true;
        }));
        ASSERT_EQ(joined, icu_lower(text)) << "text [" << text << "] in pieces of " << piece;
    }
}

// Cells longer than one piece: a query without ASCII letters is found anywhere, across a
// cut too, and its absence is told as such.
TEST(Search, NonAsciiQueryInCellsLongerThanAPiece) {
    std::string cell;
    cell.reserve(kLowerPieceBytes + 64);
    while (cell.size() < kLowerPieceBytes - 3) cell += "\xC3\x89";  // É
    cell += "\xCE\x9F\xCE\xA3 ";  // ΟΣ then a space: the Σ is final, across the cut
    while (cell.size() < kLowerPieceBytes + 32) cell += "\xC3\x89";
    std::string buf;
    EXPECT_TRUE(cell_contains(cell, "\xCE\xBF\xCF\x82 ", false, buf));   // ος
    EXPECT_FALSE(cell_contains(cell, "\xCE\xBF\xCF\x83 ", false, buf));  // οσ
    EXPECT_TRUE(cell_contains(cell, "\xC3\xA9\xC3\xA9", false, buf));
    EXPECT_FALSE(cell_contains(cell, "\xC3\xA9\xCE\xBF\xC3\xA9", false, buf));
}

// The case mapper takes at most 2 GiB of output: a cell whose lower case may be longer
// (more than about 682 MiB) used to fail the whole search.
TEST(Search, CellLongerThanTheCaseMapperTakes) {
    std::string cell(std::size_t{700} << 20, 'x');
    cell.replace(cell.size() - 4, 4, "\xC3\x89\xC3\x89");  // ÉÉ at the very end
    std::string buf;
    EXPECT_TRUE(cell_contains(cell, "\xC3\xA9\xC3\xA9", false, buf));
}
