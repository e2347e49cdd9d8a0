// Full Unicode default lower-casing of UTF-8 text (root locale): characters may map to
// longer sequences (U+0130 gives i followed by U+0307) and a capital sigma becomes the
// final small sigma at the end of a word (Final_Sigma). ASCII text takes a plain loop,
// which gives the same result.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// Replaces `out` with the lower-cased `text`.
void lower_utf8(std::string_view text, std::string& out);

inline std::string lower_utf8(std::string_view text) {
    std::string out;
    lower_utf8(text, out);
    return out;
}

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace brindlex
