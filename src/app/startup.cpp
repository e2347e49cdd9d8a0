/*
 * Ties the recent-files list to the app's life: setup_step loads the store and attaches the menu,
 * and the hooks from app_hooks add to, read or clear the list. Each change and its save happen
 * under one hold of the holder's write lock, and menu rebuilds read the list under the shared
 * lock.
 */
#include "app/startup.hpp"

#include <csignal>
#include <iostream>
#include <mutex>
#include <shared_mutex>

#include "app/menu.hpp"

namespace brindlex {

void prepare_process() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void setup_step(AppContext& app, std::ostream* out, std::ostream& err) {
    // The store is loaded before locking, so the file reads happen without the lock held.
    RecentFiles loaded = load_recents(*app.shell);
    {
        std::unique_lock lk(app.recents->lock);
        app.recents->list = std::move(loaded);
    }
    {
        // The write hold ends first, because a std::shared_mutex cannot be taken shared by the
        // thread holding it exclusively.
        std::shared_lock lk(app.recents->lock);
        rebuild_menu(*app.shell, app.recents->list, err);
    }
    if (out) {
        *out << "[brindlex] menu attached to " << app.shell->window_count() << " window(s)\n";
        out->flush();
    }
}

void recent_files_tail(AppContext& app, const std::string& path) {
    try {
        std::unique_lock lk(app.recents->lock);
        add_recent(app.recents->list, path);
        (void)save_recents(*app.shell, app.recents->list);
        // Posted, never waited for: this thread holds the lock the rebuild will read.
        auto recents = app.recents;
        ShellServices* shell = app.shell;
        app.events->post([recents, shell] {
            std::shared_lock rl(recents->lock);
            rebuild_menu(*shell, recents->list, std::cerr);
        });
    } catch (...) {
        // Nothing in the recent-files tail may fail the load.
    }
}

std::optional<std::string> clear_recent_files(AppContext& app, std::ostream& err) {
    std::unique_lock lk(app.recents->lock);
    app.recents->list.entries.clear();
    if (auto failure = save_recents(*app.shell, app.recents->list)) return failure;
    // The write hold is still in place here, so the rebuild reads the list directly rather than
    // through a shared lock.
    rebuild_menu(*app.shell, app.recents->list, err);
    return std::nullopt;
}

BridgeHooks app_hooks(AppContext& app) {
    BridgeHooks hooks;
    AppContext* a = &app;
    hooks.loaded = [a](const std::string& path) { recent_files_tail(*a, path); };
    hooks.recent_files = [a] {
        std::shared_lock lk(a->recents->lock);
        // Returns a copy, so the caller works on it after the lock is released.
        return a->recents->list.entries;
    };
    hooks.clear_recent_files = [a] { return clear_recent_files(*a, std::cerr); };
    return hooks;
}

}  // namespace brindlex
