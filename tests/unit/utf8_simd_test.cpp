// The vector UTF-8 validators give the plain validator's answer on every input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "table/utf8.hpp"
#include "table/utf8_simd.hpp"

using namespace brindlex;

namespace {
bool fast(const std::string& s) { return valid_utf8_fast(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
bool mixed(const std::string& s) {
    return valid_utf8_mixed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
}  // namespace

// Every sequence of three bytes, placed so that it crosses the edge of a 32-byte block
// and so that it ends the input.
TEST(Utf8Simd, EveryThreeByteSequence) {
    std::string edge(64, 'a'), end(35, 'a');
    for (std::uint32_t v = 0; v < (1u << 24); ++v) {
        const char b0 = static_cast<char>(v >> 16), b1 = static_cast<char>(v >> 8), b2 = static_cast<char>(v);
        edge[30] = b0, edge[31] = b1, edge[32] = b2;
        end[32] = b0, end[33] = b1, end[34] = b2;
        const bool want_edge = valid_utf8(edge), want_end = valid_utf8(end);
        ASSERT_EQ(fast(edge), want_edge) << std::hex << v;
        ASSERT_EQ(fast(end), want_end) << std::hex << v;
        ASSERT_EQ(mixed(edge), want_edge) << std::hex << v;
        ASSERT_EQ(mixed(end), want_end) << std::hex << v;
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
    std::mt19937 rng(9);
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const std::size_t parts = rng() % 40;
        const bool clean = rng() % 2 == 0;  // half the inputs use well-formed pieces only
        for (std::size_t k = 0; k < parts; ++k) {
            std::size_t at = rng() % pieces.size();
            if (clean && at >= 8 && at < 20) continue;
            s += pieces[at];
        }
        ASSERT_EQ(fast(s), valid_utf8(s)) << i;
        ASSERT_EQ(mixed(s), valid_utf8(s)) << i;
    }
    EXPECT_TRUE(fast(""));
    EXPECT_TRUE(mixed(""));
    EXPECT_TRUE(valid_utf8_fast(nullptr, 0));
}
