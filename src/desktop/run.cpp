#include "desktop/run.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bridge/bridge.hpp"
#include "app/startup.hpp"
#include "desktop/main_window.hpp"
#include "desktop/wx_host.hpp"

namespace brindlex {
namespace {

[[noreturn]] void fatal(const std::string& reason) {
    std::cerr << "error while running the application: " << reason << std::endl;
    std::exit(1);
}

class ShellApp : public wxApp {
public:
    ShellApp(AppContext& app, Bridge& bridge, WxHost& host) : app_(app), bridge_(bridge), host_(host) {}

    bool OnInit() override {
        // Toolkit messages go to standard error instead of message boxes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        SetAppName("Brindlex");
        SetAppDisplayName("Brindlex");
        try {
            window_ = new MainWindow(app_, bridge_, host_);
        } catch (const std::exception& e) {
            failure_ = e.what();
            return false;
        }
        window_->Show();
        window_->Raise();
        window_->SetFocus();
        // The application is ready once the window exists: read the store, attach the
        // menu and write the start-up line, from the event loop.
        AppContext* app = &app_;
        CallAfter([app] { setup_step(*app, &std::cout, std::cerr); });
        return true;
    }

    const std::string& failure() const { return failure_; }

private:
    AppContext& app_;
    Bridge& bridge_;
    WxHost& host_;
    MainWindow* window_ = nullptr;  // owned by the toolkit
    std::string failure_;
};

}  // namespace

int run() {
    prepare_process();
    // The two shared holders, created before anything else; the context keeps the
    // references the commands, the menu handler and the setup step use.
    AppContext app;
    WxHost host;
    app.events = &host;
    app.shell = &host;
    Bridge bridge(app.table, host, app_hooks(app));

    // The program reads no command-line options: the toolkit gets a fixed argument list.
    static char arg0[] = "brindlex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;

    auto* shell = new ShellApp(app, bridge, host);
    wxApp::SetInstance(shell);
    if (!wxEntryStart(argc, argv)) fatal("the windowing system could not be initialised");
    if (!shell->CallOnInit()) {
        std::string reason = shell->failure().empty() ? "the window could not be created" : shell->failure();
        fatal(reason);
    }
    int status = shell->OnRun();

    // The window is gone: answers and events still in flight are dropped from here on.
    host.close();
    std::cout.flush();
    shell->OnExit();
    wxEntryCleanup();
    return status;
}

}  // namespace brindlex
