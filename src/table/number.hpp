// The one reading of a cell as a number, shared by sorting and statistics:
// an optional sign, then digits with at most one decimal point (at least one digit in
// all) and an optional exponent, or one of inf, infinity, nan in any letter case.
// Nothing else: no spaces, no separators, no hexadecimal. Correctly rounded; too large
// reads as infinity with its sign, too small as zero.
#pragma once
#include <optional>
#include <string_view>

namespace brindlex {

std::optional<double> parse_number(std::string_view text) noexcept;

// The same reading for a table whose decimal mark is `decimal`: '.' is the reading above;
// with ',' the mark is a comma, and the digits before it may be grouped in threes by one
// kind of separator used throughout: '.', a space, a no-break space (U+00A0) or a narrow
// no-break space (U+202F), as in "1.234.567,89" or "1 234,5". A group is 1-3 digits first,
// then exactly 3; "1,2,3", "1.234.5", "1.5" and "1.234 567" are not numbers. The value is
// that of the same digits with a point, exactly as rounded.
std::optional<double> parse_number(std::string_view text, char decimal) noexcept;

}  // namespace brindlex
