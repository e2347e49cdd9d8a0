#include "table/row_reader.hpp"

#include "table/byte_search.hpp"
#include "table/utf8.hpp"

namespace brindlex {

RowSpan row_span(const RowIndex& offsets, std::uint64_t data_end, std::uint64_t r) {
    if (r >= offsets.size()) throw std::out_of_range("row number out of range");
    return offsets.span(static_cast<std::size_t>(r), data_end);
}

// Quoting rules: change together with visit_fields/unescape_field, the scan kernel and RowScanner::run_reference.
bool parse_record(const unsigned char* p, const unsigned char* end, unsigned char delimiter, Record& out,
                  const unsigned char** stop) {
    out.clear();
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    if (p == end) {
        if (stop) *stop = end;
        return false;
    }
    std::string& buf = out.bytes_;
    for (;;) {
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                const unsigned char* q = find_byte(p, end, '"');
                buf.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
                if (q == end) {
                    p = end;
                    break;
                }
                if (q + 1 < end && q[1] == '"') {
                    buf.push_back('"');
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
        }
        // Unquoted field, or what follows a quoted field's closing quote.
        const unsigned char* x = find_any3(p, end, delimiter, '\r', '\n');
        buf.append(reinterpret_cast<const char*>(p), static_cast<size_t>(x - p));
        out.ends_.push_back(buf.size());
        if (x == end) {
            p = end;
            break;
        }
        if (*x == delimiter) {
            p = x + 1;
            continue;
        }
        p = x + 1;  // the terminator's first byte ends the record
        break;
    }
    if (stop) *stop = p;
    return true;
}

bool record_is_utf8(const Record& rec) noexcept {
    for (std::size_t i = 0; i < rec.size(); ++i)
        if (!valid_utf8(rec.field(i))) return false;
    return true;
}

bool read_row_into(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t column_count,
                   Record& out) {
    bool ok = parse_record(data + span.start, data + span.end, delimiter, out);
    if (ok) {
        const auto* b = reinterpret_cast<const unsigned char*>(out.bytes_.data());
        if (!all_ascii(b, b + out.bytes_.size())) ok = record_is_utf8(out);
    }
    if (!ok) {
        out.set_empty(column_count);
        return false;
    }
    if (out.ends_.size() > column_count) {
        out.ends_.resize(column_count);
    } else {
        out.ends_.resize(column_count, out.bytes_.size());
    }
    return true;
}

std::vector<std::string> read_row(const unsigned char* data, RowSpan span, unsigned char delimiter,
                                  std::size_t column_count) {
    Record rec;
    read_row_into(data, span, delimiter, column_count, rec);
    std::vector<std::string> cells;
    cells.reserve(column_count);
    for (std::size_t i = 0; i < column_count; ++i) cells.emplace_back(rec.field(i));
    return cells;
}

}  // namespace brindlex
