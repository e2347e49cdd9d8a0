// The vector UTF-8 validators give the plain validator's answer on every input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "table/utf8.hpp"
#include "table/utf8_simd.hpp"

using namespace brindlex;

namespace {
// Both wrappers reinterpret the string's bytes as unsigned char, so bytes 0x80 to 0xFF reach the
// validators as values above 127 rather than as negative chars.
bool fast(const std::string& s) { return valid_utf8_fast(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
bool mixed(const std::string& s) {
    return valid_utf8_mixed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The vector widths this processor runs (the dispatching functions above take only the
// widest).
std::vector<unsigned> widths() {
    std::vector<unsigned> w;
    // Each width is probed with a null pointer and zero length, and it is kept only if the call
    // reports through `ran` that it executed.
    for (unsigned width : {32u, 64u}) {
        bool ran = false;
        valid_utf8_width(width, nullptr, 0, true, ran);
        if (ran) w.push_back(width);
    }
    return w;
}
}  // namespace

// Every sequence of three bytes, in every validator, placed so that it crosses the edge of
// a 16-byte lane (the AVX2 block's edge) and of a 64-byte block, so that it ends a block
// followed by plain ASCII, and so that it ends the input.
TEST(Utf8Simd, EveryThreeByteSequence) {
    const std::vector<unsigned> ws = widths();
    struct Place {
        std::string text;
        std::size_t at;
    };
    // Bytes 30 to 32 cross the 16-byte edge at 32. Bytes 62 to 64 cross the 64-byte edge. Bytes 61
    // to 63 end the first block, with an ASCII block after it. Bytes 64 to 66 end a 67-byte input.
    std::vector<Place> places = {{std::string(64, 'a'), 30},
                                 {std::string(128, 'a'), 62},
                                 {std::string(128, 'a'), 61},
                                 {std::string(67, 'a'), 64}};
    // All 2^24 values are tried, high byte first. For example, v = 0xE284AA writes E2 84 AA. Only
    // those three positions are rewritten, so the rest of each text stays 'a'.
    for (std::uint32_t v = 0; v < (1u << 24); ++v) {
        for (Place& pl : places) {
            pl.text[pl.at] = static_cast<char>(v >> 16);
            pl.text[pl.at + 1] = static_cast<char>(v >> 8);
            pl.text[pl.at + 2] = static_cast<char>(v);
        }
        for (const Place& pl : places) {
            // The plain validator gives the expected answer, and every available width must match
            // it with the shortcut flag both on and off.
            const bool want = valid_utf8(pl.text);
            const auto* p = reinterpret_cast<const unsigned char*>(pl.text.data());
            for (unsigned w : ws) {
                for (bool shortcut : {true, false}) {
                    bool ran = false;
                    ASSERT_EQ(valid_utf8_width(w, p, pl.text.size(), shortcut, ran), want)
                        << std::hex << v << " width " << std::dec << w << " at " << pl.at;
                }
            }
        }
    }
}

TEST(Utf8Simd, RandomMixturesOfSequences) {
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "\xC3\xA9",
                                             "\xCE\xA3",
                                             "\xE2\x84\xAA",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x8F\xBF\xBF",
                                             "\xEF\xBF\xBD",
                                             "\x80",
                                             "\xBF",
                                             "\xC0\x80",
                                             "\xC1\xBF",
                                             "\xE0\x9F\xBF",
                                             "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xF5\x80\x80\x80",
                                             "\xFF",
                                             "\xC3",
                                             "\xE2\x84",
                                             "\xF0\x9F\x98",
                                             std::string(1, '\0'),
                                             ",",
                                             "\""};
    // The fixed seed repeats the same inputs on every run, so the printed index identifies a
    // failing case.
    std::mt19937 rng(9);
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        // This count runs from 0 to 39, so some inputs are empty.
        const std::size_t parts = rng() % 40;
        const bool clean = rng() % 2 == 0;  // half the inputs use well-formed pieces only
        for (std::size_t k = 0; k < parts; ++k) {
            std::size_t at = rng() % pieces.size();
            // Skipping indices 8 to 19 drops the stray, overlong, surrogate, out-of-range and
            // truncated pieces. Clean inputs then hold only ASCII, well-formed multibyte pieces,
            // NUL, comma and quote.
            if (clean && at >= 8 && at < 20) continue;
            s += pieces[at];
        }
        // The answer is computed rather than assumed, because mixed pieces can still join into
        // valid text. For example, "\xC3" followed by "\x80" forms a valid two-byte sequence.
        const bool want = valid_utf8(s);
        ASSERT_EQ(fast(s), want) << i;
        ASSERT_EQ(mixed(s), want) << i;
        for (unsigned w : widths()) {
            bool ran = false;
            ASSERT_EQ(valid_utf8_width(w, reinterpret_cast<const unsigned char*>(s.data()), s.size(), false, ran), want)
                << i << " width " << w;
        }
    }
    EXPECT_TRUE(fast(""));
    EXPECT_TRUE(mixed(""));
    // An empty input counts as valid, including a null pointer with length zero.
    EXPECT_TRUE(valid_utf8_fast(nullptr, 0));
}
