// Reading one column of a row without building the whole record: the column readers of
// sort, search and statistics. The result is always the cell that read_row would give
// for that column (same quoting rules, same "invalid UTF-8 empties the row" rule); the
// tests hold the two side by side over generated rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "table/byte_search.hpp"
#include "table/row_reader.hpp"

namespace brindlex {

struct CellText {
    std::string_view text;
    // True when `text` lies in the mapped bytes (the cell needed no unescaping), so it
    // stays valid as long as the mapping does; false when it lies in the caller's scratch.
    bool in_map = true;
    // For a quoted cell that needed unescaping, in a row known to be valid UTF-8: its bytes
    // in the map, from just after the opening quote to the field's end (decode_field reads
    // the text from them). Empty otherwise.
    std::string_view raw;
};

// The text of a quoted field from its raw bytes (as CellText::raw gives them): a doubled
// quote stands for one, the first lone quote closes and what follows it is kept. Calls
// sink(byte) for each byte of the text until it returns false.
template <class Sink>
void decode_field(std::string_view raw, Sink&& sink) {
    bool closed = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (!closed && c == '"') {
            if (i + 1 < raw.size() && raw[i + 1] == '"') ++i;  // a doubled quote: one quote
            else {
                closed = true;
                continue;
            }
        }
        if (!sink(c)) return;
    }
}

// Calls fn(index, text) for the fields 0, 1, ... of the first record in [p, end) until it
// returns true or the record (or field `max_fields` - 1) ends; returns whether fn stopped
// it. A callable taking a third argument also gets the raw bytes of an unescaped field
// (CellText::raw). Applies the quoting rules but does not check UTF-8: the caller has checked the row.
// Texts of cells that need unescaping are built in `scratch` (valid until the next call).
template <class Fn>
bool visit_fields(const unsigned char* p, const unsigned char* end, unsigned char delimiter, std::size_t max_fields,
                  std::string& scratch, Fn&& fn);

// Walks the fields 0, 1, ... of the first record in [p, end) (at most `max_fields`) with
// the quoting rules of visit_fields, without building any field's text: calls
// piece(i, bytes, n) for each piece of field i's text in order (the text is the pieces
// joined; a plain field is one piece, a quoted one is split at its doubled quotes) and
// done(i) once field i is complete. Returns the number of fields walked (0 when there is
// no record). Does not check UTF-8. For cells too long to copy.
template <class Piece, class Done>
std::size_t walk_field_pieces(const unsigned char* p, const unsigned char* end, unsigned char delimiter,
                              std::size_t max_fields, Piece&& piece, Done&& done);

// The text of field `col` of the first record in `span`. Cells that need unescaping
// (doubled quotes, text after a closing quote) and cells of rows that need the full
// UTF-8 check are built in `scratch`.
CellText read_cell(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                   std::string& scratch);
// The same for a span the caller knows to be valid UTF-8 as a whole.
CellText read_cell_of_valid_row(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                                std::string& scratch);

// The same for any dialect: the cell the dialect's row reader would give.
CellText read_cell(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t col,
                   std::string& scratch);

// Reusable buffers for reading rows that are not UTF-8.
struct DecodeBuffers {
    std::string row;        // a UTF-16 row decoded to UTF-8
    std::string unescaped;  // a field with its quoting taken out
    std::string decoded;    // a single-byte field decoded to UTF-8
    Record record;          // a row that needs the full row reader
};

// Calls fn(index, text) for the fields 0, 1, ... of the row in `span`, read in a dialect
// whose encoding is not UTF-8, as the dialect's row reader gives them, until fn returns
// true or the record (or field `max_fields` - 1) ends; returns whether fn stopped it.
// Fields are decoded one at a time, only when they hold bytes above 7F, so a caller that
// stops early decodes little. A text stays valid until the next call with the same buffers.
template <class Fn>
bool visit_decoded_fields(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t max_fields,
                          DecodeBuffers& bufs, Fn&& fn);

// Row boundaries that split the rows [0, n) into contiguous pieces of roughly
// `piece_bytes` bytes each (at most `max_pieces` pieces, at least one): first entry 0,
// last entry n, strictly ascending. For spreading a column or a scan over threads.
std::vector<std::size_t> split_rows(const RowIndex& offsets, std::uint64_t data_end, std::uint64_t piece_bytes,
                                    std::size_t max_pieces);

// Append-only storage for cell texts that could not be viewed in the map. Views handed
// out stay valid until the arena is destroyed (blocks never move).
class TextArena {
public:
    std::string_view store(std::string_view s) {
        if (s.empty()) return {};
        if (s.size() > kBlock / 4) {
            big_.push_back(std::make_unique<char[]>(s.size()));
            std::memcpy(big_.back().get(), s.data(), s.size());
            return {big_.back().get(), s.size()};
        }
        if (blocks_.empty() || kBlock - used_ < s.size()) {
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            used_ = 0;
        }
        char* dst = blocks_.back().get() + used_;
        std::memcpy(dst, s.data(), s.size());
        used_ += s.size();
        return {dst, s.size()};
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> big_;
    std::size_t used_ = kBlock;
};

namespace detail {
const unsigned char* find_closing_quote(const unsigned char* content, const unsigned char* end, bool& doubled) noexcept;
void unescape_field(const unsigned char* content, const unsigned char* x, const unsigned char* end, std::string& out);
const unsigned char* find_field_end(const unsigned char* p, const unsigned char* end, unsigned char delimiter) noexcept;
}  // namespace detail

// Quoting rules: change together with unescape_field, parse_record, the scan kernel and RowScanner::run_reference.
template <class Fn>
bool visit_fields(const unsigned char* p, const unsigned char* end, unsigned char delimiter, std::size_t max_fields,
                  std::string& scratch, Fn&& fn) {
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    if (p == end) return false;
    for (std::size_t i = 0; i < max_fields; ++i) {
        const unsigned char* x;
        std::string_view text, raw;
        if (p < end && *p == '"') {
            const unsigned char* content = p + 1;
            bool doubled = false;
            const unsigned char* q = detail::find_closing_quote(content, end, doubled);
            const unsigned char* after = q == end ? end : q + 1;
            x = detail::find_field_end(after, end, delimiter);
            if (!doubled && x == after) {
                text = std::string_view(reinterpret_cast<const char*>(content), static_cast<std::size_t>(q - content));
            } else {
                detail::unescape_field(content, x, end, scratch);
                text = scratch;
                raw = std::string_view(reinterpret_cast<const char*>(content), static_cast<std::size_t>(x - content));
            }
        } else {
            x = detail::find_field_end(p, end, delimiter);
            text = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(x - p));
        }
        bool stop;
        if constexpr (std::is_invocable_v<Fn&, std::size_t, std::string_view, std::string_view>)
            stop = fn(i, text, raw);
        else stop = fn(i, text);
        if (stop) return true;
        if (x == end || *x != delimiter) return false;  // the record ended
        p = x + 1;
    }
    return false;
}

template <class Fn>
bool visit_decoded_fields(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t max_fields,
                          DecodeBuffers& bufs, Fn&& fn) {
    const unsigned char* p = data + span.start;
    const unsigned char* end = data + span.end;
    if (is_single_byte(dialect.encoding)) {
        return visit_fields(p, end, dialect.delimiter, max_fields, bufs.unescaped,
                            [&](std::size_t i, std::string_view text) {
                                const auto* b = reinterpret_cast<const unsigned char*>(text.data());
                                if (all_ascii(b, b + text.size())) return fn(i, text);
                                bufs.decoded.clear();
                                append_single_byte(bufs.decoded, b, text.size(), dialect.encoding);
                                return fn(i, std::string_view(bufs.decoded));
                            });
    }
    bufs.row.clear();
    const std::size_t fault =
        append_utf16(bufs.row, p, static_cast<std::size_t>(end - p), dialect.encoding == Encoding::Utf16BE);
    if (fault != std::string::npos) {
        // Whether the fault lies in the record is the row reader's question.
        read_row_into(data, span, dialect, max_fields, bufs.record);
        for (std::size_t i = 0; i < bufs.record.size(); ++i)
            if (fn(i, bufs.record.field(i))) return true;
        return false;
    }
    const auto* t = reinterpret_cast<const unsigned char*>(bufs.row.data());
    return visit_fields(t, t + bufs.row.size(), dialect.delimiter, max_fields, bufs.unescaped, fn);
}

template <class Piece, class Done>
std::size_t walk_field_pieces(const unsigned char* p, const unsigned char* end, unsigned char delimiter,
                              std::size_t max_fields, Piece&& piece, Done&& done) {
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    if (p == end) return 0;
    for (std::size_t i = 0; i < max_fields; ++i) {
        const unsigned char* x;
        if (p < end && *p == '"') {
            const unsigned char* q = p + 1;
            for (;;) {
                const unsigned char* z = find_byte(q, end, '"');
                if (z > q) piece(i, q, static_cast<std::size_t>(z - q));
                if (z == end) {  // an unclosed quote runs to the end
                    x = end;
                    break;
                }
                if (z + 1 < end && z[1] == '"') {
                    piece(i, z, std::size_t{1});
                    q = z + 2;
                    continue;
                }
                x = detail::find_field_end(z + 1, end, delimiter);
                if (x > z + 1) piece(i, z + 1, static_cast<std::size_t>(x - (z + 1)));
                break;
            }
        } else {
            x = detail::find_field_end(p, end, delimiter);
            if (x > p) piece(i, p, static_cast<std::size_t>(x - p));
        }
        done(i);
        if (x == end || *x != delimiter) return i + 1;  // the record ended
        p = x + 1;
    }
    return max_fields;
}

}  // namespace brindlex
