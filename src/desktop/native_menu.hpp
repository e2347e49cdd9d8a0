// Renders the plain menu model as a native menu bar. Item ids of the toolkit are mapped
// back to the model's string ids, which are the only link between a click and its meaning.
#pragma once
#include <map>
#include <string>

#include <wx/menu.h>

#include "bridge/ports.hpp"

namespace brindlex {

// The toolkit id of every clickable item with a string id. The predefined quit item is
// wxID_EXIT and is served by the window itself.
using MenuIds = std::map<int, std::string>;

// Throws std::runtime_error when the model holds something the toolkit cannot show.
wxMenuBar* render_menu_bar(const MenuModel& model, MenuIds& ids);

}  // namespace brindlex
