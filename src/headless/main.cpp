// brindlex-headless: the desktop program's engine, bridge, recent-files store and menu
// model without a window, spoken to in JSON lines over standard input and output.
// The main thread plays the window's event thread: it runs synchronous commands and menu
// clicks in arrival order and the menu rebuilds that loads post to it.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "app/data_dir.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "bridge/json_text.hpp"
#include "table/arena.hpp"

namespace brindlex {
namespace {

// Writes whole lines to standard output; nothing else may write there.
class LineWriter {
public:
    void write(const std::string& line) { write_parts({line}); }
    // One line from several pieces, without joining them first (an answer may be tens of MB).
    void write_parts(std::initializer_list<std::string_view> parts) {
        std::lock_guard lk(mu_);
        for (std::string_view p : parts) std::fwrite(p.data(), 1, p.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mu_;  // keeps lines whole and in emission order
};

class EventLoop {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lk(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }
    // Runs posted functions until `quit()` was posted and everything before it ran.
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }
    void quit() { post(nullptr); }
    // Runs whatever is queued now (used at the end, after the last command answered).
    bool run_pending() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lk(mu_);
            batch.swap(queue_);
        }
        for (auto& fn : batch)
            if (fn) fn();
        return !batch.empty();
    }

private:
    std::mutex mu_;  // guards queue_
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

class HeadlessHost : public EventSink, public ShellServices {
public:
    HeadlessHost(LineWriter& out, EventLoop& loop) : out_(out), loop_(loop) {}
    void emit(const std::string& event, const std::string& payload_json) override {
        std::string line = "{\"event\":";
        append_json_string(line, event);
        line += ",\"payload\":" + payload_json + "}";
        out_.write(line);
    }
    void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    std::filesystem::path app_data_dir() override { return default_app_data_dir(); }
    void set_app_menu(const MenuModel& menu) override { emit("menu", menu_json(menu)); }
    std::size_t window_count() override { return 0; }
    void set_window_menu(std::size_t, const MenuModel&) override {}
    void show_open_dialog(std::function<void(std::optional<std::string>)>) override {}

private:
    LineWriter& out_;
    EventLoop& loop_;
};

std::string id_text(const nlohmann::json& id) { return id.is_null() ? "null" : id.dump(); }

// The host process's resource use so far (all its threads, finished ones included) and the
// engine's big-block memory, for benchmarks that account each command's cost.
std::string usage_json() {
    nlohmann::ordered_json u = nlohmann::ordered_json::object();
#if !defined(_WIN32)
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        auto us = [](const timeval& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1000000 + static_cast<std::int64_t>(t.tv_usec);
        };
        u["minor_faults"] = static_cast<std::int64_t>(ru.ru_minflt);
        u["major_faults"] = static_cast<std::int64_t>(ru.ru_majflt);
        u["user_us"] = us(ru.ru_utime);
        u["system_us"] = us(ru.ru_stime);
        u["max_rss_kb"] = static_cast<std::int64_t>(ru.ru_maxrss);
    }
#endif
    const BigMemoryCounters big = big_memory_counters();
    u["big_live_bytes"] = big.live_bytes;
    u["big_cached_bytes"] = big.cached_bytes;
    return u.dump();
}

void answer(LineWriter& out, const nlohmann::json& id, const Answer& a) {
    const std::string head = "{\"id\":" + id_text(id);
    if (a.ok) {
        out.write_parts({head, ",\"ok\":", a.text, "}"});
    } else {
        std::string error;
        append_json_string(error, a.text);
        out.write_parts({head, ",\"error\":", error, "}"});
    }
}

void handle_line(const std::string& line, AppContext& app, Bridge& bridge, LineWriter& out) {
    ParsedMessage parsed = parse_message(line);
    const nlohmann::json& req = parsed.value;
    if (req.is_discarded() || !req.is_object()) {
        answer(out, nullptr, {false, "request is not a JSON object"});
        return;
    }
    nlohmann::json id = nullptr;
    if (auto it = req.find("id"); it != req.end() && (it->is_number_integer() || it->is_number_unsigned())) id = *it;
    if (parsed.too_deep) {
        answer(out, id, {false, too_deep_text()});
        return;
    }
    if (parsed.not_unicode) {
        answer(out, id, {false, std::string(kNotUnicodeText)});
        return;
    }
    if (id.is_null()) {
        answer(out, nullptr, {false, "request has no integer id"});
        return;
    }
    if (auto m = req.find("menu"); m != req.end()) {
        if (!m->is_string()) {
            answer(out, id, {false, "menu id must be a string"});
            return;
        }
        handle_menu_event(app, m->get<std::string>(), std::cerr);
        answer(out, id, {true, "null"});
        return;
    }
    if (auto h = req.find("host"); h != req.end()) {
        if (*h == "usage") answer(out, id, {true, usage_json()});
        else answer(out, id, {false, "unknown host request"});
        return;
    }
    auto c = req.find("cmd");
    if (c == req.end() || !c->is_string()) {
        answer(out, id, {false, "request has neither cmd nor menu"});
        return;
    }
    const std::string cmd = c->get<std::string>();
    nlohmann::json args = nlohmann::json::object();
    if (auto a = req.find("args"); a != req.end() && !a->is_null()) args = *a;
    bridge.call(cmd, args, [&out, id](Answer a) { answer(out, id, a); });
}

}  // namespace
}  // namespace brindlex

int main() {
    using namespace brindlex;
    prepare_process();
    std::ios::sync_with_stdio(false);
    LineWriter out;
    EventLoop loop;
    HeadlessHost host(out, loop);
    AppContext app;
    app.events = &host;
    app.shell = &host;
    Bridge bridge(app.table, host, app_hooks(app));

    setup_step(app, nullptr, std::cerr);

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            loop.post([&app, &bridge, &out, line] { handle_line(line, app, bridge, out); });
        }
        loop.quit();
    });
    loop.run();
    reader.join();
    // End of input: let every command in flight answer, then run what they posted.
    do {
        bridge.wait_idle();
    } while (loop.run_pending());
    return 0;
}
