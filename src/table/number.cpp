#include "table/number.hpp"

#include <charconv>
#include <cstdint>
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

    // Mantissa: digits with at most one point, at least one digit in all. Meanwhile note
    // the decimal magnitude of the first significant digit, which tells an overflow from
    // an underflow when the conversion reports the value out of range.
    const char* mant = p;
    std::int64_t int_digits = 0;       // significant digits before the point
    std::int64_t frac_zeros = 0;       // zeros after the point before the first significant digit
    bool seen_point = false, seen_digit = false, seen_nonzero = false;
    for (; p < e; ++p) {
        char c = *p;
        if (is_digit(c)) {
            seen_digit = true;
            if (c != '0') seen_nonzero = true;
            if (!seen_point) {
                if (seen_nonzero) ++int_digits;
            } else if (!seen_nonzero) {
                ++frac_zeros;
            }
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (!seen_digit) return std::nullopt;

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

    // The syntax is checked; from_chars reads the text (sign included, '+' dropped) with
    // correct rounding.
    const char* conv = negative ? mant - 1 : mant;
    double value = 0;
    auto r = std::from_chars(conv, e, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        if (!seen_nonzero) return negative ? -0.0 : 0.0;
        std::int64_t magnitude = int_digits > 0 ? int_digits - 1 + exp10 : -frac_zeros - 1 + exp10;
        double v = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -v : v;
    }
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;  // cannot happen after the check
    return value;
}

}  // namespace brindlex
