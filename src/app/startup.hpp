// How the app layer runs inside a front end: the setup step at start, and the hooks it
// gives the bridge (a load's recent-files tail, the two recent-file commands).
#pragma once
#include <iosfwd>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "bridge/bridge.hpp"

namespace brindlex {

// First thing in main, in every front end: settings of the process the app layer relies
// on. A write past the file-size limit (ulimit -f) then fails with EFBIG, which the store's
// save reports, instead of raising SIGXFSZ, whose default action ends the process (a
// load would never answer and the save's temporary file would stay behind).
void prepare_process();

// Event thread, once at start: read the store, attach the menu, and (when `out` is given)
// write the start-up line.
void setup_step(AppContext& app, std::ostream* out, std::ostream& err);

// The bridge hooks of this app: the recent-files tail after every successful load and
// the bodies of get_recent_files and clear_recent_files.
BridgeHooks app_hooks(AppContext& app);

// After a successful load, on the load's own thread with no table lock held: the path goes
// to the front of the list, the store is saved and a menu rebuild is posted.
void recent_files_tail(AppContext& app, const std::string& path);

// Event thread: empties the list and saves it. On success the menu is rebuilt at once and
// nothing is answered; a failed save answers its text and leaves the menu as it is (the
// command reports the failure; the menu's own Clear rebuilds regardless).
std::optional<std::string> clear_recent_files(AppContext& app, std::ostream& err);

}  // namespace brindlex
