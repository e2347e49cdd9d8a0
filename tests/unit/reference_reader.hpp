// A deliberately simple CSV reader, one byte at a time, written straight from the
// reading rules. The indexer and the row reader must agree with it on every input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::testing {

struct RefRecord {
    std::uint64_t start = 0;  // where the reader began reading this record
    std::vector<std::string> fields;
};

// Walks d from offset from with a four-state machine. Only a quote at a field's start opens
// quoting. Outside quotes the first CR or LF ends the record and only that byte is consumed, so
// the next record skips the LF of a CR LF pair.
inline std::vector<RefRecord> reference_read(std::string_view d, char delim, std::uint64_t from = 0) {
    enum State { FieldStart, Unquoted, Quoted, QuoteSeen };
    auto eol = [](char c) { return c == '\r' || c == '\n'; };
    std::vector<RefRecord> out;
    std::uint64_t pos = from;
    const std::uint64_t n = d.size();
    while (true) {
        RefRecord rec;
        // This is taken before the line ends are skipped: in "a,b\r\nc" the second record starts
        // at 4, the LF.
        rec.start = pos;
        while (pos < n && eol(d[pos])) ++pos;
        // Empty input, or only line ends from here on, gives no record at all rather than one
        // empty field.
        if (pos == n) break;
        std::string field;
        State st = FieldStart;
        while (true) {
            // End of input closes the current field, so an unclosed quote keeps all the rest, and
            // "a," ends with an empty field.
            if (pos == n) {
                rec.fields.push_back(field);
                break;
            }
            char c = d[pos++];
            bool end_record = false;
            switch (st) {
                case FieldStart:
                    if (c == '"') st = Quoted;
                    else if (c == delim) rec.fields.push_back(std::exchange(field, {}));
                    else if (eol(c)) {
                        rec.fields.push_back(std::exchange(field, {}));
                        end_record = true;
                    } else {
                        field += c;
                        st = Unquoted;
                    }
                    break;
                case Unquoted:
                    if (c == delim) {
                        rec.fields.push_back(std::exchange(field, {}));
                        st = FieldStart;
                    } else if (eol(c)) {
                        rec.fields.push_back(std::exchange(field, {}));
                        end_record = true;
                    } else field += c;
                    break;
                case Quoted:
                    // Delimiters and line ends inside quotes are field content.
                    if (c == '"') st = QuoteSeen;
                    else field += c;
                    break;
                case QuoteSeen:
                    // A second quote is an escaped literal and quoting resumes. Any other ordinary
                    // byte is appended unquoted, so "ab"cd gives abcd.
                    if (c == '"') {
                        field += '"';
                        st = Quoted;
                    } else if (c == delim) {
                        rec.fields.push_back(std::exchange(field, {}));
                        st = FieldStart;
                    } else if (eol(c)) {
                        rec.fields.push_back(std::exchange(field, {}));
                        end_record = true;
                    } else {
                        field += c;
                        st = Unquoted;
                    }
                    break;
            }
            if (end_record) break;
        }
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace brindlex::testing
