// Every input the fuzzers ever found failing (and the seeds) is replayed here, so a
// fixed fault stays fixed in the ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/checks.hpp"

namespace {
// Reads each file in the regressions and seeds directories for this target and hands its raw bytes
// to the check; a kind whose directory is absent is skipped.
void replay(const std::string& target, void (*check)(const std::uint8_t*, std::size_t)) {
    int replayed = 0;
    for (const char* kind : {"regressions", "seeds"}) {
        std::filesystem::path dir = std::filesystem::path(BRINDLEX_FUZZ_INPUTS) / kind / target;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // Subdirectories and the ".keep" placeholder are neither replayed nor counted, so a
            // directory holding only ".keep" adds nothing.
            if (!entry.is_regular_file() || entry.path().filename() == ".keep") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Names the file in any failure the check reports, pointing straight at the failing
            // input.
            SCOPED_TRACE(entry.path().string());
            check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    // Fails when both kinds yielded nothing, so a target cannot pass by replaying no input.
    EXPECT_GT(replayed, 0) << "no inputs for " << target;
}
}  // namespace

TEST(FuzzRegressions, Scanner) { replay("scanner", brindlex::fuzz::check_scanner); }
TEST(FuzzRegressions, BridgeArgs) { replay("bridge_args", brindlex::fuzz::check_bridge_args); }
TEST(FuzzRegressions, RecentStore) { replay("recent_store", brindlex::fuzz::check_recent_store); }
TEST(FuzzRegressions, Dialect) { replay("dialect", brindlex::fuzz::check_dialect); }
