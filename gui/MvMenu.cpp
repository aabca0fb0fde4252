#include "gui/MvMenu.h"

#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"

#include <wx/menu.h>

#include <utility>

MvMenu::MvMenu(MvSkinManager* manager, MvDrawNode*, float, int, int, int) : manager_(manager) {}

MvMenu::~MvMenu() {
    alive_->store(false);
    clear();
    bool hadIds = false;
    for (int& id : toolkitIds_) {
        hadIds = hadIds || id > 0;
        id = 0;
    }
    MvSkinWindow* window = manager_ ? manager_->mainFrame : nullptr;
    if (hadIds && window) window->releaseMenuCommandIds(this);
}

void MvMenu::addItem(const MvString& text, int commandId, bool checkable) {
    std::lock_guard<std::mutex> g(mutex_);
    if (int(items_.size()) >= kMaxItems) return;
    Item item;
    item.text = text;
    item.commandId = commandId;
    item.checkable = checkable && !text.isEmpty();
    items_.push_back(std::move(item));
    ++generation_;
}

void MvMenu::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    items_.clear();
    ++generation_;
}

void MvMenu::setCallback(MvMenuCallback callback, void* userData) {
    std::lock_guard<std::mutex> g(mutex_);
    callback_ = callback;
    userData_ = userData;
}

void MvMenu::popup(float x, float y) {
    std::vector<Item> items;
    std::vector<int> missing;
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (items_.empty()) return;
        items = items_;
        generation = generation_;
        for (size_t i = 0; i < items.size(); ++i)
            if (!items[i].text.isEmpty() && toolkitIds_[i] <= 0) missing.push_back(int(i));
    }
    int px = int(x), py = int(y);
    if (!manager_) {
        debugLog("ERROR: can not get manager for MvMenu");
    } else {
        px = int(x / manager_->ratioX);
        py = int(y / manager_->ratioY);
    }
    MvSkinWindow* window = manager_ ? manager_->mainFrame : nullptr;
    if (!window) return;
    // Ids only for indices that never had one: a refilled menu reuses its ids.
    for (int i : missing) {
        const int id = window->allocMenuCommandId(this, i);
        std::lock_guard<std::mutex> g(mutex_);
        toolkitIds_[i] = id;
    }
    wxMenu menu;
    std::vector<std::pair<size_t, wxMenuItem*>> checkItems;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            if (item.text.isEmpty()) {
                menu.AppendSeparator();
                continue;
            }
            const int id = toolkitIds_[i] > 0 ? toolkitIds_[i] : wxID_ANY;
            wxMenuItem* entry =
                menu.Append(id, item.text.toWxString(), wxEmptyString, item.checkable ? wxITEM_CHECK : wxITEM_NORMAL);
            if (!entry) continue;
            if (item.checkable) {
                entry->Check(item.checked);
                checkItems.push_back({i, entry});
            }
            entry->Enable(item.enabled);
        }
        shown_ = &menu;
        shownGeneration_ = generation;
        shownItems_ = items;
    }
    // While the menu shows, a skin load may retire the node that owns this menu: the
    // manager keeps retired nodes until every popup has closed. A close closes the menu
    // first (it is followed as an open loop) and waits until this call has returned;
    // should this menu still have been destroyed while it showed, nothing of it (nor of
    // its manager, which outlives its menus) is touched afterwards.
    MvSkinManager* manager = manager_;
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    if (manager) manager->beginPopup();
    followPopupMenu(&menu);
    window->popupMenu(&menu, px, py);
    forgetPopupMenu(&menu);
    if (!alive->load()) {
        debugLog("error: a popup menu was destroyed while it showed");
        return;
    }
    if (manager) manager->endPopup();
    std::lock_guard<std::mutex> g(mutex_);
    shown_ = nullptr;
    // Check marks the user changed are kept, unless the items were refilled meanwhile.
    if (generation_ == generation)
        for (auto& [index, entry] : checkItems) items_[index].checked = entry->IsChecked();
}

void MvMenu::onItemSelected(int index) {
    MvMenuCallback callback = nullptr;
    void* userData = nullptr;
    int commandId = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        callback = callback_;
        userData = userData_;
        // The index is one of the items as they were shown. When the table was refilled
        // since (a MIDI or script handler refilling a drop-down), the same item is looked
        // up by its text and command id; an item that is gone runs nothing.
        if (shownGeneration_ != generation_ && index >= 0 && index < int(shownItems_.size())) {
            const Item& chosen = shownItems_[size_t(index)];
            int found = -1;
            if (index < int(items_.size()) && items_[size_t(index)].commandId == chosen.commandId &&
                items_[size_t(index)].text.compare(chosen.text) == 0)
                found = index;
            for (size_t i = 0; found < 0 && i < items_.size(); ++i)
                if (items_[i].commandId == chosen.commandId && items_[i].text.compare(chosen.text) == 0)
                    found = int(i);
            if (found < 0) {
                debugLog("menu item '%s' chosen after it was removed: nothing done",
                         chosen.text.toStdString().c_str());
                return;
            }
            index = found;
        }
        if (index >= 0 && index < int(items_.size())) {
            Item& item = items_[size_t(index)];
            commandId = item.commandId;
            // The toolkit has already toggled a check item: the callback reads the new mark.
            if (item.checkable && shown_ && shownGeneration_ == generation_ && toolkitIds_[index] > 0)
                if (wxMenuItem* entry = shown_->FindItem(toolkitIds_[index])) item.checked = entry->IsChecked();
        }
    }
    if (callback) callback(userData, index, commandId);
}

MvString MvMenu::getItemText(int index) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= int(items_.size())) return MvString();
    return items_[size_t(index)].text;
}

int MvMenu::findItemByText(const MvString& text) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].text.compare(text) == 0) return int(i);
    return -1;
}

int MvMenu::findItem(int commandId) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].commandId == commandId) return int(i);
    return -1;
}

void MvMenu::setItemChecked(int index, bool checked) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= int(items_.size()) || items_[size_t(index)].text.isEmpty()) return;
    items_[size_t(index)].checked = checked;
}

void MvMenu::setItemEnabled(int index, bool enabled) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= int(items_.size()) || items_[size_t(index)].text.isEmpty()) return;
    items_[size_t(index)].enabled = enabled;
}

bool MvMenu::isItemChecked(int index) {
    std::lock_guard<std::mutex> g(mutex_);
    return index >= 0 && index < int(items_.size()) && items_[size_t(index)].checked;
}

bool MvMenu::isItemEnabled(int index) {
    std::lock_guard<std::mutex> g(mutex_);
    return index >= 0 && index < int(items_.size()) && items_[size_t(index)].enabled;
}

int MvMenu::getCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return int(items_.size());
}

int MvMenu::getToolkitId(int index) {
    std::lock_guard<std::mutex> g(mutex_);
    return index >= 0 && index < kMaxItems ? toolkitIds_[index] : 0;
}
