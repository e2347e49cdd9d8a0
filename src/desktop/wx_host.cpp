#include "desktop/wx_host.hpp"

#include <stdexcept>

#include <wx/app.h>
#include <wx/thread.h>

#include "app/data_dir.hpp"
#include "desktop/main_window.hpp"
#include "desktop/script_text.hpp"

namespace brindlex {

bool WxHost::post_to_loop(std::function<void()> fn) {
    std::lock_guard lk(closed_mu_);
    if (closed_ || !wxTheApp) return false;
    wxTheApp->CallAfter(std::move(fn));  // thread-safe: queues an event and wakes the loop
    return true;
}

void WxHost::close() {
    std::lock_guard lk(closed_mu_);
    closed_ = true;
}

void WxHost::on_event_thread(std::function<void()> fn) {
    if (wxThread::IsMain()) {
        fn();
        return;
    }
    post_to_loop(std::move(fn));
}

void WxHost::emit(const std::string& event, const std::string& payload_json) {
    // The script text is built here, on the caller's thread; only the hand-over to the web
    // view happens on the event thread.
    std::string script = event_script(event, payload_json);
    bool queued = post_to_loop([this, script = std::move(script)] {
        if (window_) window_->run_script(script);
    });
    if (!queued) throw std::runtime_error("the window is closed");
}

void WxHost::post(std::function<void()> fn) { post_to_loop(std::move(fn)); }

std::filesystem::path WxHost::app_data_dir() { return default_app_data_dir(); }

void WxHost::set_app_menu(const MenuModel&) {
    // Menus belong to windows here; the per-window call below attaches it.
}

std::size_t WxHost::window_count() { return window_ ? 1 : 0; }

void WxHost::set_window_menu(std::size_t window, const MenuModel& menu) {
    if (window != 0 || !window_) throw std::runtime_error("no window " + std::to_string(window));
    window_->set_menu(menu);
}

void WxHost::show_open_dialog(std::function<void(std::optional<std::string>)> done) {
    // The menu handler returns at once; the dialog runs from the event loop afterwards.
    post_to_loop([this, done = std::move(done)] {
        std::optional<std::string> path;
        if (window_)
            path = window_->choose_file(
                {{"Delimited text", {"csv", "tsv", "txt", "tab", "psv", "dat"}}, {"All files", {"*"}}}, "");
        done(std::move(path));
    });
}

void WxHost::show_save_dialog(const std::string& suggested_name, std::function<void(std::optional<std::string>)> done) {
    post_to_loop([this, suggested_name, done = std::move(done)] {
        std::optional<std::string> path;
        if (window_)
            path = window_->choose_save_file({{"CSV Files", {"csv"}}, {"TSV Files", {"tsv"}}}, "Export View",
                                             suggested_name);
        done(std::move(path));
    });
}

}  // namespace brindlex
