/*
 * Builds a wxMenuBar from the menu model, recursing into submenus, and records each clickable
 * item's toolkit id against its model string id in the caller's map. Ids come from one counter
 * that starts above the quit item's id.
 */
#include "desktop/native_menu.hpp"

#include <stdexcept>

#include "desktop/script_text.hpp"

namespace brindlex {
namespace {

// Ids stay inside one window's menu bar; a fresh range per bar would only grow.
constexpr int kFirstItemId = wxID_HIGHEST + 100;
// Keeps the quit item's id out of the range handed to ordinary items.
static_assert(kQuitItemId < kFirstItemId);

wxString wx_text(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

void fill(wxMenu& menu, const std::vector<MenuEntry>& items, MenuIds& ids, int& next_id) {
    using K = MenuEntry::Kind;
    for (const auto& e : items) {
        switch (e.kind) {
            case K::Separator: menu.AppendSeparator(); break;
            // The quit item gets the fixed id and no map entry, so the window handles it directly.
            case K::Quit: menu.Append(kQuitItemId, wx_text(wx_menu_label(e.text))); break;
            case K::Submenu: {
                auto* sub = new wxMenu;
                fill(*sub, e.items, ids, next_id);
                menu.AppendSubMenu(sub, wx_text(wx_menu_label(e.text)));
                break;
            }
            case K::Item: {
                std::string label = wx_menu_label(e.text);
                if (!e.accelerator.empty()) {
                    label.push_back('\t');
                    label += wx_accelerator(e.accelerator);
                }
                // The first item of a bar gets kFirstItemId, the next kFirstItemId + 1, and so on
                // across all submenus.
                const int id = next_id++;
                wxMenuItem* item = menu.Append(id, wx_text(label));
                if (!item) throw std::runtime_error("cannot create menu item " + e.id);
                // A disabled item still keeps its entry in the id map.
                item->Enable(e.enabled);
                ids[id] = e.id;
                break;
            }
        }
    }
}

}  // namespace

wxMenuBar* render_menu_bar(const MenuModel& model, MenuIds& ids) {
    auto* bar = new wxMenuBar;
    int next_id = kFirstItemId;
    try {
        for (const auto& top : model) {
            // Only submenus can sit on the bar itself; any other top-level entry aborts the build.
            if (top.kind != MenuEntry::Kind::Submenu) throw std::runtime_error("a menu bar holds submenus only");
            auto* menu = new wxMenu;
            fill(*menu, top.items, ids, next_id);
            bar->Append(menu, wx_text(wx_menu_label(top.text)));
        }
    } catch (...) {
        // Menus already appended are owned by the bar and go with it.
        delete bar;
        throw;
    }
    return bar;
}

}  // namespace brindlex
