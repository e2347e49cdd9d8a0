// Temporary: placeholders until sorting, searching and statistics land.
#include <stdexcept>

#include "table/number.hpp"
#include "table/search.hpp"
#include "table/sort.hpp"
#include "table/stats.hpp"

namespace brindlex {
// Every entry point gives a fixed answer without reading its input: parse_number finds no number,
// the sort, search and statistics calls throw std::logic_error, and the JSON and text renderers
// return an empty array, null and an empty string.
std::optional<double> parse_number(std::string_view) noexcept { return std::nullopt; }
void sort_column(TableHolder&, std::uint64_t, bool) { throw std::logic_error("not implemented"); }
std::vector<std::uint64_t> search_csv(const TableHolder&, const std::string&) { throw std::logic_error("not implemented"); }
std::string positions_json(const std::vector<std::uint64_t>&) { return "[]"; }
ColumnStats get_column_stats(const TableHolder&, std::uint64_t) { throw std::logic_error("not implemented"); }
std::string column_stats_json(const ColumnStats&) { return "null"; }
std::string number_text(double) { return ""; }
}  // namespace brindlex
