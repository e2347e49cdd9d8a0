// Reading a cell as an ISO-8601 date or date and time, for histograms and date filters:
// YYYY-MM-DD, then optionally T or one space and HH:MM, HH:MM:SS or HH:MM:SS.f (1 to 9
// fraction digits), then optionally Z, +HH:MM, -HH:MM, +HHMM or -HHMM. No offset means UTC.
#pragma once
#include <optional>
#include <string_view>

namespace brindlex {

// The instant in milliseconds since 1970-01-01T00:00:00Z (parts of a millisecond dropped
// toward negative infinity), or nothing when the whole text is not such a date.
std::optional<double> parse_iso_date(std::string_view text) noexcept;

}  // namespace brindlex
