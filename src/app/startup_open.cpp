#include "app/startup_open.hpp"

#include <iostream>

#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"

namespace brindlex {

void StartupOpen::setup_done(EventSink& events) {
    setup_done_ = true;
    send_when_ready(events);
}

void StartupOpen::page_loaded(EventSink& events) {
    page_loaded_ = true;
    send_when_ready(events);
}

void StartupOpen::send_when_ready(EventSink& events) {
    if (!path_ || !setup_done_ || !page_loaded_) return;
    // A name that is not UTF-8 (from an older disk) travels escaped, as the dialog sends it.
    std::string payload;
    append_json_string(payload, path_to_page(*path_));
    path_.reset();
    try {
        events.emit("menu://load-path", payload);
    } catch (const std::exception& e) {
        // Only when the window is already closing: nothing is left to show the file in.
        std::cerr << "the file named on the command line was not opened: " << e.what() << "\n";
    }
}

}  // namespace brindlex
