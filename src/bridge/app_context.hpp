// What every command receives from the front end: the two shared holders and the host.
#pragma once
#include <memory>

#include "bridge/host.hpp"
#include "shell/recent_files.hpp"
#include "table/csv_state.hpp"

namespace brindlex {

struct AppContext {
    std::shared_ptr<TableHolder> table = std::make_shared<TableHolder>();
    std::shared_ptr<RecentsHolder> recents = std::make_shared<RecentsHolder>();
    Host* host = nullptr;
};

}  // namespace brindlex
