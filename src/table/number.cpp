#include "table/number.hpp"

namespace brindlex {
// Placeholder until the number syntax lands.
std::optional<double> parse_number(std::string_view) noexcept { return std::nullopt; }
}  // namespace brindlex
