#include "table/page.hpp"

#include <algorithm>
#include <cstring>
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

// The fields of a record whose UTF-8 text arrives in parts (a long row of a table in
// another encoding, decoded a block at a time): keeps the first `limit` + 3 bytes of each
// field of the window [first, end) and counts the rest, with the quoting rules of
// visit_fields, so a cell of gigabytes costs one pass and a few kilobytes of memory.
class StreamedFields {
public:
    StreamedFields(unsigned char delimiter, std::size_t first, std::size_t end, std::size_t limit,
                   std::vector<std::string>& keep, BoundedRow& out)
        : delimiter_(delimiter), first_(first), end_(end), limit_(limit), keep_(keep), out_(out) {}

    // Takes the next part of the text; false once the record has ended (or the window's
    // last field), when no more parts are needed.
    bool feed(const char* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n && state_ != State::Done) {
            switch (state_) {
                case State::Before:  // line ends before the record
                    if (p[i] == '\r' || p[i] == '\n') ++i;
                    else state_ = State::FieldStart;
                    break;
                case State::FieldStart:
                    if (p[i] == '"') {
                        state_ = State::Quoted;
                        ++i;
                    } else {
                        state_ = State::Plain;
                    }
                    break;
                case State::Plain: {
                    const auto* b = reinterpret_cast<const unsigned char*>(p);
                    const std::size_t j = static_cast<std::size_t>(find_any3(b + i, b + n, delimiter_, '\r', '\n') - b);
                    add(p + i, j - i);
                    i = j;
                    if (j < n) {
                        end_field(static_cast<unsigned char>(p[j]));
                        ++i;
                    }
                    break;
                }
                case State::Quoted: {
                    const void* q = std::memchr(p + i, '"', n - i);
                    const std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
                    add(p + i, j - i);
                    i = j;
                    if (j < n) {
                        state_ = State::QuoteSeen;
                        ++i;
                    }
                    break;
                }
                case State::QuoteSeen:  // a doubled quote is one; a lone one closes the quotes
                    if (p[i] == '"') {
                        add(p + i, 1);
                        ++i;
                        state_ = State::Quoted;
                    } else {
                        state_ = State::Plain;  // what follows the closing quote is kept as it stands
                    }
                    break;
                case State::Done: break;
            }
        }
        return state_ != State::Done;
    }
    // Whether a record began (a row of line ends only has none).
    bool any() const noexcept { return state_ != State::Before; }

private:
    enum class State { Before, FieldStart, Plain, Quoted, QuoteSeen, Done };

    void add(const char* p, std::size_t n) {
        if (n == 0 || field_ < first_) return;
        const std::size_t c = field_ - first_;
        out_.total_bytes[c] += n;
        std::string& k = keep_[c];
        if (k.size() < limit_ + 3) k.append(p, std::min(n, limit_ + 3 - k.size()));
    }
    void end_field(unsigned char c) {
        if (c == delimiter_ && ++field_ < end_) state_ = State::FieldStart;
        else state_ = State::Done;  // a line end ends the record
    }

    unsigned char delimiter_;
    std::size_t first_, end_, limit_;
    std::vector<std::string>& keep_;
    BoundedRow& out_;
    State state_ = State::Before;
    std::size_t field_ = 0;
};

// A long row of a table in another encoding, decoded a block at a time into the fields of
// the window. False when the row reads as empty cells (a UTF-16 record with an unpaired
// surrogate).
bool read_long_decoded_row(const CsvState& s, const unsigned char* p, const unsigned char* e, std::size_t limit,
                           std::size_t first, std::size_t end, std::vector<std::string>& keep, BoundedRow& out) {
    StreamedFields fields(s.delimiter, first, end, limit, keep, out);
    std::string text;
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const bool utf16 = is_utf16(s.encoding);
    const bool big_endian = s.encoding == Encoding::Utf16BE;
    while (p < e) {
        std::size_t n = std::min<std::size_t>(kBlock, static_cast<std::size_t>(e - p));
        text.clear();
        if (utf16) {
            // Whole units, and never half of a surrogate pair. A lone byte left at the
            // file's end is not a unit and belongs to no record.
            n &= ~std::size_t{1};
            if (n == 0) break;
            if (n >= 2 && p + n < e) {
                const unsigned unit = big_endian ? (p[n - 2] << 8 | p[n - 1]) : (p[n - 1] << 8 | p[n - 2]);
                if (unit >= 0xD800 && unit <= 0xDBFF) n += 2;
            }
            n = std::min<std::size_t>(n, static_cast<std::size_t>(e - p));
            const std::size_t fault = append_utf16(text, p, n, big_endian);
            if (fault != std::string::npos) {
                // A fault inside the record empties the row; one past it (an odd byte at
                // the file's end) is not the record's.
                if (!fields.feed(text.data(), fault)) return true;
                return false;
            }
        } else {
            append_single_byte(text, p, n, s.encoding);
        }
        p += n;
        if (!fields.feed(text.data(), text.size())) break;
    }
    return true;
}

// Reads the columns [first, end) of one row of a page into `out` with every cell's text
// bounded; `keep` holds the texts that are not views into the record.
void read_bounded_row(const CsvState& s, RowSpan span, std::size_t limit, std::size_t first, std::size_t end,
                      Record& rec, std::vector<std::string>& keep, BoundedRow& out) {
    const std::size_t width = end - first;
    out.text.assign(width, std::string_view());
    out.total_bytes.assign(width, 0);
    if (width == 0) return;
    const MappedFile& m = *s.mapping;
    if (!m.intact_span(span.start, span.end)) return;
    const unsigned char* p = m.data() + span.start;
    const unsigned char* e = m.data() + span.end;
    if (span.end - span.start > limit && s.encoding != Encoding::Utf8) {
        // A long row in another encoding: decoded a block at a time, only the window's
        // first bytes kept.
        keep.resize(std::max(keep.size(), width));
        for (std::size_t c = 0; c < width; ++c) keep[c].clear();
        if (read_long_decoded_row(s, p, e, limit, first, end, keep, out)) {
            for (std::size_t c = 0; c < width; ++c)
                out.text[c] = std::string_view(keep[c]).substr(0, cut_point(keep[c], out.total_bytes[c], limit));
        } else {
            out.total_bytes.assign(width, 0);
        }
    } else if (span.end - span.start <= limit || s.encoding != Encoding::Utf8 ||
               !valid_utf8_fast(p, static_cast<std::size_t>(e - p))) {
        // A short row (no cell can pass the limit), one in another encoding (decoded as a
        // whole), or one whose bytes are not valid UTF-8: the row reader decides, on a copy.
        read_row_into(m.data(), span, s.dialect(), end, rec);
        for (std::size_t c = first; c < end; ++c) {
            const std::string_view f = rec.field(c);
            out.total_bytes[c - first] = f.size();
            out.text[c - first] = f.substr(0, cut_point(f, f.size(), limit));
        }
    } else {
        // Every field of a valid span is valid: keep the first bytes of each, count the rest.
        keep.resize(std::max(keep.size(), width));
        for (std::size_t c = 0; c < width; ++c) keep[c].clear();
        walk_field_pieces(
            p, e, s.delimiter, end,
            [&](std::size_t i, const unsigned char* b, std::size_t n) {
                if (i < first) return;
                out.total_bytes[i - first] += n;
                std::string& k = keep[i - first];
                if (k.size() < limit + 3) k.append(reinterpret_cast<const char*>(b), std::min(n, limit + 3 - k.size()));
            },
            [](std::size_t) {});
        for (std::size_t c = 0; c < width; ++c)
            out.text[c] = std::string_view(keep[c]).substr(0, cut_point(keep[c], out.total_bytes[c], limit));
    }
    if (!m.intact_span(span.start, span.end)) {
        out.text.assign(width, std::string_view());
        out.total_bytes.assign(width, 0);
    }
}

}  // namespace

void for_each_bounded_page_row(const TableHolder& holder, std::uint64_t page, std::uint64_t page_size,
                               std::size_t limit, const std::function<void(const BoundedRow&)>& row,
                               std::uint64_t col_first, std::uint64_t col_count) {
    std::shared_lock lk(holder.lock);
    const CsvState& s = holder.state;
    if (!s.loaded()) return;
    // The rows in view: the display order, or its filtered form.
    const DisplayOrder& order = view_rows(s);
    const auto [start, end] = page_range(order.size(), page, page_size);
    const std::uint64_t cols = s.column_count;
    const auto first = static_cast<std::size_t>(std::min(col_first, cols));
    const auto last = static_cast<std::size_t>(col_count > cols - first ? cols : first + col_count);
    thread_local Record rec;
    thread_local std::vector<std::string> keep;
    thread_local BoundedRow out;
    for (std::uint64_t p = start; p < end; ++p) {
        out.row = order[p];
        read_bounded_row(s, row_span(*s.row_offsets, s.file_size_bytes, out.row), limit, first, last, rec, keep, out);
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
