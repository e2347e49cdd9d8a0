// Renders the plain menu model as a native menu bar. Item ids of the toolkit are mapped
// back to the model's string ids, which are the only link between a click and its meaning.
#pragma once
#include <map>
#include <string>

#include <wx/menu.h>

#include "bridge/ports.hpp"

namespace brindlex {

// The toolkit id of every clickable item with a string id. The predefined quit item is
// kQuitItemId and is served by the window itself.
using MenuIds = std::map<int, std::string>;

// The quit item's toolkit id. wxGTK gives an item with the stock id wxID_EXIT the stock
// accelerator Ctrl+Q, which the model does not give Quit (one stray key would end the
// program), so there it has an id of its own; macOS needs wxID_EXIT to move the item
// into the application menu.
#ifdef __WXOSX__
constexpr int kQuitItemId = wxID_EXIT;
#else
constexpr int kQuitItemId = wxID_HIGHEST + 99;
#endif

// Throws std::runtime_error when the model holds something the toolkit cannot show.
wxMenuBar* render_menu_bar(const MenuModel& model, MenuIds& ids);

}  // namespace brindlex
