// File paths across the page boundary. A path is a string of bytes; JSON carries only
// Unicode text, so a path that is not valid UTF-8 (a name from an older disk in Latin-1,
// say) travels in an escaped form that the engine decodes before opening:
//
//   "\u0000bytes:" followed by the path with every byte that is not part of a valid UTF-8
//   sequence written as %XX (two upper-case hex digits) and every "%" written as %25;
//   everything else (valid UTF-8 characters) stays as it is.
//
// No real path contains a NUL byte, so no real path can be taken for the escaped form, and
// a path that is valid UTF-8 travels as itself: nothing changes for it. Such paths are
// shown with U+FFFD in place of each bad sequence.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "table/utf8.hpp"

namespace brindlex {

inline constexpr std::string_view kPathEscapePrefix{"\0bytes:", 7};

// The form a path takes in a page message, an event or a stored recent entry.
inline std::string path_to_page(std::string_view raw) {
    if (valid_utf8(raw) && raw.find('\0') == std::string_view::npos) return std::string(raw);
    static const char* hex = "0123456789ABCDEF";
    std::string out(kPathEscapePrefix);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t n = raw.size();
    auto escape = [&](unsigned char c) {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len > 1 && (i + len > n || !valid_utf8(p + i, len))) len = 0;
        if (len == 0 || c == '%' || c == 0) {
            escape(c);
            ++i;
            continue;
        }
        out.append(raw.substr(i, len));
        i += len;
    }
    return out;
}

// The path's bytes from its page form; nothing when the escaped form is malformed.
inline std::optional<std::string> path_from_page(std::string_view text) {
    if (text.substr(0, kPathEscapePrefix.size()) != kPathEscapePrefix) return std::string(text);
    text.remove_prefix(kPathEscapePrefix.size());
    auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// A path (in its page form or as bytes) as text to show: U+FFFD for each bad sequence.
inline std::string path_for_display(std::string_view text) {
    const std::optional<std::string> raw = path_from_page(text);
    std::string out;
    append_utf8_lossy(out, raw ? *raw : std::string(text));
    return out;
}

}  // namespace brindlex
