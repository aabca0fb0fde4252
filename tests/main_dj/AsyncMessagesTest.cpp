// Asynchronous messages: delivery through a sink that queues to the toolkit's event
// loop (as the main window's does), the handlers of each message, the pending tap of
// message 0 and the mount monitor's drive rebuild from a fixture drive table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/tables/MvNodeTables.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

namespace {

// What the main window does: every message becomes a menu command 16 queued on an
// event handler of the GUI thread.
class MessageWindow : public wxEvtHandler {
public:
    struct Delivery {
        int type, kind;
        bool onGuiThread;
    };
    std::vector<Delivery> delivered;
    size_t expected = 0;
    bool handle = false;  // pass each message on to onAsyncMessage

    MessageWindow() { Bind(wxEVT_MENU, &MessageWindow::onMenu, this, 16); }
    void install() {
        setAsyncMessageSink([this](int type, int kind) {
            auto* event = new wxCommandEvent(wxEVT_MENU, 16);
            event->SetInt(type);
            event->SetExtraLong(kind);
            wxQueueEvent(this, event);
        });
    }
    ~MessageWindow() override { setAsyncMessageSink(nullptr); }

private:
    void onMenu(wxCommandEvent& e) {
        delivered.push_back({e.GetInt(), int(e.GetExtraLong()), wxThread::IsMain()});
        if (handle) onAsyncMessage(e.GetInt(), int(e.GetExtraLong()));
        if (delivered.size() >= expected) wxTheApp->ExitMainLoop();
    }
};

// Runs the event loop until the window saw `count` messages, with fn started on
// other threads once the loop runs.
template <class Fn>
void runLoop(MessageWindow& window, size_t count, Fn fn) {
    window.expected = count;
    wxTheApp->CallAfter([&] { fn(); });
    wxTheApp->MainLoop();
}

struct HookLog {
    std::vector<std::string> calls;
};
HookLog g_hooks;
bool g_bpmDialogOpen = false;
void hookNodeNote(int nodeId, int deck, int value, bool notify) {
    g_hooks.calls.push_back("note " + std::to_string(nodeId) + " " + std::to_string(deck) + " " +
                            std::to_string(value) + (notify ? " notify" : ""));
}
bool hookDialogOpen() { return g_bpmDialogOpen; }
void hookTap(int64_t) { g_hooks.calls.push_back("tap"); }
void hookAddDialog(int value, int tag, int deck, void*) {
    g_hooks.calls.push_back("add " + std::to_string(value) + " " + std::to_string(tag) + " " + std::to_string(deck));
}
void hookLatency(bool move) { g_hooks.calls.push_back(std::string("latency ") + (move ? "1" : "0")); }
void hookExplorer() { g_hooks.calls.push_back("explorer"); }

struct Hooks {
    Hooks() {
        g_hooks.calls.clear();
        g_bpmDialogOpen = false;
        MvAsyncMessageHooks h;
        h.sendNodeNote = &hookNodeNote;
        h.isBpmDialogOpen = &hookDialogOpen;
        h.clickBpmDialogTap = &hookTap;
        h.addDialog = &hookAddDialog;
        h.updateLatencyText = &hookLatency;
        h.refreshExplorer = &hookExplorer;
        setAsyncMessageHooks(h);
    }
    ~Hooks() { setAsyncMessageHooks(MvAsyncMessageHooks()); }
};

}  // namespace

TEST(AsyncMessages, FourThreadsDeliverEveryMessageInOrderOnTheGuiThread) {
    ASSERT_TRUE(startToolkitForTests());
    MessageWindow window;
    window.install();
    EXPECT_TRUE(isMountMonitorRunning()) << "a sink brings the mount monitor";
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    runLoop(window, kThreads * kEach, [&] {
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    if (i % 2)
                        postAsyncMessage(1000 * (t + 1) + i);
                    else
                        postInternalAsyncMessage(1000 * (t + 1) + i);
                }
            });
    });
    for (auto& th : threads) th.join();
    ASSERT_EQ(window.delivered.size(), size_t(kThreads * kEach));
    int next[kThreads] = {};
    for (const auto& d : window.delivered) {
        ASSERT_TRUE(d.onGuiThread);
        const int number = d.type >= 0 ? d.type : d.kind;
        ASSERT_EQ(d.type >= 0 ? d.kind : d.type, -1);
        const int t = number / 1000 - 1;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(number % 1000, next[t]) << "thread " << t << " out of order";
        ASSERT_EQ(d.type >= 0, number % 2 == 1);
        ++next[t];
    }
    setAsyncMessageSink(nullptr);
    EXPECT_FALSE(isMountMonitorRunning());
    LogCapture log;
    postAsyncMessage(3);
    EXPECT_TRUE(log.contains("async message (3, -1) dropped: no main window"));
}

// Message 0 from any thread acts on the GUI thread with every tap posted, in order:
// without the dialog the node note of "deck_edit_bpm" opens it; with the dialog a tap
// of 64 or more clicks its tap button, a lower one does nothing.
TEST(AsyncMessages, TapBpmActsOnEveryPendingTapInOrderOnTheGuiThread) {
    ASSERT_TRUE(startToolkitForTests());
    Hooks hooks;
    MessageWindow window;
    window.handle = true;
    window.install();
    // Both taps arrive before the first is handled: each acts once, in the order played.
    std::thread poster([] {
        postDeckTapBpm(1, 10);
        postDeckTapBpm(2, 127);
    });
    poster.join();
    runLoop(window, 2, [] {});
    const std::string note = "note " + std::to_string(getNodeIdByName("deck_edit_bpm"));
    ASSERT_EQ(g_hooks.calls, (std::vector<std::string>{note + " 1 10", note + " 2 127"}));

    g_hooks.calls.clear();
    g_bpmDialogOpen = true;
    struct Case {
        int value;
        bool taps;
    };
    for (const Case& c : {Case{127, true}, Case{64, true}, Case{63, false}, Case{0, false}}) {
        g_hooks.calls.clear();
        std::thread t;
        runLoop(window, window.delivered.size() + 1, [&] { t = std::thread([&] { postDeckTapBpm(0, c.value); }); });
        t.join();
        EXPECT_EQ(g_hooks.calls.size(), c.taps ? 1u : 0u) << "value " << c.value;
        if (c.taps && !g_hooks.calls.empty()) {
            EXPECT_EQ(g_hooks.calls[0], "tap");
        }
    }
    int deck = -1, value = -1;
    getPendingDeckTapBpm(&deck, &value);
    EXPECT_EQ(deck, 0);
    EXPECT_EQ(value, 0);
}

TEST(AsyncMessages, EachMessageReachesItsTargetAndUnknownOnesAreLogged) {
    {
        Hooks hooks;
        onAsyncMessage(1, -1);
        onAsyncMessage(-1, 1);
        onAsyncMessage(-1, 0);  // no router: dropped silently
        EXPECT_EQ(g_hooks.calls, (std::vector<std::string>{"add 0 100 -1", "explorer"}));
    }
    LogCapture log;
    // Without their targets messages 0 and 1 are not built yet; (-1, 1) does nothing.
    onAsyncMessage(0, -1);
    onAsyncMessage(1, -1);
    onAsyncMessage(-1, 1);
    int todo = 0;
    for (const std::string& line : log.lines()) todo += line.rfind("TODO: IMPLEMENT ME: MvAsyncMessages.cpp:#", 0) == 0;
    EXPECT_EQ(todo, 2);
    log.clear();
    const std::vector<std::pair<int, int>> unknown = {{2, -1}, {7, 3}, {-1, 2}, {-1, 9}, {-2, 0}};
    for (auto [type, kind] : unknown) onAsyncMessage(type, kind);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error: unknown async messsage",
                                                     "error: unknown async messsage",
                                                     "error: unknown async internal messsage",
                                                     "error: unknown async internal messsage",
                                                     "error: unknown async messsage"}));
}

namespace {
struct StandInDevice : MvAudioDevice {
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 2; }
    int GetOutputChannels() const override { return 2; }
    int GetOutputLatency() const override { return 256; }
};
struct CountingRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    std::vector<std::pair<int, int>> opened;  // (index, second)
    MvAudioDevice* CreateDevice(int index, MvAudioCallback, MvAudioCallback, int, MvAudioMessageTarget*,
                                int second) override {
        opened.emplace_back(index, second);
        return new StandInDevice;
    }
};
struct NullRenderer : MvBusRenderer {
    void Render(float* const*, float*, float*, float*, int) override {}
};
}  // namespace

// The device layer's re-open request from a driver thread: queued, then the router
// re-opens its devices, forced, on the GUI thread and the latency text follows.
TEST(AsyncMessages, ReopenRequestReopensTheDevicesOnTheGuiThread) {
    ASSERT_TRUE(startToolkitForTests());
    Hooks hooks;
    NullRenderer renderer;
    CountingRouter router(&renderer, nullptr, nullptr, 0);
    router.OpenDevices(3, -1, 256, nullptr, 0);
    ASSERT_EQ(router.opened.size(), 1u);
    g_audioRouter = &router;
    MessageWindow window;
    window.handle = true;
    window.install();
    std::thread driver;
    runLoop(window, 1, [&] {
        driver = std::thread([] {
            postAudioDeviceMessage(kAudioReopenMessage + 1, 0);  // not ours: ignored
            asyncAudioMessageTarget()->postAudioMessage(kAudioReopenMessage, kAudioReopenReset);
        });
    });
    driver.join();
    g_audioRouter = nullptr;
    ASSERT_EQ(window.delivered.size(), 1u);
    EXPECT_EQ(window.delivered[0].type, -1);
    EXPECT_EQ(window.delivered[0].kind, 0);
    ASSERT_EQ(router.opened.size(), 2u) << "re-opened once";
    EXPECT_EQ(router.opened[1], std::make_pair(3, 0));
    EXPECT_EQ(g_hooks.calls, (std::vector<std::string>{"latency 1"}));
}

// Mount changes: the monitor's callback rescans the drive table; only a change of the
// mounted volumes asks the browser to rebuild its drives.
TEST(AsyncMessages, MountChangesOfVolumesRebuildTheBrowsersDrives) {
    Hooks hooks;
    TempDir root;
    for (const char* d : {"/proc", "/proc/self", "/media", "/media/USB STICK", "/run", "/run/user", "/mnt", "/mnt/cd"})
        ASSERT_EQ(::mkdir((root.path() + d).c_str(), 0755), 0) << d;
    const std::string mounts = root.path() + "/proc/self/mounts";
    const std::string base = "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n";
    writeFileBytes(mounts, base);
    setDriveTableRoot(root.path());

    struct Step {
        std::string table;
        bool rebuild;
    };
    const std::vector<Step> steps = {
        {base, false},                                                           // nothing changed
        {base + "/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\n", true},           // a stick plugged in
        {base + "/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\ntmpfs /run/user tmpfs rw 0 0\n", false},
        {base + "/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\n/dev/sr0 /mnt/cd iso9660 ro 0 0\n", true},
        {base + "/dev/sr0 /mnt/cd iso9660 ro 0 0\n", true},                      // the stick removed
        {base + "/dev/sr0 /mnt/cd iso9660 ro 0 0\n", false},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        g_hooks.calls.clear();
        writeFileBytes(mounts, steps[i].table);
        onMountsChanged();
        EXPECT_EQ(g_hooks.calls.size(), steps[i].rebuild ? 1u : 0u);
    }
    setDriveTableRoot(std::string());
}
