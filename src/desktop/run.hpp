// The desktop program's start: `run` builds the shared state, the bridge and the window
// "main", and runs the window's event loop until the application ends.
#pragma once

namespace brindlex {

// Does not return while the application runs. Returns the process exit status.
// `argv` is main's: `brindlex [OPTION]... [FILE]` (see app/command_line.hpp).
int run(int argc, char** argv);

}  // namespace brindlex
