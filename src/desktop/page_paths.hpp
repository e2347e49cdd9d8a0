// Plain helpers of page hosting: the page's own address scheme and the MIME type a file
// is served with. Header-only so the unit tests use them without the window toolkit.
#pragma once
#include <string>
#include <string_view>

#include "desktop/percent_decode.hpp"

namespace brindlex {

inline constexpr std::string_view kPageScheme = "brindlex";
// The page root; "index.html" is the start address. A host part keeps the address
// hierarchical, so the page's relative names ("styles.css") resolve against it.
inline constexpr std::string_view kPageRoot = "brindlex://app/";

// The key of the page file an address asks for ("/index.html"), or empty when the address
// is not one of ours. Query and fragment are dropped; percent escapes are decoded, and a
// path that climbs out of the root ("..") is refused.
inline std::string page_key_for_url(std::string_view url) {
    if (url.substr(0, kPageRoot.size()) != kPageRoot) return {};
    std::string_view rest = url.substr(kPageRoot.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string key = "/";
    key += *percent_decode(rest, /*strict=*/false);
    if (key == "/") key = "/index.html";
    // Keys are plain names; anything that walks upwards or holds a NUL is no page file.
    if (key.find("/../") != std::string::npos || key.ends_with("/..") || key.find('\0') != std::string::npos) return {};
    return key;
}

// Without a charset parameter: WebKit takes the bare type, and the page and its script
// and style sheet are UTF-8, the default for a document that says so in its head.
inline std::string_view mime_type_for(std::string_view key) {
    auto dot = key.rfind('.');
    std::string ext;
    if (dot != std::string_view::npos)
        for (char c : key.substr(dot + 1)) ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    if (ext == "otf") return "font/otf";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

}  // namespace brindlex
