/*
 * Handles the load steps that depend on the dialect: finding where the data begins past a
 * byte-order mark, parsing the header row into UTF-8 names, and building suggestions for encoding,
 * delimiter and decimal mark. For UTF-16, read_header converts the first record's bytes to UTF-8
 * before parsing it; for single-byte encodings, it parses the raw bytes and converts each field. A
 * UTF-8 header that fails validation raises an error that may name a likely encoding.
 * notice_dialect picks an encoding guess first, then samples the start of the file as it would be
 * read under that guess to judge the delimiter and, when the decimal is '.', the decimal comma.
 */
#include "table/dialect_load.hpp"

#include <algorithm>

#include "table/csv_state.hpp"
#include "table/row_reader.hpp"
#include "table/utf16_index.hpp"

namespace brindlex {

namespace {

constexpr const char* kHeaderFailure = "Failed to read CSV headers";

bool has_utf8_bom(const unsigned char* data, std::uint64_t size) noexcept {
    // The size test comes first, so a file of fewer than three bytes is never read past its end.
    return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

// The failure text for a header that is not UTF-8 in a UTF-8 read of bytes [base, end).
std::string header_failure(const unsigned char* data, std::uint64_t size, std::uint64_t base, std::uint64_t end) {
    // Guesses go in order: a UTF-16 mark, then UTF-16's zero-byte pattern from base, then
    // Windows-1252-looking words in the header's own bytes. With none, the message stays plain.
    std::optional<Encoding> guess = utf16_bom(data, size);
    if (!guess) guess = utf16_by_zero_bytes(data, size, base);
    if (!guess && looks_like_windows1252_words(std::string_view(reinterpret_cast<const char*>(data + base),
                                                                static_cast<std::size_t>(end - base))))
        guess = Encoding::Windows1252;
    if (!guess) return kHeaderFailure;
    return std::string(kHeaderFailure) + ": the file is not UTF-8; try opening it as " +
           std::string(encoding_display_name(*guess));
}

}  // namespace

std::uint64_t data_start(const unsigned char* data, std::uint64_t size, Encoding e) noexcept {
    // A UTF-16 mark is skipped only when it matches the chosen byte order. FF FE under Utf16BE
    // gives 0, so those two bytes stay part of the data.
    if (is_utf16(e)) return utf16_bom(data, size) == e ? 2 : 0;
    return has_utf8_bom(data, size) ? 3 : 0;
}

HeaderRow read_header(const unsigned char* data, std::uint64_t size, std::uint64_t base, const Dialect& dialect) {
    HeaderRow out;
    out.end = size;
    Record header;
    if (is_utf16(dialect.encoding)) {
        const bool big = dialect.encoding == Encoding::Utf16BE;
        // The record end is found in the raw bytes, so out.end stays a file offset rather than an
        // offset into the converted text.
        const std::uint64_t end = utf16_first_record_end(data, size, base, dialect.delimiter, big);
        std::string text;
        const std::size_t fault = append_utf16(text, data + base, static_cast<std::size_t>(end - base), big);
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* stop = t;
        if (!parse_record(t, t + text.size(), dialect.delimiter, header, &stop)) return out;
        // A conversion fault fails the read only when it lies inside the parsed header. A fault
        // past stop belongs to bytes after the header.
        if (fault != std::string::npos && fault < static_cast<std::size_t>(stop - t))
            throw CommandError(kHeaderFailure);
        out.end = end;
    } else {
        const unsigned char* header_end = data + size;
        // When no record parses, out keeps end == size and no headers.
        if (!parse_record(data + base, data + size, dialect.delimiter, header, &header_end)) return out;
        out.end = static_cast<std::uint64_t>(header_end - data);
        // Only a UTF-8 read is validated; single-byte encodings accept every byte.
        if (dialect.encoding == Encoding::Utf8 && !record_is_utf8(header))
            throw CommandError(header_failure(data, size, base, out.end));
    }
    out.headers.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string_view f = header.field(i);
        // Single-byte names are converted to UTF-8 here; the other encodings already yield UTF-8
        // text.
        if (is_single_byte(dialect.encoding)) {
            std::string& h = out.headers.emplace_back();
            append_single_byte(h, reinterpret_cast<const unsigned char*>(f.data()), f.size(), dialect.encoding);
        } else {
            out.headers.emplace_back(f);
        }
    }
    return out;
}

DialectReport notice_dialect(const unsigned char* data, std::uint64_t size, std::uint64_t base, const Dialect& dialect,
                             const Utf8Survey& survey) {
    DialectReport r;
    const std::optional<Encoding> bom = utf16_bom(data, size);
    std::optional<Encoding> guess;
    switch (dialect.encoding) {
        case Encoding::Utf8:
            guess = bom ? bom : utf16_by_zero_bytes(data, size, base);
            if (!guess && survey.saw_invalid())
                guess = survey.saw_outside_1252() ? Encoding::Latin1 : Encoding::Windows1252;
            break;
        case Encoding::Windows1252:
        case Encoding::Latin1:
            guess = bom ? bom : utf16_by_zero_bytes(data, size, base);
            // A UTF-8 mark, or non-ASCII bytes that are all valid UTF-8, suggests UTF-8; an
            // all-ASCII file suggests nothing.
            if (!guess && (has_utf8_bom(data, size) || (survey.saw_non_ascii() && !survey.saw_invalid())))
                guess = Encoding::Utf8;
            break;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: guess = bom ? bom : utf16_by_zero_bytes(data, size, base); break;
    }
    // A guess equal to the current encoding, or no guess at all, leaves the suggestion empty.
    if (guess != dialect.encoding) r.suggested_encoding = guess;

    // The delimiter, judged on the text as the table will read it: in the suggested
    // encoding when that is a UTF-16 one (a spreadsheet's "Unicode Text" is UTF-16 with
    // tabs, and read as UTF-8 its zero bytes hide how it splits), so that one reopen sets
    // both; the single-byte encodings split the same bytes as UTF-8 does.
    const Encoding reading = r.suggested_encoding && is_utf16(*r.suggested_encoding) ? *r.suggested_encoding
                                                                                       : dialect.encoding;
    std::string decoded;
    std::string_view text;
    bool whole = false;
    if (is_utf16(reading)) {
        // base was computed for the current encoding, so a switch to UTF-16 starts past that
        // encoding's own mark instead.
        const std::uint64_t from = reading == dialect.encoding ? base : data_start(data, size, reading);
        // Twice the byte count, since UTF-16 spends at least two bytes per character.
        const std::uint64_t n = std::min<std::uint64_t>(size - from, 2 * kDelimiterSampleBytes);
        append_utf16(decoded, data + from, static_cast<std::size_t>(n), reading == Encoding::Utf16BE);
        text = decoded;
        // Tells the judges whether the sample reaches the end of the file.
        whole = from + n >= size;
    } else {
        const std::uint64_t n = std::min<std::uint64_t>(size - base, kDelimiterSampleBytes);
        text = std::string_view(reinterpret_cast<const char*>(data + base), static_cast<std::size_t>(n));
        whole = base + n >= size;
    }
    r.suggested_delimiter = suggest_delimiter(text, whole, dialect.delimiter);

    // The decimal mark, judged on the columns as the suggested delimiter splits them (with
    // the text decoded, so that a no-break space in the grouping is one).
    if (dialect.decimal == '.') {
        if (is_single_byte(reading)) {
            // On this path decoded is still empty, so afterwards it holds exactly the converted
            // sample.
            append_single_byte(decoded, reinterpret_cast<const unsigned char*>(text.data()), text.size(), reading);
            text = decoded;
        }
        // A zero suggested_delimiter means no suggestion, so the current delimiter splits the
        // columns.
        const unsigned char split = r.suggested_delimiter ? r.suggested_delimiter : dialect.delimiter;
        if (suggests_decimal_comma(text, whole, split)) r.suggested_decimal = ',';
    }
    return r;
}

}  // namespace brindlex
