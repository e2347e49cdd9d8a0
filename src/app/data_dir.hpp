// The per-user application data directory, derived from the application identifier.
#pragma once
#include <filesystem>

namespace brindlex {

inline constexpr const char* kAppIdentifier = "com.brindlex.app";

// Linux: $XDG_DATA_HOME/com.brindlex.app, else ~/.local/share/com.brindlex.app.
// Windows: the roaming application data folder. Throws std::runtime_error when no
// base directory can be found.
std::filesystem::path default_app_data_dir();

}  // namespace brindlex
