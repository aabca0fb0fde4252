/*
 * startControllers registers one SlotForwarder per controller slot as a notification receiver, at
 * most once per process, then fills MvControllerHooks with the two script folders and the
 * callbacks, and runs initControllers. Each forwarder carries its slot index, so a notification
 * meant for a receiver reaches sendControllerNotification for that slot. The controller layer
 * starts full sends for a slot with sendAllToSlot and ends them with endSendsToSlot.
 */
#include "main_dj/MvControllerHookup.h"

#include "control/MvHardwareController.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvScriptNatives.h"

#include <mutex>

namespace {

// Hands the notifications of one controller slot to whatever controller is in it.
class SlotForwarder : public MvNotificationReceiver {
public:
    int slot = 0;
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        sendControllerNotification(slot, name, deck, intValue, value, text);
    }
};

// Their addresses are the receivers' identities, so they live for the whole program.
SlotForwarder g_forwarders[kControllerSlotCount];
std::once_flag g_forwardersAdded;

void sendAllToSlot(int slot, int useCurrentState, bool atOnce) {
    // A slot outside 0..kControllerSlotCount-1 is ignored.
    if (slot < 0 || slot >= kControllerSlotCount) return;
    // atOnce picks sendAllNotificationsNow over sendAllNotifications.
    if (atOnce)
        sendAllNotificationsNow(useCurrentState, &g_forwarders[slot]);
    else
        sendAllNotifications(useCurrentState, &g_forwarders[slot]);
}

// A controller goes: a full send still under way for its slot would reach the next one.
void endSendsToSlot(int slot) {
    if (slot < 0 || slot >= kControllerSlotCount) return;
    endFullSends(&g_forwarders[slot]);
}

}  // namespace

void startControllers() {
    // call_once keeps a later start from adding the receivers a second time.
    std::call_once(g_forwardersAdded, [] {
        for (int i = 0; i < kControllerSlotCount; ++i) {
            g_forwarders[i].slot = i;
            addNotificationReceiver(&g_forwarders[i], i);
        }
    });
    MvControllerHooks hooks;
    hooks.userScriptFolder = getControllersFolder();
    hooks.installScriptFolder = getProgramFolderPath(MvString("controllers"));
    hooks.onScriptLoaded = &onControllerScriptLoaded;
    hooks.unscriptedMidi = &dispatchLearnedMidi;
    hooks.sendAllNotifications = &sendAllToSlot;
    hooks.controllerGone = &endSendsToSlot;
    hooks.enterScriptCall = &enterScriptCall;
    hooks.leaveScriptCall = &leaveScriptCall;
    setControllerHooks(hooks);
    initControllers();
}

void stopControllers() { deleteControllers(); }
