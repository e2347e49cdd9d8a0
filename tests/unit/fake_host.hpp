// A Host for tests: records events, runs posted work when asked, keeps its data
// directory in a temp folder.
#pragma once
#include <deque>
#include <mutex>

#include "bridge/host.hpp"

namespace brindlex::testing {

// Every record sits in a public field that tests read directly. Only emit, post and run_posted
// take mu, so menus, windows, failing_window and dialog are for use from one thread.
class FakeHost : public Host {
public:
    explicit FakeHost(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lk(mu);
        events.emplace_back(event, payload);
    }
    void post(std::function<void()> fn) override {
        std::lock_guard lk(mu);
        posted.push_back(std::move(fn));
    }
    std::filesystem::path app_data_dir() override {
        // An empty directory path makes this throw, which lets a test run the case where no home
        // directory can be found.
        if (dir_.empty()) throw std::runtime_error("no home directory");
        return dir_;
    }
    void set_app_menu(const MenuModel& m) override { menus.push_back(m); }
    std::size_t window_count() override { return windows; }
    void set_window_menu(std::size_t w, const MenuModel&) override {
        // Only the window whose index equals failing_window throws. With the default SIZE_MAX, no
        // window does.
        if (w == failing_window) throw std::runtime_error("window refused");
    }
    // The callback is stored, not called: a test answers the dialog later by calling dialog
    // itself.
    void show_open_dialog(std::function<void(std::optional<std::string>)> done) override { dialog = std::move(done); }

    // Runs posted work on the calling thread (the test's "event thread").
    void run_posted() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lk(mu);
            // The queue is swapped out under the lock and run outside it. Work that posts more
            // work therefore does not deadlock, and what it posts waits for the next run_posted.
            batch.swap(posted);
        }
        for (auto& f : batch) f();
    }

    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    std::deque<std::function<void()>> posted;
    std::vector<MenuModel> menus;
    std::size_t windows = 1;
    std::size_t failing_window = SIZE_MAX;
    std::function<void(std::optional<std::string>)> dialog;

private:
    std::filesystem::path dir_;
};

}  // namespace brindlex::testing
