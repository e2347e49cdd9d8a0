// How a file's bytes are read as a table: its delimiter and its text encoding, and what a
// load notices about both (a delimiter or an encoding that would read the file better).
//
// The table is always indexed and read straight from the mapped bytes; an encoding other
// than UTF-8 is decoded to UTF-8 only when a row or a cell is read, so the index has the
// same size whatever the encoding. In the single-byte encodings every structural byte
// (quote, delimiter, CR, LF) is the ASCII byte itself and never part of another character,
// so the UTF-8 indexer and field splitter work on them unchanged and only the cell texts
// are decoded. UTF-16 files are indexed in two-byte units (utf16_index.hpp) and each row
// is decoded to UTF-8 before it is split.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

enum class Encoding : std::uint8_t { Utf8, Windows1252, Latin1, Utf16LE, Utf16BE };

// The name the bridge takes and answers ("utf-8", "windows-1252", "latin-1", "utf-16le",
// "utf-16be"), and the name shown to people ("UTF-8", "Windows-1252", ...).
std::string_view encoding_name(Encoding e) noexcept;
std::string_view encoding_display_name(Encoding e) noexcept;
std::optional<Encoding> encoding_from_name(std::string_view name) noexcept;

inline bool is_single_byte(Encoding e) noexcept { return e == Encoding::Windows1252 || e == Encoding::Latin1; }
inline bool is_utf16(Encoding e) noexcept { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

// The delimiters a load may be asked to use.
inline bool is_supported_delimiter(unsigned char d) noexcept { return d == ',' || d == ';' || d == '\t' || d == '|'; }

// The decimal marks a table's numbers may use (sorting and statistics read cells with it).
inline bool is_supported_decimal(char d) noexcept { return d == '.' || d == ','; }

struct Dialect {
    unsigned char delimiter = ',';
    Encoding encoding = Encoding::Utf8;
    char decimal = '.';  // '.' or ',' (table/number.hpp)
};

// What a load was asked for and what it noticed. All empty for a load with the default
// arguments of a file that reads well as it is.
struct DialectReport {
    bool delimiter_given = false;           // the load named its delimiter
    bool encoding_given = false;            // the load named its encoding
    unsigned char suggested_delimiter = 0;  // 0: none
    std::optional<Encoding> suggested_encoding;
    bool decimal_given = false;   // the load named its decimal mark
    char suggested_decimal = 0;   // 0: none

    // Whether the decimal mark is part of the answer (given or suggested).
    bool decimal_noted() const noexcept { return decimal_given || suggested_decimal != 0; }
    bool anything() const noexcept {
        return delimiter_given || encoding_given || suggested_delimiter != 0 || suggested_encoding.has_value() ||
               decimal_noted();
    }
};

// ---- Decoding ---------------------------------------------------------------------------

// Appends the UTF-8 text of `n` bytes in a single-byte encoding. Windows-1252 maps its five
// unassigned bytes (81, 8D, 8F, 90, 9D) to the C1 controls of the same number, as Latin-1
// maps all of 80-9F; every byte therefore decodes.
void append_single_byte(std::string& out, const unsigned char* p, std::size_t n, Encoding e);

// True for the five bytes Windows-1252 leaves unassigned.
inline bool windows1252_unassigned(unsigned char b) noexcept {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// Appends the UTF-8 text of the UTF-16 units in [p, p + n). An unpaired surrogate, or an
// odd byte at the end, is written as U+FFFD. Returns the length `out` had where the first
// such fault was written, or std::string::npos when the units were well formed.
std::size_t append_utf16(std::string& out, const unsigned char* p, std::size_t n, bool big_endian);

// ---- What a load notices ----------------------------------------------------------------

// A UTF-16 byte-order mark at the start of the data: Utf16LE (FF FE), Utf16BE (FE FF).
std::optional<Encoding> utf16_bom(const unsigned char* data, std::uint64_t size) noexcept;

// UTF-16 without a mark, told by its zero bytes: mostly-ASCII text in two-byte units has a
// zero in every other byte. Looks at the first bytes from `from` on.
std::optional<Encoding> utf16_by_zero_bytes(const unsigned char* data, std::uint64_t size, std::uint64_t from) noexcept;

// True when header bytes that are not UTF-8 read as words in Windows-1252: every byte
// above 7F is assigned there, and some accented letter stands next to an ASCII letter (as in
// "Prénom" or "Größe"). A lone odd byte is not taken as evidence of any encoding.
bool looks_like_windows1252_words(std::string_view bytes) noexcept;

// A delimiter that splits the start of the text far more consistently than `current`, or 0.
// `text` holds the file's start as UTF-8 (or single-byte) text from the data start on;
// `whole` says it reaches the end of the file (otherwise its last, possibly cut, record is
// not counted). The header and up to 200 records are split with each candidate: a
// candidate wins when the header has at least two fields and every sampled record has as
// many, while the current delimiter gives one field or records of differing widths.
unsigned char suggest_delimiter(std::string_view text, bool whole, unsigned char current);

// True when the records of `text` (split with `delimiter`, the first taken as the header,
// as suggest_delimiter samples them) hold a column whose every non-empty cell reads as a
// number with a decimal comma and some of them has the comma, and no column whose numbers
// have a decimal point that a comma reading would refuse ("3.5").
bool suggests_decimal_comma(std::string_view text, bool whole, unsigned char delimiter);

// Bytes from the data start that suggest_delimiter looks at.
inline constexpr std::size_t kDelimiterSampleBytes = 1 << 20;

// What the indexer's look at the raw bytes found out about UTF-8, gathered from the
// indexing threads (each calls check() for a range it has just scanned and in which it saw
// a byte above 7F). The file is not read a second time: ranges without such bytes are never
// looked at again, and once a fault was found later ranges are only checked as far as the
// Windows-1252 question still needs.
class Utf8Survey {
public:
    // `windows1252_question`: also find out whether every byte that is not UTF-8 is
    // assigned in Windows-1252.
    explicit Utf8Survey(bool windows1252_question) : ask_1252_(windows1252_question) {}

    // Checks [from, to) of the data (thread-safe). The range is widened to whole characters
    // (at most three bytes each way) so that a sequence cut by a range edge is not a fault.
    void check(const unsigned char* data, std::uint64_t size, std::uint64_t from, std::uint64_t to) noexcept;
    // A range the indexer reports (IndexOptions::on_non_ascii): checked here only when the
    // indexer's scan did not find it well-formed itself.
    void take(const unsigned char* data, std::uint64_t size, std::uint64_t from, std::uint64_t to,
              bool maybe_invalid) noexcept {
        if (maybe_invalid) check(data, size, from, to);
        else non_ascii_.store(true, std::memory_order_relaxed);
    }

    bool saw_non_ascii() const noexcept { return non_ascii_.load(std::memory_order_relaxed); }
    bool saw_invalid() const noexcept { return invalid_.load(std::memory_order_relaxed); }
    // Some byte that is not UTF-8 is also unassigned in Windows-1252.
    bool saw_outside_1252() const noexcept { return outside_1252_.load(std::memory_order_relaxed); }

private:
    bool ask_1252_;
    std::atomic<bool> non_ascii_{false};
    std::atomic<bool> invalid_{false};
    std::atomic<bool> outside_1252_{false};
};

}  // namespace brindlex
