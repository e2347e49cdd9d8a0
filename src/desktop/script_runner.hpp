// Runs host-to-page script text on the native web view directly where the platform
// allows it. The toolkit's own RunScriptAsync re-escapes the whole script into a string
// literal and evaluates it a second time to fetch a result we never read; for a large
// answer (a search over millions of rows) that doubles the work on the event thread.
#pragma once
#include <string>

namespace brindlex {

// False when there is no direct path here; the caller then uses the toolkit's.
bool run_script_direct(void* native_view, const std::string& script);

}  // namespace brindlex
