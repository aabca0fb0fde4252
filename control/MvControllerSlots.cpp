/*
 * Sixteen atomic pointers indexed by uniqueId; reads and writes outside 0..15 do nothing, and the
 * release store makes a controller fully built before any acquiring reader sees it.
 */
#include "control/MvControllerSlots.h"

#include <atomic>

namespace {
std::atomic<MvScriptController*> g_slots[kControllerSlotCount] = {};
}

MvScriptController* getControllerSlot(int uniqueId) {
    if (uniqueId < 0 || uniqueId >= kControllerSlotCount) return nullptr;
    return g_slots[uniqueId].load(std::memory_order_acquire);
}

void setControllerSlot(int uniqueId, MvScriptController* controller) {
    if (uniqueId < 0 || uniqueId >= kControllerSlotCount) return;
    g_slots[uniqueId].store(controller, std::memory_order_release);
}
