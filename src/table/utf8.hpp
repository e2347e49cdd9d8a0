// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once
#include <cstddef>
#include <string_view>

namespace brindlex {

bool valid_utf8(const unsigned char* p, std::size_t n) noexcept;
inline bool valid_utf8(std::string_view s) noexcept {
    return valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Length of the well-formed sequence that starts at p (`left` bytes available): 1 for
// ASCII, 2 to 4 for a whole multi-byte sequence, 0 when ill-formed.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) noexcept;

// Appends `s` to `out`, with every ill-formed sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view s);

}  // namespace brindlex
