#include "table/sort.hpp"

#include <stdexcept>

namespace brindlex {
// Placeholder until sorting lands.
void sort_column(TableHolder&, std::uint64_t, bool) { throw std::logic_error("not implemented"); }
}  // namespace brindlex
