/*
 * Picks the per-user data directory and joins the application identifier to it. On Windows the
 * base is a non-empty APPDATA. Elsewhere it is an absolute XDG_DATA_HOME, falling back to a
 * non-empty HOME plus .local/share. It throws runtime_error when no base exists.
 */
#include "app/data_dir.hpp"

#include <cstdlib>
#include <stdexcept>

namespace brindlex {

std::filesystem::path default_app_data_dir() {
#ifdef _WIN32
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
        return std::filesystem::path(appdata) / kAppIdentifier;
    throw std::runtime_error("the roaming application data folder is unknown");
#else
    // Only absolute XDG paths count, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / kAppIdentifier;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
    throw std::runtime_error("the home directory is unknown");
#endif
}

}  // namespace brindlex
