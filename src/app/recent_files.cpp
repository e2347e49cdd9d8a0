#include "app/recent_files.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#endif

#include <nlohmann/json.hpp>

#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"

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
    // The path is kept in its page form (reversible, valid UTF-8); the name is shown, with
    // U+FFFD where the file's name is not UTF-8.
    e.insert(e.begin(), RecentEntry{path_for_display(recent_name(path_from_page(path).value_or(path))), path});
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

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// The file a save replaces: the store itself, or when the store is a symbolic link the
// file it points to, through any chain of links (renaming over the link would turn it
// into a plain file).
std::filesystem::path store_target(const std::filesystem::path& store) {
    std::filesystem::path p = store;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) break;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

long current_pid() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// Removes the stale temporaries named `name` + ".tmp-…" in `dir`.
void remove_stale_in(const std::filesystem::path& dir, const std::string& name) {
    using namespace std::chrono;
    const std::string prefix = name + std::string(kTempMark);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path p = it->path();
        const std::string file = p.filename().string();
        if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec || std::filesystem::is_directory(st)) continue;
        // The age of the entry itself (a link is not followed, a pipe never opened).
        seconds age{0};
#ifndef _WIN32
        struct stat ls {};
        if (::lstat(p.c_str(), &ls) != 0) continue;
        age = duration_cast<seconds>(system_clock::now() - system_clock::from_time_t(ls.st_mtime));
#else
        const auto when = std::filesystem::last_write_time(p, sec);
        if (sec) continue;
        age = duration_cast<seconds>(std::filesystem::file_time_type::clock::now() - when);
#endif
        // "<pid>-<random>": a writer that is still running may be mid-save.
        const std::string rest = file.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        long pid = 0;
        bool has_pid = dash != std::string::npos && dash > 0 && dash < 10;
        for (std::size_t i = 0; has_pid && i < dash; ++i) {
            if (rest[i] < '0' || rest[i] > '9') has_pid = false;
            else pid = pid * 10 + (rest[i] - '0');
        }
        bool writer_alive = true;
#ifndef _WIN32
        if (has_pid)
            writer_alive = pid == current_pid() || !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
#endif
        const bool stale =
            age >= hours(1) || (has_pid && !writer_alive && age >= seconds(2)) || (!has_pid && age >= minutes(1));
        if (stale) std::filesystem::remove(p, sec);
    }
}

}  // namespace

void remove_stale_store_temporaries(const std::filesystem::path& dir) {
    remove_stale_in(dir, kStoreName);
    const std::filesystem::path target = store_target(dir / kStoreName);
    if (target != dir / kStoreName) remove_stale_in(target.parent_path(), target.filename().string());
}

std::optional<std::string> write_store(const std::filesystem::path& dir, const RecentFiles& list) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows up in the write below
    const std::string body = serialize_recents(list);
    const auto target = store_target(dir / kStoreName);
    std::random_device rd;
    // Next to the file it replaces (a rename does not cross file systems), named after
    // its writer so that start-up in another instance can tell a save in progress.
    const auto tmp = target.parent_path() / (target.filename().string() + std::string(kTempMark) +
                                             std::to_string(current_pid()) + "-" + std::to_string(rd()));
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
    // A file that is written through a link keeps its permissions.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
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
        const std::filesystem::path dir = shell.app_data_dir();
        remove_stale_store_temporaries(dir);
        return read_store(dir);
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
