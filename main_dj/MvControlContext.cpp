#include "main_dj/MvControlContext.h"

#include "gui/MvSkinManager.h"
#include "main_dj/tables/MvNodeIds.h"

#include <atomic>

namespace {
std::atomic<MvSkinManager*> g_skinManager{nullptr};
MvControlValues g_controlValues;
}  // namespace

MvControlValues& controlValues() { return g_controlValues; }

std::atomic<int> g_showRemainingTime{0};

namespace {
std::atomic<MvTrackCountQuery> g_trackCountQuery{nullptr};
}  // namespace

void setMainListTrackCountQuery(MvTrackCountQuery query) { g_trackCountQuery.store(query); }
MvTrackCountQuery getMainListTrackCountQuery() { return g_trackCountQuery.load(); }

void setControlSkinManager(MvSkinManager* manager) { g_skinManager.store(manager, std::memory_order_release); }
MvSkinManager* getControlSkinManager() { return g_skinManager.load(std::memory_order_acquire); }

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
