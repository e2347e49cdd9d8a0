#include "table/stats_cache.hpp"

#include <deque>
#include <memory>
#include <mutex>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace brindlex {

namespace {

struct Entry {
    std::weak_ptr<const MappedFile> mapping;
    std::weak_ptr<const RowIndex> rows;
    std::weak_ptr<const RowSet> filter;
    bool filtered = false;
    std::uint64_t generation = 0;
    std::uint64_t col = 0;
    FileStamp stamp;
    ColumnStats stats;
};

// A handful of answers: a user looks at a few columns in turn. Weak references keep no
// table alive; an entry whose table went away can never match again and ages out.
constexpr std::size_t kKept = 16;

struct Cache {
    std::mutex mu;  // guards `entries`; held by a statistics request while it looks or keeps
    std::deque<Entry> entries;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Whether the entry belongs to the snapshot's table: the same live objects (a weak
// reference that still locks cannot point at a newer object at the same address).
bool same_table(const Entry& e, const TableSnapshot& snap, std::uint64_t col) {
    if (e.col != col || e.generation != snap.generation || e.filtered != (snap.filter != nullptr)) return false;
    if (e.mapping.lock() != snap.mapping || e.rows.lock() != snap.row_offsets) return false;
    return !e.filtered || e.filter.lock() == snap.filter;
}

}  // namespace

FileStamp file_stamp(const TableSnapshot& snap) {
    FileStamp s;
    if (!snap.mapping) return s;
    const int fd = snap.mapping->file_descriptor();
    if (fd < 0) {  // an in-memory stand-in: its bytes never change
        s.size = snap.mapping->size();
        s.known = true;
        return s;
    }
#if defined(_WIN32)
    return s;  // not asked there: nothing is kept
#else
    struct stat st {};
    if (fstat(fd, &st) != 0) return s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.known = true;
    return s;
#endif
}

std::optional<ColumnStats> cached_column_stats(const TableSnapshot& snap, std::uint64_t col, const FileStamp& now) {
    if (!now.known) return std::nullopt;
    Cache& c = cache();
    std::lock_guard lk(c.mu);
    for (const Entry& e : c.entries)
        if (e.stamp == now && same_table(e, snap, col)) return e.stats;
    return std::nullopt;
}

void keep_column_stats(const TableSnapshot& snap, std::uint64_t col, const FileStamp& before, const ColumnStats& st) {
    if (!before.known || !snap.mapping || snap.mapping->damaged()) return;
    Entry e{snap.mapping, snap.row_offsets, snap.filter, snap.filter != nullptr, snap.generation, col, before, st};
    Cache& c = cache();
    std::lock_guard lk(c.mu);
    std::erase_if(c.entries, [&](const Entry& old) { return old.col == col && old.mapping.lock() == snap.mapping; });
    std::erase_if(c.entries, [](const Entry& old) { return old.mapping.expired(); });
    c.entries.push_front(std::move(e));
    if (c.entries.size() > kKept) c.entries.pop_back();
}

void clear_column_stats_cache() {
    Cache& c = cache();
    std::lock_guard lk(c.mu);
    c.entries.clear();
}

}  // namespace brindlex
