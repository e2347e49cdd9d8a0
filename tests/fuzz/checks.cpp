#include "fuzz/checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "app/recent_files.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"
#include "table/utf8.hpp"
#include "support/fake_host.hpp"
#include "unit/reference_reader.hpp"

namespace brindlex::fuzz {

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
#define FUZZ_CHECK(cond)          \
    do {                          \
        if (!(cond)) fail(#cond); \
    } while (0)
}  // namespace

void check_scanner(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const char delim = (data[0] & 1) ? '\t' : ',';
    const std::uint64_t chunk = 1 + data[1] % 13;
    const std::string s(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto* d = reinterpret_cast<const unsigned char*>(s.data());
    const std::uint64_t base = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    auto recs = testing::reference_read(s, delim, base);
    if (recs.size() < 2) return;
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 1; i < recs.size(); ++i) expected.push_back(recs[i].start);

    for (ScanKernel kernel : {scan_kernel_generic, best_scan_kernel()}) {
        for (unsigned threads : {1u, 3u}) {
            IndexOptions opt;
            opt.kernel = kernel;
            opt.threads = threads;
            opt.chunk_bytes = threads == 1 ? 0 : chunk;
            auto got = index_rows(d, s.size(), base, recs[1].start, static_cast<unsigned char>(delim), opt);
            FUZZ_CHECK(!got.over_limit);
            FUZZ_CHECK(got.rows.to_vector() == expected);
        }
    }
    const std::size_t cols = recs[0].fields.size();
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const std::uint64_t end = r + 1 < expected.size() ? expected[r + 1] : s.size();
        auto cells = read_row(d, RowSpan{expected[r], end}, static_cast<unsigned char>(delim), cols);
        FUZZ_CHECK(cells.size() == cols);
        bool utf8 = true;
        for (auto& f : recs[r + 1].fields) utf8 = utf8 && valid_utf8(f);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string want = utf8 && c < recs[r + 1].fields.size() ? recs[r + 1].fields[c] : std::string();
            FUZZ_CHECK(cells[c] == want);
        }
    }
}

void check_bridge_args(const std::uint8_t* data, std::size_t size) {
    static const char* commands[] = {"get_page",         "sort_column", "search_csv", "get_column_stats",
                                     "get_recent_files", "load_csv",    "no_such"};
    if (size < 1) return;
    const char* cmd = commands[data[0] % 7];
    nlohmann::json args = nlohmann::json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return;
    // A load of whatever path the input names would read arbitrary files: keep the decoding
    // but make every string path point at nothing.
    if (std::string(cmd) == "load_csv" && args.is_object() && args.contains("filePath") && args["filePath"].is_string())
        args["filePath"] = "/nonexistent/brindlex-fuzz";
    testing::FakeHost host{std::filesystem::path{}};
    AppContext app = host.context();
    Bridge bridge(app.table, host, app_hooks(app));
    std::promise<Answer> p;
    auto f = p.get_future();
    bridge.call(cmd, args, [&](Answer a) { p.set_value(std::move(a)); });
    Answer a = f.get();
    if (a.ok) FUZZ_CHECK(!nlohmann::json::parse(a.text, nullptr, false).is_discarded());
    else FUZZ_CHECK(!a.text.empty());
}

void check_recent_store(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto list = parse_recents(text);
    if (!list) return;
    auto again = parse_recents(serialize_recents(*list));
    FUZZ_CHECK(again.has_value());
    // Strings with ill-formed UTF-8 cannot survive JSON unchanged; the parser rejects them.
    FUZZ_CHECK(again->entries == list->entries);
    RecentFiles copy = *list;
    add_recent(copy, "/tmp/x.csv");
    FUZZ_CHECK(copy.entries.size() <= kMaxRecent);
    FUZZ_CHECK(copy.entries.front().path == "/tmp/x.csv");
}

}  // namespace brindlex::fuzz
