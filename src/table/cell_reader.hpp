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

// The text of field `col` of the first record in `span`. Cells that need unescaping
// (doubled quotes, text after a closing quote) and cells of rows that need the full
// UTF-8 check are built in `scratch`.
CellText read_cell(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                   std::string& scratch);
// The same for a span the caller knows to be valid UTF-8 as a whole.
CellText read_cell_of_valid_row(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t col,
                                std::string& scratch);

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

}  // namespace brindlex
