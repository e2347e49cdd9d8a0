// The recent-files store under faults: a write that runs out of space loses nothing that
// was there, and a store that is not a plain file never holds up start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/recent_files.hpp"
#include "support/fake_host.hpp"
#include "test_util.hpp"

using namespace brindlex;
using brindlex::testing::TempDir;

namespace {
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(RecentStoreFaults, FullDiskKeepsTheOldStore) {
    TempDir dir;
    ASSERT_FALSE(write_store(dir.path(), RecentFiles{{{"old.csv", "/old.csv"}}}));
    const std::string before = slurp(dir.path() / kStoreName);
    RecentFiles big;
    for (int i = 0; i < 10; ++i) big.entries.push_back({"n", std::string(2000, 'x') + std::to_string(i)});
    // A file-size limit makes every write past 1 KiB fail as a full disk would.
    int code = brindlex::testing::exit_code_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            1024, 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto failure = write_store(dir.path(), big);
        return failure && !failure->empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the failed save must report its error";
    EXPECT_EQ(slurp(dir.path() / kStoreName), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RecentStoreFaults, OddStoresReadAsEmptyWithoutWaiting) {
    TempDir dir;
    // A named pipe with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir.path() / kStoreName).c_str(), 0644), 0);
    EXPECT_TRUE(read_store(dir.path()).entries.empty());
    std::filesystem::remove(dir.path() / kStoreName);
    // A directory in its place, and an oversized file of garbage.
    std::filesystem::create_directory(dir.path() / kStoreName);
    EXPECT_TRUE(read_store(dir.path()).entries.empty());
    std::filesystem::remove(dir.path() / kStoreName);
    std::ofstream(dir.path() / kStoreName) << std::string(5u << 20, '[');
    EXPECT_TRUE(read_store(dir.path()).entries.empty());
}

// The store's name taken by a directory: the rename fails, and its error is the answer
// (the clean-up that follows used to overwrite it, answering "Success").
TEST(RecentStoreFaults, RenameFailureKeepsItsOwnError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / kStoreName / "inside");
    auto failure = write_store(dir.path(), RecentFiles{{{"a.csv", "/a.csv"}}});
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A store that is a symbolic link (dotfiles kept elsewhere) is written through to the
// file it points to, through a chain of links and to a target not yet there; the links
// stay links.
TEST(RecentStoreFaults, SymlinkedStoreIsWrittenThrough) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto kept = dir.path() / "kept";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(kept);
    std::filesystem::create_symlink("../kept/middle.json", data / kStoreName);
    std::filesystem::create_symlink("real.json", kept / "middle.json");
    const RecentFiles list{{{"a.csv", "/a.csv"}}};
    ASSERT_FALSE(write_store(data, list));
    EXPECT_TRUE(std::filesystem::is_symlink(data / kStoreName));
    EXPECT_TRUE(std::filesystem::is_symlink(kept / "middle.json"));
    EXPECT_EQ(slurp(kept / "real.json"), serialize_recents(list));
    EXPECT_EQ(read_store(data).entries, list.entries);
    // Only the links and the file: no temporary left anywhere.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept), std::filesystem::directory_iterator()), 2);
}

// Saves cut short by SIGKILL leave their temporary files behind; start-up removes the
// stale ones without opening them (a pipe among them cannot hold it up), and leaves alone
// what another running instance may be writing right now.
TEST(RecentStoreFaults, StaleTemporariesAreRemovedAtStartUp) {
    TempDir dir;
    const pid_t gone = ::fork();  // a process id that no longer runs
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string me = std::to_string(::getpid()), dead = std::to_string(gone);
    const std::string tmp = std::string(kStoreName) + ".tmp-";
    using std::chrono::seconds;
    struct Case {
        std::string name;
        seconds age;
        bool stays;
    };
    const std::vector<Case> cases = {
        {tmp + "123456789", seconds(120), false},  // no writer named: a minute old is stale
        {tmp + "987654321", seconds(0), true},     // ...a fresh one may be in progress
        {tmp + dead + "-5", seconds(10), false},   // writer gone
        {tmp + dead + "-6", seconds(0), true},     // writer gone, but only just written
        {tmp + me + "-7", seconds(600), true},     // writer alive
        {tmp + me + "-8", seconds(7200), false},   // writer alive (an id reused?), an hour old
        {tmp + dead + "-9.fifo", seconds(10), false},   {"other.txt", seconds(7200), true},
        {std::string(kStoreName), seconds(7200), true},
    };
    for (const Case& c : cases) {
        const auto p = dir.path() / c.name;
        if (c.name.find(".fifo") != std::string::npos) ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        else std::ofstream(p) << "{\"entries\":[]}";
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - c.age);
    }
    brindlex::testing::FakeHost host(dir.path());
    EXPECT_TRUE(load_recents(host).entries.empty());
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
}
