// Small helpers shared by the unit tests: temporary files and tables.
#pragma once
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "table/loader.hpp"

namespace brindlex::testing {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("brindlex-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string write(const std::string& name, const std::string& bytes) const {
        auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

// Runs `child` in a forked process (for process-wide settings such as a user id or a
// resource limit) and returns its exit code, or -1 when it did not exit normally.
inline int exit_code_in_child(const std::function<int()>& child) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(child());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline void load_into(TableHolder& holder, const std::string& path, LoadOptions opt = {}) {
    install_table(holder, build_table(path, nullptr, opt));
}

}  // namespace brindlex::testing
