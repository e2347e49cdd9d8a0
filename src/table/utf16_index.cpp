#include "table/utf16_index.hpp"

namespace brindlex {

namespace {

struct Units {
    const unsigned char* d;
    bool big_endian;
    char16_t at(std::uint64_t pos) const noexcept {
        return static_cast<char16_t>(big_endian ? (d[pos] << 8) | d[pos + 1] : (d[pos + 1] << 8) | d[pos]);
    }
};

inline bool is_eol(char16_t c) noexcept { return c == u'\r' || c == u'\n'; }

// The reading rules of RowScanner::run_reference over units: records begin after line
// ends, a quote opens a quoted field only at a field's start, two quotes inside stand for
// one. Appends record offsets until `max_rows` + 1 were found (the caller then knows there
// are too many) or the units end.
// Quoting rules: change together with the scan kernel, RowScanner::run_reference and the row reader.
void scan(const Units& u, std::uint64_t size, std::uint64_t base, std::uint64_t first, char16_t delim,
          std::uint64_t max_rows, const std::function<void(std::uint64_t)>& progress,
          std::vector<std::uint64_t>& rows) {
    enum { RecordStart, InRecord, InQuoted } mode = RecordStart;
    const std::uint64_t stop = first + ((size - first) & ~std::uint64_t{1});
    std::uint64_t pending = first;
    std::uint64_t next_report = first + (4ull << 20);
    std::uint64_t pos = first;
    while (pos < stop) {
        if (pos >= next_report) {
            if (progress) progress(pos - first);
            next_report = pos + (4ull << 20);
        }
        const char16_t c = u.at(pos);
        switch (mode) {
            case RecordStart:
                if (is_eol(c)) {
                    pos += 2;
                } else {
                    rows.push_back(pending);
                    if (rows.size() > max_rows) return;
                    mode = InRecord;  // this unit is the record's first: look at it again
                }
                break;
            case InRecord:
                if (c == u'"') {
                    if (pos == base) {
                        mode = InQuoted;
                    } else {
                        const char16_t before = u.at(pos - 2);
                        if (before == delim || is_eol(before)) mode = InQuoted;
                    }
                } else if (is_eol(c)) {
                    mode = RecordStart;
                    pending = pos + 2;
                }
                pos += 2;
                break;
            case InQuoted:
                if (c == u'"') {
                    if (pos + 4 <= stop && u.at(pos + 2) == u'"') {
                        pos += 2;  // a doubled quote stands for one
                    } else {
                        mode = InRecord;
                    }
                }
                pos += 2;
                break;
        }
    }
}

}  // namespace

IndexResult index_rows_utf16(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t first,
                             unsigned char delimiter, bool big_endian, const IndexOptions& opt) {
    IndexResult out;
    if (first >= size) return out;
    // A plain scan into a list, then the compact index (UTF-16 files take this one copy).
    std::vector<std::uint64_t> rows;
    scan(Units{data, big_endian}, size, base, first, delimiter, opt.max_rows, opt.on_progress, rows);
    out.over_limit = rows.size() > opt.max_rows;
    out.rows = RowIndex::from_offsets(rows);
    return out;
}

std::uint64_t utf16_first_record_end(const unsigned char* data, std::uint64_t size, std::uint64_t base,
                                     unsigned char delimiter, bool big_endian) {
    if (base >= size) return size;
    std::vector<std::uint64_t> rows;
    scan(Units{data, big_endian}, size, base, base, delimiter, 1, nullptr, rows);
    return rows.size() >= 2 ? rows[1] : size;
}

}  // namespace brindlex
