// The command bridge: the seven commands by name, their argument decoding, where each
// runs, and their answers as JSON text or one failure text. Both front ends (desktop
// shell, headless host) call it the same way; it knows nothing of windows.
#pragma once
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "bridge/app_context.hpp"
#include "bridge/task_pool.hpp"
#include "table/loader.hpp"

namespace brindlex {

struct Answer {
    bool ok = false;
    std::string text;  // the JSON answer when ok, else the failure text
};
using Reply = std::function<void(Answer)>;

class Bridge {
public:
    explicit Bridge(AppContext& app);
    ~Bridge();  // waits for commands in flight

    static bool is_command(std::string_view name) noexcept;
    static bool is_sync(std::string_view name) noexcept;

    // Decodes `args` (an object; null means {}) and runs the command. A synchronous
    // command (get_page, get_recent_files, clear_recent_files) answers before this
    // returns, on the calling thread, which must be the event thread. An asynchronous one
    // answers later from a pool thread. Unknown names answer a failure.
    void call(std::string_view command, const nlohmann::json& args, Reply reply);

    // Blocks until every asynchronous command has answered.
    void wait_idle();

    // Settings of the load that tests change (the row limit); the product keeps the defaults.
    LoadOptions load_options;

    // Runs `body` as a background task; its CommandError text passes unchanged, any other
    // failure becomes `failure_prefix` followed by a description of it.
    void run_task(std::string failure_prefix, std::function<std::string()> body, Reply reply);

private:
    AppContext& app_;
    TaskPool pool_;
};

}  // namespace brindlex
