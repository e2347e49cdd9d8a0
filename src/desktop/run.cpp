#include "desktop/run.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/webview.h>

#include "app/command_line.hpp"
#include "app/startup_open.hpp"
#include "bridge/bridge.hpp"
#include "app/startup.hpp"
#include "desktop/main_window.hpp"
#include "desktop/page_paths.hpp"
#include "desktop/wx_host.hpp"

namespace brindlex {
namespace {

[[noreturn]] void fatal(const std::string& reason) {
    std::cerr << "error while running the application: " << reason << std::endl;
    std::exit(1);
}

class ShellApp : public wxApp {
public:
    ShellApp(AppContext& app, Bridge& bridge, WxHost& host, StartupOpen& startup)
        : app_(app), bridge_(bridge), host_(host), startup_(startup) {}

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
        // The page's loads reach the frame from its web view; the page's own (not the
        // blank one before it) has subscribed to the host's events once it is loaded.
        window_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& evt) {
            evt.Skip();
            if (evt.GetURL().utf8_string().rfind(std::string(kPageRoot), 0) == 0) startup_.page_loaded(host_);
        });
        // The application is ready once the window exists: read the store, attach the
        // menu and write the start-up line, from the event loop.
        AppContext* app = &app_;
        CallAfter([this, app] {
            setup_step(*app, &std::cout, std::cerr);
            startup_.setup_done(host_);
        });
        return true;
    }

    const std::string& failure() const { return failure_; }

private:
    AppContext& app_;
    Bridge& bridge_;
    WxHost& host_;
    StartupOpen& startup_;
    MainWindow* window_ = nullptr;  // owned by the toolkit
    std::string failure_;
};

}  // namespace

int run(int argc_in, char** argv_in) {
    // Help, version and a bad argument end here, before anything needs a display.
    const CommandLine command_line = read_command_line(argc_in, argv_in);
    if (command_line.exit_status) {
        std::cout << command_line.out_text << std::flush;
        std::cerr << command_line.err_text << std::flush;
        return *command_line.exit_status;
    }
    prepare_process();
    StartupOpen startup(command_line.file);

    // The two shared holders, created before anything else; the context keeps the
    // references the commands, the menu handler and the setup step use.
    AppContext app;
    WxHost host;
    app.events = &host;
    app.shell = &host;
    Bridge bridge(app.table, host, app_hooks(app));

    // The command line is the program's own: the toolkit gets a fixed argument list.
    static char arg0[] = "brindlex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;

    auto* shell = new ShellApp(app, bridge, host, startup);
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
