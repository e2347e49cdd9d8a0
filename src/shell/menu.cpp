#include "shell/menu.hpp"

#include <charconv>
#include <iostream>
#include <mutex>

#include "bridge/app_context.hpp"
#include "table/json_text.hpp"

namespace brindlex {

// A recent item's id carries its position: with two entries the ids are menu_recent_0 and
// menu_recent_1, followed by a separator and Clear Recent Files. An empty list gives one disabled
// placeholder item instead.
MenuModel build_menu(const RecentFiles& list) {
    using K = MenuEntry::Kind;
    MenuEntry open{K::Item, "Open File\u2026", "menu_open", "CmdOrCtrl+O", true, {}};
    MenuEntry quit{K::Quit, "Quit", "", "", true, {}};
    MenuEntry recent{K::Submenu, "Recent Files", "", "", true, {}};
    if (list.entries.empty()) {
        recent.items.push_back({K::Item, "No recent files", "menu_recent_empty", "", false, {}});
    } else {
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            const auto& e = list.entries[i];
            recent.items.push_back(
                {K::Item, e.name + "  \u2014  " + e.path, "menu_recent_" + std::to_string(i), "", true, {}});
        }
        recent.items.push_back({K::Separator, "", "", "", true, {}});
        recent.items.push_back({K::Item, "Clear Recent Files", "menu_recent_clear", "", true, {}});
    }
    MenuEntry file{K::Submenu, "File", "", "", true, {}};
    file.items = {std::move(open), std::move(recent), MenuEntry{K::Separator, "", "", "", true, {}}, std::move(quit)};
    return MenuModel{std::move(file)};
}

namespace {
// The kinds table is indexed by the enum's value, so its order must match MenuEntry::Kind. Id and
// accelerator are omitted when empty, and only a submenu gets an items array, written recursively.
void append_entry(std::string& out, const MenuEntry& e) {
    using K = MenuEntry::Kind;
    static const char* kinds[] = {"submenu", "item", "separator", "quit"};
    out += "{\"kind\":\"";
    out += kinds[static_cast<int>(e.kind)];
    out += "\"";
    if (e.kind == K::Separator) {
        out += "}";
        return;
    }
    out += ",\"text\":";
    append_json_string(out, e.text);
    if (!e.id.empty()) {
        out += ",\"id\":";
        append_json_string(out, e.id);
    }
    if (!e.accelerator.empty()) {
        out += ",\"accelerator\":";
        append_json_string(out, e.accelerator);
    }
    out += e.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    if (e.kind == K::Submenu) {
        out += ",\"items\":[";
        for (std::size_t i = 0; i < e.items.size(); ++i) {
            if (i) out += ",";
            append_entry(out, e.items[i]);
        }
        out += "]";
    }
    out += "}";
}
}  // namespace

std::string menu_json(const MenuModel& menu) {
    std::string out = "[";
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (i) out += ",";
        append_entry(out, menu[i]);
    }
    return out + "]";
}

// If the menu cannot be built, nothing is installed. A failing window is logged and the later
// windows are still tried.
void rebuild_menu(Host& host, const RecentFiles& list, std::ostream& err) {
    MenuModel menu;
    try {
        menu = build_menu(list);
    } catch (const std::exception& e) {
        err << "build_menu failed: " << e.what() << "\n";
        return;
    }
    try {
        host.set_app_menu(menu);
    } catch (...) {
        // The windows below still get the menu.
    }
    for (std::size_t w = 0; w < host.window_count(); ++w) {
        try {
            host.set_window_menu(w, menu);
        } catch (const std::exception& e) {
            err << "window.set_menu failed: " << e.what() << "\n";
        }
    }
}

namespace {
void emit_load_path(Host& host, const std::string& path) {
    std::string payload;
    append_json_string(payload, path);
    try {
        host.emit("menu://load-path", payload);
    } catch (...) {
        // The page simply does not hear of it; nothing else to undo.
    }
}

// An unsigned decimal index: optional '+', then ASCII digits only, no overflow.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    // The digit check has already refused signs and spaces, so from_chars can only fail here on
    // overflow: "18446744073709551616" is refused rather than wrapped.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}
}  // namespace

void handle_menu_event(AppContext& app, const std::string& id, std::ostream& err) {
    static const std::string kRecent = "menu_recent_";
    // The list is cleared, saved and turned into a rebuilt menu all under the exclusive lock; a
    // store failure is ignored here.
    if (id == "menu_recent_clear") {
        std::unique_lock lk(app.recents->lock);
        app.recents->list.entries.clear();
        (void)save_recents(*app.host, app.recents->list);
        rebuild_menu(*app.host, app.recents->list, err);
        return;
    }
    if (id.rfind(kRecent, 0) == 0) {
        if (id == "menu_recent_empty") return;
        // With menu_recent_3 the index is 3. It is checked against the list as it is now, because
        // the list may have changed since the menu was built, and the path is emitted only after
        // the lock is released.
        auto index = parse_index(std::string_view(id).substr(kRecent.size()));
        if (!index) return;
        std::string path;
        {
            std::shared_lock lk(app.recents->lock);
            if (*index >= app.recents->list.entries.size()) return;
            path = app.recents->list.entries[static_cast<std::size_t>(*index)].path;
        }
        emit_load_path(*app.host, path);
        return;
    }
    // Cancelling the dialog gives no path, and then nothing is emitted.
    if (id == "menu_open") {
        Host* host = app.host;
        host->show_open_dialog([host](std::optional<std::string> path) {
            if (path) emit_load_path(*host, *path);
        });
    }
}

// The store is read before any lock is taken. The start-up line is written only when a stream is
// given.
void setup_step(AppContext& app, std::ostream* out, std::ostream& err) {
    RecentFiles loaded = load_recents(*app.host);
    {
        std::unique_lock lk(app.recents->lock);
        app.recents->list = std::move(loaded);
    }
    {
        std::shared_lock lk(app.recents->lock);
        rebuild_menu(*app.host, app.recents->list, err);
    }
    if (out) {
        *out << "[brindlex] menu attached to " << app.host->window_count() << " window(s)\n";
        out->flush();
    }
}

// Every exception is swallowed, and a store failure is ignored.
void recent_files_tail(AppContext& app, const std::string& path) {
    try {
        std::unique_lock lk(app.recents->lock);
        add_recent(app.recents->list, path);
        (void)save_recents(*app.host, app.recents->list);
        // Posted, never waited for: this thread holds the lock the rebuild will read.
        auto recents = app.recents;
        Host* host = app.host;
        host->post([recents, host] {
            std::shared_lock rl(recents->lock);
            rebuild_menu(*host, recents->list, std::cerr);
        });
    } catch (...) {
        // Nothing in the recent-files tail may fail the load.
    }
}

std::string get_recent_files(AppContext& app) {
    std::shared_lock lk(app.recents->lock);
    return recent_files_json(app.recents->list);
}

// A store failure is returned, and the menu is then not rebuilt although the list in memory stays
// empty.
std::optional<std::string> clear_recent_files(AppContext& app, std::ostream& err) {
    std::unique_lock lk(app.recents->lock);
    app.recents->list.entries.clear();
    if (auto failure = save_recents(*app.host, app.recents->list)) return failure;
    rebuild_menu(*app.host, app.recents->list, err);
    return std::nullopt;
}

}  // namespace brindlex
