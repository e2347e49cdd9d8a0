// The native File menu as a data model, and what happens on a click. The menu never
// loads a file itself: "Open File…" and a recent entry send the path to the page as a
// "menu://load-path" event, and the page's load moves it to the front of the list.
#pragma once
#include <iosfwd>
#include <string>

#include "app/app_context.hpp"
#include "app/recent_files.hpp"
#include "bridge/ports.hpp"

namespace brindlex {

MenuModel build_menu(const RecentFiles& list);

// Builds and attaches the menu. Event thread only; failures go to `err`.
void rebuild_menu(ShellServices& shell, const RecentFiles& list, std::ostream& err);

// Event thread: one click on a native menu item.
void handle_menu_event(AppContext& app, const std::string& id, std::ostream& err);

}  // namespace brindlex
