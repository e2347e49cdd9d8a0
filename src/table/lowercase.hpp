// Full Unicode default lower-casing of UTF-8 text (root locale): characters may map to
// longer sequences (U+0130 gives i followed by U+0307) and a capital sigma becomes the
// final small sigma at the end of a word (Final_Sigma). ASCII text takes a plain loop,
// which gives the same result. Texts of any length are lower-cased: a long one goes
// through the case mapper in pieces, each given the one character of context on either
// side that decides Final_Sigma across its edges.
#pragma once
#include <cstddef>
#include <functional>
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

// Texts longer than this are lower-cased piece by piece (the case mapper takes at most
// 2 GiB of output at once, and a piece keeps the working memory small).
inline constexpr std::size_t kLowerPieceBytes = std::size_t{16} << 20;

// Calls fn with the lower-cased text of `text` in consecutive parts, whose concatenation
// is lower_utf8(text); each part is the lower case of about `piece_bytes` bytes of the
// input (cut between characters). Stops when fn returns false; returns whether it ran to
// the end. The view passed to fn is valid only during the call.
bool for_each_lowered_piece(std::string_view text, std::size_t piece_bytes,
                            const std::function<bool(std::string_view)>& fn);

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace brindlex
