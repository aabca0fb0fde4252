#include "main_dj/MvAsyncMessages.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/MvLog.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPlatform.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#define MV_TODO() debugLog("TODO: IMPLEMENT ME: %s:#%d", __FILE_NAME__, __LINE__)

namespace {
std::mutex g_sinkMutex;
MvAsyncMessageSink g_sink;

// The pending tap of message 0: written by any thread, read on the GUI thread.
std::atomic<int> g_tapDeck{0};
std::atomic<int> g_tapValue{0};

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
    const int value = g_tapValue.load(std::memory_order_acquire);
    const int deck = g_tapDeck.load(std::memory_order_acquire);
    if (!hooks.isBpmDialogOpen) {
        MV_TODO();
        return;
    }
    if (!hooks.isBpmDialogOpen()) {
        if (hooks.sendNodeNote)
            hooks.sendNodeNote(getNodeIdByName("deck_edit_bpm"), deck, value, false);
        else
            MV_TODO();
    } else if (value >= 64) {
        if (hooks.clickBpmDialogTap)
            hooks.clickBpmDialogTap();
        else
            MV_TODO();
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
    // The value first: the GUI thread reads it first only after the message arrives,
    // and a newer tap simply wins.
    g_tapValue.store(value, std::memory_order_release);
    g_tapDeck.store(deck, std::memory_order_release);
    postAsyncMessage(0);
}

void getPendingDeckTapBpm(int* deck, int* value) {
    if (deck) *deck = g_tapDeck.load(std::memory_order_acquire);
    if (value) *value = g_tapValue.load(std::memory_order_acquire);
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
