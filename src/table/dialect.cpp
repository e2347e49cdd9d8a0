#include "table/dialect.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "table/byte_search.hpp"
#include "table/number.hpp"
#include "table/row_reader.hpp"
#include "table/utf8.hpp"
#include "table/utf8_simd.hpp"

namespace brindlex {

namespace {

struct EncodingNames {
    Encoding encoding;
    std::string_view name;
    std::string_view display;
};

constexpr EncodingNames kEncodings[] = {
    {Encoding::Utf8, "utf-8", "UTF-8"},          {Encoding::Windows1252, "windows-1252", "Windows-1252"},
    {Encoding::Latin1, "latin-1", "Latin-1"},    {Encoding::Utf16LE, "utf-16le", "UTF-16LE"},
    {Encoding::Utf16BE, "utf-16be", "UTF-16BE"},
};

// Windows-1252's characters for the bytes 80-9F (the unassigned five as the C1 control of
// the same number).
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline bool ascii_letter(unsigned char b) noexcept { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// A letter in Windows-1252 above 7F.
inline bool windows1252_letter(unsigned char b) noexcept {
    if (b >= 0xC0) return b != 0xD7 && b != 0xF7;
    return b == 0x83 || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C || b == 0x9E || b == 0x9F;
}

// True when some byte of [p, end) is one of Windows-1252's five unassigned bytes.
bool has_unassigned_1252(const unsigned char* p, const unsigned char* end) noexcept {
#ifdef BRINDLEX_SSE2
    const __m128i b81 = _mm_set1_epi8(static_cast<char>(0x81)), b8d = _mm_set1_epi8(static_cast<char>(0x8D));
    const __m128i b8f = _mm_set1_epi8(static_cast<char>(0x8F)), b90 = _mm_set1_epi8(static_cast<char>(0x90));
    const __m128i b9d = _mm_set1_epi8(static_cast<char>(0x9D));
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i m = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, b81), _mm_cmpeq_epi8(x, b8d)), _mm_cmpeq_epi8(x, b8f)),
            _mm_or_si128(_mm_cmpeq_epi8(x, b90), _mm_cmpeq_epi8(x, b9d)));
        if (_mm_movemask_epi8(m)) return true;
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (windows1252_unassigned(*p)) return true;
    return false;
}

// True when some byte of [p, end) that is not part of a well-formed UTF-8 sequence is one
// of Windows-1252's unassigned bytes.
bool ill_formed_byte_unassigned_1252(const unsigned char* p, const unsigned char* end) noexcept {
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p, static_cast<std::size_t>(end - p));
        if (len == 0) {
            if (windows1252_unassigned(*p)) return true;
            ++p;
        } else {
            p += len;
        }
    }
    return false;
}

}  // namespace

std::string_view encoding_name(Encoding e) noexcept {
    for (const auto& n : kEncodings)
        if (n.encoding == e) return n.name;
    return "utf-8";
}

std::string_view encoding_display_name(Encoding e) noexcept {
    for (const auto& n : kEncodings)
        if (n.encoding == e) return n.display;
    return "UTF-8";
}

std::optional<Encoding> encoding_from_name(std::string_view name) noexcept {
    for (const auto& n : kEncodings)
        if (n.name == name) return n.encoding;
    return std::nullopt;
}

namespace {

// The UTF-8 form of every byte above 7F: up to three bytes, their count in the fourth.
using HighBytes = std::array<std::array<unsigned char, 4>, 128>;

HighBytes high_bytes(Encoding e) {
    HighBytes t{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        std::string u;
        append_code_point(u, b < 0xA0 && e == Encoding::Windows1252 ? kWindows1252High[b - 0x80] : char32_t(b));
        auto& slot = t[b - 0x80];
        for (std::size_t i = 0; i < u.size(); ++i) slot[i] = static_cast<unsigned char>(u[i]);
        slot[3] = static_cast<unsigned char>(u.size());
    }
    return t;
}

}  // namespace

void append_single_byte(std::string& out, const unsigned char* p, std::size_t n, Encoding e) {
    static const HighBytes windows1252 = high_bytes(Encoding::Windows1252), latin1 = high_bytes(Encoding::Latin1);
    const HighBytes& table = e == Encoding::Windows1252 ? windows1252 : latin1;
    // Written through a buffer on the stack (at most three bytes out for each byte in), so
    // that the string is never grown and zero-filled ahead of the writing.
    constexpr std::size_t kIn = 256;
    unsigned char buf[3 * kIn];
    for (const unsigned char* const end = p + n; p < end;) {
        const unsigned char* const stop = p + std::min<std::size_t>(kIn, static_cast<std::size_t>(end - p));
        unsigned char* w = buf;
        for (; p < stop; ++p) {
            const unsigned char b = *p;
            if (b < 0x80) {
                *w++ = b;
                continue;
            }
            const auto& u = table[b - 0x80];
            w[0] = u[0];
            w[1] = u[1];
            w[2] = u[2];
            w += u[3];
        }
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w - buf));
    }
}

std::size_t append_utf16(std::string& out, const unsigned char* p, std::size_t n, bool big_endian) {
    std::size_t fault = std::string::npos;
    auto mark = [&] {
        if (fault == std::string::npos) fault = out.size();
        out += "\xEF\xBF\xBD";
    };
    const std::size_t units = n / 2;
    auto unit = [&](std::size_t i) -> char16_t {
        const unsigned char a = p[2 * i], b = p[2 * i + 1];
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    out.reserve(out.size() + units);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0xD800 || u > 0xDFFF) {
            append_code_point(out, u);
        } else if (u <= 0xDBFF && i + 1 < units) {
            const char16_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_code_point(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
            } else {
                mark();
            }
        } else {
            mark();
        }
    }
    if (n % 2) mark();
    return fault;
}

std::optional<Encoding> utf16_bom(const unsigned char* data, std::uint64_t size) noexcept {
    if (size < 2) return std::nullopt;
    if (data[0] == 0xFF && data[1] == 0xFE) return Encoding::Utf16LE;
    if (data[0] == 0xFE && data[1] == 0xFF) return Encoding::Utf16BE;
    return std::nullopt;
}

std::optional<Encoding> utf16_by_zero_bytes(const unsigned char* data, std::uint64_t size,
                                            std::uint64_t from) noexcept {
    if (from >= size) return std::nullopt;
    const std::uint64_t units = std::min<std::uint64_t>((size - from) / 2, 256);
    if (units < 4) return std::nullopt;
    std::uint64_t le = 0, be = 0;
    for (std::uint64_t i = 0; i < units; ++i) {
        const unsigned char a = data[from + 2 * i], b = data[from + 2 * i + 1];
        le += a != 0 && b == 0;
        be += a == 0 && b != 0;
    }
    // Three in four units ASCII-like in one byte order, and (nearly) none in the other.
    if (le * 4 >= units * 3 && be * 16 <= units) return Encoding::Utf16LE;
    if (be * 4 >= units * 3 && le * 16 <= units) return Encoding::Utf16BE;
    return std::nullopt;
}

bool looks_like_windows1252_words(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    bool word = false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) continue;
        if (windows1252_unassigned(b)) return false;
        if (windows1252_letter(b) && ((i > 0 && ascii_letter(p[i - 1])) || (i + 1 < n && ascii_letter(p[i + 1]))))
            word = true;
    }
    return word;
}

unsigned char suggest_delimiter(std::string_view text, bool whole, unsigned char current) {
    constexpr int kRecords = 200;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    struct Shape {
        std::size_t header = 0;   // fields in the header; 0 when there is none to go by
        bool consistent = false;  // every sampled record has as many
    };
    auto shape = [&](unsigned char d) {
        Shape s;
        Record rec;
        const unsigned char* stop = end;
        // A record that runs to the end of a sample that is not the whole file may be cut.
        auto complete = [&] { return whole || stop < end; };
        if (!parse_record(begin, end, d, rec, &stop) || !complete()) return s;
        s.header = rec.size();
        s.consistent = true;
        const unsigned char* p = stop;
        for (int n = 0; n < kRecords && parse_record(p, end, d, rec, &stop) && complete(); ++n) {
            if (rec.size() != s.header) {
                s.consistent = false;
                break;
            }
            p = stop;
        }
        return s;
    };
    const Shape now = shape(current);
    if (now.header == 0 || (now.header >= 2 && now.consistent)) return 0;
    unsigned char best = 0;
    std::size_t best_fields = 1;
    for (unsigned char d : {',', ';', '\t', '|'}) {
        if (d == current) continue;
        const Shape s = shape(d);
        if (s.consistent && s.header > best_fields) {
            best = d;
            best_fields = s.header;
        }
    }
    return best;
}

bool suggests_decimal_comma(std::string_view text, bool whole, unsigned char delimiter) {
    constexpr int kRecords = 200;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    struct Column {
        std::size_t cells = 0;       // non-empty
        std::size_t with_comma = 0;  // read with a decimal comma, and hold one
        std::size_t comma_ok = 0;    // read with a decimal comma
        std::size_t point_ok = 0;    // read with a decimal point
        bool point_only = false;     // some cell reads only with a decimal point
    };
    std::vector<Column> cols;
    Record rec;
    const unsigned char* stop = end;
    if (!parse_record(begin, end, delimiter, rec, &stop) || !(whole || stop < end)) return false;
    const unsigned char* p = stop;
    for (int n = 0; n < kRecords && parse_record(p, end, delimiter, rec, &stop) && (whole || stop < end); ++n) {
        p = stop;
        if (cols.size() < rec.size()) cols.resize(std::min<std::size_t>(rec.size(), 1024));
        for (std::size_t i = 0; i < rec.size() && i < cols.size(); ++i) {
            const std::string_view f = rec.field(i);
            if (f.empty()) continue;
            Column& c = cols[i];
            ++c.cells;
            const bool comma = parse_number(f, ',').has_value();
            const bool point = parse_number(f, '.').has_value();
            c.comma_ok += comma;
            c.point_ok += point;
            c.with_comma += comma && f.find(',') != std::string_view::npos;
            c.point_only = c.point_only || (point && !comma);
        }
    }
    bool evidence = false;
    for (const Column& c : cols) {
        if (c.cells == 0) continue;
        if (c.point_ok == c.cells && c.point_only) return false;  // numbers written with a point
        if (c.comma_ok == c.cells && c.with_comma > 0) evidence = true;
    }
    return evidence;
}

void Utf8Survey::check(const unsigned char* data, std::uint64_t size, std::uint64_t from, std::uint64_t to) noexcept {
    non_ascii_.store(true, std::memory_order_relaxed);
    if (invalid_.load(std::memory_order_relaxed) && (!ask_1252_ || outside_1252_.load(std::memory_order_relaxed)))
        return;
    to = std::min(to, size);
    if (from >= to) return;
    // Whole characters: a continuation byte at either edge belongs to a sequence that the
    // range only partly holds.
    for (int k = 0; k < 3 && from > 0 && (data[from] & 0xC0) == 0x80; ++k) --from;
    for (int k = 0; k < 3 && to < size && (data[to] & 0xC0) == 0x80; ++k) ++to;
    const unsigned char* p = data + from;
    const unsigned char* end = data + to;
    // Once some range was found not to be UTF-8, later ranges only answer the
    // Windows-1252 question.
    if (!invalid_.load(std::memory_order_relaxed)) {
        if (valid_utf8_mixed(p, static_cast<std::size_t>(to - from))) return;
        invalid_.store(true, std::memory_order_relaxed);
    }
    if (!ask_1252_ || outside_1252_.load(std::memory_order_relaxed)) return;
    // Most ranges hold none of the five bytes at all; only those that do are walked
    // character by character (a well-formed sequence may hold them as continuation bytes).
    if (has_unassigned_1252(p, end) && ill_formed_byte_unassigned_1252(p, end))
        outside_1252_.store(true, std::memory_order_relaxed);
}

}  // namespace brindlex
