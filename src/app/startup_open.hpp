// The file named on the command line, opened the way File > Open opens one: the page
// hears a "menu://load-path" event and runs its own load, so progress, errors, the
// recent list and the menu behave exactly as for a file chosen in the dialog.
//
// The event goes out once two things have happened, in either order: the page has
// loaded (it subscribes to the host's events while loading, so an earlier event would
// be lost), and the start-up step has read the recent-files store (a load finishing
// before that would save a list holding only this file over the user's list).
#pragma once
#include <optional>
#include <string>

#include "bridge/ports.hpp"

namespace brindlex {

class StartupOpen {
public:
    explicit StartupOpen(std::optional<std::string> path) : path_(std::move(path)) {}

    // Event thread only, each any number of times; the event goes out at most once.
    void setup_done(EventSink& events);
    void page_loaded(EventSink& events);

    // Whether the event has gone out (or there was no file).
    bool done() const { return !path_; }

private:
    void send_when_ready(EventSink& events);

    std::optional<std::string> path_;
    bool setup_done_ = false;
    bool page_loaded_ = false;
};

}  // namespace brindlex
