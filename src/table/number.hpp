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

}  // namespace brindlex
