// The reading rules of one row, case by case, and the row reader against the simple
// reference reader over generated hostile input.
#include <gtest/gtest.h>

#include <random>

#include "reference_reader.hpp"
#include "table/row_reader.hpp"
#include "table/utf8.hpp"

using namespace brindlex;
using Cells = std::vector<std::string>;

namespace {
// Reads the first record of the whole string as one span, padded or cut to cols cells.
Cells read(const std::string& bytes, std::size_t cols, unsigned char delim = ',') {
    return read_row(reinterpret_cast<const unsigned char*>(bytes.data()), RowSpan{0, bytes.size()}, delim, cols);
}
}  // namespace

TEST(RowReader, ReadingRules) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t cols;
        Cells expected;
    };
    // A span with no record, such as only line ends or nothing at all, still gives cols empty
    // cells. Invalid UTF-8 in any field, even one past the header width, empties every cell.
    // Validity is judged after quote removal, so a sequence joined across a closing quote counts
    // as valid.
    const Case cases[] = {
        {"plain", "a,b,c\n", 3, {"a", "b", "c"}},
        {"no final line end", "a,b,c", 3, {"a", "b", "c"}},
        {"comma inside quotes", "\"x,y\",z\n", 2, {"x,y", "z"}},
        {"line ends inside quotes", "\"l1\r\nl2\",z\n", 2, {"l1\r\nl2", "z"}},
        {"doubled quotes", "\"he said \"\"hi\"\"\",z", 2, {"he said \"hi\"", "z"}},
        {"quote mid-field is ordinary", "ab\"c,d", 2, {"ab\"c", "d"}},
        {"text after closing quote appended", "\"ab\"cd,e", 2, {"abcd", "e"}},
        {"quote after closing quote stays", "\"ab\"c\"d\",e", 2, {"abc\"d\"", "e"}},
        {"unclosed quote runs to end", "\"abc,def\nghi", 2, {"abc,def\nghi", ""}},
        {"leading blank lines skipped", "\n\r\n\na,b\n", 2, {"a", "b"}},
        {"LF of CR LF pair at span start", "\na,b\r\n", 2, {"a", "b"}},
        {"CR alone ends the record", "a,b\rc,d", 2, {"a", "b"}},
        {"no trimming", " a , b ", 2, {" a ", " b "}},
        {"padding to header width", "a\n", 3, {"a", "", ""}},
        {"cut to header width", "a,b,c,d\n", 2, {"a", "b"}},
        {"trailing delimiter gives empty field", "a,\n", 3, {"a", "", ""}},
        {"only line ends: empty cells", "\r\n\n", 2, {"", ""}},
        {"empty span", "", 2, {"", ""}},
        {"only delimiters", ",,,\n", 4, {"", "", "", ""}},
        {"empty quoted field", "\"\",x", 2, {"", "x"}},
        {"invalid UTF-8 empties the row", "ok,\xFF\n", 2, {"", ""}},
        {"invalid UTF-8 beyond the header width still counts", "a,b,\xC3\n", 2, {"", ""}},
        {"valid UTF-8 kept", "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC", 2, {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
        {"sequence split by a delimiter is invalid", "\xC3,\xA9", 2, {"", ""}},
        {"sequence joined across a closing quote is one field", "\"x\xC3\"\xA9,y", 2, {"x\xC3\xA9", "y"}},
        {"NUL bytes are ordinary", std::string("a\0b,c", 5), 2, {std::string("a\0b", 3), "c"}},
        {"only the first record is read", "a,b\nc,d\n", 2, {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.input, c.cols), c.expected) << c.name;
    // With tab as the delimiter the comma is ordinary text.
    EXPECT_EQ(read("a\tb,c\n", 2, '\t'), (Cells{"a", "b,c"}));
}

TEST(RowReader, RowSpanBoundsAndLastRow) {
    // Row i runs from its offset to the next row's offset, and the last row runs to the data size
    // passed, 20 here. An index equal to the row count throws.
    const RowIndex offsets = RowIndex::from_offsets({4, 8, 12});
    EXPECT_EQ(row_span(offsets, 20, 0).end, 8u);
    EXPECT_EQ(row_span(offsets, 20, 2).start, 12u);
    EXPECT_EQ(row_span(offsets, 20, 2).end, 20u);
    EXPECT_THROW(row_span(offsets, 20, 3), std::out_of_range);
}

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The rejected cases are overlong two- and three-byte forms, a surrogate's encoding, a code
    // point above U+10FFFF, a cut-short sequence, a lone continuation byte and a five-byte lead. A
    // byte-order mark is valid.
    const Case cases[] = {
        {"plain ascii", true},   {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},      {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},     {"\xC3", false},
        {"\x80", false},         {"\xEF\xBB\xBF", true},  {"\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Random records over an alphabet that hits every rule, compared field by field.
TEST(RowReader, AgreesWithReferenceReader) {
    // Commas and quotes appear twice to weight them. Invalid bytes, a lone lead byte, NUL and tab
    // exercise the UTF-8 and delimiter rules.
    const std::vector<std::string> alphabet = {"a",  "b",        "7",        " ",    ",",    ",",
                                               "\"", "\"",       "\"\"",     "\r",   "\n",   "\r\n",
                                               "\t", "\xC3\xA9", "\xCE\xA3", "\xFF", "\xC3", std::string(1, '\0')};
    // A fixed seed makes every run draw the same inputs.
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s;
        int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        // Every fifth input uses tab as the delimiter, which turns commas into text.
        const unsigned char delim = (iter % 5 == 0) ? '\t' : ',';
        const std::size_t cols = 1 + rng() % 5;
        auto recs = brindlex::testing::reference_read(s, static_cast<char>(delim));
        // This stays all empty when the reference reads no record, or when any field of its first
        // record fails UTF-8 validation, even one past cols.
        Cells expected(cols);
        if (!recs.empty()) {
            bool ok = true;
            for (auto& f : recs[0].fields) ok = ok && valid_utf8(f);
            // Copies at most cols fields and leaves the rest empty, matching the reader's padding
            // and cutting.
            if (ok)
                for (std::size_t i = 0; i < cols && i < recs[0].fields.size(); ++i) expected[i] = recs[0].fields[i];
        }
        // ASSERT stops at the first disagreement and prints the input escaped.
        ASSERT_EQ(read(s, cols, delim), expected) << ::testing::PrintToString(s);
    }
}
