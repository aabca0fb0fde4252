// A main window for tests of nodes and menus: it records the cursor state and every
// popup (point and items), hands out menu ids from 6000 with their menu and index,
// and "chooses" the item at a position of the shown menu as the toolkit would
// (toggling a check item first), passing its id to the menu handler. Header-only.
#pragma once

#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"

#include <wx/menu.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

struct FakeSkinWindow : MvSkinWindow {
    void setCursorState(int state) override { cursor = state; }
    bool isMaximized() override { return false; }
    bool isFullScreen() override { return false; }
    void showFullScreen(bool) override {}
    void maximize() override {}
    void markLeavingFullScreen() override {}
    int allocMenuCommandId(MvMenu* menu, int index) override {
        std::lock_guard<std::mutex> g(mutex);
        ++allocations;
        const int id = next++;
        ids[id] = {menu, index};
        return id;
    }
    void releaseMenuCommandIds(MvMenu* menu) override {
        std::lock_guard<std::mutex> g(mutex);
        for (auto it = ids.begin(); it != ids.end();) {
            if (it->second.first == menu) it = ids.erase(it);
            else ++it;
        }
    }
    void popupMenu(wxMenu* menu, int x, int y) override {
        ++popups;
        px = x;
        py = y;
        shownTexts.clear();
        shownEnabled.clear();
        shownChecked.clear();
        for (wxMenuItem* item : menu->GetMenuItems()) {
            shownTexts.push_back(item->GetItemLabelText().ToStdString());
            shownEnabled.push_back(item->IsEnabled());
            shownChecked.push_back(item->IsCheckable() && item->IsChecked());
        }
        // What happens while the menu is open (a refill, a skin load, a render pass).
        if (whileShown) whileShown();
        const int position = choose;
        // One choice per popup (a callback may pop up the next menu), unless told to
        // choose the same item every time.
        if (!chooseEveryPopup) choose = -1;
        if (position < 0 || position >= int(menu->GetMenuItemCount())) return;
        wxMenuItem* item = menu->FindItemByPosition(size_t(position));
        if (item->IsCheckable()) item->Check(!item->IsChecked());
        onMenuSelected(item->GetId());
    }
    void onMenuSelected(int id) {
        MvMenu* menu = nullptr;
        int index = -1;
        {
            std::lock_guard<std::mutex> g(mutex);
            auto it = ids.find(id);
            if (it != ids.end()) std::tie(menu, index) = it->second;
        }
        if (menu) menu->onItemSelected(index);
        else notFound.push_back(id);
    }
    int liveIds() {
        std::lock_guard<std::mutex> g(mutex);
        return int(ids.size());
    }
    std::mutex mutex;
    std::map<int, std::pair<MvMenu*, int>> ids;
    int next = 6000;
    int allocations = 0;
    int cursor = 0;
    int popups = 0, px = -1, py = -1, choose = -1;
    bool chooseEveryPopup = false;
    std::function<void()> whileShown;
    std::vector<std::string> shownTexts;
    std::vector<bool> shownEnabled, shownChecked;
    std::vector<int> notFound;
};
