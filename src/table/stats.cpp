#include "table/stats.hpp"

#include <stdexcept>

namespace brindlex {
// Placeholder until statistics land.
ColumnStats get_column_stats(const TableHolder&, std::uint64_t) { throw std::logic_error("not implemented"); }
std::string column_stats_json(const ColumnStats&) { return "null"; }
std::string number_text(double) { return ""; }
}  // namespace brindlex
