#include "bridge/json_text.hpp"

#include <charconv>
#include <cmath>

#include "table/byte_search.hpp"
#include "table/utf8.hpp"

namespace brindlex {

void append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const bool ascii = all_ascii(b, b + s.size());
    std::string lossy;
    if (!ascii && !valid_utf8(s)) {
        append_utf8_lossy(lossy, s);
        s = lossy;
    }
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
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
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_json_double(std::string& out, std::optional<double> v) {
    if (!v || !std::isfinite(*v)) {
        out += "null";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *v);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    out += t;
    // A whole number keeps a fraction mark so it reads back as a float, as serde writes it.
    if (t.find_first_of(".eEn") == std::string_view::npos) out += ".0";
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
