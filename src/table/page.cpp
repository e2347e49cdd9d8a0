#include "table/page.hpp"

#include <mutex>

#include "table/json_text.hpp"
#include "table/row_reader.hpp"

namespace brindlex {

namespace {

// Calls fn(record) for each row of the page, under the read side of the lock.
template <class Fn>
void for_each_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size, Fn&& fn) {
    std::shared_lock lk(holder.lock);
    const CsvState& s = holder.state;
    if (!s.loaded()) return;
    const DisplayOrder& order = *s.display_order;
    const std::uint64_t n = order.size();
    if (n == 0) return;
    std::uint64_t start;
    if (page_size != 0 && page > UINT64_MAX / page_size) return;  // page x pageSize overflows
    start = page * page_size;
    if (start >= n) return;
    const std::uint64_t end = page_size > n - start ? n : start + page_size;
    thread_local Record rec;
    for (std::uint64_t p = start; p < end; ++p) {
        RowSpan span = row_span(*s.row_offsets, s.file_size_bytes, order[p]);
        read_row_into(s.mapping->data(), span, s.delimiter, s.column_count, rec);
        // A row whose bytes vanished (the file shrank meanwhile) reads as empty cells.
        if (!s.mapping->intact_through(span.end)) rec.set_empty(s.column_count);
        fn(rec, s.column_count);
    }
}

}  // namespace

std::string get_page_json(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size) {
    std::string out = "[";
    bool first_row = true;
    for_each_page_row(holder, page, page_size, [&](const Record& rec, std::uint64_t cols) {
        if (!first_row) out.push_back(',');
        first_row = false;
        out.push_back('[');
        for (std::size_t c = 0; c < cols; ++c) {
            if (c) out.push_back(',');
            append_json_string(out, rec.field(c));
        }
        out.push_back(']');
    });
    out.push_back(']');
    return out;
}

std::vector<std::vector<std::string>> get_page(const TableHolder& holder, std::uint64_t page,
                                               std::uint64_t page_size) {
    std::vector<std::vector<std::string>> rows;
    for_each_page_row(holder, page, page_size, [&](const Record& rec, std::uint64_t cols) {
        auto& row = rows.emplace_back();
        row.reserve(cols);
        for (std::size_t c = 0; c < cols; ++c) row.emplace_back(rec.field(c));
    });
    return rows;
}

}  // namespace brindlex
