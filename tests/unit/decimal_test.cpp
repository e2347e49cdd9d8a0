// Tables whose numbers have a decimal comma: what a load suggests, and sort and statistics
// reading the numbers with the mark the load was given.
#include <gtest/gtest.h>

#include "table/column_filter.hpp"
#include "table/dialect.hpp"
#include "table/histogram.hpp"
#include "table/loader.hpp"
#include "table/page.hpp"
#include "table/profile.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::TempDir;

namespace {

// Zero for the delimiter or the decimal mark means "not given": the Suggestions cases compare
// decimal_given with decimal != 0, and the load then reads with '.'.
LoadOptions with(unsigned char delimiter, char decimal = 0, std::optional<Encoding> encoding = std::nullopt) {
    LoadOptions o;
    o.delimiter = delimiter;
    o.decimal = decimal;
    o.encoding = encoding;
    return o;
}

// Reads up to 1000 rows from row 0 in display order, so the list follows the last sort and holds
// only the rows a filter leaves visible.
std::vector<std::string> column(TableHolder& h, std::size_t col) {
    std::vector<std::string> out;
    for (const auto& row : get_page(h, 0, 1000)) out.push_back(row[col]);
    return out;
}

}  // namespace

TEST(DecimalComma, Suggestions) {
    struct Case {
        const char* name;
        std::string bytes;
        LoadOptions options;
        unsigned char suggested_delimiter;
        char suggested_decimal;
    };
    // The "1.234,50" cell uses a point as a grouping mark, so a point alone cannot rule out a
    // decimal comma here.
    const std::string prices = "Artikel;Preis;Menge\nTee;3,50;2\nKaffee;12,00;1\nKeks;0,99;10\nTorte;1.234,50;1\n";
    const Case cases[] = {
        {"semicolon file read with the defaults", prices, {}, ';', ','},
        {"semicolon chosen", prices, with(';'), 0, ','},
        {"both chosen", prices, with(';', ','), 0, 0},
        {"point chosen still hears of the comma", prices, with(';', '.'), 0, ','},
        {"whole numbers are no evidence", "a;b\n1;2\n3;4\n", {}, ';', 0},
        {"a column with points says otherwise", "a;b\n3,5;1.5\n2,5;2.25\n", {}, ';', 0},
        {"ambiguous points do not stand against it", "a;b\n3,5;1.234\n2,5;2.000\n", {}, ';', ','},
        {"lists are not numbers", "a;b\n1,2,3;x\n4,5,6;y\n", {}, ';', 0},
        {"a column with a word is not numbers", "a;b\n3,5;x\nn/a;y\n", {}, ';', 0},
        {"comma file with quoted decimal commas", "a,b\n\"3,5\",x\n\"4,25\",y\n", {}, 0, ','},
        {"tab file grouped with no-break spaces", "a\tb\n1\xC2\xA0" "234,5\tx\n2,5\ty\n", with('\t'), 0, ','},
        {"windows-1252 no-break space", "a;b\n1\xA0" "234,5;x\n2,5;y\n", with(';', 0, Encoding::Windows1252), 0, ','},
    };
    // Each case loads from a fresh directory and holder, so no earlier load's dialect or
    // suggestion carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TableHolder h;
        const CsvMeta meta = install_table(h, build_table(dir.write("p.csv", c.bytes), nullptr, c.options));
        EXPECT_EQ(meta.report.suggested_delimiter, c.suggested_delimiter);
        EXPECT_EQ(meta.report.suggested_decimal, c.suggested_decimal);
        EXPECT_EQ(meta.report.decimal_given, c.options.decimal != 0);
        // When no mark is given the table reads numbers with '.', even where a comma is suggested.
        EXPECT_EQ(meta.dialect.decimal, c.options.decimal ? c.options.decimal : '.');
    }
}

TEST(DecimalComma, SortAndStatisticsReadTheMark) {
    TempDir dir;
    const std::string path =
        dir.write("p.csv", "Artikel;Preis\nTee;3,50\nKaffee;12,00\nKeks;0,99\nTorte;1.234,50\nWein;7,25\nBrot;\n");
    TableHolder h;
    // With the default mark the prices are text: they sort as text and have no mean.
    install_table(h, build_table(path, nullptr, with(';')));
    sort_column(h, 1, true);
    // As text, the empty cell comes first, and bytes decide the rest: "1.234,50" precedes "12,00"
    // because '.' sorts below '2'.
    EXPECT_EQ(column(h, 1), (std::vector<std::string>{"", "0,99", "1.234,50", "12,00", "3,50", "7,25"}));
    EXPECT_EQ(get_column_stats(h, 1).col_type, "String");

    install_table(h, build_table(path, nullptr, with(';', ',')));
    sort_column(h, 1, true);
    // With the comma mark, the values sort as 0.99 < 3.5 < 7.25 < 12 < 1234.5; the empty cell
    // stays first ascending and goes last descending.
    EXPECT_EQ(column(h, 1), (std::vector<std::string>{"", "0,99", "3,50", "7,25", "12,00", "1.234,50"}));
    sort_column(h, 1, false);
    EXPECT_EQ(column(h, 1), (std::vector<std::string>{"1.234,50", "12,00", "7,25", "3,50", "0,99", ""}));
    const ColumnStats st = get_column_stats(h, 1);
    EXPECT_EQ(st.col_type, "Numeric");
    EXPECT_EQ(st.min, "0,99");
    // The minimum keeps its cell's text, but the maximum comes back as a formatted number: the
    // grouping point and the trailing zero are gone and the comma is kept.
    EXPECT_EQ(st.max, "1234,5");
    // Five values, with the empty cell left out: (3.5 + 12 + 0.99 + 1234.5 + 7.25) / 5 = 1258.24 /
    // 5 = 251.648.
    EXPECT_EQ(st.mean, round4((3.5 + 12 + 0.99 + 1234.5 + 7.25) / 5));
    // Sorted, the values are 0.99, 3.5, 7.25, 12 and 1234.5, so the middle one is 7.25.
    EXPECT_EQ(st.median, 7.25);
    EXPECT_EQ(st.sample_values, (std::vector<std::string>{"3,50", "12,00", "0,99", "1.234,50", "7,25"}));
}

// The column views read numbers with the table's mark too: a histogram, a range filter and
// the profile's type of a decimal-comma column.
TEST(DecimalComma, HistogramRangeFilterAndProfileReadTheMark) {
    TempDir dir;
    const std::string path = dir.write("p.csv", "Artikel;Preis\nTee;3,50\nKaffee;12,00\nKeks;0,99\nTorte;1.234,50\nBrot;\n");
    TableHolder h;
    install_table(h, build_table(path, nullptr, with(';', ',')));

    const Histogram hist = get_histogram(h, 1, 20, HistogramScale::Linear);
    EXPECT_EQ(hist.kind, "number");
    // Four prices are counted, and the empty cell is not reported as non-numeric either.
    EXPECT_EQ(hist.counted, 4u);
    EXPECT_EQ(hist.non_numeric, 0u);
    EXPECT_EQ(hist.min, 0.99);
    EXPECT_EQ(hist.max, 1234.5);

    ColumnTest range;
    range.op = ColumnTest::Op::Range;
    range.min = 1.0;
    range.max = 20.0;
    EXPECT_EQ(set_column_filter(h, 1, range).counts.visible_rows, 2u);  // 3,50 and 12,00
    // The filter narrows what column() pages through, so only the two matching cells come back, in
    // file order.
    EXPECT_EQ(column(h, 1), (std::vector<std::string>{"3,50", "12,00"}));
    clear_column_filters(h);

    const TableProfile prof = get_profile(h);
    ASSERT_EQ(prof.columns.size(), 2u);
    // The profile types the column as "decimal", which shows it reads these comma-marked cells as
    // numbers.
    EXPECT_EQ(prof.columns[1].type, "decimal");
}
