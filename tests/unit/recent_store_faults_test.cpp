// The recent-files store under faults: a write that runs out of space loses nothing that
// was there, and a store that is not a plain file never holds up start-up.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/recent_files.hpp"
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
