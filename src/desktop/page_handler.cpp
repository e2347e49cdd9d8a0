/*
 * Serves page files to the web view: the request address becomes a page-file key, that file is
 * decompressed into memory, and its bytes go back in a stream typed by the key's extension. An
 * unknown address or a missing or damaged file gives no file.
 */
#include "desktop/page_handler.hpp"

#include <string>

#include <wx/filesys.h>
#include <wx/mstream.h>

#include "desktop/page_assets.hpp"
#include "desktop/page_paths.hpp"

namespace brindlex {
namespace {

// A memory stream that owns its bytes: the web view reads it after GetFile returns.
struct OwnedBytes {
    std::string bytes;
};
// OwnedBytes is listed first among the bases, so the string is built before the memory stream is
// handed its data pointer and size.
class OwnedMemoryStream : private OwnedBytes, public wxMemoryInputStream {
public:
    explicit OwnedMemoryStream(std::string bytes)
        : OwnedBytes{std::move(bytes)}, wxMemoryInputStream(this->bytes.data(), this->bytes.size()) {}
};

}  // namespace

PageHandler::PageHandler() : wxWebViewHandler(wxString::FromUTF8(kPageScheme.data(), kPageScheme.size())) {}

wxFSFile* PageHandler::GetFile(const wxString& uri) {
    const std::string key = page_key_for_url(uri.utf8_string());
    if (key.empty()) return nullptr;
    auto body = page_file(key);
    if (!body) return nullptr;
    const auto mime = mime_type_for(key);
    return new wxFSFile(new OwnedMemoryStream(std::move(*body)), uri, wxString::FromUTF8(mime.data(), mime.size()),
                        wxString(), wxDateTime::Now());
}

}  // namespace brindlex
