// MvMenu: the popup menu skin nodes open (the browser's and the track lists' context
// menus, the drop-down node's item list, the recording menu). It keeps its items in
// its own table; the toolkit menu is built from that table only inside popup, shown
// at a point given in skin coordinates, and destroyed when it closes. The chosen item
// reaches one callback.
//
// Toolkit ids come from the main window (through the skin manager's window): the
// menu remembers the id of each item index and asks for one only for an index that
// never had one, so refilling a menu uses no new ids; the destructor gives its ids
// back.
//
// Threads: addItem, clear, setCallback, the setters and getters and the destructor
// make no toolkit call and may run on any thread (the table is under a mutex; MIDI
// and script handlers refill drop-downs on the render thread). popup and
// onItemSelected run on the GUI thread. A menu is not destroyed while it is shown.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class MvDrawNode;
class MvSkinManager;
class wxMenu;

using MvMenuCallback = void (*)(void* userData, int index, int commandId);

class MvMenu {
public:
    static constexpr int kMaxItems = 256;

    // The arguments after the manager are those of a node constructor; the menu
    // ignores them.
    explicit MvMenu(MvSkinManager* manager = nullptr, MvDrawNode* parent = nullptr, float scale = 1.0f, int nodeId = -1,
                    int deck = -1, int tag = 0);
    virtual ~MvMenu();
    MvMenu(const MvMenu&) = delete;
    MvMenu& operator=(const MvMenu&) = delete;

    // An empty text is a separator (it takes an index and keeps its command id).
    // Items beyond kMaxItems are dropped.
    void addItem(const MvString& text, int commandId, bool checkable);
    void clear();
    void setCallback(MvMenuCallback callback, void* userData);
    // GUI thread: shows the items at (x, y) in skin coordinates; returns when the
    // menu has closed. Nothing for an empty menu.
    void popup(float x, float y);
    // GUI thread (the main window's menu handler): the item at index of the last popup
    // was chosen. When the items changed since it opened, the callback gets the
    // current index of the same item (same text and command id), or is not called
    // when the item is gone.
    virtual void onItemSelected(int index);

    MvString getItemText(int index);
    int findItemByText(const MvString& text);
    int findItem(int commandId);
    // Separators and indices outside the items change nothing.
    void setItemChecked(int index, bool checked);
    void setItemEnabled(int index, bool enabled);
    bool isItemChecked(int index);
    bool isItemEnabled(int index);
    int getCount();
    // The toolkit id remembered for an index (0: never had one; -1: none was left).
    int getToolkitId(int index);

private:
    struct Item {
        MvString text;
        int commandId = 0;
        bool enabled = true;
        bool checked = false;
        bool checkable = false;
    };

    MvSkinManager* manager_;
    std::mutex mutex_;
    std::vector<Item> items_;
    int toolkitIds_[kMaxItems] = {};
    MvMenuCallback callback_ = nullptr;
    void* userData_ = nullptr;
    // While popup shows a toolkit menu (GUI thread only): the menu, and the table's
    // generation it was built from.
    wxMenu* shown_ = nullptr;
    unsigned generation_ = 0;
    unsigned shownGeneration_ = 0;
    // The items as the last popup showed them: a chosen index means one of these.
    std::vector<Item> shownItems_;
    // False once the menu is destroyed: a popup whose loop returns after that touches
    // nothing of it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
