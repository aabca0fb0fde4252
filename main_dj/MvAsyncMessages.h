// Asynchronous messages: a pair (type, kind) handled on the GUI thread. Posted messages
// (type, -1) come from any thread; internal ones (-1, kind) from the main window.
//
// Messages: (0, -1) tap or open the BPM dialog for the deck of the pending tap;
// (1, -1) open the Add files dialog; (-1, 0) re-open the sound devices (the device
// layer asked for it); (-1, 1) the mounted volumes changed: rebuild the browser's drives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The main window installs the sink that queues a message to the GUI thread.
// Installing a sink (on the GUI thread) also starts the mount monitor, the source
// of (-1, 1), on the GUI thread's main loop; removing it (null) stops the monitor.
// The sink is never called after setAsyncMessageSink(nullptr) has returned.
using MvAsyncMessageSink = std::function<void(int type, int kind)>;
void setAsyncMessageSink(MvAsyncMessageSink sink);

// Thread safe: queues (type, -1) to the GUI thread; dropped (logged) without a sink.
void postAsyncMessage(int type);
// Thread safe: queues an internal message (-1, kind).
void postInternalAsyncMessage(int kind);

// GUI thread: handles one message.
void onAsyncMessage(int type, int kind);

// ---- message 0: the "deckTapBpm" action ---------------------------------------------

// Any thread: queues the tap (value, deck 0..3) with the time it was played
// (MvStopwatch's counter) and posts message 0. Message 0 acts on every tap queued, in
// the order played, each timed when it was played; a message whose tap an earlier
// one took does nothing. At most 64 taps wait: beyond, the oldest are dropped (logged
// once while the GUI thread does not come to them).
void postDeckTapBpm(int deck, int value);
// The last tap posted (deck 0 before any).
void getPendingDeckTapBpm(int* deck, int* value);

// ---- the device layer's re-open request ----------------------------------------------

// For the main window's MvAudioMessageTarget::postAudioMessage (driver threads, never
// blocks): the re-open message becomes the internal message (-1, 0); others are ignored.
void postAudioDeviceMessage(int message, int wParam);
// The target to hand to MvAudioRouter::OpenDevices: it forwards to postAudioDeviceMessage.
class MvAudioMessageTarget;
MvAudioMessageTarget* asyncAudioMessageTarget();

// ---- what the messages call -----------------------------------------------------------

// Installed by the code that owns each target (GUI thread, before messages flow); a
// null entry logs "TODO: IMPLEMENT ME" (messages 0 and 1) or does nothing.
struct MvAsyncMessageHooks {
    // Message 0 without an open BPM dialog: the node note of "deck_edit_bpm" on the
    // deck with the tap value (its handler opens the BPM value dialog).
    void (*sendNodeNote)(int nodeId, int deck, int value, bool notify) = nullptr;
    // Message 0: whether the BPM value dialog is open, and a click on its tap button
    // timed when the tap was played (MvStopwatch's counter).
    bool (*isBpmDialogOpen)() = nullptr;
    void (*clickBpmDialogTap)(int64_t playedAt) = nullptr;
    // Message 1: the Add files dialog handler (value 0, tag 100, deck -1).
    void (*addDialog)(int value, int tag, int deck, void* node) = nullptr;
    // (-1, 0) after the re-open: the preferences dialog's latency text and slider
    // (installed while the dialog exists).
    void (*updateLatencyText)(bool moveSlider) = nullptr;
    // (-1, 1): rebuild the browser's Explorer branch from the drive table (installed
    // while the browser node exists).
    void (*refreshExplorer)() = nullptr;
};
void setAsyncMessageHooks(const MvAsyncMessageHooks& hooks);
MvAsyncMessageHooks getAsyncMessageHooks();

// ---- the mount monitor ------------------------------------------------------------------

// GUI thread. Rescans the drive table; when its volumes changed since the last scan,
// handles (-1, 1). The monitor calls it on every change of the mount table.
void onMountsChanged();
// The folder the drive table is read under (fixtures); empty: the running system.
void setDriveTableRoot(const std::string& root);
bool isMountMonitorRunning();
