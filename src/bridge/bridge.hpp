// The command bridge: the commands by name (one table: name, where it runs, how its
// arguments decode, what runs), their answers as JSON text or one failure text, and the
// task pool their long work runs on. Both front ends (the desktop program, the headless
// host) call it the same way; it knows nothing of windows or of recent files: the app
// layer fills its hooks.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/answers.hpp"
#include "bridge/ports.hpp"
#include "bridge/task_pool.hpp"
#include "table/cancel.hpp"
#include "table/csv_state.hpp"
#include "table/loader.hpp"

namespace brindlex {

// The deepest nesting of arrays and objects a message (and a command's arguments) may
// have. Copying or walking a value recurses once per level: 200,000 levels overflow the
// stack, so deeper values are refused before they are built.
inline constexpr std::size_t kMaxNesting = 256;

// A message from a page or a client, parsed without ever building arrays or objects
// nested deeper than kMaxNesting: `too_deep` tells that such parts were left out of
// `value`. `value` is discarded when the text is not JSON.
struct ParsedMessage {
    nlohmann::json value;
    bool too_deep = false;
    // The text is JSON but for a string holding a lone surrogate escape ("\ud800") or
    // bytes that are not UTF-8: `value` is then the message read with U+FFFD in their
    // place, only so that its id can be answered; the message itself is refused.
    bool not_unicode = false;
};
ParsedMessage parse_message(std::string_view text);

// The failure answered for a message or arguments nested too deeply.
std::string too_deep_text();

// The failure answered for a message that is not Unicode text (ParsedMessage::not_unicode).
inline constexpr std::string_view kNotUnicodeText =
    "request is not Unicode text: it holds a lone surrogate escape or bytes that are not UTF-8";

struct Answer {
    bool ok = false;
    std::string text;  // the JSON answer when ok, else the failure text
};
using Reply = std::function<void(Answer)>;

// Runs `body` and turns what it throws into the answer: a CommandError's text passes
// unchanged, any other failure becomes `failure_prefix` followed by a description of it.
// The one place where exceptions become answers.
Answer answer_from(std::string_view failure_prefix, const std::function<std::string()>& body) noexcept;

// What the layer above plugs in. Every hook may be left empty.
struct BridgeHooks {
    // Runs inside the load task after the new table is in place (the table lock released)
    // and before the answer, with the path exactly as sent (in its page form, see
    // bridge/path_text.hpp). Must not throw.
    std::function<void(const std::string& path)> loaded;
    // The bodies of get_recent_files and clear_recent_files (event thread). Clearing
    // answers the failure text of the store, or nothing.
    std::function<std::vector<RecentEntry>()> recent_files;
    std::function<std::optional<std::string>()> clear_recent_files;
};

struct BridgeConfig {
    LoadOptions load;  // the row limit and indexing settings; tests shrink the limit
};

// The table the page is shown, for telling the page once that rows of it were lost
// (the file shrank or vanished under the map): the "file-changed" event.
struct ShownTable {
    std::mutex mu;  // guards the fields
    std::weak_ptr<const MappedFile> mapping;
    std::string path;  // as the load was sent it
    bool announced = false;
};

// The cancellable calls under way, for `cancel` to reach. A call registers when it starts
// and leaves just before it answers.
class RunningCalls {
public:
    struct Call {
        std::string_view command;
        std::shared_ptr<CancelToken> token;
    };
    using Handle = std::list<Call>::iterator;

    // Registers a call of `command`. With `supersede`, the calls of the same command still
    // running are asked to stop first.
    Handle start(std::string_view command, bool supersede);
    void finish(Handle h);
    // Asks every call of `command` (every call when empty) to stop; returns how many.
    std::size_t cancel(std::string_view command = {});

private:
    std::mutex mu_;  // guards calls_
    std::list<Call> calls_;
};

class Bridge {
public:
    Bridge(std::shared_ptr<TableHolder> table, EventSink& events, BridgeHooks hooks, BridgeConfig config = {});
    ~Bridge();  // waits for commands in flight

    static bool is_command(std::string_view name) noexcept;
    static bool is_sync(std::string_view name) noexcept;
    // True when `cancel` can stop the command's work.
    static bool is_cancellable(std::string_view name) noexcept;

    // Decodes `args` (an object; null means {}) and runs the command. A synchronous
    // command (get_page, get_recent_files, clear_recent_files) answers before this
    // returns, on the calling thread, which must be the event thread. An asynchronous one
    // answers later from a pool thread. Unknown names answer a failure.
    void call(std::string_view command, const nlohmann::json& args, Reply reply);

    // Blocks until every asynchronous command has answered.
    void wait_idle();

    struct Context {
        std::shared_ptr<TableHolder> table;
        EventSink& events;
        BridgeHooks hooks;
        BridgeConfig config;
        std::shared_ptr<ShownTable> shown = std::make_shared<ShownTable>();
        std::shared_ptr<RunningCalls> running = std::make_shared<RunningCalls>();
    };

private:
    Context ctx_;
    TaskPool pool_;
};

}  // namespace brindlex
