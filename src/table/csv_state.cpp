/*
 * Builds a shared display order of n rows in file order.
 */
#include "table/csv_state.hpp"

namespace brindlex {

std::shared_ptr<DisplayOrder> identity_order(std::size_t n) {
    return std::make_shared<DisplayOrder>(DisplayOrder::identity(n));
}

}  // namespace brindlex
