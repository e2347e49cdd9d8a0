// The one loaded table and the lock that guards it.
// Cells are never held: the state keeps the mapped file, the byte offset at which
// each data row starts, and the order in which rows are shown. A load replaces the
// whole state under the write side; a sort replaces only the display order.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/arena.hpp"
#include "table/dialect.hpp"
#include "table/mapped_file.hpp"
#include "table/row_index.hpp"

namespace brindlex {

// The order in which rows are shown: display position p shows row (*this)[p]. Until the
// first sort it is file order, which is held as a count alone (no memory per row).
class DisplayOrder {
public:
    DisplayOrder() = default;
    // File order of n rows.
    static DisplayOrder identity(std::size_t n) {
        DisplayOrder o;
        o.n_ = n;
        return o;
    }
    explicit DisplayOrder(BigArray<std::uint32_t> rows) : n_(rows.size()), rows_(std::move(rows)) {}
    DisplayOrder(std::initializer_list<std::uint32_t> rows) : n_(rows.size()), rows_(rows.size()) {
        std::copy(rows.begin(), rows.end(), rows_.begin());
    }

    std::size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    // True in file order (not necessarily only then: a sort may give file order too).
    bool is_identity() const noexcept { return rows_.empty(); }
    std::uint32_t operator[](std::size_t p) const noexcept {
        return rows_.empty() ? static_cast<std::uint32_t>(p) : rows_[p];
    }
    // The rows in display order, or null in file order.
    const std::uint32_t* data() const noexcept { return rows_.empty() ? nullptr : rows_.data(); }
    std::size_t memory_bytes() const noexcept { return rows_.capacity_bytes(); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::uint32_t;
        const_iterator() = default;
        const_iterator(const DisplayOrder* o, std::size_t p) : o_(o), p_(p) {}
        std::uint32_t operator*() const noexcept { return (*o_)[p_]; }
        const_iterator& operator++() noexcept {
            ++p_;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator t = *this;
            ++p_;
            return t;
        }
        bool operator==(const const_iterator& b) const noexcept { return p_ == b.p_; }

    private:
        const DisplayOrder* o_ = nullptr;
        std::size_t p_ = 0;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, n_}; }

    friend bool operator==(const DisplayOrder& a, const DisplayOrder& b) noexcept {
        if (a.n_ != b.n_) return false;
        for (std::size_t p = 0; p < a.n_; ++p)
            if (a[p] != b[p]) return false;
        return true;
    }

private:
    std::size_t n_ = 0;
    BigArray<std::uint32_t> rows_;  // empty: file order
};

// The display order of a table in file order: 0, 1, ..., n - 1 (costs no memory).
std::shared_ptr<DisplayOrder> identity_order(std::size_t n);

class RowSet;  // table/view.hpp
struct ColumnFilterList;  // table/column_filter.hpp

// Largest number of data rows a table may hold: every row number must fit a
// 32-bit display-order entry.
inline constexpr std::uint64_t kMaxRows = 4294967295ull;

struct CsvState {
    std::vector<std::string> headers;
    // Both lists are immutable once published; tasks that work outside the lock
    // share them instead of copying (never null).
    std::shared_ptr<const RowIndex> row_offsets = std::make_shared<const RowIndex>();
    std::shared_ptr<const DisplayOrder> display_order = std::make_shared<const DisplayOrder>();
    std::shared_ptr<const MappedFile> mapping;  // absent until the first successful load
    std::uint64_t column_count = 0;
    std::uint64_t file_size_bytes = 0;  // also the data end of the last row's span
    // A UTF-16 file of an odd length: its last byte is no unit and belongs to no record,
    // so the data end above stops before it. The load still answers the file's length.
    std::uint64_t odd_tail = 0;
    unsigned char delimiter = 0;
    Encoding encoding = Encoding::Utf8;  // how cell texts are decoded when read
    char decimal = '.';                  // the decimal mark sorting and statistics read numbers with
    // UTF-8, and the load's look at every byte found no ill-formed sequence: each row is
    // valid, and the column readers need not check rows again.
    bool utf8_valid_throughout = false;
    DialectReport dialect_report;  // what the load was asked for and noticed
    // Bumped by every successful load; a sort installs its order only into the
    // table it was computed from.
    std::uint64_t generation = 0;
    // The filter (table/filter.hpp): the rows it keeps, and display_order restricted to
    // them (both null when no filter is on; then the view is display_order itself). A
    // sort replaces display_order and filtered_order together; a load drops both.
    std::shared_ptr<const RowSet> filter;
    std::shared_ptr<const DisplayOrder> filtered_order;
    // The ticket of the filter request that set `filter` (TableHolder::view_tickets).
    std::uint64_t filter_ticket = 0;
    // The parts `filter` combines (table/column_filter.hpp): the rows of filter_rows' query
    // and the column filters (each null when there is none). Every change of the parts
    // bumps filters_version, so that a filter built meanwhile is built again.
    std::shared_ptr<const RowSet> search_filter;
    std::shared_ptr<const ColumnFilterList> column_filters;
    std::uint64_t filters_version = 0;
    std::uint64_t column_clear_ticket = 0;  // the latest clear_column_filters

    bool loaded() const noexcept { return mapping != nullptr; }
    Dialect dialect() const noexcept { return Dialect{delimiter, encoding, decimal}; }
};

// The shared holder of the table. `lock` guards `state`: readers are page fetches
// (for the whole fetch) and snapshot copies; writers are a load's replacement and a
// sort's install, each only for a few assignments.
struct TableHolder {
    mutable std::shared_mutex lock;
    CsvState state;
    // Numbers the filter requests as they start, so that the latest one wins whichever
    // ends first.
    std::atomic<std::uint64_t> view_tickets{0};
};

// A failure whose text is meant for the user exactly as it stands.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace brindlex
