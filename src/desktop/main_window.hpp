// The window "main": a frame whose only child is the web view showing the page, the
// native menu bar, and the page's side of the bridge (calls in, answers and events out).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/webview.h>

#include "app/app_context.hpp"
#include "bridge/bridge.hpp"
#include "desktop/native_menu.hpp"

namespace brindlex {

class WxHost;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

class MainWindow : public wxFrame {
public:
    // Throws std::runtime_error when the web view cannot be created.
    MainWindow(AppContext& app, Bridge& bridge, WxHost& host);
    ~MainWindow() override;

    // Event thread only.
    void run_script(const std::string& script);
    void set_menu(const MenuModel& menu);
    // Modal native open dialog for one existing file: its path in the page form
    // (bridge/path_text.hpp); nothing when cancelled.
    std::optional<std::string> choose_file(const std::vector<FileFilter>& filters, const std::string& title);
    // The native save dialog (asks before replacing a file); the path in its page form.
    std::optional<std::string> choose_save_file(const std::vector<FileFilter>& filters, const std::string& title,
                                                const std::string& suggested_name);

private:
    void on_script_message(wxWebViewEvent& evt);
    void handle_page_message(const std::string& text);
    void on_navigating(wxWebViewEvent& evt);
    void on_new_window(wxWebViewEvent& evt);
    void on_menu(wxCommandEvent& evt);
    void answer(std::uint64_t id, const Answer& a);

    AppContext& app_;
    Bridge& bridge_;
    WxHost& host_;
    wxWebView* view_ = nullptr;
    MenuIds menu_ids_;
};

}  // namespace brindlex
