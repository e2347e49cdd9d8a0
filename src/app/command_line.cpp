/*
 * Turns the program's arguments into a CommandLine, which holds either a file to open, made
 * absolute against the working directory, or text to print and an exit status. read_command_line
 * gathers argv and the current directory, and parse_command_line scans the arguments left to
 * right. Help and version return at once; an unknown option, an empty name, "-" or a second file
 * gives a usage error with status 2. The build must define BRINDLEX_VERSION for version_text.
 */
#include "app/command_line.hpp"

#include <system_error>

#ifndef BRINDLEX_VERSION
#error "BRINDLEX_VERSION must be defined by the build"
#endif

namespace brindlex {
namespace {

constexpr const char* kTryHelp = "Try 'brindlex --help' for more information.\n";

// Every usage error has status 2, the message prefixed with "brindlex: ", and the hint line after
// it.
CommandLine usage_error(const std::string& message) {
    CommandLine c;
    c.exit_status = 2;
    c.err_text = "brindlex: " + message + "\n" + kTryHelp;
    return c;
}

// `cwd / name` with the "." steps dropped. ".." stays: only the file system knows
// where it leads when a step before it is a symbolic link.
std::string absolute_name(const std::string& name, const std::filesystem::path& cwd) {
    const std::filesystem::path given(name);
    const std::filesystem::path joined = given.is_absolute() ? given : cwd / given;
    std::filesystem::path out;
    // Walks the path element by element and drops only "." elements: "./data/./a.csv" under
    // "/home/u" becomes "/home/u/data/a.csv".
    for (const auto& part : joined)
        if (part != ".") out /= part;
    return out.string();
}

}  // namespace

std::string usage_text() {
    return "Usage: brindlex [OPTION]... [FILE]\n"
           "View a large CSV or TSV file.\n"
           "\n"
           "With FILE, the window opens it at start, just as File > Open would. A relative\n"
           "FILE is taken from the current directory.\n"
           "Each run is a separate process with a window of its own: running brindlex\n"
           "again while one is open opens a second window.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "  --             end of options: the next argument is the file even if it\n"
           "                 starts with '-'\n";
}

std::string version_text() { return std::string("brindlex ") + BRINDLEX_VERSION + "\n"; }

CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::optional<std::string> file;
    bool options_done = false;
    for (const std::string& arg : args) {
        // A lone "-" has size 1, so it skips option handling and reaches the standard-input check
        // below. After "--", even "-x" counts as a file name.
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options_done = true;
                continue;
            }
            CommandLine c;
            if (arg == "-h" || arg == "--help") {
                c.exit_status = 0;
                c.out_text = usage_text();
                return c;
            }
            if (arg == "--version") {
                c.exit_status = 0;
                c.out_text = version_text();
                return c;
            }
            return usage_error("unknown option '" + arg + "'");
        }
        // An empty argument is refused even after "--".
        if (arg.empty()) return usage_error("the file name is empty");
        // After "--", "-" is accepted as an ordinary file name.
        if (!options_done && arg == "-") return usage_error("cannot read a table from standard input; name a file");
        if (file)
            return usage_error("one file at a time ('" + *file + "' and '" + arg +
                               "'); run brindlex once for each file");
        file = arg;
    }
    CommandLine c;
    // With no file, nothing is set, so the program carries on with no file to open.
    if (!file) return c;
    // Only a relative name needs the working directory; an absolute name is kept even when the
    // directory cannot be read.
    if (!std::filesystem::path(*file).is_absolute() && cwd.empty()) {
        c.exit_status = 1;
        c.err_text = "brindlex: cannot open '" + *file + "': the current directory cannot be read\n";
        return c;
    }
    c.file = absolute_name(*file, cwd);
    return c;
}

CommandLine read_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // A null argv entry becomes an empty string, which parse_command_line reports as an empty file
    // name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // An empty path is how parse_command_line learns that the working directory cannot be read.
    if (ec) cwd.clear();
    return parse_command_line(args, cwd);
}

}  // namespace brindlex
