// The native menu model and its clicks, through a recording host.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/menu.hpp"
#include "app/startup.hpp"
#include "support/fake_host.hpp"
#include "unit/test_util.hpp"

namespace brindlex {
namespace {

using brindlex::testing::FakeHost;
using brindlex::testing::TempDir;
using K = MenuEntry::Kind;

// Each test gets its own temp directory, a recording host rooted in a folder inside it, and an app
// context and error stream wired to that host.
struct Fixture {
    TempDir tmp;
    FakeHost host{tmp.path() / "com.brindlex.app"};
    AppContext app = host.context();
    std::ostringstream err;
    void set_list(std::initializer_list<const char*> paths) {
        app.recents->list = {};
        // add_recent puts the newest path first, so adding in reverse leaves the list in the given
        // order: {"/a.csv", "/b.csv", "/c.csv"} adds c, then b, then a, and "/a.csv" ends at index
        // 0.
        for (auto it = std::rbegin(paths); it != std::rend(paths); ++it) add_recent(app.recents->list, *it);
    }
    // The Recent Files submenu is the second item of the first top-level menu, File.
    const MenuEntry& recent_submenu(const MenuModel& m) { return m.at(0).items.at(1); }
};

TEST(MenuModel, LayoutWithoutEntries) {
    MenuModel m = build_menu({});
    ASSERT_EQ(m.size(), 2u);
    const MenuEntry& file = m[0];
    EXPECT_EQ(file.kind, K::Submenu);
    EXPECT_EQ(file.text, "File");
    ASSERT_EQ(file.items.size(), 5u);
    EXPECT_EQ(file.items[0].kind, K::Item);
    EXPECT_EQ(file.items[0].text, "Open File\u2026");
    // The last three bytes must be the single UTF-8 ellipsis character, not three full stops.
    EXPECT_EQ(file.items[0].text.substr(file.items[0].text.size() - 3), "\xE2\x80\xA6");  // one U+2026
    EXPECT_EQ(file.items[0].id, "menu_open");
    EXPECT_EQ(file.items[0].accelerator, "CmdOrCtrl+O");
    EXPECT_TRUE(file.items[0].enabled);
    EXPECT_EQ(file.items[1].kind, K::Submenu);
    EXPECT_EQ(file.items[1].text, "Recent Files");
    EXPECT_EQ(file.items[2].text, "Export View\u2026");
    EXPECT_EQ(file.items[2].id, "menu_export");
    EXPECT_EQ(file.items[2].accelerator, "CmdOrCtrl+Shift+S");
    EXPECT_EQ(file.items[3].kind, K::Separator);
    EXPECT_EQ(file.items[4].kind, K::Quit);
    EXPECT_EQ(file.items[4].text, "Quit");
    const MenuEntry& edit = m[1];
    EXPECT_EQ(edit.text, "Edit");
    ASSERT_EQ(edit.items.size(), 1u);
    EXPECT_EQ(edit.items[0].text, "Copy");
    EXPECT_EQ(edit.items[0].id, "menu_copy");
    EXPECT_EQ(edit.items[0].accelerator, "CmdOrCtrl+C");

    const auto& recent = file.items[1].items;
    ASSERT_EQ(recent.size(), 1u);  // the placeholder alone: no separator, no clear item
    EXPECT_EQ(recent[0].text, "No recent files");
    EXPECT_EQ(recent[0].id, "menu_recent_empty");
    EXPECT_FALSE(recent[0].enabled);
}

TEST(MenuModel, EntriesInListOrderThenSeparatorAndClear) {
    RecentFiles list;
    add_recent(list, "/data/b.tsv");
    add_recent(list, "C:\\data\\sales.csv");
    const MenuModel menu = build_menu(list);
    const auto& recent = menu[0].items[1].items;
    ASSERT_EQ(recent.size(), 4u);
    // Each label is the file name, two spaces, an em dash, two spaces and the full path; a
    // backslash path still yields "sales.csv" as the name, and the most recently added path comes
    // first.
    EXPECT_EQ(recent[0].text, "sales.csv  \u2014  C:\\data\\sales.csv");
    EXPECT_EQ(recent[0].id, "menu_recent_0");
    EXPECT_EQ(recent[1].text, "b.tsv  \u2014  /data/b.tsv");
    EXPECT_EQ(recent[1].id, "menu_recent_1");
    for (int i : {0, 1}) {
        EXPECT_TRUE(recent[i].enabled);
        EXPECT_TRUE(recent[i].accelerator.empty());
    }
    EXPECT_EQ(recent[2].kind, K::Separator);
    EXPECT_EQ(recent[3].text, "Clear Recent Files");
    EXPECT_EQ(recent[3].id, "menu_recent_clear");
    EXPECT_TRUE(recent[3].enabled);
}

TEST(MenuEvents, RecentIdsEmitThePathOrNothing) {
    Fixture f;
    f.set_list({"/a.csv", "/b.csv", "/c.csv"});
    // Ids whose suffix parses as an index into the three-entry list emit that path as a JSON
    // string; a leading plus and a leading zero both parse, while negative, empty, spaced,
    // trailing-garbage, non-ASCII-digit, out-of-range and overflowing suffixes emit nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"menu_recent_0", "\"/a.csv\""},
        {"menu_recent_2", "\"/c.csv\""},
        {"menu_recent_+1", "\"/b.csv\""},
        {"menu_recent_01", "\"/b.csv\""},
        {"menu_recent_3", nullptr},                     // out of range
        {"menu_recent_18446744073709551615", nullptr},  // in range of u64, not of the list
        {"menu_recent_18446744073709551616", nullptr},  // overflow
        {"menu_recent_-1", nullptr},
        {"menu_recent_", nullptr},
        {"menu_recent_+", nullptr},
        {"menu_recent_ 1", nullptr},
        {"menu_recent_1x", nullptr},
        {"menu_recent_\xD9\xA1", nullptr},  // a non-ASCII digit
        {"menu_recent_empty", nullptr},
        {"menu_unknown", nullptr},
        {"", nullptr},
    };
    // Events are cleared before each id, so each case is judged only by what that one click
    // emitted.
    for (auto [id, payload] : cases) {
        f.host.events.clear();
        handle_menu_event(f.app, id, f.err);
        if (payload) {
            ASSERT_EQ(f.host.events.size(), 1u) << id;
            EXPECT_EQ(f.host.events[0].first, "menu://load-path") << id;
            EXPECT_EQ(f.host.events[0].second, payload) << id;
        } else {
            EXPECT_TRUE(f.host.events.empty()) << id;
        }
    }
    // A click never moves the entry: only a successful load does.
    EXPECT_EQ(f.app.recents->list.entries[0].path, "/a.csv");
    // Rejected ids write nothing to the error stream.
    EXPECT_TRUE(f.err.str().empty());
}

TEST(MenuEvents, OpenShowsTheDialogAndEmitsTheChoice) {
    Fixture f;
    handle_menu_event(f.app, "menu_open", f.err);
    ASSERT_TRUE(f.host.dialog);
    // The dialog answer arrives later through the stored callback; a cancel (nullopt) emits
    // nothing, and a chosen path is sent JSON-escaped, with its quotes escaped.
    EXPECT_TRUE(f.host.events.empty());  // the handler returned before any answer
    f.host.dialog(std::nullopt);         // cancelled
    EXPECT_TRUE(f.host.events.empty());
    f.host.dialog(std::string("/p/\"q\".csv"));
    ASSERT_EQ(f.host.events.size(), 1u);
    EXPECT_EQ(f.host.events[0], (std::pair<std::string, std::string>{"menu://load-path", R"("/p/\"q\".csv")"}));
}

TEST(MenuEvents, CopyAndExportViewReachThePage) {
    Fixture f;
    handle_menu_event(f.app, "menu_copy", f.err);
    ASSERT_EQ(f.host.events.size(), 1u);
    // Copy sends its event at once with a JSON null payload; export, like open, waits for the save
    // dialog's answer.
    EXPECT_EQ(f.host.events[0], (std::pair<std::string, std::string>{"menu://copy", "null"}));
    f.host.events.clear();
    handle_menu_event(f.app, "menu_export", f.err);
    ASSERT_TRUE(f.host.save_dialog);
    f.host.save_dialog(std::nullopt);  // cancelled: nothing
    EXPECT_TRUE(f.host.events.empty());
    f.host.save_dialog(std::string("/out/\"v\".tsv"));
    ASSERT_EQ(f.host.events.size(), 1u);
    EXPECT_EQ(f.host.events[0], (std::pair<std::string, std::string>{"menu://export-view", R"("/out/\"v\".tsv")"}));
}

TEST(MenuEvents, ClearEmptiesSavesAndRebuildsEvenWhenTheSaveFails) {
    Fixture f;
    f.set_list({"/a.csv"});
    handle_menu_event(f.app, "menu_recent_clear", f.err);
    EXPECT_TRUE(f.app.recents->list.entries.empty());
    // Clearing writes an empty store file rather than deleting it, and rebuilds the window menu
    // once with the placeholder.
    EXPECT_EQ(read_store(f.host.dir).entries.size(), 0u);
    EXPECT_TRUE(std::filesystem::exists(f.host.dir / kStoreName));
    ASSERT_EQ(f.host.window_menus.size(), 1u);
    EXPECT_EQ(f.recent_submenu(f.host.window_menus[0]).items[0].id, "menu_recent_empty");

    Fixture g;
    g.set_list({"/a.csv"});
    // With the data directory failing, the in-memory list is still emptied and the menu still
    // rebuilt, and the error stream stays empty.
    g.host.dir_fails = true;
    handle_menu_event(g.app, "menu_recent_clear", g.err);
    EXPECT_TRUE(g.app.recents->list.entries.empty());
    ASSERT_EQ(g.host.window_menus.size(), 1u);  // "No recent files" shows anyway
    EXPECT_EQ(g.recent_submenu(g.host.window_menus[0]).items[0].id, "menu_recent_empty");
    EXPECT_TRUE(g.err.str().empty());  // nothing is shown for the failed save
}

TEST(MenuEvents, ClearCommandReportsTheSaveFailureAndKeepsTheMenu) {
    Fixture f;
    f.set_list({"/a.csv"});
    f.host.dir_fails = true;
    // The command form returns the save failure's text instead of swallowing it, and skips the
    // rebuild.
    auto failure = clear_recent_files(f.app, f.err);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("no app data dir: ", 0), 0u) << *failure;
    EXPECT_TRUE(f.host.window_menus.empty());  // not rebuilt
    // The old menu still lists the entry; clicking it finds an empty list and does nothing.
    handle_menu_event(f.app, "menu_recent_0", f.err);
    EXPECT_TRUE(f.host.events.empty());

    // Once the directory works again, the same call returns no failure and rebuilds the menu.
    f.host.dir_fails = false;
    EXPECT_FALSE(clear_recent_files(f.app, f.err));
    EXPECT_EQ(f.host.window_menus.size(), 1u);
}

TEST(MenuSetup, FirstStartAndDamagedStore) {
    // A null store means no store file exists; the other case writes text that is not valid JSON.
    for (const char* store : {static_cast<const char*>(nullptr), "{not json"}) {
        Fixture f;
        if (store) {
            std::filesystem::create_directories(f.host.dir);
            std::ofstream(f.host.dir / kStoreName) << store;
        }
        std::ostringstream out;
        // In both cases setup attaches a menu showing the placeholder to the single window and
        // reports one attached window.
        setup_step(f.app, &out, f.err);
        EXPECT_EQ(out.str(), "[brindlex] menu attached to 1 window(s)\n");
        ASSERT_EQ(f.host.window_menus.size(), 1u);
        EXPECT_EQ(f.recent_submenu(f.host.window_menus[0]).items[0].text, "No recent files");
        // Reading never writes: no store appears, a damaged one stays as it was.
        if (!store) {
            EXPECT_FALSE(std::filesystem::exists(f.host.dir / kStoreName));
        } else {
            std::ifstream in(f.host.dir / kStoreName);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), store);
        }
    }
}

TEST(MenuSetup, RefusingWindowIsReportedOnStandardError) {
    Fixture f;
    f.host.windows = 2;
    // Window 0 refuses the menu: its error line goes to the error stream, window 1 still receives
    // the menu, and the summary line reports both windows.
    f.host.refusing_window = 0;
    std::ostringstream out;
    setup_step(f.app, &out, f.err);
    EXPECT_EQ(f.err.str(), "window.set_menu failed: refused\n");
    EXPECT_EQ(f.host.window_menus.size(), 1u);  // the second window still got it
    EXPECT_EQ(out.str(), "[brindlex] menu attached to 2 window(s)\n");
}

TEST(MenuTail, LoadTailSavesAndPostsTheRebuild) {
    Fixture f;
    // The path is written to the store at once, while the menu rebuild is only posted to the
    // host's queue.
    recent_files_tail(f.app, "/d/new.csv");
    EXPECT_EQ(read_store(f.host.dir).entries.at(0).path, "/d/new.csv");
    EXPECT_TRUE(f.host.window_menus.empty());  // posted, not run on the load's thread
    ASSERT_EQ(f.host.posted.size(), 1u);
    recent_files_tail(f.app, "/d/other.csv");
    // Both posted rebuilds run after the second tail, so the first one already sees both paths:
    // two entries, a separator and the clear item.
    for (auto& fn : f.host.posted) fn();
    // Each posted rebuild reads the list as it stands when it runs.
    ASSERT_EQ(f.host.window_menus.size(), 2u);
    EXPECT_EQ(f.recent_submenu(f.host.window_menus[0]).items[0].id, "menu_recent_0");
    EXPECT_EQ(f.recent_submenu(f.host.window_menus[0]).items.size(), 4u);  // two entries, separator, clear
}

}  // namespace
}  // namespace brindlex
