#include "desktop/drop_paths.hpp"

#if defined(__WXGTK__) && !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace brindlex {

#if defined(__WXGTK__) && !defined(_WIN32)
namespace {

// The few GLib and GTK entry points the hook needs, looked up in the already loaded
// libraries (the toolkit links them), so building needs no GTK development headers and
// a missing symbol only turns the hook off.
using GCallbackFn = void (*)();
using ClosureNotifyFn = void (*)(void* data, void* closure);
using SignalConnectFn = unsigned long (*)(void* instance, const char* signal, GCallbackFn handler, void* data,
                                          ClosureNotifyFn destroy, int flags);
using SelectionGetUrisFn = char** (*)(const void* selection);
using StrfreevFn = void (*)(char** strv);

struct GtkDropApi {
    SignalConnectFn signal_connect = nullptr;
    SelectionGetUrisFn get_uris = nullptr;
    StrfreevFn strfreev = nullptr;
    bool ok() const { return signal_connect && get_uris && strfreev; }
};

const GtkDropApi& gtk_drop_api() {
    static const GtkDropApi api = [] {
        GtkDropApi a;
        a.signal_connect = reinterpret_cast<SignalConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        a.get_uris = reinterpret_cast<SelectionGetUrisFn>(dlsym(RTLD_DEFAULT, "gtk_selection_data_get_uris"));
        a.strfreev = reinterpret_cast<StrfreevFn>(dlsym(RTLD_DEFAULT, "g_strfreev"));
        return a;
    }();
    return api;
}

using Deliver = std::function<void(std::vector<std::string>)>;

// "drag-data-received" runs while the pointer moves over the view, before the web view's
// own handler (a run-last signal) passes the data on and long before the drop reaches the
// page, so the paths are in place when the page's drop handler asks for them.
void on_drag_data_received(void* /*widget*/, void* /*context*/, int /*x*/, int /*y*/, void* selection,
                           unsigned /*info*/, unsigned /*time*/, void* data) {
    const auto& api = gtk_drop_api();
    char** uris = api.get_uris(selection);
    if (!uris) return;  // not a file list
    std::vector<std::string> paths;
    for (char** u = uris; *u; ++u)
        if (auto p = file_uri_to_path(*u)) paths.push_back(std::move(*p));
    api.strfreev(uris);
    if (!paths.empty()) (*static_cast<Deliver*>(data))(std::move(paths));
}

void free_deliver(void* data, void*) { delete static_cast<Deliver*>(data); }

}  // namespace

bool install_drop_hook(void* native_view, std::function<void(std::vector<std::string>)> deliver) {
    const auto& api = gtk_drop_api();
    if (!native_view || !api.ok()) return false;
    auto* data = new Deliver(std::move(deliver));
    unsigned long id =
        api.signal_connect(native_view, "drag-data-received", reinterpret_cast<GCallbackFn>(&on_drag_data_received),
                           data, &free_deliver, 0);
    if (id == 0) {
        delete data;  // never connected, so never freed by GLib
        return false;
    }
    return true;
}
#else
// WebView2 and WKWebView report dropped files to the page on their own terms; the page
// falls back to the name it is given.
bool install_drop_hook(void*, std::function<void(std::vector<std::string>)>) { return false; }
#endif

}  // namespace brindlex
