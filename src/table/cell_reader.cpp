#include "table/cell_reader.hpp"

#include <algorithm>

#include "table/byte_search.hpp"
#include "table/utf8_simd.hpp"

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

}  // namespace

CellText read_cell(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                   std::string& scratch) {
    const unsigned char* p = data + span.start;
    const unsigned char* const end = data + span.end;
    // Every byte of the span valid UTF-8 implies every field of its record is (the
    // fields are the span's bytes with some ASCII bytes taken out). Otherwise the full
    // row reader gives the exact answer.
    if (!valid_utf8_fast(p, static_cast<std::size_t>(end - p)))
        return read_cell_exact(data, span, delimiter, col, scratch);
    return read_cell_of_valid_row(data, span, delimiter, col, scratch);
}

CellText read_cell_of_valid_row(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                                std::string& scratch) {
    const unsigned char* p = data + span.start;
    const unsigned char* const end = data + span.end;
    CellText out;
    visit_fields(p, end, delimiter, col + 1, scratch, [&](std::size_t i, std::string_view text, std::string_view raw) {
        if (i != col) return false;
        out = CellText{text, text.data() != scratch.data() || text.empty(), raw};
        return true;
    });
    return out;
}

CellText read_cell(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t col,
                   std::string& scratch) {
    if (dialect.encoding == Encoding::Utf8) return read_cell(data, span, dialect.delimiter, col, scratch);
    thread_local DecodeBuffers bufs;
    std::string_view text;
    auto take = [&](std::size_t i, std::string_view t) {
        if (i != col) return false;
        text = t;
        return true;
    };
    if (is_single_byte(dialect.encoding)) {
        // Split the raw bytes (the structure is ASCII) and decode the one field asked for.
        visit_fields(data + span.start, data + span.end, dialect.delimiter, col + 1, bufs.unescaped, take);
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        if (!all_ascii(b, b + text.size())) {
            scratch.clear();
            append_single_byte(scratch, b, text.size(), dialect.encoding);
            return CellText{scratch, false};
        }
    } else {
        visit_decoded_fields(data, span, dialect, col + 1, bufs, take);
    }
    const char* lo = reinterpret_cast<const char*>(data + span.start);
    const char* hi = reinterpret_cast<const char*>(data + span.end);
    if (text.empty() || (text.data() >= lo && text.data() + text.size() <= hi)) return CellText{text, true};
    scratch.assign(text.data(), text.size());
    return CellText{scratch, false};
}

namespace detail {

const unsigned char* find_closing_quote(const unsigned char* q, const unsigned char* end, bool& doubled) noexcept {
    for (;;) {
        q = find_byte(q, end, '"');
        if (q + 1 < end && q[1] == '"') {
            doubled = true;
            q += 2;
            continue;
        }
        return q;
    }
}

const unsigned char* find_field_end(const unsigned char* p, const unsigned char* end,
                                    unsigned char delimiter) noexcept {
    return find_any3(p, end, delimiter, '\r', '\n');
}

// The text of a quoted field whose content starts at `p` (just after the opening quote)
// and whose field ends at `x`: doubled quotes taken as one, the closing quote dropped and
// what follows it kept; an unclosed quote runs to `end`.
// Quoting rules: change together with visit_fields, parse_record, the scan kernel and RowScanner::run_reference.
void unescape_field(const unsigned char* p, const unsigned char* x, const unsigned char* end, std::string& out) {
    out.clear();
    for (;;) {
        const unsigned char* q = find_byte(p, end, '"');
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        if (q == end) return;
        if (q + 1 < end && q[1] == '"') {
            out.push_back('"');
            p = q + 2;
            continue;
        }
        p = q + 1;  // the closing quote; the rest of the field is taken as it stands
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(x - p));
        return;
    }
}

}  // namespace detail

std::vector<std::size_t> split_rows(const RowIndex& offsets, std::uint64_t data_end, std::uint64_t piece_bytes,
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
        const std::size_t r = offsets.lower_bound(target, bounds.back(), n);
        if (r > bounds.back() && r < n) bounds.push_back(r);
    }
    bounds.push_back(n);
    return bounds;
}

}  // namespace brindlex
