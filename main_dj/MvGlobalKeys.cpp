// The global key handler.
#include "main_dj/MvGlobalKeys.h"

#include "common/MvLog.h"
#include "gui/MvDrawNode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <atomic>

namespace {

// Modifier bits of the main window's key translation, combined by OR. Ctrl is only ever tested as
// a bit, while learning compares Alt and Shift as whole values.
constexpr int kCtrl = 16;
constexpr int kAlt = 2;
constexpr int kShift = 4;
constexpr int kEscape = 7178;
constexpr int kHighestKeyCode = 7999;
constexpr int kHighestModifiers = 31;
// Codes below this are never learned, though pressing one in learn mode still releases its old
// mapping.
constexpr int kFirstLearnableCode = 30;

// Shared by every node being taught: the slot the next learned key takes.
std::atomic<int> g_learnKeySlot{0};

// Stores the text size one step from the current level. The level is the playlist node's zoom when
// the skin has that node, else the stored preference, else 0. With zoom 2 and step -1 the
// preference becomes 1. Nothing is stored without a preferences object.
void adjustTextSize(MvSkinManager* manager, int step) {
    int level = 0;
    auto* playlist = dynamic_cast<MvNodePlaylist*>(manager->getNode(nid_playlist, -1));
    MvPreferences* store = g_preferences.load();
    if (playlist)
        level = playlist->getZoom();
    else if (store && !store->getInt("UserInterfaceFontAdjust", &level))
        level = 0;
    if (store) store->setInt("UserInterfaceFontAdjust", level + step);
}

// Removes the key from the node its entry names: every slot holding it is cleared.
void releaseKey(int keyCode, int modifiers) {
    const TKeyMapping entry = getKeyMapping(keyCode, modifiers);
    // An entry with node id below 1 is empty. When the named node no longer exists, the table
    // entry stays in place.
    if (entry.nodeId < 1) return;
    MvDrawNode* holder = getControlNode(entry.nodeId, entry.deck);
    if (!holder) return;
    // Every slot is scanned, not just the first match, since a node may hold the same key in more
    // than one slot.
    for (int slot = 0; slot < holder->getShortcutCapacity(); ++slot) {
        int code = -1, mods = 0;
        holder->getShortcut(slot, &code, &mods);
        if (code == keyCode && mods == modifiers) holder->setShortcut(slot, -1, 0);
    }
    setKeyMapping(keyCode, modifiers, TKeyMapping{-1, -1});
}

// Returns true, consuming the key, in every case except a learn target with no shortcut slots,
// which lets the key go on.
bool learnKey(MvSkinManager* manager, int keyCode, int modifiers) {
    MvDrawNode* target = manager->getLearnTarget();
    if (!target) return true;
    const int capacity = target->getShortcutCapacity();
    if (capacity < 1) return false;
    if (!isTeachableNode(target)) {
        // A custom node's id is its custom number: an entry would drive another node.
        debugLog("warning: keyboard learn: the selected node is a custom node of the skin and cannot be assigned");
        return true;
    }
    // The key is released from its old node before the learnable checks. So in learn mode,
    // pressing a code below 30 or a Ctrl combination only unassigns it.
    releaseKey(keyCode, modifiers);
    if (keyCode < kFirstLearnableCode) return true;
    if (modifiers != 0 && modifiers != kAlt && modifiers != kShift) return true;
    setKeyMapping(keyCode, modifiers, TKeyMapping{target->nodeId, target->deck});
    // Slots rotate over the target's capacity. The double modulo keeps a negative stored slot in
    // range: -1 with capacity 4 gives 3.
    const int slot = ((g_learnKeySlot.load() % capacity) + capacity) % capacity;
    // Starting the modifiers at -1 lets an empty slot skip the table clearing below.
    int oldCode = -1, oldModifiers = -1;
    target->getShortcut(slot, &oldCode, &oldModifiers);
    // The key the slot held before loses its table entry, unless it is the key being learned,
    // whose entry was just written.
    if (oldCode >= 0 && oldModifiers >= 0 && !(oldCode == keyCode && oldModifiers == modifiers))
        setKeyMapping(oldCode, oldModifiers, TKeyMapping{-1, -1});
    target->setShortcut(slot, keyCode, modifiers);
    g_learnKeySlot.store((slot + 1) % capacity);
    return true;
}

// Fires only the first slot of the mapped node that holds this exact key and modifier pair. A
// table entry whose node no longer holds the key does nothing.
void triggerMappedKey(int keyCode, int modifiers) {
    const TKeyMapping entry = getKeyMapping(keyCode, modifiers);
    if (entry.nodeId < 1) return;
    MvDrawNode* node = getControlNode(entry.nodeId, entry.deck);
    if (!node) return;
    for (int slot = 0; slot < node->getShortcutCapacity(); ++slot) {
        int code = -1, mods = 0;
        node->getShortcut(slot, &code, &mods);
        if (code == keyCode && mods == modifiers) {
            node->triggerShortcut(slot);
            return;
        }
    }
}

// The manager's handler returns nothing, so onGlobalKey's answer is dropped here.
void globalKeyAdapter(int keyCode, int modifiers, int reserved) { onGlobalKey(keyCode, modifiers, reserved); }

}  // namespace

int getLearnKeySlot() { return g_learnKeySlot.load(); }
void setLearnKeySlot(int slot) { g_learnKeySlot.store(slot); }

bool handleGlobalKey(int keyCode, int modifiers) {
    // Keys outside these bounds go on unhandled, before any node or table lookup.
    if (keyCode < 0 || keyCode > kHighestKeyCode || modifiers < 0 || modifiers > kHighestModifiers) return false;
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return false;

    // The fixed keys are tested first, so they work in learn mode too and are never learned or
    // mapped.
    if (((keyCode == 6 || keyCode == 70 || keyCode == 102) && (modifiers & kCtrl)) || keyCode == 32) {
        manager->setFocusedNode(manager->getNode(nid_et_search, -1));
        return true;
    }
    if ((keyCode == 43 && (modifiers == 0 || modifiers == kShift)) || (keyCode == 61 && modifiers == 0)) {
        adjustTextSize(manager, 1);
        return true;
    }
    if (keyCode == 45 && modifiers == 0) {
        adjustTextSize(manager, -1);
        return true;
    }
    if (keyCode == 48 && modifiers == 0) {
        if (MvPreferences* store = g_preferences.load()) store->setInt("UserInterfaceFontAdjust", 0);
        return true;
    }
    if (keyCode == kEscape) {
        FSearchStop(0, -1, -1, nullptr);
        return true;
    }

    // Outside learn mode every key in range is consumed, whether or not a mapping exists.
    if (!manager->isLearnMode()) {
        triggerMappedKey(keyCode, modifiers);
        return true;
    }
    return learnKey(manager, keyCode, modifiers);
}

bool onGlobalKey(int keyCode, int modifiers, int) {
    MvMainFrame* frame = g_mainFrame.load();
    if (!frame || !frame->IsEnabled()) return false;
    return handleGlobalKey(keyCode, modifiers);
}

void installGlobalKeyHandler(MvSkinManager* manager) {
    if (manager) manager->keyHandler = &globalKeyAdapter;
}
