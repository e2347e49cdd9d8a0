// The two ports a front end (the desktop program, the headless host) plugs into:
// event delivery, which the bridge needs, and the shell's services (data folder, native
// menu, open dialog), which only the app layer uses. Everything platform-specific lives
// behind them.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindlex {

// Events out to every page, and work handed to the event thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends an event with a JSON payload to every page. Any thread. Throws when the event
    // cannot be delivered.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // Runs `fn` later on the event thread; posted functions run one at a time, in order.
    virtual void post(std::function<void()> fn) = 0;
};

// A native menu as plain data; the desktop program renders it into native items and the
// headless host prints it.
struct MenuEntry {
    enum class Kind { Submenu, Item, Separator, Quit };
    Kind kind = Kind::Item;
    std::string text;
    std::string id;
    std::string accelerator;
    bool enabled = true;
    std::vector<MenuEntry> items;
};
using MenuModel = std::vector<MenuEntry>;

// What the shell offers the app layer besides events.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    // The per-user application data directory. Throws std::runtime_error with the reason.
    virtual std::filesystem::path app_data_dir() = 0;
    // Event thread only. Attaches `menu` to the application; throws on failure.
    virtual void set_app_menu(const MenuModel& menu) = 0;
    virtual std::size_t window_count() = 0;
    // Event thread only. Attaches `menu` to one window; throws on failure.
    virtual void set_window_menu(std::size_t window, const MenuModel& menu) = 0;
    // Shows the native open dialog for one CSV or TSV file; `done` receives the path in its
    // page form (bridge/path_text.hpp), or nothing when cancelled, on whatever thread the
    // dialog answers.
    virtual void show_open_dialog(std::function<void(std::optional<std::string>)> done) = 0;
    // Shows the native save dialog for the view's export, offering `suggested_name`; `done`
    // receives the chosen path in its page form, or nothing when cancelled. A front end
    // without dialogs answers nothing.
    virtual void show_save_dialog(const std::string& suggested_name,
                                  std::function<void(std::optional<std::string>)> done) {
        (void)suggested_name;
        done(std::nullopt);
    }
};

}  // namespace brindlex
