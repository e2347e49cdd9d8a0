// The two ports for the desktop program: events and posted work are marshalled onto the
// window's event thread, the menu goes to the main window, dialogs are native.
// Once the event loop has ended the host is closed: posted work is dropped and events
// report that they cannot be delivered, so late answers never touch a dead window.
#pragma once
#include <mutex>

#include "bridge/ports.hpp"

namespace brindlex {

class MainWindow;

class WxHost : public EventSink, public ShellServices {
public:
    void emit(const std::string& event, const std::string& payload_json) override;
    void post(std::function<void()> fn) override;
    std::filesystem::path app_data_dir() override;
    void set_app_menu(const MenuModel& menu) override;
    std::size_t window_count() override;
    void set_window_menu(std::size_t window, const MenuModel& menu) override;
    void show_open_dialog(std::function<void(std::optional<std::string>)> done) override;
    void show_save_dialog(const std::string& suggested_name,
                          std::function<void(std::optional<std::string>)> done) override;

    // Event thread only.
    void attach(MainWindow* window) { window_ = window; }
    void detach(MainWindow* window) {
        if (window_ == window) window_ = nullptr;
    }
    MainWindow* window() const { return window_; }

    // Runs `fn` on the event thread: at once when called there, else posted.
    void on_event_thread(std::function<void()> fn);
    // After the event loop has ended; nothing posted afterwards runs.
    void close();

private:
    bool post_to_loop(std::function<void()> fn);

    MainWindow* window_ = nullptr;  // event thread only
    std::mutex closed_mu_;          // guards closed_ against posts racing the shutdown
    bool closed_ = false;
};

}  // namespace brindlex
