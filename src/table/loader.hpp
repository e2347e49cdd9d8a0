// Loading: open a file read-only, map it whole, read its header row, index every data
// row's start, then replace the table in one step. A failed load leaves the table as
// it was; other commands keep reading the previous table while a load runs.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/cancel.hpp"
#include "table/csv_state.hpp"

namespace brindlex {

struct CsvMeta {
    std::vector<std::string> headers;
    std::uint64_t total_rows = 0;
    std::uint64_t file_size_bytes = 0;
    Dialect dialect;       // what the table is read with
    DialectReport report;  // what the load was asked for and noticed
};

// Receives (bytes_read, bytes_total); may be called from indexing threads, never two at once.
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t)>;

struct LoadOptions {
    std::uint64_t max_rows = kMaxRows;  // injectable so tests can prove the limit on small files
    unsigned threads = 0;               // indexing threads; 0: all hardware threads
    std::uint64_t chunk_bytes = 0;      // indexing chunk size; 0: chosen from the file size
    // The load's own choices; absent, the delimiter follows the path and the text is UTF-8.
    unsigned char delimiter = 0;  // 0 or one of , ; tab |
    std::optional<Encoding> encoding;
    char decimal = 0;  // 0 (the default, '.') or one of . ,
    // The load's stop request, or none: indexing looks at it after every few megabytes and
    // the load then fails with CommandError("Cancelled").
    const CancelToken* cancel = nullptr;
};

unsigned char delimiter_for_path(const std::string& path) noexcept;

// Opens, maps and indexes `path` into a complete new table without touching any holder.
// Emits progress at most every 100 ms and once at the end with both values equal to the
// file's length. Throws CommandError with the user-facing text on failure.
CsvState build_table(const std::string& path, const ProgressFn& progress, const LoadOptions& options = {});

// Replaces the holder's table by `table` under the write side and describes it. The
// table it replaces is released before it returns or, given `previous`, moved there.
CsvMeta install_table(TableHolder& holder, CsvState table, CsvState* previous = nullptr);

}  // namespace brindlex
