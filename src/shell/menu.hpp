// The native File menu as a data model, and what happens on a click. The menu never
// loads a file itself: "Open File…" and a recent entry send the path to the page as a
// "menu://load-path" event, and the page's load moves it to the front of the list.
#pragma once
#include <iosfwd>
#include <string>

#include "bridge/host.hpp"
#include "shell/recent_files.hpp"

namespace brindlex {

struct AppContext;

MenuModel build_menu(const RecentFiles& list);
// Renders the model as the headless host's `menu` event payload.
std::string menu_json(const MenuModel& menu);

// Builds and attaches the menu. Event thread only; failures go to `err`.
void rebuild_menu(Host& host, const RecentFiles& list, std::ostream& err);

// Event thread: one click on a native menu item.
void handle_menu_event(AppContext& app, const std::string& id, std::ostream& err);

// Event thread, once at start: read the store, attach the menu, and (when `out` is given)
// write the start-up line.
void setup_step(AppContext& app, std::ostream* out, std::ostream& err);

// After a successful load, on the load's own thread with no table lock held: the path goes
// to the front of the list, the store is saved and a menu rebuild is posted.
void recent_files_tail(AppContext& app, const std::string& path);

// The two recent-file commands. clear answers the store's failure text, or nothing.
std::string get_recent_files(AppContext& app);
std::optional<std::string> clear_recent_files(AppContext& app, std::ostream& err);

}  // namespace brindlex
