// Full paths of files dropped on the window. The page sees a dropped file only as a File
// object; where the web view hides its path (WebKitGTK gives the bare name), the shell
// reads the drag's URI list itself and hands the paths to the page before its drop
// handler runs. Each platform supplies the hook; the URI decoding is shared and plain.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/percent_decode.hpp"

namespace brindlex {

// "file:///home/a%20b/x.csv" → "/home/a b/x.csv"; "file://localhost/…" is local too.
// Anything else (another host, another scheme, a NUL byte, a bad escape) gives nothing.
inline std::optional<std::string> file_uri_to_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kScheme[i]) return std::nullopt;
    }
    std::string_view rest = uri.substr(kScheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    rest = rest.substr(0, rest.find_first_of("#?"));  // not part of a file's path
    auto path = percent_decode(rest, /*strict=*/true);
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// A text/uri-list body: one URI per line, "#" lines are comments, CRLF or LF. URIs that
// name no local file are skipped.
inline std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        std::size_t nl = list.find('\n');
        std::string_view line = list.substr(0, nl);
        list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto p = file_uri_to_path(line)) out.push_back(std::move(*p));
    }
    return out;
}

// Connects the platform's drop hook on the native web view widget `native_view`, calling
// `deliver` with the paths of every file list dragged over it. Returns false where the
// platform needs no hook or the hook could not be set.
bool install_drop_hook(void* native_view, std::function<void(std::vector<std::string>)> deliver);

}  // namespace brindlex
