/*
 * Turns a row's byte span from the row index into a Record of unescaped fields. parse_record
 * splits the bytes by the quoting rules, and the readers then check or decode the text and fit the
 * field count to the header's width. A row with no record, or one that fails the encoding check,
 * is answered with column_count empty fields and false. UTF-8 rows are parsed raw. Single-byte
 * encodings are parsed first and each field decoded after. UTF-16 spans are decoded whole and the
 * decoded text is parsed.
 */
#include "table/row_reader.hpp"

#include "table/byte_search.hpp"
#include "table/utf8.hpp"

namespace brindlex {

RowSpan row_span(const RowIndex& offsets, std::uint64_t data_end, std::uint64_t r) {
    // offset() requires r < size(), so an out-of-range row becomes an exception here rather than a
    // read past the directory.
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
        // A quote opens a quoted field only here, at a field's start; a quote later in an unquoted
        // field is copied as text by the search below.
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                const unsigned char* q = find_byte(p, end, '"');
                buf.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
                // An unclosed quote takes the rest of the input as the field, and the record ends
                // at `end`.
                if (q == end) {
                    p = end;
                    break;
                }
                // The q + 1 < end test makes a quote on the last byte a closing quote, not half of
                // a doubled one.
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
        // ends_ holds each field's end in buf: fields "a" and "bc" give bytes "abc" and ends 1, 3.
        out.ends_.push_back(buf.size());
        if (x == end) {
            p = end;
            break;
        }
        if (*x == delimiter) {
            p = x + 1;
            continue;
        }
        // For CR LF, stop lands between the two bytes; the LF is skipped as a leading line end by
        // the next parse.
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

// Pads the record with empty fields, or cuts it, to `column_count` fields.
void fit_record(Record& out, std::size_t column_count) {
    if (out.ends_.size() > column_count) {
        out.ends_.resize(column_count);
    } else {
        // Padding repeats the current end, so each added field is empty: ends 1, 3 fitted to 4
        // columns become 1, 3, 3, 3.
        out.ends_.resize(column_count, out.bytes_.size());
    }
}

bool read_row_into(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t column_count,
                   Record& out) {
    bool ok = parse_record(data + span.start, data + span.end, delimiter, out);
    if (ok) {
        const auto* b = reinterpret_cast<const unsigned char*>(out.bytes_.data());
        // Only rows with a non-ASCII byte pay for the check. It runs per field, so a character cut
        // across a delimiter is still refused.
        if (!all_ascii(b, b + out.bytes_.size())) ok = record_is_utf8(out);
    }
    if (!ok) {
        out.set_empty(column_count);
        return false;
    }
    fit_record(out, column_count);
    return true;
}

bool read_row_into(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t column_count,
                   Record& out) {
    if (dialect.encoding == Encoding::Utf8) return read_row_into(data, span, dialect.delimiter, column_count, out);
    bool ok;
    if (is_single_byte(dialect.encoding)) {
        // The structure is ASCII: split the raw bytes, then decode the fields' bytes.
        ok = parse_record(data + span.start, data + span.end, dialect.delimiter, out);
        const auto* b = reinterpret_cast<const unsigned char*>(out.bytes_.data());
        if (ok && !all_ascii(b, b + out.bytes_.size())) {
            // raw takes the parsed bytes; each field is decoded back into bytes_, and its end is
            // rewritten to the decoded length, which may be longer.
            thread_local std::string raw;
            raw.swap(out.bytes_);
            out.bytes_.clear();
            std::size_t from = 0;
            for (std::size_t& end : out.ends_) {
                append_single_byte(out.bytes_, reinterpret_cast<const unsigned char*>(raw.data()) + from, end - from,
                                   dialect.encoding);
                from = end;
                end = out.bytes_.size();
            }
        }
    } else {
        thread_local std::string text;
        text.clear();
        const std::size_t fault = append_utf16(text, data + span.start, static_cast<std::size_t>(span.end - span.start),
                                               dialect.encoding == Encoding::Utf16BE);
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* stop = t;
        ok = parse_record(t, t + text.size(), dialect.delimiter, out, &stop);
        // A fault past the record (an odd byte at the end of the file) is not the record's.
        if (ok && fault != std::string::npos && fault < static_cast<std::size_t>(stop - t)) ok = false;
    }
    if (!ok) {
        out.set_empty(column_count);
        return false;
    }
    fit_record(out, column_count);
    return true;
}

std::vector<std::string> read_row(const unsigned char* data, RowSpan span, unsigned char delimiter,
                                  std::size_t column_count) {
    Record rec;
    read_row_into(data, span, delimiter, column_count, rec);
    std::vector<std::string> cells;
    cells.reserve(column_count);
    // field(i) is in range for every i here because read_row_into leaves exactly column_count
    // fields, even when it fails.
    for (std::size_t i = 0; i < column_count; ++i) cells.emplace_back(rec.field(i));
    return cells;
}

}  // namespace brindlex
