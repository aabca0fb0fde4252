// The popup menu: its item table, toolkit ids reused per index and released, the
// point conversion, choices through a fake main window, and one real popup driven by
// simulated keys under Xvfb.
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "support/FakeSkinWindow.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {
// The fake main window: ids from 6000, popups recorded, items chosen as the toolkit would.
using FakeWindow = FakeSkinWindow;

struct Chosen {
    int count = 0, index = -2, command = -2;
    bool checked = false;
    MvMenu* menu = nullptr;
};
void remember(void* user, int index, int command) {
    auto* c = static_cast<Chosen*>(user);
    ++c->count;
    c->index = index;
    c->command = command;
    if (c->menu) c->checked = c->menu->isItemChecked(index);
}

struct Menu : ::testing::Test {
    void SetUp() override {
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "toolkit menus need a display";
        manager = std::make_unique<MvSkinManager>(&window);
    }
    FakeWindow window;
    std::unique_ptr<MvSkinManager> manager;
    Chosen chosen;
};

TEST_F(Menu, TableOperations) {
    MvMenu menu(manager.get());
    menu.addItem(MvString("One"), 10, false);
    menu.addItem(MvString(""), 0, false);
    menu.addItem(MvString("Two"), 20, true);
    EXPECT_EQ(menu.getCount(), 3);
    EXPECT_EQ(menu.findItem(0), 1);  // the separator keeps its index and command id
    EXPECT_EQ(menu.findItem(20), 2);
    EXPECT_EQ(menu.findItem(99), -1);
    EXPECT_EQ(menu.findItemByText(MvString("Two")), 2);
    EXPECT_EQ(menu.findItemByText(MvString("two")), -1);
    EXPECT_EQ(menu.getItemText(0).toStdString(), "One");
    EXPECT_TRUE(menu.getItemText(7).isEmpty());
    menu.setItemChecked(1, true);  // separators get neither mark nor state
    menu.setItemEnabled(1, false);
    EXPECT_FALSE(menu.isItemChecked(1));
    EXPECT_TRUE(menu.isItemEnabled(1));
    menu.setItemChecked(2, true);
    EXPECT_TRUE(menu.isItemChecked(2));
    EXPECT_FALSE(menu.isItemChecked(-1));

    MvMenu two(manager.get());
    two.addItem(MvString("A"), 1, false);
    two.addItem(MvString("B"), 2, false);
    two.setItemEnabled(3, false);
    EXPECT_TRUE(two.isItemEnabled(0));
    EXPECT_TRUE(two.isItemEnabled(1));
    for (int i = 0; i < 300; ++i) two.addItem(MvString("x"), i, false);
    EXPECT_EQ(two.getCount(), MvMenu::kMaxItems);
}

TEST_F(Menu, PopupConvertsThePointAndReportsTheChoice) {
    MvMenu menu(manager.get());
    menu.popup(10, 10);
    EXPECT_EQ(window.popups, 0);  // empty: nothing shown
    menu.addItem(MvString("Load"), 200, false);
    menu.addItem(MvString(""), 0, false);
    menu.addItem(MvString("Lock"), 110, true);
    menu.setCallback(&remember, &chosen);
    chosen.menu = &menu;
    manager->ratioX = 0.5f;
    manager->ratioY = 0.5f;
    window.choose = 2;
    menu.popup(100.7f, 50.2f);
    EXPECT_EQ(window.popups, 1);
    EXPECT_EQ(window.px, 201);
    EXPECT_EQ(window.py, 100);
    EXPECT_EQ(chosen.index, 2);
    EXPECT_EQ(chosen.command, 110);
    EXPECT_TRUE(chosen.checked);  // the mark the toolkit toggled, seen by the callback
    EXPECT_TRUE(menu.isItemChecked(2));
    EXPECT_EQ(menu.getToolkitId(1), 0);  // separators get no id

    // Outside the items: command 0. Without a callback: ignored.
    menu.onItemSelected(17);
    EXPECT_EQ(chosen.index, 17);
    EXPECT_EQ(chosen.command, 0);
    menu.setCallback(nullptr, nullptr);
    const int before = chosen.count;
    menu.onItemSelected(0);
    EXPECT_EQ(chosen.count, before);

    // A refill shows only the new items.
    menu.clear();
    menu.addItem(MvString("New 1"), 1, false);
    menu.addItem(MvString("New 2"), 2, false);
    window.choose = -1;
    menu.popup(0, 0);
    EXPECT_EQ(window.shownTexts, (std::vector<std::string>{"New 1", "New 2"}));
}

TEST_F(Menu, RefillsReuseIdsAndDestroyedMenusReleaseThem) {
    int firstId = 0;
    {
        MvMenu menu(manager.get());
        for (int round = 0; round < 100000; ++round) {
            menu.clear();
            for (int i = 0; i < 16; ++i) menu.addItem(MvString("item"), i, false);
            if (round % 10000 == 0) menu.popup(0, 0);  // ids are asked only while popping up
        }
        EXPECT_EQ(window.allocations, 16);
        EXPECT_EQ(window.liveIds(), 16);
        firstId = menu.getToolkitId(0);
    }
    EXPECT_EQ(window.liveIds(), 0);
    // A released id reaches no menu.
    window.onMenuSelected(firstId);
    EXPECT_EQ(window.notFound, std::vector<int>{firstId});
}

TEST_F(Menu, ItemsChangeFromAnotherThreadWhileShown) {
    MvMenu menu(manager.get());
    for (int i = 0; i < 8; ++i) menu.addItem(MvString("item"), i, true);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        int n = 0;
        while (!stop.load()) {
            menu.clear();
            for (int i = 0; i < 8; ++i) menu.addItem(MvString("again"), i, (n + i) % 2 == 0);
            menu.setItemChecked(n % 8, true);
            (void)menu.isItemChecked(n % 8);
            ++n;
        }
    });
    menu.setCallback(&remember, &chosen);
    window.choose = 0;
    window.chooseEveryPopup = true;
    for (int i = 0; i < 200; ++i) menu.popup(5, 5);
    stop = true;
    other.join();
    // A popup that finds the menu just cleared shows nothing; how often that happens
    // depends on the scheduler.
    EXPECT_LE(window.popups, 200);
}

// The items are refilled (by a MIDI or script handler) while the menu is open: the
// choice means the item the user saw, wherever it is now, and nothing when it is gone.
TEST_F(Menu, ChoiceMeansTheItemShownWhenRefilledMeanwhile) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> refill;
        int shownPosition;
        int wantCount, wantIndex, wantCommand;
    } cases[] = {
        {"reordered", {{"Echo", 3}, {"Delay", 2}, {"Flanger", 1}}, 0, 1, 2, 1},
        {"same items", {{"Flanger", 1}, {"Delay", 2}, {"Echo", 3}}, 1, 1, 1, 2},
        {"chosen item gone", {{"Delay", 2}, {"Echo", 3}}, 0, 0, -2, -2},
        {"same text, other command", {{"Flanger", 7}, {"Delay", 2}}, 0, 0, -2, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvMenu menu(manager.get());
        menu.addItem(MvString("Flanger"), 1, false);
        menu.addItem(MvString("Delay"), 2, false);
        menu.addItem(MvString("Echo"), 3, false);
        Chosen got;
        menu.setCallback(&remember, &got);
        window.choose = c.shownPosition;
        window.whileShown = [&] {
            menu.clear();
            for (auto& [text, command] : c.refill) menu.addItem(MvString(text), command, false);
        };
        menu.popup(5, 5);
        window.whileShown = nullptr;
        EXPECT_EQ(got.count, c.wantCount);
        EXPECT_EQ(got.index, c.wantIndex);
        EXPECT_EQ(got.command, c.wantCommand);
    }
}

// ---- one real popup ----------------------------------------------------------------------

struct FrameWindow : FakeWindow {
    wxFrame* frame = nullptr;
    void popupMenu(wxMenu* menu, int x, int y) override {
        ++popups;
        frame->PopupMenu(menu, x, y);
    }
};

// Real keys on the display's keyboard: on a display of the test program's own, which no
// other test's window takes the keyboard from.
TEST(MenuPopup, KeysChooseTheSecondItem) {
    if (!startToolkitOnOwnDisplayForTests()) FAIL() << "needs an X server of its own";
    FrameWindow window;
    MvSkinManager manager(&window);
    window.frame = new wxFrame(nullptr, wxID_ANY, "menu test", wxPoint(0, 0), wxSize(300, 200));
    window.frame->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { window.onMenuSelected(e.GetId()); });
    window.frame->Show();
    window.frame->Raise();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
    Chosen chosen;
    MvMenu menu(&manager);
    menu.addItem(MvString("First"), 31, false);
    menu.addItem(MvString("Second"), 32, false);
    menu.addItem(MvString("Third"), 33, false);
    menu.setCallback(&remember, &chosen);
    auto drive = [](std::vector<int> keys) {
        return [keys] {
            wxUIActionSimulator sim;
            for (int k : keys) {
                wxMilliSleep(150);
                sim.Char(k);
            }
        };
    };
    // Keys arrive once the menu shows (the popup blocks in its own loop).
    wxTimer timer;
    std::function<void()> send = drive({WXK_DOWN, WXK_DOWN, WXK_RETURN});
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { send(); });
    timer.StartOnce(300);
    menu.popup(20, 20);
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
    EXPECT_EQ(chosen.count, 1);
    EXPECT_EQ(chosen.index, 1);
    EXPECT_EQ(chosen.command, 32);

    send = drive({WXK_ESCAPE});
    timer.StartOnce(300);
    menu.popup(20, 20);
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
    EXPECT_EQ(chosen.count, 1);
    window.frame->Destroy();
    for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
}
}  // namespace
