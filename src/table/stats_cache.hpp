// The answers of the last few statistics requests, so that asking again for a column of
// the same table answers at once instead of reading the whole column again. An answer is
// only given back for the very table it was computed on (the same map, index, filter and
// load) while its file is unchanged on disk (length and change times as when the answer's
// reading began); any doubt is a miss, and a miss computes the answer afresh.
#pragma once
#include <cstdint>
#include <optional>

#include "table/snapshot.hpp"
#include "table/stats.hpp"

namespace brindlex {

// What says a file is unchanged: its length and its modification and change times.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool known = false;  // false: the file could not be asked, so nothing is kept for it
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file behind the snapshot's map now (an in-memory table never changes).
FileStamp file_stamp(const TableSnapshot& snap);

// The kept answer for column `col` of the snapshot's table, if its file still has `now`.
std::optional<ColumnStats> cached_column_stats(const TableSnapshot& snap, std::uint64_t col, const FileStamp& now);

// Keeps `st`, computed from the snapshot whose file had `before` when the reading began.
// Nothing is kept for a map that has lost bytes (its answer depends on when that was seen).
void keep_column_stats(const TableSnapshot& snap, std::uint64_t col, const FileStamp& before, const ColumnStats& st);

// Forgets every kept answer (tests).
void clear_column_stats_cache();

}  // namespace brindlex
