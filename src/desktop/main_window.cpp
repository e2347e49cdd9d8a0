#include "desktop/main_window.hpp"

#include <chrono>
#if defined(__WXGTK__) && !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/menu.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/drop_paths.hpp"
#include "desktop/page_handler.hpp"
#include "desktop/page_paths.hpp"
#include "desktop/page_script.hpp"
#include "desktop/script_runner.hpp"
#include "desktop/script_text.hpp"
#include "desktop/wx_host.hpp"
#include "bridge/json_text.hpp"
#include "bridge/path_text.hpp"

namespace brindlex {
namespace {

wxString wx_text(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }

// With BRINDLEX_TRACE_COMMANDS=1 in the environment, each page command's call and answer
// is written to standard error with the wall-clock time in milliseconds, for a bench that
// times work in the window from outside (the page's own clock is not reachable there).
bool trace_commands() {
    static const bool on = [] {
        const char* v = std::getenv("BRINDLEX_TRACE_COMMANDS");
        return v && std::string_view(v) == "1";
    }();
    return on;
}

void trace_command(std::string_view what, std::string_view cmd) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string line = "[brindlex] trace " + std::to_string(ms) + " " + std::string(what) + " ";
    // Only a command name goes out, never its arguments (a path, a query).
    for (char c : cmd) line.push_back(c >= 0x21 && c <= 0x7e ? c : '?');
    line += "\n";
    std::cerr << line << std::flush;
}

bool is_page_address(const wxString& url) {
    const std::string u = url.utf8_string();
    return u.rfind(std::string(kPageRoot), 0) == 0 || u == "about:blank";
}

// The opener serves these schemes only.
bool opener_allows(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// One toolkit wildcard from the page's or the menu's filters. A name or extension cannot
// smuggle in another filter: the separators of the wildcard syntax are dropped. The
// extension "*" alone stands for every file.
wxString wildcard_for(const std::vector<FileFilter>& filters) {
    std::string out;
    for (const auto& f : filters) {
        std::string patterns;
        for (const auto& ext : f.extensions) {
            if (ext == "*") {  // every file
                if (!patterns.empty()) patterns += ";";
                patterns += "*";
                continue;
            }
            std::string clean;
            for (char c : ext)
                if (c != '|' && c != ';' && c != '*' && c != '?' && c != '/' && c != '\\') clean.push_back(c);
            if (clean.empty()) continue;
            std::string upper = clean;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (!patterns.empty()) patterns += ";";
            patterns += "*." + clean;
#ifdef __WXGTK__
            // GTK matches patterns case-sensitively; DATA.CSV is a CSV file too.
            if (upper != clean) patterns += ";*." + upper;
#endif
        }
        if (patterns.empty()) continue;
        std::string name;
        for (char c : f.name)
            if (c != '|') name.push_back(c);
        if (!out.empty()) out += "|";
        out += name + "|" + patterns;
    }
    if (out.empty()) return wxFileSelectorDefaultWildcardStr;
    return wx_text(out);
}

// The file filters of a page's dialog request.
std::vector<FileFilter> filters_of(const nlohmann::json& msg) {
    std::vector<FileFilter> filters;
    if (auto f = msg.find("filters"); f != msg.end() && f->is_array()) {
        for (const auto& item : *f) {
            if (!item.is_object()) continue;
            FileFilter ff;
            if (auto n = item.find("name"); n != item.end() && n->is_string()) ff.name = n->get<std::string>();
            if (auto e = item.find("extensions"); e != item.end() && e->is_array())
                for (const auto& x : *e)
                    if (x.is_string()) ff.extensions.push_back(x.get<std::string>());
            filters.push_back(std::move(ff));
        }
    }
    return filters;
}

// A blinking caret redraws the page twice a second for as long as a field has the
// focus, and WebKitGTK sends every redrawn frame whole to the display: a dialog left open
// cost several percent of a core doing nothing. The caret stays solid in this program
// (GTK's own setting, which the web view follows). Looked up in the loaded toolkit, so a
// build needs no GTK headers and a missing symbol changes nothing.
void keep_caret_solid() {
#if defined(__WXGTK__) && !defined(_WIN32)
    using SettingsFn = void* (*)();
    using SetFn = void (*)(void* object, const char* first, ...);
    auto settings = reinterpret_cast<SettingsFn>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "g_object_set"));
    if (!settings || !set) return;
    if (void* s = settings()) set(s, "gtk-cursor-blink", 0, static_cast<const char*>(nullptr));
#endif
}

}  // namespace

MainWindow::MainWindow(AppContext& app, Bridge& bridge, WxHost& host)
    : wxFrame(nullptr, wxID_ANY, "Brindlex", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "main"),
      app_(app),
      bridge_(bridge),
      host_(host) {
    SetIcon(app_icon(256));

    keep_caret_solid();
    // Two-step creation: the scheme handler must be known before the view loads anything.
    view_ = wxWebView::New();
    view_->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new PageHandler));
    if (!view_->Create(this, wxID_ANY, "about:blank")) {
        delete view_;
        view_ = nullptr;
        throw std::runtime_error("the web view could not be created");
    }
    if (!view_->AddScriptMessageHandler(kPageMessageHandler))
        throw std::runtime_error("the web view refused the page bridge");
    // The platform's double-click time, for the page's header clicks (a click that sorts
    // waits that long for a second one that asks for statistics).
    const int dclick_ms = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
    if (dclick_ms > 0 && dclick_ms <= 5000)
        view_->AddUserScript(wxString::Format("Object.defineProperty(window,'__brindlex_settings',"
                                              "{value:Object.freeze({doubleClickMs:%d})});",
                                              dclick_ms),
                             wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    // From UTF-8 explicitly: the implicit conversion follows the C locale and would turn
    // any non-ASCII character into an empty script.
    if (!view_->AddUserScript(wxString::FromUTF8(kPageBridgeScript), wxWEBVIEW_INJECT_AT_DOCUMENT_START))
        throw std::runtime_error("the web view refused the page bridge script");
    view_->EnableContextMenu(false);

    install_drop_hook(view_->GetNativeBackend(), [this](std::vector<std::string> paths) {
        for (std::string& p : paths) p = path_to_page(p);  // names that are not UTF-8 travel escaped
        std::string list = json_string_array(paths);
        run_script("window.__brindlex_host&&window.__brindlex_host.dropPaths(" + js_safe_json(list) + ");void 0");
    });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_, 1, wxEXPAND);
    SetSizer(sizer);
    SetClientSize(800, 600);

    view_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &MainWindow::on_script_message, this);
    view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &MainWindow::on_navigating, this);
    view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &MainWindow::on_new_window, this);
    // The window's title follows the page's ("name.csv — Brindlex" once a file is shown).
    view_->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [this](wxWebViewEvent& evt) {
        const wxString title = evt.GetString();
        SetTitle(title.empty() ? wxString("Brindlex") : title);
    });
    Bind(wxEVT_MENU, &MainWindow::on_menu, this);

    host_.attach(this);
    view_->LoadURL(wx_text(std::string(kPageRoot) + "index.html"));
}

MainWindow::~MainWindow() { host_.detach(this); }

void MainWindow::run_script(const std::string& script) {
    if (!view_) return;
    if (!run_script_direct(view_->GetNativeBackend(), script)) view_->RunScriptAsync(wx_text(script));
}

void MainWindow::set_menu(const MenuModel& menu) {
    MenuIds ids;
    wxMenuBar* bar = render_menu_bar(menu, ids);
    wxMenuBar* old = GetMenuBar();
    // The first bar takes its height from the client area, which was sized for the page
    // alone: size it again so that the page keeps its 800 × 600 (unless the user has
    // maximised the window meanwhile). Later bars replace one of the same height.
    const wxSize page = GetClientSize();
    SetMenuBar(bar);
    if (!old && !IsMaximized() && !IsFullScreen()) SetClientSize(page);
    menu_ids_ = std::move(ids);
    // The old bar may be the one whose click is being handled right now ("Clear Recent
    // Files" rebuilds from inside its own event): delete it once that event is over.
    if (old) CallAfter([old] { delete old; });
}

std::optional<std::string> MainWindow::choose_file(const std::vector<FileFilter>& filters, const std::string& title) {
    wxFileDialog dlg(this, title.empty() ? wxString(wxFileSelectorPromptStr) : wx_text(title), wxEmptyString,
                     wxEmptyString, wildcard_for(filters), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    // The file name's own bytes (the toolkit keeps bytes that are not UTF-8 apart in its
    // text), in the form that carries any bytes across the page boundary.
    const wxString chosen = dlg.GetPath();
    const wxCharBuffer bytes = chosen.fn_str();
    if (bytes.length() == 0) return path_to_page(chosen.utf8_string());
    return path_to_page(std::string(bytes.data(), bytes.length()));
}

std::optional<std::string> MainWindow::choose_save_file(const std::vector<FileFilter>& filters,
                                                        const std::string& title, const std::string& suggested_name) {
    wxFileDialog dlg(this, title.empty() ? wxString(wxFileSelectorPromptStr) : wx_text(title), wxEmptyString,
                     wx_text(suggested_name), wildcard_for(filters), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    const wxString chosen = dlg.GetPath();
    const wxCharBuffer bytes = chosen.fn_str();
    if (bytes.length() == 0) return path_to_page(chosen.utf8_string());
    return path_to_page(std::string(bytes.data(), bytes.length()));
}

void MainWindow::answer(std::uint64_t id, const Answer& a) { run_script(answer_script(id, a.ok, a.text)); }

void MainWindow::on_script_message(wxWebViewEvent& evt) {
    // Nothing the page sends may end the program: a failure inside is dropped here.
    try {
        handle_page_message(evt.GetString().utf8_string());
    } catch (const std::exception&) {
    }
}

void MainWindow::handle_page_message(const std::string& text) {
    // Messages come only from the page bridge script; anything malformed is dropped. A
    // message nested too deeply is never built in full (copying it would overflow the
    // stack): its call fails.
    ParsedMessage parsed = parse_message(text);
    const nlohmann::json& msg = parsed.value;
    if (!msg.is_object()) return;
    auto id_it = msg.find("id");
    auto kind_it = msg.find("kind");
    if (id_it == msg.end() || !id_it->is_number_unsigned() || kind_it == msg.end() || !kind_it->is_string()) return;
    const std::uint64_t id = id_it->get<std::uint64_t>();
    const std::string kind = kind_it->get<std::string>();
    if (parsed.too_deep) {
        answer(id, {false, too_deep_text()});
        return;
    }
    if (parsed.not_unicode) {
        answer(id, {false, std::string(kNotUnicodeText)});
        return;
    }

    if (kind == "invoke") {
        std::string cmd;
        if (auto c = msg.find("cmd"); c != msg.end() && c->is_string()) cmd = c->get<std::string>();
        nlohmann::json args = nlohmann::json::object();
        if (auto a = msg.find("args"); a != msg.end()) args = *a;
        WxHost* host = &host_;
        const bool trace = trace_commands();
        if (trace) trace_command("call", cmd);
        // Synchronous commands answer right here; asynchronous ones answer on a pool
        // thread, and the answer is carried over to this thread before it reaches the page.
        bridge_.call(cmd, args, [host, id, trace, cmd](Answer a) {
            if (trace) trace_command(a.ok ? "answer" : "failure", cmd);
            std::string script = answer_script(id, a.ok, a.text);
            host->on_event_thread([host, script = std::move(script)] {
                if (host->window()) host->window()->run_script(script);
            });
        });
        return;
    }
    if (kind == "dialog_open") {
        std::vector<FileFilter> filters = filters_of(msg);
        std::string title;
        if (auto t = msg.find("title"); t != msg.end() && t->is_string()) title = t->get<std::string>();
        // Shown from the event loop, after this handler has returned.
        CallAfter([this, id, filters = std::move(filters), title = std::move(title)] {
            auto path = choose_file(filters, title);
            std::string value = "null";
            if (path) {
                value.clear();
                append_json_string(value, *path);
            }
            answer(id, {true, value});
        });
        return;
    }
    if (kind == "dialog_save") {
        std::vector<FileFilter> filters = filters_of(msg);
        std::string title, name;
        if (auto t = msg.find("title"); t != msg.end() && t->is_string()) title = t->get<std::string>();
        if (auto n = msg.find("defaultPath"); n != msg.end() && n->is_string()) name = n->get<std::string>();
        CallAfter([this, id, filters = std::move(filters), title = std::move(title), name = std::move(name)] {
            auto path = choose_save_file(filters, title, name);
            std::string value = "null";
            if (path) {
                value.clear();
                append_json_string(value, *path);
            }
            answer(id, {true, value});
        });
        return;
    }
    if (kind == "clipboard_write") {
        std::string text;
        if (auto t = msg.find("text"); t != msg.end() && t->is_string()) text = t->get<std::string>();
        bool ok = false;
        if (wxTheClipboard->Open()) {
            ok = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size())));
            wxTheClipboard->Flush();  // the text stays on the clipboard after the program ends
            wxTheClipboard->Close();
        }
        answer(id, ok ? Answer{true, "null"} : Answer{false, "the clipboard is not available"});
        return;
    }
    if (kind == "edit_copy") {
        // The web view's own Copy: the text selected in the page (a field's, say).
        if (view_ && view_->CanCopy()) view_->Copy();
        answer(id, {true, "null"});
        return;
    }
    if (kind == "open_url") {
        std::string url;
        if (auto u = msg.find("url"); u != msg.end() && u->is_string()) url = u->get<std::string>();
        if (!opener_allows(url)) {
            answer(id, {false, "not allowed to open url " + url});
            return;
        }
        bool ok = wxLaunchDefaultBrowser(wx_text(url));
        answer(id, ok ? Answer{true, "null"} : Answer{false, "failed to open url " + url});
        return;
    }
    answer(id, {false, "unknown request `" + kind + "`"});
}

void MainWindow::on_navigating(wxWebViewEvent& evt) {
    // The page never leaves the shell's own scheme: links outside it go through the
    // opener, and a file dropped outside the page's handlers must not replace the page.
    if (!is_page_address(evt.GetURL())) evt.Veto();
}

void MainWindow::on_new_window(wxWebViewEvent& evt) {
    // No second window ever opens; the opener handles the links meant for one.
    evt.Veto();
}

void MainWindow::on_menu(wxCommandEvent& evt) {
    if (evt.GetId() == kQuitItemId) {
        Close(true);
        return;
    }
    auto it = menu_ids_.find(evt.GetId());
    if (it == menu_ids_.end()) {
        evt.Skip();
        return;
    }
    const std::string id = it->second;  // the map may be replaced by the handler
    try {
        handle_menu_event(app_, id, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "menu event " << id << " failed: " << e.what() << "\n";
    }
}

}  // namespace brindlex
