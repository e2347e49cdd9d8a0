#include "table/page.hpp"

#include <algorithm>
#include <mutex>

#include "table/cell_reader.hpp"
#include "table/cut_text.hpp"
#include "table/snapshot.hpp"
#include "table/utf8_simd.hpp"

namespace brindlex {

namespace {
// The display positions [start, end) of page `page` of `page_size` rows among n; empty
// past the end, and when page x pageSize overflows.
std::pair<std::uint64_t, std::uint64_t> page_range(std::uint64_t n, std::uint64_t page, std::uint64_t page_size) {
    if (page_size != 0 && page > UINT64_MAX / page_size) return {0, 0};
    const std::uint64_t start = page * page_size;
    if (start >= n) return {0, 0};
    return {start, page_size > n - start ? n : start + page_size};
}
}  // namespace

void for_each_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                       const std::function<void(const Record&)>& row) {
    std::shared_lock lk(holder.lock);
    const CsvState& s = holder.state;
    if (!s.loaded()) return;
    // The rows in view: the display order, or its filtered form.
    const DisplayOrder& order = view_rows(s);
    const auto [start, end] = page_range(order.size(), page, page_size);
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

namespace {

inline bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Reads one row of a page into `out` with every cell's text bounded; `keep` holds the
// texts that are not views into the record.
void read_bounded_row(const CsvState& s, RowSpan span, std::size_t limit, Record& rec, std::vector<std::string>& keep,
                      BoundedRow& out) {
    const std::size_t cols = static_cast<std::size_t>(s.column_count);
    out.text.assign(cols, std::string_view());
    out.total_bytes.assign(cols, 0);
    const MappedFile& m = *s.mapping;
    if (!m.intact_span(span.start, span.end)) return;
    const unsigned char* p = m.data() + span.start;
    const unsigned char* e = m.data() + span.end;
    if (span.end - span.start <= limit || s.encoding != Encoding::Utf8 ||
        !valid_utf8_fast(p, static_cast<std::size_t>(e - p))) {
        // A short row (no cell can pass the limit), one in another encoding (decoded as a
        // whole), or one whose bytes are not valid UTF-8: the row reader decides, on a copy.
        read_row_into(m.data(), span, s.dialect(), cols, rec);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string_view f = rec.field(c);
            out.total_bytes[c] = f.size();
            out.text[c] = f.substr(0, cut_point(f, f.size(), limit));
        }
    } else {
        // Every field of a valid span is valid: keep the first bytes of each, count the rest.
        keep.resize(std::max(keep.size(), cols));
        for (std::size_t c = 0; c < cols; ++c) keep[c].clear();
        walk_field_pieces(
            p, e, s.delimiter, cols,
            [&](std::size_t i, const unsigned char* b, std::size_t n) {
                out.total_bytes[i] += n;
                std::string& k = keep[i];
                if (k.size() < limit + 3) k.append(reinterpret_cast<const char*>(b), std::min(n, limit + 3 - k.size()));
            },
            [](std::size_t) {});
        for (std::size_t c = 0; c < cols; ++c)
            out.text[c] = std::string_view(keep[c]).substr(0, cut_point(keep[c], out.total_bytes[c], limit));
    }
    if (!m.intact_span(span.start, span.end)) {
        out.text.assign(cols, std::string_view());
        out.total_bytes.assign(cols, 0);
    }
}

}  // namespace

void for_each_bounded_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                               std::size_t limit, const std::function<void(const BoundedRow&)>& row) {
    std::shared_lock lk(holder.lock);
    const CsvState& s = holder.state;
    if (!s.loaded()) return;
    // The rows in view: the display order, or its filtered form.
    const DisplayOrder& order = view_rows(s);
    const auto [start, end] = page_range(order.size(), page, page_size);
    thread_local Record rec;
    thread_local std::vector<std::string> keep;
    thread_local BoundedRow out;
    for (std::uint64_t p = start; p < end; ++p) {
        out.row = order[p];
        read_bounded_row(s, row_span(*s.row_offsets, s.file_size_bytes, out.row), limit, rec, keep, out);
        row(out);
    }
    // A cut cell's first bytes are not kept for the next answer.
    for (auto& k : keep)
        if (k.capacity() > (1u << 16)) std::string().swap(k);
}

CellSlice read_cell_slice(const TableHolder& holder, std::uint64_t position, std::uint64_t col, std::uint64_t offset,
                          std::uint64_t length) {
    const std::optional<TableSnapshot> taken = snapshot_of(holder);
    if (!taken || taken->display_order->empty()) throw CommandError("No file loaded");
    const TableSnapshot& snap = *taken;
    const TableView view = snap.view();
    if (position >= view.size()) throw CommandError("Row " + std::to_string(position) + " out of range");
    if (col >= snap.header_count) throw CommandError("Column index " + std::to_string(col) + " out of range");
    const RowSpan span = snap.span(view.row_at(position));
    CellSlice out;
    const MappedFile& m = *snap.mapping;
    if (!m.intact_span(span.start, span.end)) return out;
    const unsigned char* p = m.data() + span.start;
    const unsigned char* e = m.data() + span.end;
    // The bytes [offset, offset + length + 3) of the cell's text: up to 3 more to finish
    // the last character begun inside the range.
    const std::uint64_t room = UINT64_MAX - offset;
    const std::uint64_t want = room < 3 || length > room - 3 ? room : length + 3;
    std::string part;
    std::uint64_t total = 0;
    if (snap.encoding == Encoding::Utf8 && valid_utf8_fast(p, static_cast<std::size_t>(e - p))) {
        walk_field_pieces(
            p, e, snap.delimiter, static_cast<std::size_t>(col) + 1,
            [&](std::size_t i, const unsigned char* b, std::size_t n) {
                if (i != col) return;
                // The piece covers [total, total + n) of the text.
                const std::uint64_t lo = std::max(total, offset), hi = std::min(total + n, offset + want);
                if (lo < hi)
                    part.append(reinterpret_cast<const char*>(b + (lo - total)), static_cast<std::size_t>(hi - lo));
                total += n;
            },
            [](std::size_t) {});
    } else {
        thread_local Record rec;
        read_row_into(m.data(), span, snap.dialect(), static_cast<std::size_t>(col) + 1, rec);
        const std::string_view f = rec.field(static_cast<std::size_t>(col));
        total = f.size();
        if (offset < total) part.assign(f.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(want)));
    }
    if (!m.intact_span(span.start, span.end)) return out;
    out.total_bytes = total;
    out.offset = std::min(offset, total);
    // Forward to the first character that begins in the range, then whole characters
    // whose first byte lies before its end.
    std::size_t b = 0;
    while (b < part.size() && continuation(static_cast<unsigned char>(part[b]))) ++b;
    out.offset += b;
    const std::uint64_t range_end = offset >= total || length > total - offset ? total : offset + length;
    std::size_t x = b;
    while (x < part.size() && out.offset + (x - b) < range_end) {
        ++x;
        while (x < part.size() && continuation(static_cast<unsigned char>(part[x]))) ++x;
    }
    out.text = part.substr(b, x - b);
    out.next_offset = out.offset + out.text.size();
    return out;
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
