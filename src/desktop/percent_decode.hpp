// The one percent-decoder of the desktop program's addresses: the page's own URLs and the
// file: URIs of dropped files. Header-only so the unit tests use it without the toolkit.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// Decodes %XX escapes (either letter case). A '%' not followed by two hex digits makes the
// text invalid when `strict` (nothing is returned), and is kept as it stands otherwise.
inline std::optional<std::string> percent_decode(std::string_view s, bool strict) {
    auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            const int hi = i + 2 < s.size() ? hex(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hex(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
            if (strict) return std::nullopt;
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace brindlex
