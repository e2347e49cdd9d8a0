#include "app/startup_open.hpp"

#include <iostream>

#include "table/json_text.hpp"

namespace brindlex {

void StartupOpen::setup_done(Host& host) {
    setup_done_ = true;
    send_when_ready(host);
}

void StartupOpen::page_loaded(Host& host) {
    page_loaded_ = true;
    send_when_ready(host);
}

void StartupOpen::send_when_ready(Host& host) {
    if (!path_ || !setup_done_ || !page_loaded_) return;
    std::string payload;
    append_json_string(payload, *path_);
    path_.reset();
    try {
        host.emit("menu://load-path", payload);
    } catch (const std::exception& e) {
        // Only when the window is already closing: nothing is left to show the file in.
        std::cerr << "the file named on the command line was not opened: " << e.what() << "\n";
    }
}

}  // namespace brindlex
