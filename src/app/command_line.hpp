// The desktop program's command line: `brindlex [OPTION]... [FILE]`. Read before the
// toolkit starts, so that --help, --version and a bad argument need no display.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

struct CommandLine {
    // The file to open once the window is up, as an absolute path (relative names are
    // taken from the working directory; "." steps are dropped, nothing else is changed).
    std::optional<std::string> file;
    // Set when the program ends right away: print out_text to standard output and
    // err_text to standard error, then exit with this status (0 for --help/--version,
    // 2 for a usage error, 1 when the working directory cannot be read).
    std::optional<int> exit_status;
    std::string out_text;
    std::string err_text;
};

// `args` are the arguments after the program name; `cwd` is the working directory (empty
// when it cannot be read). Options are taken left to right and the first of --help and
// --version ends the reading; "--" makes every later argument a file name.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// parse_command_line over main's arguments and the process's working directory.
CommandLine read_command_line(int argc, const char* const* argv);

std::string usage_text();
std::string version_text();

}  // namespace brindlex
