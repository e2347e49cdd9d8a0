#include "bridge/bridge.hpp"

#include <nlohmann/json.hpp>

#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"
#include "table/filter.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

namespace brindlex {

namespace {

struct ArgError {
    std::string text;
};

// Describes a JSON value the way the page's decoder reports a mismatch.
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void arg_fail(std::string_view cmd, std::string_view key, const std::string& reason) {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + reason};
}

const nlohmann::json& require(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    arg_fail(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

std::uint64_t arg_u64(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    const auto& v = require(args, cmd, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        arg_fail(cmd, key, "invalid value: integer `" + std::to_string(i) + "`, expected u64");
    }
    arg_fail(cmd, key, "invalid type: " + describe(v) + ", expected u64");
}

bool arg_bool(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    const auto& v = require(args, cmd, key);
    if (v.is_boolean()) return v.get<bool>();
    arg_fail(cmd, key, "invalid type: " + describe(v) + ", expected a boolean");
}

std::string arg_string(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    const auto& v = require(args, cmd, key);
    if (v.is_string()) return v.get<std::string>();
    arg_fail(cmd, key, "invalid type: " + describe(v) + ", expected a string");
}

// An optional text argument: absent or null is nothing; anything else must be a string.
std::optional<std::string> arg_opt_string(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    arg_fail(cmd, key, "invalid type: " + describe(*it) + ", expected a string");
}

// load_csv's optional `delimiter`: 0 when absent.
unsigned char arg_delimiter(const nlohmann::json& args) {
    const auto v = arg_opt_string(args, "load_csv", "delimiter");
    if (!v) return 0;
    if (v->size() == 1 && is_supported_delimiter(static_cast<unsigned char>((*v)[0])))
        return static_cast<unsigned char>((*v)[0]);
    arg_fail("load_csv", "delimiter", "unknown variant `" + *v + "`, expected one of `,`, `;`, `\\t`, `|`");
}

// load_csv's optional `encoding`.
std::optional<Encoding> arg_encoding(const nlohmann::json& args) {
    const auto v = arg_opt_string(args, "load_csv", "encoding");
    if (!v) return std::nullopt;
    if (auto e = encoding_from_name(*v)) return e;
    arg_fail(
        "load_csv", "encoding",
        "unknown variant `" + *v + "`, expected one of `utf-8`, `windows-1252`, `latin-1`, `utf-16le`, `utf-16be`");
}

// load_csv's optional `decimal`: 0 when absent.
char arg_decimal(const nlohmann::json& args) {
    const auto v = arg_opt_string(args, "load_csv", "decimal");
    if (!v) return 0;
    if (v->size() == 1 && is_supported_decimal((*v)[0])) return (*v)[0];
    arg_fail("load_csv", "decimal", "unknown variant `" + *v + "`, expected one of `.`, `,`");
}

// A command's work once its arguments are decoded: it answers JSON text or throws. It is
// handed its call's stop request: the work of a cancellable command passes it to the
// engine, whose loops look at it and stop with "Cancelled". Work that cannot be stopped
// is written without the parameter.
class Work {
public:
    Work() = default;
    template <class F>
    requires std::is_invocable_r_v<std::string, F&, const CancelToken&> Work(F f) : fn_(std::move(f)) {}
    template <class F>
    requires(std::is_invocable_r_v<std::string, F&> && !std::is_invocable_v<F&, const CancelToken&>) Work(F f)
        : fn_([f = std::move(f)](const CancelToken&) mutable { return f(); }) {}
    std::string operator()(const CancelToken& cancel) const { return fn_(cancel); }

private:
    std::function<std::string(const CancelToken&)> fn_;
};

// One row of the command table. `bind` decodes the page's arguments (throwing ArgError)
// and returns the work to run; a synchronous command runs it at once on the event thread,
// an asynchronous one on the task pool, where a failure reads `failure_prefix` + reason.
// A `cancellable` command's call is registered while it runs, so that `cancel` can ask its
// work to stop (it then answers "Cancelled"); with `supersedes`, a new call also asks the
// earlier calls of the same command to stop (a new load replaces the one under way).
struct Command {
    std::string_view name;
    bool sync;
    std::string_view failure_prefix;
    Work (*bind)(const Bridge::Context& ctx, const nlohmann::json& args);
    bool cancellable = false;
    bool supersedes = false;
};

// What a command on a pool thread hands over to be released once it has answered: the
// table a load replaced (unmapping a file of gigabytes and freeing its index take
// milliseconds the answer need not wait for).
thread_local std::vector<std::shared_ptr<void>> released_after_answer;
// Work a command on a pool thread leaves to run once it has answered, on the same thread:
// the whole display order after a sort of a filtered view.
thread_local std::vector<std::function<void()>> run_after_answer;

Work bind_load(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto path = arg_string(args, "load_csv", "filePath");
    LoadOptions opts = ctx.config.load;
    opts.delimiter = arg_delimiter(args);
    opts.encoding = arg_encoding(args);
    opts.decimal = arg_decimal(args);
    return [table = ctx.table, events = &ctx.events, loaded = ctx.hooks.loaded, opts, shown = ctx.shown,
            path](const CancelToken& cancel) mutable {
        opts.cancel = &cancel;
        ProgressFn progress = [events](std::uint64_t read, std::uint64_t total) {
            events->emit("load-progress", progress_json(read, total));
        };
        // A path that is not UTF-8 comes escaped; the file system gets its bytes.
        const std::optional<std::string> bytes = path_from_page(path);
        if (!bytes) throw CommandError("Cannot open file: the path's escaped form is malformed");
        CsvState built = build_table(*bytes, progress, opts);
        // The last look: once the table is in place the load has happened.
        cancel.check();
        const std::shared_ptr<const MappedFile> mapping = built.mapping;
        auto previous = std::make_shared<CsvState>();
        CsvMeta meta = install_table(*table, std::move(built), previous.get());
        {
            std::lock_guard lk(shown->mu);
            shown->mapping = mapping;
            shown->path = path;
            shown->announced = false;
        }
        if (loaded) loaded(path);
        released_after_answer.push_back(std::move(previous));
        return csv_meta_json(meta);
    };
}

// An optional boolean argument: absent or null is false.
bool arg_opt_bool(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    arg_fail(cmd, key, "invalid type: " + describe(*it) + ", expected a boolean");
}

Work bind_page(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto page = arg_u64(args, "get_page", "page");
    auto size = arg_u64(args, "get_page", "pageSize");
    if (arg_opt_bool(args, "get_page", "rowNumbers"))
        return [table = ctx.table, page, size] { return numbered_page_json(*table, page, size); };
    return [table = ctx.table, page, size] { return page_json(*table, page, size); };
}

Work bind_cell_text(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto row = arg_u64(args, "get_cell_text", "row");
    auto col = arg_u64(args, "get_cell_text", "colIndex");
    auto offset = arg_u64(args, "get_cell_text", "offset");
    auto length = std::min<std::uint64_t>(arg_u64(args, "get_cell_text", "length"), kCellTextLimit);
    return [table = ctx.table, row, col, offset, length] {
        return cell_slice_json(read_cell_slice(*table, row, col, offset, length));
    };
}

Work bind_sort(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "sort_column", "colIndex");
    auto asc = arg_bool(args, "sort_column", "ascending");
    return [table = ctx.table, col, asc](const CancelToken& cancel) {
        if (SortFollowUp rest = sort_column(*table, col, asc, &cancel))
            run_after_answer.push_back([table, rest = std::move(rest)] { rest(); });
        return std::string("null");
    };
}

Work bind_search(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto query = arg_string(args, "search_csv", "query");
    return [table = ctx.table, query](const CancelToken& cancel) {
        return positions_json(search_csv(*table, query, &cancel));
    };
}

Work bind_stats(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "get_column_stats", "colIndex");
    return [table = ctx.table, col](const CancelToken& cancel) {
        return column_stats_json(get_column_stats(*table, col, &cancel));
    };
}

Work bind_recent(const Bridge::Context& ctx, const nlohmann::json&) {
    return [hook = ctx.hooks.recent_files] { return recent_files_json(hook ? hook() : std::vector<RecentEntry>{}); };
}

Work bind_clear_recent(const Bridge::Context& ctx, const nlohmann::json&) {
    return [hook = ctx.hooks.clear_recent_files] {
        if (hook)
            if (auto failure = hook()) throw CommandError(*failure);
        return std::string("null");
    };
}

// export_view's optional `delimiter`: a comma when absent.
unsigned char arg_export_delimiter(const nlohmann::json& args) {
    const auto v = arg_opt_string(args, "export_view", "delimiter");
    if (!v) return ',';
    if (v->size() == 1 && is_supported_delimiter(static_cast<unsigned char>((*v)[0])))
        return static_cast<unsigned char>((*v)[0]);
    arg_fail("export_view", "delimiter", "unknown variant `" + *v + "`, expected one of `,`, `;`, `\\t`, `|`");
}

Work bind_export(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto path = arg_string(args, "export_view", "filePath");
    const unsigned char delimiter = arg_export_delimiter(args);
    return [table = ctx.table, events = &ctx.events, path, delimiter](const CancelToken& cancel) {
        const std::optional<std::string> bytes = path_from_page(path);
        if (!bytes) throw CommandError("Cannot export: the path's escaped form is malformed");
        ExportProgressFn progress = [events](std::uint64_t done, std::uint64_t total) {
            events->emit("export-progress", export_progress_json(done, total));
        };
        return export_result_json(export_view(*table, *bytes, delimiter, progress, &cancel));
    };
}

Work bind_cells_text(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto row = arg_u64(args, "get_cells_text", "row");
    auto rows = arg_u64(args, "get_cells_text", "rowCount");
    auto col = arg_u64(args, "get_cells_text", "colIndex");
    auto cols = arg_u64(args, "get_cells_text", "colCount");
    return [table = ctx.table, row, rows, col, cols](const CancelToken& cancel) {
        return cells_text_json(cells_text(*table, row, rows, col, cols, &cancel));
    };
}

Work bind_cancel(const Bridge::Context& ctx, const nlohmann::json& args);

Work bind_filter(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto query = arg_string(args, "filter_rows", "query");
    // Numbered as it arrives (not as its task starts), so that a clear_filter sent after
    // it always wins.
    const std::uint64_t ticket = take_view_ticket(*ctx.table);
    return [table = ctx.table, query, ticket](const CancelToken& cancel) {
        return view_counts_json(filter_rows(*table, query, &cancel, ticket));
    };
}

Work bind_clear_filter(const Bridge::Context& ctx, const nlohmann::json&) {
    return [table = ctx.table] { return view_counts_json(clear_filter(*table)); };
}

constexpr Command kCommands[] = {
    {"load_csv", false, "task join failed: ", bind_load, true, true},
    {"get_page", true, "", bind_page},
    {"sort_column", false, "sort task failed: ", bind_sort, true},
    {"search_csv", false, "search task failed: ", bind_search, true},
    {"get_column_stats", false, "stats task failed: ", bind_stats, true},
    {"get_recent_files", true, "", bind_recent},
    {"clear_recent_files", true, "", bind_clear_recent},
    {"get_cell_text", false, "cell text task failed: ", bind_cell_text},
    {"export_view", false, "export task failed: ", bind_export, true, false},
    {"get_cells_text", false, "cells task failed: ", bind_cells_text, true, false},
    {"cancel", true, "", bind_cancel},
    {"filter_rows", false, "filter task failed: ", bind_filter, true, true},
    {"clear_filter", true, "", bind_clear_filter},
};

// After a command that read the table: when the shown table has lost rows (its file
// shrank or vanished), the page hears of it once, with the path it loaded.
void announce_lost_rows(const Bridge::Context& ctx) {
    std::shared_ptr<const MappedFile> current;
    {
        std::shared_lock lk(ctx.table->lock);
        current = ctx.table->state.mapping;
    }
    if (!current || !current->damaged()) return;
    std::string payload;
    {
        std::lock_guard lk(ctx.shown->mu);
        if (ctx.shown->announced || ctx.shown->mapping.lock() != current) return;
        ctx.shown->announced = true;
        payload = "{\"path\":";
        append_json_string(payload, ctx.shown->path);
        payload += "}";
    }
    try {
        ctx.events.emit("file-changed", payload);
    } catch (...) {
        // Nobody listening: the rows read as empty all the same.
    }
}

// The commands that read rows, after which lost rows may have come to light.
bool reads_rows(std::string_view name) noexcept {
    return name == "get_page" || name == "sort_column" || name == "search_csv" || name == "get_column_stats" ||
           name == "get_cell_text" || name == "filter_rows" || name == "export_view" || name == "get_cells_text";
}

const Command* find_command(std::string_view name) noexcept {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// cancel {command?}: asks the cancellable calls under way (of one command, or all) to stop.
Work bind_cancel(const Bridge::Context& ctx, const nlohmann::json& args) {
    const std::optional<std::string> command = arg_opt_string(args, "cancel", "command");
    if (command) {
        const Command* c = find_command(*command);
        if (!c) arg_fail("cancel", "command", "unknown command `" + *command + "`");
        if (!c->cancellable) arg_fail("cancel", "command", "command `" + *command + "` cannot be cancelled");
    }
    return [running = ctx.running, command] {
        const std::size_t n = running->cancel(command ? std::string_view(*command) : std::string_view());
        return "{\"cancelled\":" + std::to_string(n) + "}";
    };
}

// True when `v` nests arrays and objects more than `limit` deep; walks with a stack of
// its own, so any depth is measured without recursion.
bool nested_deeper_than(const nlohmann::json& v, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&v, 1}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

ParsedMessage parse_message(std::string_view text) {
    ParsedMessage out;
    // The parser itself keeps no call stack per level; the callback keeps every array and
    // object below the limit out of the value (their contents are still read, not kept).
    nlohmann::json::parser_callback_t keep = [&out](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxNesting) {
            out.too_deep = true;
            return false;
        }
        return true;
    };
    out.value = nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
    return out;
}

std::string too_deep_text() { return "request is nested deeper than " + std::to_string(kMaxNesting) + " levels"; }

Answer answer_from(std::string_view failure_prefix, const std::function<std::string()>& body) noexcept {
    try {
        return Answer{true, body()};
    } catch (const CommandError& e) {
        return Answer{false, e.what()};
    } catch (const std::exception& e) {
        return Answer{false, std::string(failure_prefix) + e.what()};
    } catch (...) {
        return Answer{false, std::string(failure_prefix) + "unknown failure"};
    }
}

Bridge::Bridge(std::shared_ptr<TableHolder> table, EventSink& events, BridgeHooks hooks, BridgeConfig config)
    : ctx_{std::move(table), events, std::move(hooks), std::move(config)} {}
Bridge::~Bridge() {
    // A sort's follow-up is not worth waiting for at the end.
    {
        std::shared_lock lk(ctx_.table->lock);
        if (ctx_.table->state.sort_pending && ctx_.table->state.sort_pending->stop)
            ctx_.table->state.sort_pending->stop->request();
    }
    pool_.wait_idle();
}

bool Bridge::is_command(std::string_view name) noexcept { return find_command(name) != nullptr; }

bool Bridge::is_sync(std::string_view name) noexcept {
    const Command* c = find_command(name);
    return c && c->sync;
}

bool Bridge::is_cancellable(std::string_view name) noexcept {
    const Command* c = find_command(name);
    return c && c->cancellable;
}

RunningCalls::Handle RunningCalls::start(std::string_view command, bool supersede) {
    std::lock_guard lk(mu_);
    if (supersede)
        for (Call& c : calls_)
            if (c.command == command) c.token->request();
    return calls_.insert(calls_.end(), Call{command, std::make_shared<CancelToken>()});
}

void RunningCalls::finish(Handle h) {
    std::lock_guard lk(mu_);
    calls_.erase(h);
}

std::size_t RunningCalls::cancel(std::string_view command) {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (Call& c : calls_) {
        if (!command.empty() && c.command != command) continue;
        c.token->request();
        ++n;
    }
    return n;
}

void Bridge::wait_idle() { pool_.wait_idle(); }

void Bridge::call(std::string_view command, const nlohmann::json& args, Reply reply) {
    const Command* c = find_command(command);
    if (!c) {
        reply(Answer{false, "unknown command `" + std::string(command) + "`"});
        return;
    }
    if (nested_deeper_than(args, kMaxNesting)) {
        reply(Answer{false, too_deep_text()});
        return;
    }
    Work work;
    try {
        work = c->bind(ctx_, args);
    } catch (const ArgError& e) {
        reply(Answer{false, e.text});
        return;
    }
    // A command that read rows tells of lost rows before its answer, so the page knows why
    // the rows it receives are empty.
    const bool reads = reads_rows(c->name);
    if (c->sync) {
        static const CancelToken never;
        Answer a = answer_from(c->failure_prefix, [&] { return work(never); });
        if (reads) announce_lost_rows(ctx_);
        reply(std::move(a));
        return;
    }
    std::optional<RunningCalls::Handle> call;
    if (c->cancellable) call = ctx_.running->start(c->name, c->supersedes);
    // A call that is not registered gets a token nobody can reach.
    std::shared_ptr<const CancelToken> token = call ? (*call)->token : std::make_shared<const CancelToken>();
    pool_.spawn(
        [this, reads, call, token, prefix = c->failure_prefix, work = std::move(work), reply = std::move(reply)] {
            Answer a = answer_from(prefix, [&] { return work(*token); });
            // Registered until just before it answers: a cancel after the answer reaches nothing.
            if (call) ctx_.running->finish(*call);
            if (reads) announce_lost_rows(ctx_);
            reply(std::move(a));
            released_after_answer.clear();
            std::vector<std::function<void()>> later = std::move(run_after_answer);
            run_after_answer.clear();
            for (auto& f : later) f();
        });
}

}  // namespace brindlex
