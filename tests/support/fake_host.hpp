// The one test front end: both ports of a real host (events, posted work, the data
// folder, the menu, the open dialog), recording what it is given. Posted work runs only
// when a test asks, on the test's thread, which plays the event thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "bridge/ports.hpp"

namespace brindlex::testing {

class FakeHost : public EventSink, public ShellServices {
public:
    FakeHost() = default;
    explicit FakeHost(std::filesystem::path data_dir) : dir(std::move(data_dir)) {}

    void emit(const std::string& event, const std::string& payload) override {
        {
            std::lock_guard lk(mu);
            if (record_events) events.emplace_back(event, payload);
            ++emitted;
        }
        if (on_emit) on_emit(event);
    }
    void post(std::function<void()> fn) override {
        {
            std::lock_guard lk(mu);
            posted.push_back(std::move(fn));
        }
        posted_cv.notify_one();
    }
    std::filesystem::path app_data_dir() override {
        if (dir_fails || dir.empty()) throw std::runtime_error("no home directory");
        return dir;
    }
    void set_app_menu(const MenuModel& m) override { app_menus.push_back(m); }
    std::size_t window_count() override { return windows; }
    void set_window_menu(std::size_t w, const MenuModel& m) override {
        if (w == refusing_window) throw std::runtime_error("refused");
        window_menus.push_back(m);
    }
    void show_open_dialog(std::function<void(std::optional<std::string>)> done) override { dialog = std::move(done); }
    void show_save_dialog(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        save_dialog = std::move(done);
    }

    // Runs posted work on the calling thread (the test's "event thread"), first waiting up
    // to `wait` for something to arrive. Returns how many functions ran.
    std::size_t run_posted(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        std::deque<std::function<void()>> batch;
        {
            std::unique_lock lk(mu);
            posted_cv.wait_for(lk, wait, [&] { return !posted.empty(); });
            batch.swap(posted);
        }
        for (auto& f : batch) f();
        return batch.size();
    }

    // An app context whose ports are this host.
    AppContext context() {
        AppContext app;
        app.events = this;
        app.shell = this;
        return app;
    }

    std::filesystem::path dir;  // the data folder; empty (or dir_fails) makes it unknown
    bool dir_fails = false;
    std::size_t windows = 1;
    std::size_t refusing_window = SIZE_MAX;  // this window throws when given a menu

    bool record_events = true;  // off: only count them (long runs)
    // Runs on the emitting thread after each event is recorded (set before any command).
    std::function<void(const std::string& event)> on_emit;

    std::mutex mu;  // guards events, emitted and posted, which pool threads add to
    std::condition_variable posted_cv;
    std::vector<std::pair<std::string, std::string>> events;
    std::uint64_t emitted = 0;
    std::deque<std::function<void()>> posted;
    std::vector<MenuModel> app_menus;
    std::vector<MenuModel> window_menus;
    std::function<void(std::optional<std::string>)> dialog;
    std::function<void(std::optional<std::string>)> save_dialog;
};

}  // namespace brindlex::testing
