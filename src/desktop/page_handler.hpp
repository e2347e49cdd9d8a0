// Serves the compiled-in page files to the web view under the shell's own scheme.
#pragma once
#include <wx/webview.h>

namespace brindlex {

class PageHandler : public wxWebViewHandler {
public:
    PageHandler();
    wxFSFile* GetFile(const wxString& uri) override;
};

}  // namespace brindlex
