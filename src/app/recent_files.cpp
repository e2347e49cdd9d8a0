#include "app/recent_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "bridge/json_text.hpp"

namespace brindlex {

std::string recent_name(std::string_view path) {
    // Split at both kinds of slash; "." components are dropped as path normalisation would.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") parts.push_back(c);
        i = j + 1;
    }
    if (parts.empty()) return std::string(path);
    std::string_view last = parts.back();
    bool drive = last.size() == 2 && last[1] == ':' && parts.size() == 1;
    if (last == ".." || drive) return std::string(path);
    return std::string(last);
}

void add_recent(RecentFiles& list, const std::string& path) {
    auto& e = list.entries;
    std::erase_if(e, [&](const RecentEntry& r) { return r.path == path; });
    e.insert(e.begin(), RecentEntry{recent_name(path), path});
    if (e.size() > kMaxRecent) e.resize(kMaxRecent);
}

std::string serialize_recents(const RecentFiles& list) {
    if (list.entries.empty()) return "{\n  \"entries\": []\n}";
    std::string out = "{\n  \"entries\": [\n";
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        out += "    {\n      \"name\": ";
        append_json_string(out, list.entries[i].name);
        out += ",\n      \"path\": ";
        append_json_string(out, list.entries[i].path);
        out += "\n    }";
        if (i + 1 < list.entries.size()) out += ",";
        out += "\n";
    }
    out += "  ]\n}";
    return out;
}

std::optional<RecentFiles> parse_recents(std::string_view text) {
    // A byte-order mark is not JSON; the parser would skip it, the store format does not.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto it = doc.find("entries");
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    RecentFiles list;
    for (const auto& e : *it) {
        if (!e.is_object()) return std::nullopt;
        auto n = e.find("name");
        auto p = e.find("path");
        if (n == e.end() || p == e.end() || !n->is_string() || !p->is_string()) return std::nullopt;
        list.entries.push_back({n->get<std::string>(), p->get<std::string>()});
    }
    return list;
}

RecentFiles read_store(const std::filesystem::path& dir) {
    // Start-up reads this: a store that is not a plain file (a named pipe would block) or
    // is absurdly large is treated as damaged rather than waited for.
    constexpr std::uintmax_t kMaxStoreBytes = 4u << 20;
    const auto path = dir / kStoreName;
#ifndef _WIN32
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxStoreBytes) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t r = ::read(fd, text.data() + got, text.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        text.resize(got);
    } else {
        ::close(fd);
        return {};
    }
    ::close(fd);
#else
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kMaxStoreBytes) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
#endif
    return parse_recents(text).value_or(RecentFiles{});
}

std::optional<std::string> write_store(const std::filesystem::path& dir, const RecentFiles& list) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows up in the write below
    const std::string body = serialize_recents(list);
    const auto target = dir / kStoreName;
    std::random_device rd;
    const auto tmp = dir / (std::string(kStoreName) + ".tmp-" + std::to_string(rd()));
#ifdef _WIN32
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    if (!out) {
        std::filesystem::remove(tmp, ec);
        return std::string("failed to write ") + target.string();
    }
#else
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")";
    std::size_t done = 0;
    int err = 0;
    while (done < body.size()) {
        ssize_t w = ::write(fd, body.data() + done, body.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
    }
#endif
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        // The clean-up must not overwrite the reason (it would answer "Success").
        const std::error_code failure = ec;
        std::filesystem::remove(tmp, ec);
        return failure.message() + " (os error " + std::to_string(failure.value()) + ")";
    }
    return std::nullopt;
}

RecentFiles load_recents(ShellServices& shell) {
    try {
        return read_store(shell.app_data_dir());
    } catch (...) {
        return {};
    }
}

std::optional<std::string> save_recents(ShellServices& shell, const RecentFiles& list) {
    std::filesystem::path dir;
    try {
        dir = shell.app_data_dir();
    } catch (const std::exception& e) {
        return std::string("no app data dir: ") + e.what();
    }
    return write_store(dir, list);
}

}  // namespace brindlex
