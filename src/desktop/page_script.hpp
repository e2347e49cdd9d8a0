// The script the shell places on the page before the page's own script runs: the global
// `window.brindlex` interface (invoke, listen, dialog.open, opener.openUrl, pathForFile),
// the opener's link-click rule, and the receiving end of answers, events and drop paths.
#pragma once

namespace brindlex {

// The name under which the page posts its messages to the host.
inline constexpr const char* kPageMessageHandler = "brindlex_ipc";

extern const char* const kPageBridgeScript;

}  // namespace brindlex
