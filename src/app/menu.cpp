/*
 * Builds the native menu as a plain data model from the recent-files list, attaches it to the app
 * and to every window, and turns a clicked item's id into an event for the page. A recent entry's
 * id carries its index in the list. A click therefore reads the list again under the shared lock
 * and maps that number back to a path, and a bounds check handles a list that changed since the
 * build. Open and Export ask the shell for a dialog and emit the chosen path from its callback.
 */
#include "app/menu.hpp"

#include <charconv>
#include <iostream>
#include <mutex>

#include "app/startup.hpp"
#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"

namespace brindlex {

MenuModel build_menu(const RecentFiles& list) {
    using K = MenuEntry::Kind;
    MenuEntry open{K::Item, "Open File\u2026", "menu_open", "CmdOrCtrl+O", true, {}};
    MenuEntry quit{K::Quit, "Quit", "", "", true, {}};
    MenuEntry recent{K::Submenu, "Recent Files", "", "", true, {}};
    if (list.entries.empty()) {
        // An empty list still gets a submenu with one disabled item, and handle_menu_event returns
        // on its id without doing anything.
        recent.items.push_back({K::Item, "No recent files", "menu_recent_empty", "", false, {}});
    } else {
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            const auto& e = list.entries[i];
            // The id ends in the entry's index: the third entry gets "menu_recent_2", which
            // handle_menu_event parses back to 2 and looks up at click time.
            recent.items.push_back({K::Item,
                                    e.name + "  \u2014  " + path_for_display(e.path),
                                    "menu_recent_" + std::to_string(i),
                                    "",
                                    true,
                                    {}});
        }
        recent.items.push_back({K::Separator, "", "", "", true, {}});
        recent.items.push_back({K::Item, "Clear Recent Files", "menu_recent_clear", "", true, {}});
    }
    MenuEntry file{K::Submenu, "File", "", "", true, {}};
    MenuEntry export_view{K::Item, "Export View\u2026", "menu_export", "CmdOrCtrl+Shift+S", true, {}};
    file.items = {std::move(open), std::move(recent), std::move(export_view),
                  MenuEntry{K::Separator, "", "", "", true, {}}, std::move(quit)};
    MenuEntry edit{K::Submenu, "Edit", "", "", true, {}};
    edit.items = {MenuEntry{K::Item, "Copy", "menu_copy", "CmdOrCtrl+C", true, {}}};
    return MenuModel{std::move(file), std::move(edit)};
}

// A failed build leaves the attached menus untouched. A failed attach to the app or to one window
// does not stop the remaining windows.
void rebuild_menu(ShellServices& shell, const RecentFiles& list, std::ostream& err) {
    MenuModel menu;
    try {
        menu = build_menu(list);
    } catch (const std::exception& e) {
        err << "build_menu failed: " << e.what() << "\n";
        return;
    }
    try {
        shell.set_app_menu(menu);
    } catch (...) {
        // The windows below still get the menu.
    }
    for (std::size_t w = 0; w < shell.window_count(); ++w) {
        try {
            shell.set_window_menu(w, menu);
        } catch (const std::exception& e) {
            err << "window.set_menu failed: " << e.what() << "\n";
        }
    }
}

namespace {
void emit_load_path(EventSink& events, const std::string& path) {
    std::string payload;
    append_json_string(payload, path);
    try {
        events.emit("menu://load-path", payload);
    } catch (...) {
        // The page simply does not hear of it; nothing else to undo.
    }
}

// An unsigned decimal index: optional '+', then ASCII digits only, no overflow.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    // The digits are checked here, and from_chars then catches overflow, so "18446744073709551616"
    // gives nothing. For example "+07" gives 7, while "", "+" and "1a" give nothing.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}
}  // namespace

void handle_menu_event(AppContext& app, const std::string& id, std::ostream& err) {
    static const std::string kRecent = "menu_recent_";
    if (id == "menu_recent_clear") {
        // Nothing is shown for a failed save here, and the menu shows the emptied list anyway.
        if (clear_recent_files(app, err)) {
            // clear_recent_files has released its write lock by the time it returns, so this
            // shared lock does not wait on this thread's own hold.
            std::shared_lock lk(app.recents->lock);
            rebuild_menu(*app.shell, app.recents->list, err);
        }
        return;
    }
    // Clear shares this prefix, so it has to be tested first.
    if (id.rfind(kRecent, 0) == 0) {
        if (id == "menu_recent_empty") return;
        auto index = parse_index(std::string_view(id).substr(kRecent.size()));
        if (!index) return;
        std::string path;
        {
            std::shared_lock lk(app.recents->lock);
            // An index past the current end, for example from a menu built before the list shrank,
            // is ignored.
            if (*index >= app.recents->list.entries.size()) return;
            // The path is copied so the lock is released before the event goes out.
            path = app.recents->list.entries[static_cast<std::size_t>(*index)].path;
        }
        emit_load_path(*app.events, path);
        return;
    }
    if (id == "menu_copy") {
        // The page knows what is selected (cells, or text in a field) and copies it.
        try {
            app.events->emit("menu://copy", "null");
        } catch (...) {
        }
        return;
    }
    if (id == "menu_export") {
        // The callback captures only the sink pointer, which must still be valid when the dialog
        // answers. A cancelled dialog passes no path and sends nothing.
        EventSink* events = app.events;
        app.shell->show_save_dialog("view.csv", [events](std::optional<std::string> path) {
            if (!path) return;
            std::string payload;
            append_json_string(payload, *path);
            try {
                events->emit("menu://export-view", payload);
            } catch (...) {
            }
        });
        return;
    }
    if (id == "menu_open") {
        EventSink* events = app.events;
        app.shell->show_open_dialog([events](std::optional<std::string> path) {
            if (path) emit_load_path(*events, *path);
        });
    }
}

}  // namespace brindlex
