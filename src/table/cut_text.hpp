// How a text too long to answer in full is answered: its first bytes up to a limit, cut
// at a character boundary, then a marker naming its whole length. Page answers and
// statistics use the same limit and marker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex {

// The longest text of one cell that an answer carries, in bytes.
inline constexpr std::size_t kCellTextLimit = std::size_t{1} << 20;

// "…[cut from N bytes]" (U+2026, then ASCII), N the text's whole length in bytes.
inline std::string cut_marker(std::uint64_t total_bytes) {
    return "\u2026[cut from " + std::to_string(total_bytes) + " bytes]";
}

// The largest length not above `limit` at which valid UTF-8 `text`, the first bytes of a
// text of `total` bytes (at least limit + 3 of them when there are that many), can be cut
// without splitting a character.
inline std::size_t cut_point(std::string_view text, std::uint64_t total, std::size_t limit) noexcept {
    if (total <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// `text` (valid UTF-8) as answered: whole when it is at most kCellTextLimit bytes, else cut
// and marked.
inline std::string answered_text(std::string_view text) {
    if (text.size() <= kCellTextLimit) return std::string(text);
    std::string out(text.substr(0, cut_point(text, text.size(), kCellTextLimit)));
    return out + cut_marker(text.size());
}

}  // namespace brindlex
