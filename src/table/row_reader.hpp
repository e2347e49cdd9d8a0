// The row span and the row reader: every command that needs cells goes through them.
//
// Reading rules (one record, from the start of a span):
//  - line ends (CR, LF) before the record are skipped; a record ends at CR, LF or CR LF;
//  - a quote opens a quoted field only at the start of a field; inside it, two quotes
//    stand for one and delimiters and line ends are ordinary; text after the closing
//    quote up to the next delimiter or line end is appended; an unclosed quote runs to
//    the end of the input;
//  - nothing is trimmed; any field that is not valid UTF-8 makes the whole row empty;
//  - the row is padded with empty cells, or cut, to the header's width.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/csv_state.hpp"
#include "table/dialect.hpp"

namespace brindlex {

// Byte range of data row r: from its offset to the next row's, or to data_end for the
// last row. Throws std::out_of_range when r is not a row of the table.
RowSpan row_span(const RowIndex& offsets, std::uint64_t data_end, std::uint64_t r);

// A reusable parse of one record: the fields' unescaped bytes back to back.
class Record {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view field(std::size_t i) const noexcept {
        std::size_t b = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(b, ends_[i] - b);
    }
    void clear() noexcept {
        bytes_.clear();
        ends_.clear();
    }
    // `cols` empty fields: how a row that cannot be read is answered.
    void set_empty(std::size_t cols) {
        clear();
        ends_.resize(cols, 0);
    }

private:
    friend bool parse_record(const unsigned char*, const unsigned char*, unsigned char, Record&, const unsigned char**);
    friend bool read_row_into(const unsigned char*, RowSpan, unsigned char, std::size_t, Record&);
    friend bool read_row_into(const unsigned char*, RowSpan, const Dialect&, std::size_t, Record&);
    friend void fit_record(Record&, std::size_t);
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// Parses the first record in [p, end). Returns false when there is none (only line
// ends). Does not check UTF-8. When `stop` is given it receives the position just past
// the record's last byte (its terminator's first byte included).
bool parse_record(const unsigned char* p, const unsigned char* end, unsigned char delimiter, Record& out,
                  const unsigned char** stop = nullptr);

// True when every field of the record is valid UTF-8.
bool record_is_utf8(const Record& rec) noexcept;

// The row reader over a reusable record: afterwards `out` holds exactly column_count
// fields (empty ones when the row has no record or is not UTF-8). Returns false when
// the row was replaced by empty cells.
bool read_row_into(const unsigned char* data, RowSpan span, unsigned char delimiter, std::size_t column_count,
                   Record& out);

// The row reader in any dialect: the same rules applied to the row's text decoded to UTF-8.
// A row in a single-byte encoding always decodes; a UTF-16 row whose record holds an
// unpaired surrogate reads as empty cells, as an ill-formed UTF-8 row does.
bool read_row_into(const unsigned char* data, RowSpan span, const Dialect& dialect, std::size_t column_count,
                   Record& out);

// The row reader returning owned texts.
std::vector<std::string> read_row(const unsigned char* data, RowSpan span, unsigned char delimiter,
                                  std::size_t column_count);

}  // namespace brindlex
