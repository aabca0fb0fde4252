/*
 * Runs script commands against single skin nodes and hands skin change requests from any thread to
 * the per-frame tick. callNode finds the node by name and deck, then applies one of four control
 * calls. The "skinChange" name only stores the requested skin name under g_pendingLock and then
 * raises g_skinChangePending. tickPendingSkinChange lowers the flag, copies the name and calls
 * changeSkin. The name is always written before the flag is raised, so the tick never sees the
 * flag without its name.
 */
#include "main_dj/MvNodeCommands.h"

#include "common/MvString.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvText.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_pendingLock;
char g_pendingSkinName[kPendingSkinNameBytes + 1] = {};
std::atomic<bool> g_skinChangePending{false};
}  // namespace

// The unnamed last parameter is never read. Every path returns -1, whether or not a node was found
// or acted on.
int callNode(const char* name, int deck, const char* command, int param1, int param2, int param3, const char*) {
    MvSkinManager* manager = getControlSkinManager();
    if (!manager || !name) return -1;
    const char* cmd = command ? command : "";
    if (!std::strcmp(name, "skinChange")) {
        {
            std::lock_guard<std::mutex> lock(g_pendingLock);
            // The name is cut to at most kPendingSkinNameBytes bytes, never inside a UTF-8
            // character; the extra byte of the buffer holds the terminator.
            const size_t n = utf8CutLength(cmd, std::strlen(cmd), kPendingSkinNameBytes);
            std::memcpy(g_pendingSkinName, cmd, n);
            g_pendingSkinName[n] = 0;
        }
        // The release store pairs with the tick's acq_rel exchange, so the tick reads the name
        // written above.
        g_skinChangePending.store(true, std::memory_order_release);
        return -1;
    }
    const int slot = getNodeSlotByName(name, deck);
    if (slot < 0) return -1;
    // A deck below -1 looks the slot up among the custom nodes with an empty name; otherwise the
    // slot is the vocabulary node itself.
    MvDrawNode* node = deck < -1 ? manager->findCustomNode(MvString(), slot) : manager->getNode(slot);
    if (!node) return -1;
    if (!std::strcmp(cmd, "buttonSetOver"))
        controlButtonSetOver(node, param1 != 0);
    else if (!std::strcmp(cmd, "buttonSetSwitch"))
        controlButtonSetSwitch(node, param1 != 0, true);
    else if (!std::strcmp(cmd, "gridCellClick"))
        controlGridClickCell(node, param1, param2);
    else if (!std::strcmp(cmd, "gridCellSelect"))
        controlGridSelectCell(node, param1, param2, param3 != 0, false);
    return -1;
}

void tickPendingSkinChange() {
    // Exchanging clears and takes the flag in one step, so one request is applied by one tick
    // only.
    if (!g_skinChangePending.exchange(false, std::memory_order_acq_rel)) return;
    char name[kPendingSkinNameBytes + 1];
    {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        std::memcpy(name, g_pendingSkinName, sizeof(name));
    }
    // changeSkin runs after the lock is released, so a callNode arriving during the skin change
    // does not wait for it.
    changeSkin(name);
}

bool isSkinChangePending() { return g_skinChangePending.load(std::memory_order_acquire); }
