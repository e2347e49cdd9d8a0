// UTF-8 validation 64 or 32 bytes at a time (AVX-512 or AVX2, chosen at run time; the plain
// validator of utf8.hpp elsewhere). Same answer as valid_utf8 on every input: strict, no overlong
// forms, no surrogates, nothing above U+10FFFF. The column readers check every row with
// it, so it is on the hot path of sort, search and statistics.
#pragma once
#include <cstddef>

namespace brindlex {

bool valid_utf8_fast(const unsigned char* p, std::size_t n) noexcept;

// The same answer, faster on long stretches of text in which ASCII and other characters
// alternate (it skips no block as plain ASCII, a test that then mispredicts).
bool valid_utf8_mixed(const unsigned char* p, std::size_t n) noexcept;

// One vector validator by its width in bytes (32 or 64), for tests that hold each to the
// plain one. Sets `ran` to false, and answers nothing, where this processor cannot run it.
bool valid_utf8_width(unsigned width, const unsigned char* p, std::size_t n, bool ascii_shortcut, bool& ran) noexcept;

}  // namespace brindlex
