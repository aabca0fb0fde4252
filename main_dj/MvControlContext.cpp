#include "main_dj/MvControlContext.h"

#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "main_dj/tables/MvNodeIds.h"

#include <atomic>

namespace {
std::atomic<MvSkinManager*> g_skinManager{nullptr};
std::atomic<MvPreferences*> g_preferencesStore{nullptr};
std::atomic<MvSkinList*> g_skinList{nullptr};
}  // namespace

void setControlSkinManager(MvSkinManager* manager) { g_skinManager.store(manager, std::memory_order_release); }
void setControlPreferences(MvPreferences* preferences) {
    g_preferencesStore.store(preferences, std::memory_order_release);
}
void setControlSkinList(MvSkinList* skinList) { g_skinList.store(skinList, std::memory_order_release); }

MvSkinManager* getControlSkinManager() { return g_skinManager.load(std::memory_order_acquire); }
MvPreferences* getControlPreferences() { return g_preferencesStore.load(std::memory_order_acquire); }
MvSkinList* getControlSkinList() { return g_skinList.load(std::memory_order_acquire); }

MvDrawNode* getControlNodeAtSlot(int slot) {
    MvSkinManager* manager = getControlSkinManager();
    return manager ? manager->getNode(slot) : nullptr;
}

MvDrawNode* getControlNode(int nodeId, int deck) {
    if (nodeId < 0 || nodeId >= MvSkinManager::kNodeIdsPerBlock || deck < -1 || deck > 3) return nullptr;
    return getControlNodeAtSlot(MvSkinManager::nodeSlot(nodeId, deck));
}

int getControlFocusedListKind() {
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return 0;
    MvDrawNode* focused = manager->getFocusedNode();
    if (!focused) return 0;
    if (focused == manager->getNode(nid_sidelist, -1)) return 2;
    if (focused == manager->getNode(nid_browser, -1)) return 1;
    return 0;
}

int getControlPrefInt(const char* name, int defaultValue) {
    MvPreferences* preferences = getControlPreferences();
    int value = 0;
    if (!preferences || !preferences->getInt(name, &value)) return defaultValue;
    return value;
}
