/*
 * Receives each command from the page, decodes its arguments, runs its work and hands back one
 * Answer. Bridge::call looks the name up in kCommands, rejects arguments nested deeper than
 * kMaxNesting, and calls the row's bind, which throws ArgError on bad arguments or returns a Work.
 * A synchronous command's work runs at once with a token that is never requested. An asynchronous
 * one runs on pool_, and if it is cancellable it is registered in RunningCalls so that `cancel` or
 * a superseding call can ask it to stop. After any command that reads rows, announce_lost_rows may
 * emit one file-changed event, always before the answer; parse_message sits in front of all this
 * and reads the raw message text.
 */
#include "bridge/bridge.hpp"

#include <nlohmann/json.hpp>

#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"
#include "table/utf8.hpp"
#include "bridge/profile_answers.hpp"
#include "table/date_text.hpp"
#include "table/filter.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

namespace brindlex {

namespace {

// Thrown only by arg_fail, which only runs while arguments are decoded in bind. Bridge::call
// catches it and sends its text as the failure answer unchanged, with no failure prefix.
struct ArgError {
    std::string text;
};

// Describes a JSON value the way the page's decoder reports a mismatch.
std::string describe(const nlohmann::json& v) {
    // Examples: true gives "boolean `true`", 5 gives "integer `5`", 2.5 gives "floating point
    // `2.5`". A string is dumped with its quotes, so "a" gives string "a" in quotes. A discarded
    // or binary value falls to "value".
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

// The message reads, for example: invalid args `page` for command `get_page`: invalid type: string
// "x", expected u64.
[[noreturn]] void arg_fail(std::string_view cmd, std::string_view key, const std::string& reason) {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + reason};
}

// When args is not an object, every key counts as missing. The returned reference points into args
// and is valid only while args lives.
const nlohmann::json& require(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    arg_fail(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

// A non-negative integer parses as unsigned, so the signed branch mostly sees negatives: -3 fails
// with "invalid value: integer `-3`, expected u64". A float such as 2.0 is rejected as floating
// point, not truncated.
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

// Only a JSON boolean is accepted; 0, 1 or "true" fail with their described type.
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
    // Unlike the required readers, a missing key or an explicit null both yield nullopt, so the
    // page may send either.
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    arg_fail(cmd, key, "invalid type: " + describe(*it) + ", expected a string");
}

// load_csv's optional `delimiter`: 0 when absent.
unsigned char arg_delimiter(const nlohmann::json& args) {
    // 0 means the load chooses its own delimiter. The string must be exactly one byte, so "\t"
    // sent as a JSON escape is accepted while ",;" fails even though its first byte is supported.
    const auto v = arg_opt_string(args, "load_csv", "delimiter");
    if (!v) return 0;
    if (v->size() == 1 && is_supported_delimiter(static_cast<unsigned char>((*v)[0])))
        return static_cast<unsigned char>((*v)[0]);
    arg_fail("load_csv", "delimiter", "unknown variant `" + *v + "`, expected one of `,`, `;`, `\\t`, `|`");
}

// load_csv's optional `encoding`.
std::optional<Encoding> arg_encoding(const nlohmann::json& args) {
    // Names not known to encoding_from_name fail with the list of accepted spellings; absent
    // leaves the choice to the load.
    const auto v = arg_opt_string(args, "load_csv", "encoding");
    if (!v) return std::nullopt;
    if (auto e = encoding_from_name(*v)) return e;
    arg_fail(
        "load_csv", "encoding",
        "unknown variant `" + *v + "`, expected one of `utf-8`, `windows-1252`, `latin-1`, `utf-16le`, `utf-16be`");
}

// load_csv's optional `decimal`: 0 when absent.
char arg_decimal(const nlohmann::json& args) {
    // 0, as with the delimiter, leaves the decimal mark to the load; only a single supported
    // character is taken.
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
    // The empty Work exists only so Bridge::call can declare one before the bind that may throw;
    // it is always assigned before it runs.
    Work() = default;
    template <class F>
    requires std::is_invocable_r_v<std::string, F&, const CancelToken&> Work(F f) : fn_(std::move(f)) {}
    template <class F>
    requires(std::is_invocable_r_v<std::string, F&> && !std::is_invocable_v<F&, const CancelToken&>) Work(F f)
        : fn_([f = std::move(f)](const CancelToken&) mutable { return f(); }) {}
    // The token reference must outlive the call; the pool task holds its token in a shared_ptr for
    // that reason.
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
    // A plain function pointer rather than a std::function, which is what lets kCommands be a
    // constexpr array.
    Work (*bind)(const Bridge::Context& ctx, const nlohmann::json& args);
    bool cancellable = false;
    bool supersedes = false;
};

// What a command on a pool thread hands over to be released once it has answered: the
// table a load replaced (unmapping a file of gigabytes and freeing its index take
// milliseconds the answer need not wait for).
thread_local std::vector<std::shared_ptr<void>> released_after_answer;

// Everything the page sent is decoded here on the calling thread, so a bad delimiter fails before
// any task starts. The options start from the configured defaults, and only these three fields are
// overwritten.
Work bind_load(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto path = arg_string(args, "load_csv", "filePath");
    LoadOptions opts = ctx.config.load;
    opts.delimiter = arg_delimiter(args);
    opts.encoding = arg_encoding(args);
    opts.decimal = arg_decimal(args);
    // events is a raw pointer into ctx_. It stays valid because ~Bridge waits for the pool to go
    // idle before ctx_ is destroyed. The lambda is mutable because it sets opts.cancel.
    return [table = ctx.table, events = &ctx.events, loaded = ctx.hooks.loaded, opts, shown = ctx.shown,
            path](const CancelToken& cancel) mutable {
        // The token lives as long as this call, so the engine may keep the pointer for the whole
        // build.
        opts.cancel = &cancel;
        ProgressFn progress = [events](std::uint64_t read, std::uint64_t total) {
            events->emit("load-progress", progress_json(read, total));
        };
        // A path that is not UTF-8 comes escaped; the file system gets its bytes.
        const std::optional<std::string> bytes = path_from_page(path);
        if (!bytes) throw CommandError("Cannot open file: the path's escaped form is malformed");
        // If this throws, nothing below runs: the current table and the shown record are left as
        // they were.
        CsvState built = build_table(*bytes, progress, opts);
        // The last look: once the table is in place the load has happened.
        cancel.check();
        // Copied out before `built` is moved into install_table, so the shown record can name the
        // new mapping.
        const std::shared_ptr<const MappedFile> mapping = built.mapping;
        // Receives the table being replaced. It is handed to released_after_answer so that
        // unmapping and freeing happen after the reply, on this pool thread.
        auto previous = std::make_shared<CsvState>();
        CsvMeta meta = install_table(*table, std::move(built), previous.get());
        {
            // Reset under the shown mutex so that announce_lost_rows, which reads these fields
            // under the same lock, sees them all change together. Resetting announced lets the new
            // file be announced once if it loses rows.
            std::lock_guard lk(shown->mu);
            shown->mapping = mapping;
            shown->path = path;
            shown->announced = false;
        }
        // Runs only after the new table is installed; a missing hook is skipped.
        if (loaded) loaded(path);
        released_after_answer.push_back(std::move(previous));
        return csv_meta_json(meta);
    };
}

// An optional boolean argument: absent or null is false.
bool arg_opt_bool(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
    // Absent, null and false all mean false; anything else but a boolean fails.
    if (!args.is_object()) return false;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    arg_fail(cmd, key, "invalid type: " + describe(*it) + ", expected a boolean");
}

// An optional unsigned argument: absent or null is `fallback`.
std::uint64_t arg_opt_u64(const nlohmann::json& args, std::string_view cmd, std::string_view key,
                          std::uint64_t fallback) {
    // An absent or null value gives the fallback. Any other value goes through arg_u64, so type
    // errors read the same as for required keys.
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return fallback;
    return arg_u64(args, cmd, key);
}

// With no column window the defaults 0 and UINT64_MAX select every column. The work takes no
// token, so this synchronous read cannot be cancelled.
Work bind_page(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto page = arg_u64(args, "get_page", "page");
    auto size = arg_u64(args, "get_page", "pageSize");
    const bool numbered = arg_opt_bool(args, "get_page", "rowNumbers");
    PageColumns cols{arg_opt_u64(args, "get_page", "colStart", 0), arg_opt_u64(args, "get_page", "colCount", UINT64_MAX)};
    if (numbered)
        return [table = ctx.table, page, size, cols] { return numbered_page_json(*table, page, size, cols); };
    return [table = ctx.table, page, size, cols] { return page_json(*table, page, size, cols); };
}

Work bind_cell_text(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto row = arg_u64(args, "get_cell_text", "row");
    auto col = arg_u64(args, "get_cell_text", "colIndex");
    auto offset = arg_u64(args, "get_cell_text", "offset");
    // The requested length is clamped. A request larger than kCellTextLimit asks for only
    // kCellTextLimit bytes, and the page reads the rest with further calls from next_offset.
    auto length = std::min<std::uint64_t>(arg_u64(args, "get_cell_text", "length"), kCellTextLimit);
    return [table = ctx.table, row, col, offset, length] {
        return cell_slice_json(read_cell_slice(*table, row, col, offset, length));
    };
}

Work bind_sort(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "sort_column", "colIndex");
    auto asc = arg_bool(args, "sort_column", "ascending");
    // Sorting answers the JSON literal null; the new order is seen through later get_page calls.
    return [table = ctx.table, col, asc](const CancelToken& cancel) {
        sort_column(*table, col, asc, &cancel);
        return std::string("null");
    };
}

Work bind_clear_sort(const Bridge::Context& ctx, const nlohmann::json&) {
    // Restoring file order takes the token too, so it is listed as cancellable in kCommands.
    return [table = ctx.table](const CancelToken& cancel) {
        restore_file_order(*table, &cancel);
        return std::string("null");
    };
}

Work bind_search(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto query = arg_string(args, "search_csv", "query");
    // The query is captured by value because the args JSON does not outlive call.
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
    // Without a hook the answer is an empty array, not a failure.
    return [hook = ctx.hooks.recent_files] { return recent_files_json(hook ? hook() : std::vector<RecentEntry>{}); };
}

Work bind_clear_recent(const Bridge::Context& ctx, const nlohmann::json&) {
    // The hook returns failure text, or nothing on success. Failure text becomes a CommandError,
    // which answer_from sends without the failure prefix.
    return [hook = ctx.hooks.clear_recent_files] {
        if (hook)
            if (auto failure = hook()) throw CommandError(*failure);
        return std::string("null");
    };
}

// export_view's optional `delimiter`: a comma when absent.
unsigned char arg_export_delimiter(const nlohmann::json& args) {
    // Unlike load_csv's delimiter, which is 0 when absent, export defaults to a comma, because a
    // file must be written with some delimiter.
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
        // The escaped path is decoded on the pool thread, so a malformed path answers as a failed
        // command, not as an argument error.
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
    // All four bounds are required; clamping to the table is left to cells_text.
    return [table = ctx.table, row, rows, col, cols](const CancelToken& cancel) {
        return cells_text_json(cells_text(*table, row, rows, col, cols, &cancel));
    };
}

// Declared ahead because bind_cancel checks names through find_command, which scans kCommands, and
// kCommands lists bind_cancel.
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
    // Synchronous and without a ticket; per the comment in bind_filter, a clear sent after a
    // filter still wins over it.
    return [table = ctx.table] { return view_counts_json(clear_filter(*table)); };
}

Work bind_value_counts(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "get_value_counts", "colIndex");
    // Absent or null limit falls back to kValueCountsDefaultLimit; 0 is passed through as given.
    auto limit = arg_opt_u64(args, "get_value_counts", "limit", kValueCountsDefaultLimit);
    return [table = ctx.table, col, limit](const CancelToken& cancel) {
        return value_counts_json(get_value_counts(*table, col, limit, &cancel));
    };
}

Work bind_histogram(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "get_histogram", "colIndex");
    auto bins = arg_opt_u64(args, "get_histogram", "bins", kHistogramDefaultBins);
    // Checked at bind so an out-of-range count, for example 0, fails as an argument error before
    // any task starts.
    if (bins < 1 || bins > kHistogramMaxBins)
        arg_fail("get_histogram", "bins", "invalid value: integer `" + std::to_string(bins) + "`, expected 1 to 200");
    // Absent, null or "auto" all leave Auto; only the three listed names are accepted.
    HistogramScale scale = HistogramScale::Auto;
    if (auto v = arg_opt_string(args, "get_histogram", "scale")) {
        if (*v == "linear") scale = HistogramScale::Linear;
        else if (*v == "log") scale = HistogramScale::Log;
        else if (*v != "auto")
            arg_fail("get_histogram", "scale", "unknown variant `" + *v + "`, expected one of `auto`, `linear`, `log`");
    }
    return [table = ctx.table, col, bins, scale](const CancelToken& cancel) {
        return histogram_json(get_histogram(*table, col, bins, scale, &cancel));
    };
}

Work bind_profile(const Bridge::Context& ctx, const nlohmann::json&) {
    return [table = ctx.table, events = &ctx.events](const CancelToken& cancel) {
        ProfileProgressFn progress = [events](std::uint64_t done, std::uint64_t total) {
            // Unlike the load and export progress callbacks, a failing emit here is swallowed so
            // it cannot abort the profile.
            try {
                events->emit("profile-progress", profile_progress_json(done, total));
            } catch (...) {
                // Nobody listening: the profile goes on.
            }
        };
        return profile_json(get_profile(*table, progress, &cancel));
    };
}

// set_column_filter's `filter`: {"op": …, …} as the protocol file lists the operators.
ColumnTest arg_column_test(const nlohmann::json& args) {
    // Accepted shapes, for example: {"op":"equals","value":"x"},
    // {"op":"range","min":1,"max":null,"maxInclusive":true}, or
    // {"op":"date_range","min":"2020-01-01"}. Every error is reported against the key `filter`,
    // with the inner field named in the reason.
    constexpr std::string_view cmd = "set_column_filter";
    const nlohmann::json& f = require(args, cmd, "filter");
    if (!f.is_object()) arg_fail(cmd, "filter", "invalid type: " + describe(f) + ", expected a map");
    auto it = f.find("op");
    if (it == f.end()) arg_fail(cmd, "filter", "missing field `op`");
    if (!it->is_string()) arg_fail(cmd, "filter", "field `op`: invalid type: " + describe(*it) + ", expected a string");
    const std::string op = it->get<std::string>();
    ColumnTest t;
    // Equals needs a string value; range fields sent alongside it are ignored.
    if (op == "equals") {
        t.op = ColumnTest::Op::Equals;
        auto v = f.find("value");
        if (v == f.end()) arg_fail(cmd, "filter", "missing field `value`");
        if (!v->is_string()) arg_fail(cmd, "filter", "field `value`: invalid type: " + describe(*v) + ", expected a string");
        t.value = v->get<std::string>();
        return t;
    }
    if (op != "range" && op != "date_range")
        arg_fail(cmd, "filter", "unknown variant `" + op + "`, expected one of `equals`, `range`, `date_range`");
    const bool dates = op == "date_range";
    t.op = dates ? ColumnTest::Op::DateRange : ColumnTest::Op::Range;
    // A missing or null bound is nullopt, meaning that side is open. Numbers are taken as doubles.
    // Only date_range also accepts a string, which parse_iso_date turns into a number, and text it
    // rejects fails with that text quoted.
    auto bound = [&](const char* name) -> std::optional<double> {
        auto b = f.find(name);
        if (b == f.end() || b->is_null()) return std::nullopt;
        if (b->is_number()) return b->get<double>();
        if (dates && b->is_string()) {
            const std::string text = b->get<std::string>();
            if (auto ms = parse_iso_date(text)) return ms;
            arg_fail(cmd, "filter", std::string("field `") + name + "`: `" + text + "` is not an ISO-8601 date");
        }
        arg_fail(cmd, "filter",
                 std::string("field `") + name + "`: invalid type: " + describe(*b) +
                     (dates ? ", expected a number, a date or null" : ", expected a number or null"));
    };
    t.min = bound("min");
    t.max = bound("max");
    // Absent or null leaves the ColumnTest default for max_inclusive.
    auto inc = f.find("maxInclusive");
    if (inc != f.end() && !inc->is_null()) {
        if (!inc->is_boolean())
            arg_fail(cmd, "filter", "field `maxInclusive`: invalid type: " + describe(*inc) + ", expected a boolean");
        t.max_inclusive = inc->get<bool>();
    }
    return t;
}

Work bind_set_column_filter(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "set_column_filter", "colIndex");
    ColumnTest test = arg_column_test(args);
    // The ticket is taken on arrival, as in bind_filter, so the filter changes apply in the order
    // the page sent them.
    const std::uint64_t ticket = take_view_ticket(*ctx.table);
    return [table = ctx.table, col, test, ticket](const CancelToken& cancel) {
        return view_filters_json(set_column_filter(*table, col, test, &cancel, ticket));
    };
}

Work bind_remove_column_filter(const Bridge::Context& ctx, const nlohmann::json& args) {
    auto col = arg_u64(args, "remove_column_filter", "colIndex");
    const std::uint64_t ticket = take_view_ticket(*ctx.table);
    // Not cancellable, so it is registered nowhere and `cancel` refuses it by name.
    return [table = ctx.table, col, ticket] { return view_filters_json(remove_column_filter(*table, col, ticket)); };
}

Work bind_clear_column_filters(const Bridge::Context& ctx, const nlohmann::json&) {
    // Takes a ticket like the other filter changes, so a clear sent after a set_column_filter is
    // ordered after it.
    const std::uint64_t ticket = take_view_ticket(*ctx.table);
    return [table = ctx.table, ticket] { return view_filters_json(clear_column_filters(*table, ticket)); };
}

Work bind_view_filters(const Bridge::Context& ctx, const nlohmann::json&) {
    // A synchronous read of the current filters. It takes no ticket, because it changes nothing.
    return [table = ctx.table] { return view_filters_json(view_filters(*table)); };
}

// Fields in order: name, sync, failure_prefix, bind, cancellable, supersedes. For example,
// load_csv is asynchronous, cancellable and superseding, so a second load stops the first.
// export_view is cancellable but not superseding, so two exports run side by side. get_cell_text
// runs on the pool but cannot be cancelled.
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
    {"clear_sort", false, "sort task failed: ", bind_clear_sort, true},
    {"get_value_counts", false, "value counts task failed: ", bind_value_counts, true},
    {"get_histogram", false, "histogram task failed: ", bind_histogram, true},
    {"get_profile", false, "profile task failed: ", bind_profile, true, true},
    {"set_column_filter", false, "column filter task failed: ", bind_set_column_filter, true},
    {"remove_column_filter", false, "column filter task failed: ", bind_remove_column_filter},
    {"clear_column_filters", false, "column filter task failed: ", bind_clear_column_filters},
    {"get_view_filters", true, "", bind_view_filters},
};

// After a command that read the table: when the shown table has lost rows (its file
// shrank or vanished), the page hears of it once, with the path it loaded.
void announce_lost_rows(const Bridge::Context& ctx) {
    // Only the mapping pointer is read under the table's shared lock; damaged() is checked after
    // the lock is released.
    std::shared_ptr<const MappedFile> current;
    {
        std::shared_lock lk(ctx.table->lock);
        current = ctx.table->state.mapping;
    }
    if (!current || !current->damaged()) return;
    std::string payload;
    {
        std::lock_guard lk(ctx.shown->mu);
        // Announces once per load. It stays silent if this load was already announced, or if the
        // damaged mapping is no longer the one recorded by the latest load, so an older file is
        // never reported under the newer path.
        if (ctx.shown->announced || ctx.shown->mapping.lock() != current) return;
        ctx.shown->announced = true;
        payload = "{\"path\":";
        append_json_string(payload, ctx.shown->path);
        payload += "}";
    }
    try {
        // Emitted after leaving the shown mutex, so a slow or throwing sink never holds that lock.
        ctx.events.emit("file-changed", payload);
    } catch (...) {
        // Nobody listening: the rows read as empty all the same.
    }
}

// The commands that read rows, after which lost rows may have come to light.
bool reads_rows(std::string_view name) noexcept {
    // Kept by hand and not part of Command. clear_sort, clear_filter and the other filter changes
    // are not listed, so they never trigger the announcement.
    return name == "get_page" || name == "sort_column" || name == "search_csv" || name == "get_column_stats" ||
           name == "get_cell_text" || name == "filter_rows" || name == "export_view" || name == "get_cells_text" ||
           name == "get_value_counts" || name == "get_histogram" || name == "get_profile" ||
           name == "set_column_filter";
}

const Command* find_command(std::string_view name) noexcept {
    // A linear scan over the 21 rows; the names are distinct, so the first match is the only one.
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// cancel {command?}: asks the cancellable calls under way (of one command, or all) to stop.
Work bind_cancel(const Bridge::Context& ctx, const nlohmann::json& args) {
    // Absent or null means every call. A named command must exist and be cancellable, otherwise
    // the request fails at bind. An empty name fails lookup, so "" cannot reach the
    // cancel-everything case.
    const std::optional<std::string> command = arg_opt_string(args, "cancel", "command");
    if (command) {
        const Command* c = find_command(*command);
        if (!c) arg_fail("cancel", "command", "unknown command `" + *command + "`");
        if (!c->cancellable) arg_fail("cancel", "command", "command `" + *command + "` cannot be cancelled");
    }
    return [running = ctx.running, command] {
        // An empty view tells RunningCalls::cancel to ask every call. The count covers each
        // matching call asked, including calls already asked before, so two running loads answer
        // {"cancelled":2}.
        const std::size_t n = running->cancel(command ? std::string_view(*command) : std::string_view());
        return "{\"cancelled\":" + std::to_string(n) + "}";
    };
}

// True when `v` nests arrays and objects more than `limit` deep; walks with a stack of
// its own, so any depth is measured without recursion.
bool nested_deeper_than(const nlohmann::json& v, std::size_t limit) {
    // The root counts as depth 1, and scalars are never measured. With limit 2, [[[]]] is too deep
    // because the innermost array sits at depth 3, while [[1]] is not, because the 1 at depth 3 is
    // a scalar.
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

// The message with every byte of an ill-formed UTF-8 sequence and every surrogate escape
// without its partner replaced by U+FFFD, so that what is left can be read for its id.
std::string unicode_mended(std::string_view text) {
    // Outside string literals, only raw bytes are mended. Escapes are recognised only inside
    // strings, which are tracked by toggling on each quote that is not part of an escape.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Reads four hex digits at `at`, or returns -1 when fewer than four bytes remain or any of
    // them is not hex.
    auto hex4 = [&](std::size_t at) -> long {
        if (at + 4 > n) return -1;
        long v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const unsigned char c = p[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    std::string out;
    out.reserve(n);
    bool in_string = false;
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Non-ASCII bytes are handled before the quote test, so a well-formed multibyte sequence
        // is copied whole. Each byte that utf8_sequence_length rejects becomes its own EF BF BD,
        // and the scan moves on by one byte.
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(p + i, n - i);
            if (len == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        if (c == '"') in_string = !in_string;
        if (in_string && c == '\\' && i + 1 < n) {
            if (p[i + 1] == 'u') {
                const long u = hex4(i + 2);
                if (u >= 0xD800 && u <= 0xDBFF && i + 12 <= n && p[i + 6] == '\\' && p[i + 7] == 'u') {
                    const long lo = hex4(i + 8);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        out.append(text.substr(i, 12));
                        i += 12;
                        continue;
                    }
                }
                if (u >= 0xD800 && u <= 0xDFFF) {
                    out += "\\ufffd";
                    i += 6;
                    continue;
                }
            }
            // Every other escape, including \" and \\, is copied as its two bytes. An escaped
            // quote is therefore never seen by the toggle and cannot end the string.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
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
    if (out.value.is_discarded()) {
        // Not JSON as it stands; when it is only for text that is not Unicode, its id can
        // still be read (and its sender answered) from the mended text.
        const std::string mended = unicode_mended(text);
        // A second parse is tried only when mending changed something. If it fails too, the value
        // stays discarded and not_unicode stays false. too_deep is cleared first so only the
        // second parse decides it.
        if (mended != text) {
            out.too_deep = false;
            nlohmann::json v = nlohmann::json::parse(mended, keep, /*allow_exceptions=*/false);
            if (!v.is_discarded()) {
                out.value = std::move(v);
                out.not_unicode = true;
            }
        }
    }
    return out;
}

std::string too_deep_text() { return "request is nested deeper than " + std::to_string(kMaxNesting) + " levels"; }

// CommandError is caught first, so its text goes out without the prefix even if it is also a
// std::exception. Any other exception, or a non-exception throw, gets the command's failure prefix
// in front of its text.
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
// Waits for every pool task to finish, since each spawned task captures `this` and reads ctx_.
Bridge::~Bridge() { pool_.wait_idle(); }

bool Bridge::is_command(std::string_view name) noexcept { return find_command(name) != nullptr; }

bool Bridge::is_sync(std::string_view name) noexcept {
    const Command* c = find_command(name);
    return c && c->sync;
}

bool Bridge::is_cancellable(std::string_view name) noexcept {
    const Command* c = find_command(name);
    return c && c->cancellable;
}

// Earlier calls of the same name are asked to stop before the new call is inserted, so the new
// call's own token is never requested. The command view comes from kCommands, whose names are
// static strings.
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

// An empty command matches every registered call; the return value is the number of tokens
// requested.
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

// The checks run in this order: unknown name, nesting depth, then argument decoding. Each failure
// replies at once on the calling thread, and nothing is registered or spawned.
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
        // One shared token that nothing can request, since synchronous work cannot be cancelled.
        static const CancelToken never;
        Answer a = answer_from(c->failure_prefix, [&] { return work(never); });
        if (reads) announce_lost_rows(ctx_);
        reply(std::move(a));
        return;
    }
    std::optional<RunningCalls::Handle> call;
    // Registered on the calling thread, before spawn, so a cancel arriving right after call
    // returns already finds the call.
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
            // Destroys what this command handed over, such as the table a load replaced, only
            // after the reply. The vector is thread_local, so each pool thread clears only what
            // its own command pushed.
            released_after_answer.clear();
        });
}

}  // namespace brindlex
