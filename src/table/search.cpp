#include "table/search.hpp"

#include <stdexcept>

namespace brindlex {
// Placeholder until searching lands.
std::vector<std::uint64_t> search_csv(const TableHolder&, const std::string&) { throw std::logic_error("not implemented"); }
std::string positions_json(const std::vector<std::uint64_t>&) { return "[]"; }
}  // namespace brindlex
