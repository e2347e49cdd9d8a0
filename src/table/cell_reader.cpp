#include "table/cell_reader.hpp"

#include <algorithm>

#include "table/byte_search.hpp"
#include "table/utf8.hpp"

namespace brindlex {

namespace {

// Slow path: the reference row reader decides (used for rows that are not plainly valid
// UTF-8 as a whole, where unescaping may join or split byte sequences).
CellText read_cell_exact(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                         std::string& scratch) {
    thread_local Record rec;
    read_row_into(data, span, delimiter, col + 1, rec);
    std::string_view f = rec.field(col);
    scratch.assign(f.data(), f.size());
    return CellText{scratch, false};
}

// Appends the unescaped content of a quoted field starting just after its opening quote,
// up to its closing quote (exclusive) or `end`; returns the position after the closing
// quote, or `end`.
const unsigned char* unescape_quoted(const unsigned char* p, const unsigned char* end, std::string& out) {
    for (;;) {
        const unsigned char* q = find_byte(p, end, '"');
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        if (q == end) return end;
        if (q + 1 < end && q[1] == '"') {
            out.push_back('"');
            p = q + 2;
            continue;
        }
        return q + 1;
    }
}

}  // namespace

CellText read_cell(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                   std::string& scratch) {
    const unsigned char* p = data + span.start;
    const unsigned char* const end = data + span.end;
    // Every byte of the span valid UTF-8 implies every field of its record is (the
    // fields are the span's bytes with some ASCII bytes taken out). Otherwise the full
    // row reader gives the exact answer.
    if (!all_ascii(p, end) && !valid_utf8(p, static_cast<std::size_t>(end - p)))
        return read_cell_exact(data, span, delimiter, col, scratch);

    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    if (p == end) return {};
    for (std::size_t i = 0;; ++i) {
        const bool want = i == col;
        const unsigned char* x;
        if (p < end && *p == '"') {
            const unsigned char* content = p + 1;
            // Find the closing quote, passing over doubled quotes.
            const unsigned char* q = content;
            bool doubled = false;
            for (;;) {
                q = find_byte(q, end, '"');
                if (q + 1 < end && q[1] == '"') {
                    doubled = true;
                    q += 2;
                    continue;
                }
                break;
            }
            const unsigned char* after = q == end ? end : q + 1;
            x = find_any3(after, end, delimiter, '\r', '\n');
            if (want) {
                if (!doubled && x == after)
                    return CellText{std::string_view(reinterpret_cast<const char*>(content),
                                                     static_cast<std::size_t>(q - content)),
                                    true};
                scratch.clear();
                const unsigned char* rest = unescape_quoted(content, end, scratch);
                scratch.append(reinterpret_cast<const char*>(rest), static_cast<std::size_t>(x - rest));
                return CellText{scratch, false};
            }
        } else {
            x = find_any3(p, end, delimiter, '\r', '\n');
            if (want)
                return CellText{std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(x - p)),
                                true};
        }
        if (x == end || *x != delimiter) return {};  // the record ended before the column
        p = x + 1;
    }
}

std::vector<std::size_t> split_rows(const RowOffsets& offsets, std::uint64_t data_end, std::uint64_t piece_bytes,
                                    std::size_t max_pieces) {
    const std::size_t n = offsets.size();
    std::vector<std::size_t> bounds{0};
    if (n == 0) {
        bounds.push_back(0);
        return bounds;
    }
    const std::uint64_t first = offsets.front();
    const std::uint64_t bytes = data_end > first ? data_end - first : 0;
    std::uint64_t pieces = piece_bytes ? bytes / piece_bytes : 1;
    pieces = std::min<std::uint64_t>({pieces, max_pieces, n});
    pieces = std::max<std::uint64_t>(pieces, 1);
    for (std::uint64_t k = 1; k < pieces; ++k) {
        const std::uint64_t target = first + bytes / pieces * k;
        auto r = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), target) - offsets.begin());
        if (r > bounds.back() && r < n) bounds.push_back(r);
    }
    bounds.push_back(n);
    return bounds;
}

}  // namespace brindlex
