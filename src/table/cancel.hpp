// A request to stop a long command (load, sort, search, statistics, export). The page asks;
// the engine's loops look at it often enough that the stop takes effect within a few
// milliseconds, drop what they built and leave the table as it was.
#pragma once
#include <atomic>

#include "table/csv_state.hpp"

namespace brindlex {

class CancelToken {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    // Throws the answer a cancelled command gives.
    void check() const {
        if (requested()) throw CommandError("Cancelled");
    }

private:
    std::atomic<bool> requested_{false};
};

// For loops that may run without a token.
inline void check_cancel(const CancelToken* token) {
    if (token) token->check();
}

}  // namespace brindlex
