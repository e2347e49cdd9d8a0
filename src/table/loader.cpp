#include "table/loader.hpp"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "table/arena.hpp"
#include "table/cut_text.hpp"
#include "table/byte_search.hpp"
#include "table/cancel.hpp"
#include "table/dialect_load.hpp"
#include "table/file_kind.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"
#include "table/utf16_index.hpp"
#include "table/utf8.hpp"

namespace brindlex {

namespace {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Owns the file descriptor while the table is built; the mapping keeps its own reference.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Lets through one progress event per 100 ms, from whichever indexing thread gets there.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const ProgressFn& fn) : fn_(fn), last_(std::chrono::steady_clock::now()) {}
    void offer(std::uint64_t read, std::uint64_t total) {
        if (!fn_) return;
        std::unique_lock lk(mu_, std::try_to_lock);
        if (!lk.owns_lock()) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        if (read >= total && total > 0) read = total - 1;  // the final event alone reports the whole file
        emit(read, total);
        last_ = std::chrono::steady_clock::now();
    }
    void final_event(std::uint64_t total) {
        if (!fn_) return;
        std::lock_guard lk(mu_);
        emit(total, total);
    }

private:
    void emit(std::uint64_t read, std::uint64_t total) {
        try {
            fn_(read, total);
        } catch (...) {
            // A progress event that cannot be delivered never stops indexing.
        }
    }
    const ProgressFn& fn_;
    std::mutex mu_;
    std::chrono::steady_clock::time_point last_;
};

// The kernel's own files (/proc, /sys) call themselves regular but report a length of 0
// (or a made-up one) and make up their text as they are read; /proc/self/mem cannot even
// be read from its start. A true file of length 0 reads as empty.
bool is_pseudo_file(int fd, const struct stat& st) {
#ifdef __linux__
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) return true;
#endif
#ifndef _WIN32
    if (st.st_size == 0) {
        char c;
        return ::pread(fd, &c, 1, 0) != 0;
    }
#else
    (void)fd, (void)st;
#endif
    return false;
}

}  // namespace

unsigned char delimiter_for_path(const std::string& path) noexcept {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".tsv") == 0 ? '\t' : ',';
}

CsvState build_table(const std::string& path, const ProgressFn& progress, const LoadOptions& options) {
#if defined(__GLIBC__)
    // Commands build lists of megabytes on the heap (the statistics' per-piece lists; the
    // row index and the other big arrays come from the engine's own blocks); glibc would
    // otherwise raise its threshold for mapping big blocks as they are freed and keep such
    // lists in its per-thread arenas afterwards. A fixed threshold hands them back.
    static const bool fixed_threshold = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    (void)fixed_threshold;
#endif
    // The system takes a path up to its first NUL byte: "a.csv\0.csv" would open a.csv.
    if (path.find('\0') != std::string::npos) throw CommandError("Cannot open file: the path contains a NUL byte");
    FileHandle file;
    // Non-blocking so that a named pipe cannot hang the load; regular files ignore it.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw CommandError("Cannot open file: " + os_error_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw CommandError("Cannot open file: " + os_error_text(errno));
    if (S_ISDIR(st.st_mode)) throw CommandError("Cannot open file: " + os_error_text(EISDIR));
    // The open followed any symbolic link: this is the file itself.
    if (!S_ISREG(st.st_mode) || is_pseudo_file(file.fd, st)) throw CommandError("Cannot open file: not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // The system's reason is not part of the text the user sees.
    auto mapping = MappedFile::map_fd(file.fd, size, nullptr);
    if (!mapping) throw CommandError("Failed to memory-map file");
    const unsigned char* data = mapping->data();
    // A compressed stream, a workbook or a database read as text would show a header of
    // binary bytes (or fail on it with a misleading suggestion): say what the file is.
    if (const std::optional<FileKind> kind = identify_file(data, mapping->size()))
        throw CommandError(not_text_failure(*kind));

    const Dialect dialect{options.delimiter ? options.delimiter : delimiter_for_path(path),
                          options.encoding.value_or(Encoding::Utf8), options.decimal ? options.decimal : '.'};
    const unsigned char delim = dialect.delimiter;
    const std::uint64_t base = data_start(data, mapping->size(), dialect.encoding);
    // The data end. In UTF-16 a byte left over at the end of the file is no unit: every
    // reader (header, index, rows, export) stops before it, as if it were not there.
    std::uint64_t len = mapping->size();
    if (is_utf16(dialect.encoding) && len > base && (len - base) % 2) --len;
    const std::uint64_t odd_tail = mapping->size() - len;

    CsvState table;
    HeaderRow header = read_header(data, len, base, dialect);
    table.headers = std::move(header.headers);
    const std::uint64_t first = header.end;
    // The indexer's look at the bytes above 7F; a single-byte read also counts the header's.
    Utf8Survey survey(dialect.encoding == Encoding::Utf8);
    if (is_single_byte(dialect.encoding) && !all_ascii(data + base, data + first)) survey.check(data, len, base, first);

    ProgressThrottle throttle(progress);
    IndexOptions idx;
    idx.threads = options.threads;
    idx.chunk_bytes = options.chunk_bytes;
    idx.max_rows = options.max_rows;
    idx.on_progress = [&](std::uint64_t done) {
        check_cancel(options.cancel);
        throttle.offer(first + done, mapping->size());
    };
    idx.on_non_ascii = [&](std::uint64_t from, std::uint64_t to, bool maybe_invalid) {
        survey.take(data, len, from, to, maybe_invalid);
    };
    // Each indexing thread reads its part of the file front to back once; afterwards pages
    // are read wherever the user scrolls.
    advise_sequential(data, static_cast<std::size_t>(len));
    idx.ask_ahead = !advise_huge_pages(data, static_cast<std::size_t>(len));
    IndexResult rows = is_utf16(dialect.encoding)
                           ? index_rows_utf16(data, len, base, first, delim, dialect.encoding == Encoding::Utf16BE, idx)
                           : index_rows(data, len, base, first, delim, idx);
    advise_normal(data, static_cast<std::size_t>(len));
    if (rows.over_limit)
        throw CommandError("File has more than " + std::to_string(options.max_rows) +
                           " rows, which exceeds the current limit.");
    // A shrink to a length inside a page raises no fault: the rest of that page reads as
    // zeros. The length now, against the length indexed, tells.
    if (mapping->damaged() || mapping->current_length() < mapping->size())
        throw CommandError("Failed to read file: it shrank or was removed while loading");
    check_cancel(options.cancel);
    throttle.final_event(mapping->size());

    table.display_order = identity_order(rows.rows.size());
    table.row_offsets = std::make_shared<const RowIndex>(std::move(rows.rows));
    table.mapping = std::move(mapping);
    table.column_count = table.headers.size();
    table.file_size_bytes = len;
    table.odd_tail = odd_tail;
    table.delimiter = delim;
    table.encoding = dialect.encoding;
    table.decimal = dialect.decimal;
    table.utf8_valid_throughout = dialect.encoding == Encoding::Utf8 && !survey.saw_invalid();
    table.dialect_report = notice_dialect(data, len, base, dialect, survey);
    table.dialect_report.delimiter_given = options.delimiter != 0;
    table.dialect_report.encoding_given = options.encoding.has_value();
    table.dialect_report.decimal_given = options.decimal != 0;
    return table;
}

CsvMeta install_table(TableHolder& holder, CsvState table, CsvState* previous) {
    // Names are answered as cells are: one longer than the cut (a file that is one huge
    // line, say) is sent as its first bytes and the marker. The table keeps them whole
    // (an export writes them).
    std::vector<std::string> names;
    names.reserve(table.headers.size());
    for (const std::string& h : table.headers) names.push_back(answered_text(h));
    CsvMeta meta{std::move(names), table.row_offsets->size(), table.file_size_bytes + table.odd_tail, table.dialect(),
                 table.dialect_report};
    // What a command frees is kept for the next up to what a sort of this table takes for
    // its entries (16 bytes a row), so that a command after the first maps little fresh
    // memory; what is kept the system may still take back whenever it needs it, but until
    // it does it shows as the process's memory, so never more than the ceiling (a table of
    // over 16 M rows then maps some of its sort's memory afresh).
    set_big_cache_limit(std::clamp(static_cast<std::size_t>(table.row_offsets->size()) * 16, kBigCacheFloor,
                                   kBigCacheCeiling));
    {
        std::unique_lock lk(holder.lock);
        table.generation = holder.state.generation + 1;
        std::swap(holder.state, table);
    }
    // The previous table (now in `table`) is released here, outside the lock, unless the
    // caller takes it.
    if (previous) *previous = std::move(table);
    return meta;
}

}  // namespace brindlex
