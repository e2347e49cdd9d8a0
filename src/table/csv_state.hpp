// The one loaded table and the lock that guards it.
// Cells are never held: the state keeps the mapped file, the byte offset at which
// each data row starts, and the order in which rows are shown. A load replaces the
// whole state under the write side; a sort replaces only the display order.
#pragma once
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/dialect.hpp"
#include "table/mapped_file.hpp"

namespace brindlex {

using RowOffsets = std::vector<std::uint64_t>;
using DisplayOrder = std::vector<std::uint32_t>;

// The display order of a table in file order: 0, 1, ..., n - 1 (filled in parallel).
std::shared_ptr<DisplayOrder> identity_order(std::size_t n);

// Largest number of data rows a table may hold: every row number must fit a
// 32-bit display-order entry.
inline constexpr std::uint64_t kMaxRows = 4294967295ull;

struct CsvState {
    std::vector<std::string> headers;
    // Both lists are immutable once published; tasks that work outside the lock
    // share them instead of copying (never null).
    std::shared_ptr<const RowOffsets> row_offsets = std::make_shared<const RowOffsets>();
    std::shared_ptr<const DisplayOrder> display_order = std::make_shared<const DisplayOrder>();
    std::shared_ptr<const MappedFile> mapping;  // absent until the first successful load
    std::uint64_t column_count = 0;
    std::uint64_t file_size_bytes = 0;  // also the data end of the last row's span
    unsigned char delimiter = 0;
    Encoding encoding = Encoding::Utf8;  // how cell texts are decoded when read
    DialectReport dialect_report;        // what the load was asked for and noticed
    // Bumped by every successful load; a sort installs its order only into the
    // table it was computed from.
    std::uint64_t generation = 0;

    bool loaded() const noexcept { return mapping != nullptr; }
    Dialect dialect() const noexcept { return Dialect{delimiter, encoding}; }
};

// The shared holder of the table. `lock` guards `state`: readers are page fetches
// (for the whole fetch) and snapshot copies; writers are a load's replacement and a
// sort's install, each only for a few assignments.
struct TableHolder {
    mutable std::shared_mutex lock;
    CsvState state;
};

// A failure whose text is meant for the user exactly as it stands.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace brindlex
