// What the app layer works with: the two shared holders and the two ports of the front
// end it runs in. The front end owns the ports; the context only points at them.
#pragma once
#include <memory>

#include "app/recent_files.hpp"
#include "bridge/ports.hpp"
#include "table/csv_state.hpp"

namespace brindlex {

struct AppContext {
    std::shared_ptr<TableHolder> table = std::make_shared<TableHolder>();
    std::shared_ptr<RecentsHolder> recents = std::make_shared<RecentsHolder>();
    EventSink* events = nullptr;
    ShellServices* shell = nullptr;
};

}  // namespace brindlex
