// The desktop program's start: `run` builds the shared state, the bridge and the window
// "main", and runs the window's event loop until the application ends.
#pragma once

namespace brindlex {

// Does not return while the application runs. Returns the process exit status.
int run();

}  // namespace brindlex
