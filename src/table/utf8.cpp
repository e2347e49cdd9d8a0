/*
 * Judges UTF-8 one sequence at a time: utf8_sequence_length measures a single sequence, and both
 * the strict check and the lossy copy step through their input by the lengths it returns.
 */
#include "table/utf8.hpp"

#include <string>

#include "table/byte_search.hpp"

namespace brindlex {

// Needs `left` of at least 1; stray continuation bytes, C0, C1 and F5 to FF all fall through to 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) noexcept {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The range tests below read p[1], so a lead byte with nothing after it returns 0 here
        // first.
        if (left < 2) return 0;
        unsigned char c1 = p[1];
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2) return 0;
        unsigned char c1 = p[1];
        if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

bool valid_utf8(const unsigned char* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII runs quickly.
        while (i + 16 <= n && all_ascii(p + i, p + i + 16)) i += 16;
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        std::size_t len = utf8_sequence_length(p + i, n - i);
        // Each bad byte is replaced on its own: a cut-off "E2 82" at the end gives two U+FFFD,
        // since E2 lacks its third byte and 82 is then a lone continuation.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
}

}  // namespace brindlex
