#include "table/number.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <limits>
#include <system_error>

namespace brindlex {

namespace {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Case-insensitive comparison of `s` with a lower-case ASCII word.
bool equals_word(std::string_view s, std::string_view lower_word) noexcept {
    if (s.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) | 0x20) != static_cast<unsigned char>(lower_word[i])) return false;
    return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) noexcept {
    const char* b = text.data();
    const char* e = b + text.size();
    const char* p = b;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == e) return std::nullopt;

    // The common shape in one pass: at most 15 digits (leading zeros counted) with at most
    // one point and no exponent. The digits are then an exact integer, and one division by
    // an exact power of ten rounds correctly (Clinger), so this agrees with the full path
    // below, which every other text takes.
    {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        std::uint64_t m = 0;
        int digits = 0;
        int point = -1;
        const char* q = p;
        for (; q < e && q - p <= 16; ++q) {
            const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
            if (d < 10) {
                m = m * 10 + d;
                ++digits;
            } else if (*q == '.' && point < 0) {
                point = digits;
            } else {
                break;
            }
        }
        if (q == e && digits >= 1 && digits <= 15) {
            const int fraction = point < 0 ? 0 : digits - point;
            const double v = static_cast<double>(m) / kPow10[fraction];
            return negative ? -v : v;
        }
    }

    if (!is_digit(*p) && *p != '.') {
        std::string_view word(p, static_cast<std::size_t>(e - p));
        if (equals_word(word, "inf") || equals_word(word, "infinity")) {
            double inf = std::numeric_limits<double>::infinity();
            return negative ? -inf : inf;
        }
        if (equals_word(word, "nan")) {
            double nan = std::numeric_limits<double>::quiet_NaN();
            return negative ? -nan : nan;
        }
        return std::nullopt;
    }

    // Mantissa: digits with at most one point, at least one digit in all.
    const char* mant = p;
    const char* int_begin = p;
    while (p < e && is_digit(*p)) ++p;
    const char* int_end = p;
    const char* frac_begin = p;
    const char* frac_end = p;
    if (p < e && *p == '.') {
        frac_begin = ++p;
        while (p < e && is_digit(*p)) ++p;
        frac_end = p;
    }
    if (int_begin == int_end && frac_begin == frac_end) return std::nullopt;

    std::int64_t exp10 = 0;
    if (p < e) {
        if (*p != 'e' && *p != 'E') return std::nullopt;
        ++p;
        bool exp_negative = false;
        if (p < e && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            ++p;
        }
        if (p == e) return std::nullopt;
        for (; p < e; ++p) {
            if (!is_digit(*p)) return std::nullopt;
            if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (*p - '0');  // saturates far beyond any double
        }
        if (exp_negative) exp10 = -exp10;
    }

    // Fast path (Clinger): at most 15 significant digits are an exact integer, and that
    // times or divided by an exact power of ten is one correctly rounded operation.
    while (int_begin < int_end && *int_begin == '0') ++int_begin;
    const std::int64_t int_digits = int_end - int_begin;  // significant digits before the point
    const std::int64_t frac_digits = frac_end - frac_begin;
    if (int_digits + frac_digits <= 15) {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const std::int64_t scale = exp10 - frac_digits;
        if (scale >= -22 && scale <= 22) {
            std::uint64_t m = 0;
            for (const char* q = int_begin; q < int_end; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
            for (const char* q = frac_begin; q < frac_end; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
            double v = static_cast<double>(m);
            v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
            return negative ? -v : v;
        }
    }

    // The syntax is checked; from_chars reads the text (sign included, '+' dropped) with
    // correct rounding.
    const char* conv = negative ? mant - 1 : mant;
    double value = 0;
    auto r = std::from_chars(conv, e, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the decimal magnitude of the first
        // significant digit says which.
        std::int64_t magnitude;
        if (int_digits > 0) {
            magnitude = int_digits - 1 + exp10;
        } else {
            const char* q = frac_begin;
            while (q < frac_end && *q == '0') ++q;
            if (q == frac_end) return negative ? -0.0 : 0.0;
            magnitude = -(q - frac_begin) - 1 + exp10;
        }
        double v = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -v : v;
    }
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;  // cannot happen after the check
    return value;
}

namespace {

// The length of a grouping separator at p (0: none): '.', ' ', U+00A0, U+202F in UTF-8.
inline std::size_t group_separator(const char* p, const char* e) noexcept {
    if (*p == '.' || *p == ' ') return 1;
    if (e - p >= 2 && std::memcmp(p, "\xC2\xA0", 2) == 0) return 2;
    if (e - p >= 3 && std::memcmp(p, "\xE2\x80\xAF", 3) == 0) return 3;
    return 0;
}

// Writes the text with a decimal comma as the text with a point into `out` (room for
// text.size() bytes), dropping the grouping; returns its length, or -1 when the text is
// not a number of that form. The words and the exponent are left to parse_number.
long point_form(std::string_view text, char* out) noexcept {
    const char* p = text.data();
    const char* const e = p + text.size();
    char* w = out;
    if (p < e && (*p == '+' || *p == '-')) *w++ = *p++;
    const char* run = p;
    while (p < e && is_digit(*p)) *w++ = *p++;
    std::size_t digits = static_cast<std::size_t>(p - run);
    if (p < e && digits > 0) {
        if (const std::size_t sep_len = group_separator(p, e)) {
            if (digits > 3) return -1;
            const char* const sep = p;
            while (p < e && group_separator(p, e) == sep_len && std::memcmp(p, sep, sep_len) == 0) {
                p += sep_len;
                for (int k = 0; k < 3; ++k, ++p) {
                    if (p == e || !is_digit(*p)) return -1;
                    *w++ = *p;
                }
            }
            if (p < e && is_digit(*p)) return -1;  // a group of more than three
        }
    }
    if (p < e && *p == ',') {
        *w++ = '.';
        ++p;
        while (p < e && is_digit(*p)) *w++ = *p++;
    }
    // The rest (an exponent, or anything else) is copied for parse_number to judge; a
    // point or separator left over is not part of the syntax there either.
    for (; p < e; ++p) {
        if (*p == '.' || *p == ',') return -1;
        *w++ = *p;
    }
    return w - out;
}

}  // namespace

std::optional<double> parse_number(std::string_view text, char decimal) noexcept {
    if (decimal != ',') return parse_number(text);
    // Most cells hold neither mark nor separator: the plain reading is theirs.
    if (text.find_first_of(".,\xC2\xE2 ") == std::string_view::npos) return parse_number(text);
    char small[64];
    if (text.size() <= sizeof small) {
        const long n = point_form(text, small);
        if (n < 0) return std::nullopt;
        return parse_number(std::string_view(small, static_cast<std::size_t>(n)));
    }
    try {
        std::string big(text.size(), '\0');
        const long n = point_form(text, big.data());
        if (n < 0) return std::nullopt;
        return parse_number(std::string_view(big.data(), static_cast<std::size_t>(n)));
    } catch (...) {
        return std::nullopt;  // no memory for a copy of a text this long
    }
}

}  // namespace brindlex
