// The number syntax shared by sorting and statistics, and the text form of numbers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "table/number.hpp"
#include "table/stats.hpp"

using namespace brindlex;

namespace {
// Checks parse_number, which reads a whole text as a double with no surrounding space: an optional
// sign, digits with an optional point and exponent, or inf, infinity or nan in any case. Any other
// text is refused. Accepted forms are compared for exact equality, so rounding must be correct.
// Each number_text result is read back through parse_number, which keeps writer and reader
// inverse. A second mode passes ',' as the decimal mark and is checked against the point reading
// of the same number, with group marks accepted only where the table shows.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs a text with the double it must parse to exactly; kInf is the expected value for texts that
// overflow or name infinity.
struct Accepted {
    const char* text;
    double value;
};
}  // namespace

TEST(NumberSyntax, AcceptedForms) {
    const Accepted cases[] = {
        {"1e3", 1000},
        {"1E3", 1000},
        {"+1000", 1000},
        {"1000.0", 1000},
        {".5", 0.5},
        {"5.", 5},
        {"-.5e-3", -0.0005},
        {"+.5E+2", 50},
        {"007", 7},
        {"0.1", 0.1},
        {"-12.25", -12.25},
        {"1e-310", 1e-310},
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"+INF", kInf},
        {"iNfInItY", kInf},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e99999999999999999999", kInf},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        // Correct rounding: the halfway case between 1 and the next double rounds to even.
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},
        {"9007199254740993", 9007199254740992.0},
    };
    // EXPECT_EQ on doubles compares exactly, so a one-ulp rounding difference fails a case, and an
    // overflowing text must give an infinity of the right sign.
    for (const auto& c : cases) {
        auto v = parse_number(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

TEST(NumberSyntax, ZerosKeepTheirSignAndTinyValuesUnderflow) {
    // Each of these texts rounds to zero and must come back as positive zero; signbit is needed
    // because +0 and -0 compare equal.
    for (const char* t : {"1e-400", "0e99999", "0.000", "2.4703282292062327e-324"}) {
        auto v = parse_number(t);
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(*v, 0.0) << t;
        EXPECT_FALSE(std::signbit(*v)) << t;
    }
    // A minus sign survives even when the value underflows, so -1e-400 gives -0, not +0.
    for (const char* t : {"-0", "-1e-400", "-0.0"}) {
        auto v = parse_number(t);
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(*v, 0.0) << t;
        EXPECT_TRUE(std::signbit(*v)) << t;
    }
}

TEST(NumberSyntax, NanInAnyCase) {
    // Sign and case are both ignored for nan; the sign of the resulting NaN is not checked.
    for (const char* t : {"nan", "NaN", "-NAN", "+nan"}) {
        auto v = parse_number(t);
        ASSERT_TRUE(v) << t;
        EXPECT_TRUE(std::isnan(*v)) << t;
    }
}

TEST(NumberSyntax, RejectedForms) {
    for (const char* t :
         {" 5",    "5 ",  "1,000", "$5",           "5%",      "0x10",      "1e",    "e5",  ".",   "+",     "-",
          "",      "--1", "+-1",   "1.2.3",        "infinit", "infinityy", "nana",  "in",  "1e+", "1e5.5", "1d5",
          "12 kg", "n/a", "1_000", "\xEF\xBC\x91", "5\n",     "\t5",       "1e3e3", ".e1", "+.",  "nan(1)"}) {
        // The quotes around the text in the failure message make leading or trailing spaces, tabs
        // and newlines visible.
        EXPECT_FALSE(parse_number(t).has_value()) << '"' << t << '"';
    }
}

TEST(NumberText, ShortestDigitsWrittenPositionally) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"},
        {3.0, "3"},
        {0.0001, "0.0001"},
        {1e6, "1000000"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1234.5678, "-1234.5678"},
        {0.1, "0.1"},
        {123456789.125, "123456789.125"},
        {1.5e-10, "0.00000000015"},
        {5e-324, nullptr},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [v, want] : cases) {
        std::string got = number_text(v);
        // want is null for the smallest subnormal, whose exact digits are not pinned here; it
        // still has to round-trip and avoid 'e'.
        if (want) {
            EXPECT_EQ(got, want) << v;
        }
        // Whatever the form, it reads back to the same double.
        auto back = parse_number(got);
        ASSERT_TRUE(back) << got;
        // NaN never equals itself, so it is checked by class rather than by value.
        if (std::isnan(v)) EXPECT_TRUE(std::isnan(*back));
        else EXPECT_EQ(*back, v) << got;
        // No output uses exponent form, not even 1e21 or the smallest subnormal, so every result
        // is plain positional digits.
        EXPECT_EQ(got.find('e'), std::string::npos) << got;
    }
    // The largest finite double has 309 integer digits, and without exponent form every one of
    // them is written out.
    EXPECT_EQ(number_text(1.7976931348623157e308).size(), 309u);
}

// Plain decimals take a one-pass path; it must round exactly as the standard reader does,
// at every length and point position up to and past its 15-digit bound.
TEST(NumberSyntax, PlainDecimalsRoundLikeTheStandardReader) {
    // A fixed seed keeps the 200000 generated texts the same on every run.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Up to 18 digits, past the 15-digit bound of the one-pass path, so texts on both sides of
        // that bound are generated.
        const int digits = 1 + static_cast<int>(rng() % 18);
        std::string s = (rng() % 3 == 0) ? "-" : "";
        // point ranges from -1 to digits: 0 puts the point first and digits puts it after the last
        // digit. For example, 3 digits give -1, 0, 1, 2 or 3.
        const int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == point) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        if (point == digits) s += '.';
        double expected = 0;
        // std::from_chars is the reference reading and must accept every generated form, including
        // a leading or trailing point.
        auto r = std::from_chars(s.data(), s.data() + s.size(), expected);
        ASSERT_EQ(r.ec, std::errc()) << s;
        auto got = brindlex::parse_number(s);
        ASSERT_TRUE(got.has_value()) << s;
        // memcmp compares the bits, so -0 against +0 or any last-bit difference fails here.
        ASSERT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << s;
    }
}

// Decimal commas: each text is read with ',' as the mark and compared with the plain
// reading of the same number written with a point (nullopt: not a number in that mode).
TEST(NumberSyntax, DecimalCommaTable) {
    // Each case holds a comma-mode text and, when it is accepted, the same number written for the
    // plain point reader.
    struct Case {
        const char* text;
        const char* as_point;  // null: refused
    };
    const Case cases[] = {
        {"3,50", "3.50"},
        {"-0,99", "-0.99"},
        {"+12,", "12."},
        {",5", ".5"},
        {"1234", "1234"},
        {"1234,5", "1234.5"},
        {"1.234,5", "1234.5"},
        {"1.234.567,89", "1234567.89"},
        {"12.345", "12345"},
        {"1 234,5", "1234.5"},
        {"1\xC2\xA0" "234\xC2\xA0" "567,25", "1234567.25"},
        {"1\xE2\x80\xAF" "234,5", "1234.5"},
        {"-1 000 000", "-1000000"},
        {"1,5e3", "1.5e3"},
        {"1,000000000000000111022302462515654042363166809082031251", "1.000000000000000111022302462515654042363166809082031251"},
        {"inf", "inf"},
        {"-NaN", "-nan"},
        {"1,2,3", nullptr},
        {"1.234.5", nullptr},
        {"1.5", nullptr},
        {"1.23", nullptr},
        {"1234.567", nullptr},
        {"1.234 567", nullptr},
        {"1..234", nullptr},
        {"1.234.", nullptr},
        {".234", nullptr},
        {"1  234", nullptr},
        {" 1", nullptr},
        {"1 ", nullptr},
        {"1,5 ", nullptr},
        {"1,23.4", nullptr},
        {"1,2e", nullptr},
        {",", nullptr},
        {"", nullptr},
        {"1\xC2\xA0", nullptr},
        {"1\xC2" "234", nullptr},
        {"12 kg", nullptr},
    };
    for (const auto& c : cases) {
        // With ',' as the decimal mark, a point is accepted only between groups of three digits.
        // So 1.234,5 reads as 1234.5, while 1.5 and 1.23 are refused.
        const auto v = parse_number(c.text, ',');
        if (!c.as_point) {
            EXPECT_FALSE(v.has_value()) << c.text;
            continue;
        }
        // The expectation comes from the plain reader, so the two modes must agree to the last bit
        // on long and halfway texts too.
        const auto want = parse_number(c.as_point);
        ASSERT_TRUE(want.has_value()) << c.as_point;
        ASSERT_TRUE(v.has_value()) << c.text;
        // NaN cannot be compared by value, so only its class is checked.
        if (std::isnan(*want)) EXPECT_TRUE(std::isnan(*v)) << c.text;
        else EXPECT_EQ(*v, *want) << c.text;
    }
    // A long text takes the same way as a short one.
    const std::string long_digits = "1." + std::string(70, '0').replace(0, 3, "234") + ",5";
    // replace keeps the length at 70, so the group after the point is 234 followed by 67 zeros
    // rather than three digits, and the text is refused.
    EXPECT_FALSE(parse_number(long_digits, ',').has_value());
    const std::string long_fraction = "0," + std::string(80, '0') + "1";
    // With 80 zeros in the fraction, the comma reading must equal the point reading; the two
    // optionals are compared whole.
    EXPECT_EQ(parse_number(long_fraction, ','), parse_number("0." + std::string(80, '0') + "1"));
    // The point mode is the plain reading.
    EXPECT_EQ(parse_number("3.5", '.'), 3.5);
    // With '.' as the mark, a comma is not accepted anywhere.
    EXPECT_FALSE(parse_number("3,5", '.').has_value());
}
