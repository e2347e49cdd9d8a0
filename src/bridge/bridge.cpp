#include "bridge/bridge.hpp"

#include <array>
#include <iostream>

#include <nlohmann/json.hpp>

#include "shell/menu.hpp"
#include "table/json_text.hpp"
#include "table/page.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

namespace brindlex {

namespace {

constexpr std::array<std::string_view, 7> kCommands = {"load_csv",         "get_page",         "sort_column",
                                                       "search_csv",       "get_column_stats", "get_recent_files",
                                                       "clear_recent_files"};

struct ArgError {
    std::string text;
};

// Describes a JSON value the way the page's decoder reports a mismatch.
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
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

std::string csv_meta_json(const CsvMeta& m) {
    std::string out = "{\"headers\":" + json_string_array(m.headers) + ",\"total_rows\":";
    append_json_uint(out, m.total_rows);
    out += ",\"file_size_bytes\":";
    append_json_uint(out, m.file_size_bytes);
    return out + "}";
}

}  // namespace

Bridge::Bridge(AppContext& app) : app_(app) {}
Bridge::~Bridge() { pool_.wait_idle(); }

bool Bridge::is_command(std::string_view name) noexcept {
    for (auto c : kCommands)
        if (c == name) return true;
    return false;
}

bool Bridge::is_sync(std::string_view name) noexcept {
    return name == "get_page" || name == "get_recent_files" || name == "clear_recent_files";
}

void Bridge::wait_idle() { pool_.wait_idle(); }

void Bridge::run_task(std::string failure_prefix, std::function<std::string()> body, Reply reply) {
    pool_.spawn([prefix = std::move(failure_prefix), body = std::move(body), reply = std::move(reply)] {
        Answer a;
        try {
            a = Answer{true, body()};
        } catch (const CommandError& e) {
            a = Answer{false, e.what()};
        } catch (const std::exception& e) {
            a = Answer{false, prefix + e.what()};
        } catch (...) {
            a = Answer{false, prefix + "unknown failure"};
        }
        reply(std::move(a));
    });
}

void Bridge::call(std::string_view command, const nlohmann::json& args, Reply reply) {
    const std::string cmd(command);
    Answer answer;
    try {
        if (cmd == "get_page") {
            auto page = arg_u64(args, cmd, "page");
            auto size = arg_u64(args, cmd, "pageSize");
            answer = {true, get_page_json(*app_.table, page, size)};
        } else if (cmd == "get_recent_files") {
            answer = {true, get_recent_files(app_)};
        } else if (cmd == "clear_recent_files") {
            auto failure = clear_recent_files(app_, std::cerr);
            answer = failure ? Answer{false, *failure} : Answer{true, "null"};
        } else if (cmd == "load_csv") {
            auto path = arg_string(args, cmd, "filePath");
            AppContext* app = &app_;
            LoadOptions opts = load_options;
            run_task("task join failed: ", [app, path, opts] {
                Host* host = app->host;
                ProgressFn progress = [host](std::uint64_t read, std::uint64_t total) {
                    std::string p = "{\"bytes_read\":";
                    append_json_uint(p, read);
                    p += ",\"bytes_total\":";
                    append_json_uint(p, total);
                    p += "}";
                    host->emit("load-progress", p);
                };
                CsvMeta meta = install_table(*app->table, build_table(path, progress, opts));
                recent_files_tail(*app, path);
                return csv_meta_json(meta);
            }, std::move(reply));
            return;
        } else if (cmd == "sort_column") {
            auto col = arg_u64(args, cmd, "colIndex");
            auto asc = arg_bool(args, cmd, "ascending");
            auto table = app_.table;
            run_task("sort task failed: ", [table, col, asc] {
                sort_column(*table, col, asc);
                return std::string("null");
            }, std::move(reply));
            return;
        } else if (cmd == "search_csv") {
            auto query = arg_string(args, cmd, "query");
            auto table = app_.table;
            run_task("search task failed: ", [table, query] { return positions_json(search_csv(*table, query)); },
                     std::move(reply));
            return;
        } else if (cmd == "get_column_stats") {
            auto col = arg_u64(args, cmd, "colIndex");
            auto table = app_.table;
            run_task("stats task failed: ", [table, col] { return column_stats_json(get_column_stats(*table, col)); },
                     std::move(reply));
            return;
        } else {
            answer = {false, "unknown command `" + cmd + "`"};
        }
    } catch (const ArgError& e) {
        answer = {false, e.text};
    } catch (const CommandError& e) {
        answer = {false, e.what()};
    } catch (const std::exception& e) {
        answer = {false, e.what()};
    }
    reply(std::move(answer));
}

}  // namespace brindlex
