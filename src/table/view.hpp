// The view: the rows the page shows, in the order it shows them. Without a filter that is
// the display order itself; with one, the display order restricted to the rows the filter
// keeps. Pages, go-to, search positions and anything that walks "what the user sees"
// (an export of the view, say) go through TableView, so none of them needs to know
// whether a filter is on.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "table/arena.hpp"
#include "table/cancel.hpp"
#include "table/csv_state.hpp"

namespace brindlex {

// A set of row numbers of one table, one bit per row.
class RowSet {
public:
    RowSet() = default;
    // An empty set over `table_rows` rows.
    explicit RowSet(std::size_t table_rows);

    void add(std::uint32_t row) noexcept { bits_[row >> 6] |= std::uint64_t{1} << (row & 63); }
    bool contains(std::uint32_t row) const noexcept { return (bits_[row >> 6] >> (row & 63)) & 1u; }
    std::size_t table_rows() const noexcept { return rows_; }
    // How many rows are in the set (counted once, after the last add).
    std::size_t count() const noexcept { return count_; }
    void recount() noexcept;
    // The first row r in [from, to) that is in the set (next_in) or not (next_out); `to`
    // when there is none. Skips whole words at a time.
    std::size_t next_in(std::size_t from, std::size_t to) const noexcept;
    std::size_t next_out(std::size_t from, std::size_t to) const noexcept;
    std::size_t memory_bytes() const noexcept { return bits_.capacity_bytes(); }
    // The words of the set (bit r % 64 of word r / 64), for building and combining sets a
    // word at a time; recount() after writing.
    std::uint64_t* words() noexcept { return bits_.data(); }
    const std::uint64_t* words() const noexcept { return bits_.data(); }
    std::size_t word_count() const noexcept { return bits_.size(); }

private:
    BigArray<std::uint64_t> bits_;
    std::size_t rows_ = 0;
    std::size_t count_ = 0;
};

// The display order restricted to the rows of `set`, in one pass over the order (in
// parallel blocks). Checks `cancel` every block.
std::shared_ptr<const DisplayOrder> restrict_order(const DisplayOrder& order, const RowSet& set,
                                                   const CancelToken* cancel = nullptr);

// The rows of the view in order. Holds its lists, so it stays valid after the table
// lock is released (a later sort or filter does not change it).
class TableView {
public:
    TableView() = default;
    TableView(std::shared_ptr<const DisplayOrder> order, std::shared_ptr<const RowSet> filter,
              std::shared_ptr<const DisplayOrder> filtered)
        : order_(std::move(order)), filter_(std::move(filter)), filtered_(std::move(filtered)) {}

    // The rows in view, in view order: rows()[p] is the row number (in the file) shown
    // at view position p.
    const DisplayOrder& rows() const noexcept { return filtered_ ? *filtered_ : *order_; }
    std::size_t size() const noexcept { return rows().size(); }
    std::uint32_t row_at(std::size_t position) const noexcept { return rows()[position]; }
    bool filtered() const noexcept { return filter_ != nullptr; }
    // Rows of the whole table (the view's size when no filter is on).
    std::size_t table_rows() const noexcept { return order_ ? order_->size() : 0; }
    // The filter's rows, or null.
    const RowSet* filter() const noexcept { return filter_.get(); }

    // Calls fn(position, row) for every row of the view, in order; checks `cancel` every
    // few thousand rows.
    template <class Fn>
    void for_each_row(Fn&& fn, const CancelToken* cancel = nullptr) const {
        const DisplayOrder& r = rows();
        const std::size_t n = r.size();
        for (std::size_t p = 0; p < n; ++p) {
            if (cancel && (p & 4095) == 0) cancel->check();
            fn(p, r[p]);
        }
    }

private:
    std::shared_ptr<const DisplayOrder> order_ = std::make_shared<const DisplayOrder>();
    std::shared_ptr<const RowSet> filter_;
    std::shared_ptr<const DisplayOrder> filtered_;
};

// The view of the state (the caller holds the table lock while it takes it).
inline TableView view_of(const CsvState& s) { return TableView(s.display_order, s.filter, s.filtered_order); }

// The list of the rows in view, without taking shares (for readers under the lock).
inline const DisplayOrder& view_rows(const CsvState& s) noexcept {
    return s.filtered_order ? *s.filtered_order : *s.display_order;
}

}  // namespace brindlex
