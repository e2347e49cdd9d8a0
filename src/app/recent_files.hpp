// The list of the ten most recently opened files and its store, recent_files.json in
// the per-user data directory. Saves replace the store atomically (a temporary file in
// the same directory renamed over it), so a crash or a full disk never leaves a
// truncated store behind. A store that is a symbolic link is written through to the file
// it points to (the link stays). Temporary files are named
// "<store name>.tmp-<writer's process id>-<random>".
#pragma once
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/answers.hpp"
#include "bridge/ports.hpp"

namespace brindlex {

struct RecentFiles {
    std::vector<RecentEntry> entries;
};

// The shared holder. `lock` guards the list and the store together: every change and
// the save that follows happen under one hold of the write side.
struct RecentsHolder {
    mutable std::shared_mutex lock;
    RecentFiles list;
};

inline constexpr std::size_t kMaxRecent = 10;
inline constexpr const char* kStoreName = "recent_files.json";

// Display name: the last component when it is a plain name, else the whole path.
std::string recent_name(std::string_view path);
void add_recent(RecentFiles& list, const std::string& path);

std::string serialize_recents(const RecentFiles& list);
std::optional<RecentFiles> parse_recents(std::string_view text);

// Store I/O against an explicit directory (the host supplies it).
RecentFiles read_store(const std::filesystem::path& dir);
// Returns the failure text, or nothing on success.
std::optional<std::string> write_store(const std::filesystem::path& dir, const RecentFiles& list);

// Removes the temporary files that saves cut short (the process killed mid-save) left
// next to the store: those whose writer is gone and that are a few seconds old, and any
// an hour old (another instance of the program may be saving right now: its file is
// young and its writer alive). Never opens them, so nothing here can wait.
void remove_stale_store_temporaries(const std::filesystem::path& dir);

// At start-up: removes stale temporaries, then reads the store.
RecentFiles load_recents(ShellServices& shell);
std::optional<std::string> save_recents(ShellServices& shell, const RecentFiles& list);

}  // namespace brindlex
