/*
 * Fuzz properties that each turn raw fuzzer bytes into options and input, and abort with the text
 * of any broken condition. check_scanner holds the row indexer, under every kernel and thread
 * count, and read_row to a reference reader. check_dialect requires reading in a single-byte or
 * UTF-16 encoding to give the same rows as reading the UTF-8 conversion. check_bridge_args sends
 * arbitrary JSON to bridge commands and checks the form of the answer. check_recent_store
 * round-trips the recent-files list and checks add_recent.
 */
#include "fuzz/checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "bridge/bridge.hpp"
#include "app/recent_files.hpp"
#include "table/dialect.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"
#include "table/utf16_index.hpp"
#include "table/utf8.hpp"
#include "support/fake_host.hpp"
#include "unit/reference_reader.hpp"

namespace brindlex::fuzz {

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    // abort() ends the run as a crash, so the fuzzer keeps the input that caused it.
    std::abort();
}
// The do/while(0) makes the macro a single statement, so it works under an unbraced if/else, as in
// check_bridge_args.
#define FUZZ_CHECK(cond)          \
    do {                          \
        if (!(cond)) fail(#cond); \
    } while (0)
}  // namespace

void check_scanner(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // Bit 0 of the first byte picks the delimiter, and the second byte gives a chunk size from 1
    // to 13 bytes. The rest is the text.
    const char delim = (data[0] & 1) ? '\t' : ',';
    const std::uint64_t chunk = 1 + data[1] % 13;
    const std::string s(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto* d = reinterpret_cast<const unsigned char*>(s.data());
    // A leading UTF-8 BOM moves the start of the data to byte 3.
    const std::uint64_t base = s.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    auto recs = testing::reference_read(s, delim, base);
    // Needs a header and at least one data record. `expected` holds only the data records' starts,
    // since recs[0] is the header.
    if (recs.size() < 2) return;
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 1; i < recs.size(); ++i) expected.push_back(recs[i].start);

    for (ScanKernel kernel : {scan_kernel_generic, best_scan_kernel(), utf8_checking(best_scan_kernel())}) {
        for (unsigned threads : {1u, 3u}) {
            IndexOptions opt;
            opt.kernel = kernel;
            opt.threads = threads;
            // With three threads the text is cut into chunks of a few bytes, so chunk edges land
            // at many places in the records; with one thread no chunk size is set.
            opt.chunk_bytes = threads == 1 ? 0 : chunk;
            auto got = index_rows(d, s.size(), base, recs[1].start, static_cast<unsigned char>(delim), opt);
            FUZZ_CHECK(!got.over_limit);
            FUZZ_CHECK(got.rows.to_vector() == expected);
        }
    }
    const std::size_t cols = recs[0].fields.size();
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // The last row runs to the end of the text.
        const std::uint64_t end = r + 1 < expected.size() ? expected[r + 1] : s.size();
        auto cells = read_row(d, RowSpan{expected[r], end}, static_cast<unsigned char>(delim), cols);
        FUZZ_CHECK(cells.size() == cols);
        bool utf8 = true;
        // A row with any field that is not valid UTF-8 must read as all empty cells. Columns
        // beyond the record's own width must read as empty padding.
        for (auto& f : recs[r + 1].fields) utf8 = utf8 && valid_utf8(f);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string want = utf8 && c < recs[r + 1].fields.size() ? recs[r + 1].fields[c] : std::string();
            FUZZ_CHECK(cells[c] == want);
        }
    }
}

namespace {
// The data rows of `d` (from `first`, the header's end) read with `dialect`, each padded to
// `cols` fields (a UTF-16 encoding takes the UTF-16 indexer).
std::vector<std::vector<std::string>> rows_of(const std::string& d, std::uint64_t base, std::uint64_t first,
                                              const Dialect& dialect, std::size_t cols) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    IndexOptions opt;
    opt.threads = 1;
    const IndexResult idx = is_utf16(dialect.encoding) ? index_rows_utf16(p, d.size(), base, first, dialect.delimiter,
                                                                          dialect.encoding == Encoding::Utf16BE, opt)
                                                       : index_rows(p, d.size(), base, first, dialect.delimiter, opt);
    std::vector<std::vector<std::string>> out;
    Record rec;
    for (std::size_t r = 0; r < idx.rows.size(); ++r) {
        // Row starts must strictly increase, and in UTF-16 they must lie an even number of bytes
        // after `base`.
        if (r > 0) FUZZ_CHECK(idx.rows[r] > idx.rows[r - 1]);
        if (is_utf16(dialect.encoding)) FUZZ_CHECK((idx.rows[r] - base) % 2 == 0);
        const RowSpan span{idx.rows[r], r + 1 < idx.rows.size() ? idx.rows[r + 1] : d.size()};
        read_row_into(p, span, dialect, cols, rec);
        auto& row = out.emplace_back();
        for (std::size_t c = 0; c < rec.size(); ++c) row.emplace_back(rec.field(c));
    }
    return out;
}

// Where the first record of `d` (UTF-8 or single-byte) ends, and its width.
std::pair<std::uint64_t, std::size_t> header_of(const std::string& d, unsigned char delim) {
    Record rec;
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const unsigned char* stop = p + d.size();
    // When no record parses, the whole text counts as header and there are zero columns.
    if (!parse_record(p, p + d.size(), delim, rec, &stop)) return {d.size(), 0};
    return {static_cast<std::uint64_t>(stop - p), rec.size()};
}
}  // namespace

void check_dialect(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    static const unsigned char delims[] = {',', ';', '\t', '|'};
    // Bits 0–1 pick the delimiter and bits 2–3 the encoding; the rest of the input is the raw
    // text.
    const unsigned char delim = delims[data[0] & 3];
    const int mode = (data[0] >> 2) % 4;  // Windows-1252, Latin-1, UTF-16LE, UTF-16BE
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    std::string utf8;
    Dialect dialect{delim, Encoding::Windows1252};
    if (mode < 2) {
        dialect.encoding = mode == 0 ? Encoding::Windows1252 : Encoding::Latin1;
        append_single_byte(utf8, p, raw.size(), dialect.encoding);
    } else {
        dialect.encoding = mode == 2 ? Encoding::Utf16LE : Encoding::Utf16BE;
        // A result other than npos means ill-formed units, so the conversion is not a full
        // reference.
        if (append_utf16(utf8, p, raw.size(), mode == 3) != std::string::npos) {
            // Ill-formed units: only that nothing breaks.
            rows_of(raw, 0, 0, dialect, 3);
            return;
        }
    }
    FUZZ_CHECK(valid_utf8(utf8));
    const auto [utf8_first, cols] = header_of(utf8, delim);
    // The header's end is measured again in the raw bytes, because byte offsets differ between the
    // raw text and its UTF-8 form.
    const std::uint64_t first =
        mode < 2 ? header_of(raw, delim).first : utf16_first_record_end(p, raw.size(), 0, delim, mode == 3);
    const auto want = rows_of(utf8, 0, utf8_first, Dialect{delim, Encoding::Utf8}, cols);
    // Both reads pad to the column count of the UTF-8 header, so the padding of the two row lists
    // matches.
    FUZZ_CHECK(rows_of(raw, 0, first, dialect, cols) == want);
}

void check_bridge_args(const std::uint8_t* data, std::size_t size) {
    static const char* commands[] = {"get_page",         "sort_column", "search_csv", "get_column_stats",
                                     "get_recent_files", "load_csv",    "no_such"};
    if (size < 1) return;
    const char* cmd = commands[data[0] % 7];
    // Parses without exceptions; input that is not JSON is dropped.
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
    // The answer comes through a callback, perhaps on another thread, so the promise is what makes
    // this call wait for it.
    bridge.call(cmd, args, [&](Answer a) { p.set_value(std::move(a)); });
    Answer a = f.get();
    // A successful answer must be valid JSON, and a failed one must carry a non-empty message.
    if (a.ok) FUZZ_CHECK(!nlohmann::json::parse(a.text, nullptr, false).is_discarded());
    else FUZZ_CHECK(!a.text.empty());
}

void check_recent_store(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto list = parse_recents(text);
    if (!list) return;
    // Whatever parses must serialize and parse back to the same entries.
    auto again = parse_recents(serialize_recents(*list));
    FUZZ_CHECK(again.has_value());
    // Strings with ill-formed UTF-8 cannot survive JSON unchanged; the parser rejects them.
    FUZZ_CHECK(again->entries == list->entries);
    RecentFiles copy = *list;
    add_recent(copy, "/tmp/x.csv");
    // After an add, the list holds at most kMaxRecent entries and starts with the new path.
    FUZZ_CHECK(copy.entries.size() <= kMaxRecent);
    FUZZ_CHECK(copy.entries.front().path == "/tmp/x.csv");
}

}  // namespace brindlex::fuzz
