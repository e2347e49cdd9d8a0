#include "table/loader.hpp"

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

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "table/arena.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"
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
    FileHandle file;
    // Non-blocking so that a named pipe cannot hang the load; regular files ignore it.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw CommandError("Cannot open file: " + os_error_text(errno));
    struct stat st {};
    std::uint64_t size = 0;
    if (::fstat(file.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw CommandError("Cannot open file: " + os_error_text(EISDIR));
        size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    // The system's reason is not part of the text the user sees.
    auto mapping = MappedFile::map_fd(file.fd, size, nullptr);
    if (!mapping) throw CommandError("Failed to memory-map file");
    const unsigned char* data = mapping->data();
    const std::uint64_t len = mapping->size();

    const unsigned char delim = delimiter_for_path(path);
    const std::uint64_t base = (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ? 3 : 0;

    CsvState table;
    Record header;
    const unsigned char* header_end = data + len;
    std::uint64_t first = len;
    if (parse_record(data + base, data + len, delim, header, &header_end)) {
        if (!record_is_utf8(header)) throw CommandError("Failed to read CSV headers");
        table.headers.reserve(header.size());
        for (std::size_t i = 0; i < header.size(); ++i) table.headers.emplace_back(header.field(i));
        first = static_cast<std::uint64_t>(header_end - data);
    }

    ProgressThrottle throttle(progress);
    IndexOptions idx;
    idx.threads = options.threads;
    idx.chunk_bytes = options.chunk_bytes;
    idx.max_rows = options.max_rows;
    idx.on_progress = [&](std::uint64_t done) { throttle.offer(first + done, len); };
    // Each indexing thread reads its part of the file front to back once; afterwards pages
    // are read wherever the user scrolls.
    advise_sequential(data, static_cast<std::size_t>(len));
    IndexResult rows = index_rows(data, len, base, first, delim, idx);
    advise_normal(data, static_cast<std::size_t>(len));
    if (rows.over_limit)
        throw CommandError("File has more than " + std::to_string(options.max_rows) +
                           " rows, which exceeds the current limit.");
    if (mapping->damaged()) throw CommandError("Failed to read file: it shrank or was removed while loading");
    throttle.final_event(len);

    table.display_order = identity_order(rows.rows.size());
    table.row_offsets = std::make_shared<const RowIndex>(std::move(rows.rows));
    table.mapping = std::move(mapping);
    table.column_count = table.headers.size();
    table.file_size_bytes = size;
    table.delimiter = delim;
    return table;
}

CsvMeta install_table(TableHolder& holder, CsvState table) {
    CsvMeta meta{table.headers, table.row_offsets->size(), table.file_size_bytes};
    {
        std::unique_lock lk(holder.lock);
        table.generation = holder.state.generation + 1;
        std::swap(holder.state, table);
    }
    // The previous table (now in `table`) is released here, outside the lock.
    return meta;
}

}  // namespace brindlex
