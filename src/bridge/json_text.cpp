/*
 * Writes JSON values straight into a string. Strings are copied in runs: bytes that need no escape
 * are appended in one piece when the next escape, or the end, is reached. Doubles start from the
 * shortest round-trip digits that std::to_chars gives in scientific form, and the decimal point is
 * then moved into the layout JSON.stringify uses.
 */
#include "bridge/json_text.hpp"

#include <charconv>
#include <cmath>

#include "table/byte_search.hpp"
#include "table/utf8.hpp"

namespace brindlex {

void append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    // Text that is all ASCII is already valid UTF-8, so only other text is checked; ill-formed
    // text is rewritten into `lossy`, which must outlive `s` because `s` then views it.
    const bool ascii = all_ascii(b, b + s.size());
    std::string lossy;
    if (!ascii && !valid_utf8(s)) {
        append_utf8_lossy(lossy, s);
        s = lossy;
    }
    out.push_back('"');
    // `run` is the first byte of `s` not yet copied to `out`.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up pass unescaped, so each byte of a multi-byte UTF-8 character is
        // copied as it is.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_json_double(std::string& out, std::optional<double> v) {
    if (!v || !std::isfinite(*v)) {
        out += "null";
        return;
    }
    // The shortest digits that read back to the same double, laid out as JavaScript's
    // JSON.stringify lays out a number: positional while the point falls within 21 digits
    // of the first (or at most 6 zeros after it), an exponent otherwise. Negative zero
    // keeps its sign, so that it too reads back the same.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // e.g. -1.25e+03
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t j = i; j < e_at; ++j)
        if (sci[j] != '.') digits.push_back(sci[j]);
    int exp10 = 0;
    // std::from_chars takes no leading '+', so it is skipped.
    std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    const long k = static_cast<long>(digits.size());
    const long point = static_cast<long>(exp10) + 1;  // digits before the decimal point
    // 140 reads as "1.4e+02": digits "14", k 2, point 3, giving "14" and one zero.
    if (k <= point && point <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(point - k), '0');
    } else if (0 < point && point <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    } else if (-6 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(point - 1 < 0 ? '-' : '+');
        out += std::to_string(point - 1 < 0 ? 1 - point : point - 1);
    }
}

std::string json_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, items[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace brindlex
