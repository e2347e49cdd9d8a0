#include "desktop/script_runner.hpp"

#if defined(__WXGTK__) && !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace brindlex {

#if defined(__WXGTK__) && !defined(_WIN32)
namespace {
// WebKitGTK 2.40 and later; looked up in the already loaded library so that building
// needs no WebKit headers, and an older WebKit falls back to the toolkit.
using EvaluateFn = void (*)(void* web_view, const char* script, long length, const char* world_name,
                            const char* source_uri, void* cancellable, void* callback, void* user_data);

EvaluateFn evaluate_fn() {
    static const EvaluateFn fn =
        reinterpret_cast<EvaluateFn>(dlsym(RTLD_DEFAULT, "webkit_web_view_evaluate_javascript"));
    return fn;
}
}  // namespace

bool run_script_direct(void* native_view, const std::string& script) {
    EvaluateFn fn = evaluate_fn();
    if (!native_view || !fn) return false;
    // No callback: the scripts end in `void 0` and their result is never read.
    fn(native_view, script.data(), static_cast<long>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}
#else
bool run_script_direct(void*, const std::string&) { return false; }
#endif

}  // namespace brindlex
