#include "table/csv_state.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace brindlex {

std::shared_ptr<DisplayOrder> identity_order(std::size_t n) {
    auto order = std::make_shared<DisplayOrder>(n);
    DisplayOrder& o = *order;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) o[i] = static_cast<std::uint32_t>(i);
    });
    return order;
}

}  // namespace brindlex
