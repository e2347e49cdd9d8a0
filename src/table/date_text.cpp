/*
 * Turns an ISO-8601 text into epoch milliseconds by checking fixed positions: the date is
 * range-checked and made whole days, then an optional time, fraction and offset are applied, and
 * any stray character fails the whole text.
 */
#include "table/date_text.hpp"

#include <cstdint>

namespace brindlex {

namespace {

// Reads exactly n ASCII digits from `at` as a decimal number; fails without touching `out` when
// they run past the end or one is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) noexcept {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Counting years from March puts the leap day at a year's end, and floor division keeps eras
    // right for negative years. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4
    // × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Gregorian leap rule; m must be 1 to 12, which the caller checks before calling.
unsigned days_in_month(int y, int m) noexcept {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return 29;
    return kDays[m - 1];
}

}  // namespace

std::optional<double> parse_iso_date(std::string_view s) noexcept {
    int y, mo, d;
    if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, mo)) return std::nullopt;
    std::int64_t ms = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400000;
    std::size_t i = 10;
    if (i == s.size()) return static_cast<double>(ms);
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    int h, mi, sec = 0;
    // The size test keeps s[i + 2] inside the text before the colon is looked at.
    if (!digits(s, i, 2, h) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(s, i + 3, 2, mi)) return std::nullopt;
    if (h > 23 || mi > 59) return std::nullopt;
    i += 5;
    std::int64_t frac_ms = 0;
    if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2, sec) || sec > 59) return std::nullopt;
        i += 3;
        if (i < s.size() && s[i] == '.') {
            ++i;
            std::size_t n = 0;
            // Only the first three fraction digits count, at scales 100, 10 and 1; later ones are
            // dropped, so ".1234" gives 123 ms.
            int scale = 100;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (n < 3) frac_ms += (s[i] - '0') * scale;
                scale /= 10;
                ++i;
                ++n;
            }
            if (n < 1 || n > 9) return std::nullopt;
        }
    }
    ms += (static_cast<std::int64_t>(h) * 3600 + mi * 60 + sec) * 1000 + frac_ms;
    if (i == s.size()) return static_cast<double>(ms);
    if (s[i] == 'Z') return i + 1 == s.size() ? std::optional<double>(static_cast<double>(ms)) : std::nullopt;
    if (s[i] != '+' && s[i] != '-') return std::nullopt;
    const int sign = s[i] == '+' ? 1 : -1;
    int oh, om;
    if (!digits(s, i + 1, 2, oh)) return std::nullopt;
    std::size_t j = i + 3;
    // The colon is optional, so +0530 and +05:30 read alike; the two minute digits must end the
    // text.
    if (j < s.size() && s[j] == ':') ++j;
    if (!digits(s, j, 2, om) || j + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
    // A local time at offset +h is that much ahead of UTC.
    ms -= sign * (static_cast<std::int64_t>(oh) * 60 + om) * 60000;
    return static_cast<double>(ms);
}

}  // namespace brindlex
