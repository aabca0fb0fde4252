#include "main_dj/MvAsyncMessages.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <cstdint>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/MvLog.h"
#include "common/MvStopwatch.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPlatform.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#define MV_TODO() debugLog("TODO: IMPLEMENT ME: %s:#%d", __FILE_NAME__, __LINE__)

namespace {
std::mutex g_sinkMutex;
MvAsyncMessageSink g_sink;

// The taps of message 0 waiting for the GUI thread, in the order played: written by
// any thread, taken on the GUI thread; under the mutex (held for a copy, never waited
// on for long). A GUI thread that comes late finds every tap played meanwhile with the
// time it was played.
struct PendingTap {
    int deck = -1;
    int value = 0;
    int64_t playedAt = 0;  // MvStopwatch counter when the action was played
};
// More taps than this waiting (a GUI thread that does not come to them): the oldest
// go, the newest make the tempo.
constexpr size_t kMaxPendingTaps = 64;
std::mutex g_tapMutex;
std::deque<PendingTap> g_pendingTaps;   // under g_tapMutex
PendingTap g_lastTap;                   // the last tap posted (under g_tapMutex)
bool g_tapDropTold = false;             // under g_tapMutex: the drop was logged

std::deque<PendingTap> takePendingTaps() {
    std::lock_guard<std::mutex> lock(g_tapMutex);
    std::deque<PendingTap> taps;
    taps.swap(g_pendingTaps);
    g_tapDropTold = false;
    return taps;
}

std::mutex g_hooksMutex;
MvAsyncMessageHooks g_hooks;

// Mount monitor and the drive table it compares against (GUI thread).
GUnixMountMonitor* g_mountMonitor = nullptr;
gulong g_mountHandler = 0;
std::string g_driveRoot;
struct DriveEntry {
    std::string root;
    int type;
    bool operator==(const DriveEntry& o) const { return root == o.root && type == o.type; }
};
std::vector<DriveEntry> g_drives;
bool g_drivesKnown = false;

std::vector<DriveEntry> scanDriveTable() {
    const int count = g_driveRoot.empty() ? scanDrives() : scanDrivesAt(g_driveRoot);
    std::vector<DriveEntry> drives;
    for (int i = 0; i < count; ++i) {
        char root[kDriveRootSize];
        int type = -1;
        getDriveInfo(i, nullptr, root, &type);
        if (type >= 0) drives.push_back({root, type});
    }
    return drives;
}

void mountsChanged(GUnixMountMonitor*, gpointer) { onMountsChanged(); }

void startMountMonitor() {
    if (g_mountMonitor) return;
    g_drives = scanDriveTable();
    g_drivesKnown = true;
    g_mountMonitor = g_unix_mount_monitor_get();
    if (!g_mountMonitor) {
        debugLog("error: no mount monitor: the drive list does not follow volume changes");
        return;
    }
    g_mountHandler = g_signal_connect(g_mountMonitor, "mounts-changed", G_CALLBACK(mountsChanged), nullptr);
}

void stopMountMonitor() {
    if (!g_mountMonitor) return;
    g_signal_handler_disconnect(g_mountMonitor, g_mountHandler);
    g_object_unref(g_mountMonitor);
    g_mountMonitor = nullptr;
    g_mountHandler = 0;
}

void queueMessage(int type, int kind) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink)
        g_sink(type, kind);
    else
        debugLog("async message (%d, %d) dropped: no main window", type, kind);
}

void onTapBpm(const MvAsyncMessageHooks& hooks) {
    if (!hooks.isBpmDialogOpen) {
        MV_TODO();
        return;
    }
    // Every tap that waits acts, in the order played and timed when played; a message
    // that finds none (an earlier one took its tap) does nothing.
    for (const PendingTap& tap : takePendingTaps()) {
        if (!hooks.isBpmDialogOpen()) {
            if (hooks.sendNodeNote)
                hooks.sendNodeNote(getNodeIdByName("deck_edit_bpm"), tap.deck, tap.value, false);
            else
                MV_TODO();
        } else if (tap.value >= 64) {
            if (hooks.clickBpmDialogTap)
                hooks.clickBpmDialogTap(tap.playedAt);
            else
                MV_TODO();
        }
    }
}
}  // namespace

void setAsyncMessageSink(MvAsyncMessageSink sink) {
    const bool installed = bool(sink);
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        g_sink = std::move(sink);
    }
    if (installed)
        startMountMonitor();
    else
        stopMountMonitor();
}

void postAsyncMessage(int type) { queueMessage(type, -1); }
void postInternalAsyncMessage(int kind) { queueMessage(-1, kind); }

void postDeckTapBpm(int deck, int value) {
    // The tap is timed here, when it was played: the GUI thread may come to it late.
    const PendingTap tap{deck, value, MvStopwatch::readCounter()};
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(g_tapMutex);
        if (g_pendingTaps.size() >= kMaxPendingTaps) {
            g_pendingTaps.pop_front();
            tell = !g_tapDropTold;
            g_tapDropTold = true;
        }
        g_pendingTaps.push_back(tap);
        g_lastTap = tap;
    }
    if (tell)
        debugLog("warning: more than %zu BPM taps wait for the GUI thread; the oldest are dropped",
                 kMaxPendingTaps);
    postAsyncMessage(0);
}

void getPendingDeckTapBpm(int* deck, int* value) {
    std::lock_guard<std::mutex> lock(g_tapMutex);
    if (deck) *deck = g_lastTap.deck >= 0 ? g_lastTap.deck : 0;
    if (value) *value = g_lastTap.value;
}

void postAudioDeviceMessage(int message, int) {
    if (message == kAudioReopenMessage) postInternalAsyncMessage(0);
}

namespace {
class AsyncAudioTarget : public MvAudioMessageTarget {
public:
    void postAudioMessage(int message, int wParam) override { postAudioDeviceMessage(message, wParam); }
};
AsyncAudioTarget g_audioTarget;
}  // namespace

MvAudioMessageTarget* asyncAudioMessageTarget() { return &g_audioTarget; }

void setAsyncMessageHooks(const MvAsyncMessageHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = hooks;
}

MvAsyncMessageHooks getAsyncMessageHooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

void onAsyncMessage(int type, int kind) {
    const MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    if (type == 0) {
        onTapBpm(hooks);
    } else if (type == 1) {
        if (hooks.addDialog)
            hooks.addDialog(0, 100, -1, nullptr);
        else
            MV_TODO();
    } else if (type == -1 && kind == 0) {
        if (!g_audioRouter) return;
        g_audioRouter->ReopenDevices();
        if (hooks.updateLatencyText) hooks.updateLatencyText(true);
    } else if (type == -1 && kind == 1) {
        if (hooks.refreshExplorer) hooks.refreshExplorer();
    } else if (type == -1) {
        debugLog("error: unknown async internal messsage");
    } else {
        debugLog("error: unknown async messsage");
    }
}

void onMountsChanged() {
    std::vector<DriveEntry> drives = scanDriveTable();
    const bool changed = !g_drivesKnown || drives != g_drives;
    g_drives = std::move(drives);
    g_drivesKnown = true;
    if (changed) onAsyncMessage(-1, 1);
}

void setDriveTableRoot(const std::string& root) {
    g_driveRoot = root;
    g_drives = scanDriveTable();
    g_drivesKnown = true;
}

bool isMountMonitorRunning() { return g_mountMonitor != nullptr; }
