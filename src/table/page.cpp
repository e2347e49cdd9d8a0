#include "table/page.hpp"

#include <mutex>

namespace brindlex {

void for_each_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                       const std::function<void(const Record&)>& row) {
    std::shared_lock lk(holder.lock);
    const CsvState& s = holder.state;
    if (!s.loaded()) return;
    const DisplayOrder& order = *s.display_order;
    const std::uint64_t n = order.size();
    if (n == 0) return;
    if (page_size != 0 && page > UINT64_MAX / page_size) return;  // page x pageSize overflows
    const std::uint64_t start = page * page_size;
    if (start >= n) return;
    const std::uint64_t end = page_size > n - start ? n : start + page_size;
    thread_local Record rec;
    for (std::uint64_t p = start; p < end; ++p) {
        RowSpan span = row_span(*s.row_offsets, s.file_size_bytes, order[p]);
        // A row whose bytes vanished (the file shrank meanwhile) reads as empty cells; one
        // known to be lost is not parsed at all, and the check after reading catches a
        // shrink during it.
        const MappedFile& m = *s.mapping;
        if (m.intact_span(span.start, span.end)) {
            read_row_into(m.data(), span, s.dialect(), s.column_count, rec);
            if (!m.intact_span(span.start, span.end)) rec.set_empty(s.column_count);
        } else {
            rec.set_empty(s.column_count);
        }
        row(rec);
    }
}

std::vector<std::vector<std::string>> get_page(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size) {
    std::vector<std::vector<std::string>> rows;
    for_each_page_row(holder, page, page_size, [&](const Record& rec) {
        auto& row = rows.emplace_back();
        row.reserve(rec.size());
        for (std::size_t c = 0; c < rec.size(); ++c) row.emplace_back(rec.field(c));
    });
    return rows;
}

}  // namespace brindlex
