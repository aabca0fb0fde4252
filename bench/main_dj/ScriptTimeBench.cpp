// What the scripts' time bounds keep and what they set aside, at the real limits and on
// the real clocks: the program's controller layer, natives and skin script with fake
// HID devices, the tick's controller and script duties run by a "render thread" of the
// benchmark every 20 ms for a minute (the frame loop: a pass that took longer is
// followed at once by the next).
//
// Well-behaved scripts with one long call or a starved thread (each must be kept, its
// calls going on to the end):
// 0 a HID controllerInit that computes 1.2 s;
// 1 a HID controllerInit that sends 300 reports, each write a 4-ms USB transfer;
// 2 a timerTick whose native waits 1.1 s once on a lock another thread holds;
// 3 a skinInit that computes 1.2 s (the skin hears deck A's play entry blink);
// 4 a timerTick computing 0.47 ms on a render thread at nice 19 that shares its
//   processor with a busy thread (pre-empted most of the time, as beside one busy
//   thread per processor);
// 5 two units of one HID pad sharing one script, 5 ms a tick each.
// Scripts that freeze the display (each must be set aside within the first 10 s):
// 6 a HID timerTick that computes 0.95 s every 2 s;
// 7 a skin notificationReceived that computes 0.95 s every 2 s (the play entry blinks);
// 8 two HID scripts computing 0.9 s every 2 s each, a second apart.
// And:
// 9 a MIDI pad that answers every identity request, whose controllerInit computes 1.2 s
//   and then asks for the pad's identity (kept, initialised once, its ticks going on);
// 10 a HID pad that asks for every notification at every tick and computes 199 ms an
//   entry during 5.8 s of every 10 s (ten entries a pass; set aside within 10 s);
// 11 a HID jog turned at 2 s: 200 reports queued at once, each calling an
//   actionReceived that computes 150 ms (set aside in that pass; worst_pass_ms is the
//   length of that pass).
//
// Counters: kept (1 when no script was set aside), scripts_set_aside, set_aside_at_s
// (when the first was, -1 for never; the label is its log line), calls and calls_last_10s (the
// scripts' calls, counted by a setting they write), inits (controllerInit calls),
// worst_pass_ms (the slowest pass of the whole run), worst_pass_after_10s_ms and its
// worst_frame_ratio (that / one 16.7-ms frame), worst_pass_after_set_aside_ms (the
// slowest pass that began after the first script was set aside, -1 for none),
// p99_pass_after_10s_ms, render_cpu_share (the render thread's processor time / its wall
// time: a load-free counter) and passes.
#include <benchmark/benchmark.h>

#include "common/MvLog.h"
#include "control/MvHardwareController.h"
#include "control/MvJavaScript.h"
#include "control/MvMidiQueue.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvScriptNatives.h"
#include "main_dj/MvSkinScript.h"
#include "bench/main_dj/ScriptBenchScene.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ftw.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kPassMs = 20;

// What the scripts tell the benchmark through setSetting (the skin script has no
// natives of the benchmark): "BenchCall" counts a call, "BenchWait" waits for the lock
// another thread holds.
std::atomic<long long> g_calls{0};
std::mutex g_heldLock;

int onSetting(MvPreferences*, const char* name, int, int, float, const char*, int, int) {
    if (!std::strcmp(name, "BenchCall")) ++g_calls;
    if (!std::strcmp(name, "BenchWait")) std::lock_guard<std::mutex> wait(g_heldLock);
    return 0;
}

// When the first script was set aside or stopped, in ms from the start of the run (-1:
// none).
std::atomic<long long> g_startMs{0};
std::atomic<long long> g_setAsideAtMs{-1};
char g_setAsideLine[512];  // the line that said so (written once, before g_setAsideAtMs)

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void watchSink(const char* line, int, void*) {
    if (g_setAsideAtMs.load() < 0 && (std::strstr(line, "is set aside") || std::strstr(line, "goes on without it"))) {
        std::snprintf(g_setAsideLine, sizeof(g_setAsideLine), "%s", line);
        g_setAsideAtMs = nowMs() - g_startMs.load();
    }
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Natives of the benchmark's controller scripts: cpuSpin(ms) computes ms of the calling
// thread's processor time (however long its thread is pre-empted meanwhile), counted()
// counts a call.
bool nativeCpuSpin(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc < 1) return true;
    const double until = threadCpuMs() + double(argv[0].floatValue);
    while (threadCpuMs() < until) {
    }
    return true;
}

bool nativeCounted(int, TScriptValue*, TScriptValue&) {
    ++g_calls;
    return true;
}

std::atomic<long long> g_inits{0};

bool nativeInitCounted(int, TScriptValue*, TScriptValue&) {
    ++g_inits;
    return true;
}

// What the program's hookup does for callSendAllNotifications: the full send to a
// receiver of the slot's own, which hands each entry to the controller in the slot.
class SlotReceiver : public MvNotificationReceiver {
public:
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        sendControllerNotification(slot, name, deck, intValue, value, text);
    }
    int slot = 0;
};
SlotReceiver g_slotReceivers[kControllerSlotCount];

void sendAllToSlot(int slot, int useCurrentState, bool atOnce) {
    if (slot < 0 || slot >= kControllerSlotCount) return;
    g_slotReceivers[slot].slot = slot;
    if (atOnce)
        sendAllNotificationsNow(useCurrentState, &g_slotReceivers[slot]);
    else
        sendAllNotifications(useCurrentState, &g_slotReceivers[slot]);
}

void endSendsToSlot(int slot) {
    if (slot >= 0 && slot < kControllerSlotCount) endFullSends(&g_slotReceivers[slot]);
}

std::string hidScript(const std::string& name, int vid, const std::string& body) {
    return "function getLanguageVersion() { return 1; }\n"
           "function getControllerUserFriendlyName() { return '" + name + "'; }\n"
           "function getControllerType() { return 'hid'; }\n"
           "function getSupportedHidDeviceVID(i) { return " + std::to_string(vid) + "; }\n"
           "function getSupportedHidDevicePID(i) { return 0x0042; }\n"
           "function spin(ms) { var t = Date.now(); while (Date.now() - t < ms) {} }\n" + body;
}

// A MIDI pad's script (vendor 0x7B10, product 0x0042; identity prefix 7D7B).
std::string midiScript(const std::string& name, const std::string& body) {
    return "function getLanguageVersion() { return 1; }\n"
           "function getControllerUserFriendlyName() { return '" + name + "'; }\n"
           "function getSupportedMidiDeviceVID(i) { return 0x7B10; }\n"
           "function getSupportedMidiDevicePID(i) { return 0x0042; }\n"
           "function getSupportedMidiSysExIdString(i) { return '7D7B'; }\n"
           "function getSupportedMidiDeviceNameForOutput(i) { return 'Bench MIDI Pad'; }\n"
           "function spin(ms) { var t = Date.now(); while (Date.now() - t < ms) {} }\n" + body;
}

// A tick that computes ms every 2 s, the first after offset ms.
std::string rebuildEvery2s(double ms, int offset) {
    return "var last = Date.now() - 2000 + " + std::to_string(offset) + ";\n"
           "function timerTick(u) { counted(); if (Date.now() - last >= 2000) { last = Date.now(); spin(" +
           std::to_string(ms) + "); } }\n";
}

struct Case {
    int seconds;
    std::vector<std::string> scripts;  // HID scripts, a device each (vid 0x7B00 + index)
    int devices;                       // HID devices (two units of one pad share a script)
    const char* skin;                  // the skin script, or null
    bool starved;                      // the render thread at nice 19 beside busy threads
    bool slowWrites;                   // each HID write takes 4 ms
    bool heldLock;                     // another thread holds the lock from 4.9 s for 1.2 s
    bool midiPad = false;              // a MIDI pad that answers identity requests
    int jogReports = 0;                // HID reports queued at once at pass 100 (2 s)
};

Case makeCase(int index) {
    const std::string light = "function timerTick(u) { counted(); cpuSpin(0.2); }\n";
    switch (index) {
        case 0:
            return {60, {hidScript("Init", 0x7B00, "function controllerInit(u) { spin(1200); }\n" + light)}, 1,
                    nullptr, false, false, false};
        case 1:
            return {60,
                    {hidScript("Leds", 0x7B00,
                               "function controllerInit(u) { for (var i = 0; i < 300; ++i) sendHid(u, [i & 255, 1, 2, "
                               "3, 4, 5, 6, 7], 8); }\n" + light)},
                    1, nullptr, false, true, false};
        case 2:
            return {60,
                    {hidScript("Lock", 0x7B00,
                               "var start = Date.now(), waited = false;\n"
                               "function timerTick(u) { counted(); cpuSpin(0.2);"
                                   " if (!waited && Date.now() - start >= 5000) { waited = true; setSetting('BenchWait', 1); } }\n")},
                    1, nullptr, false, false, true};
        case 3:
            return {60, {}, 0, nullptr, false, false, false};  // the skin script is made below
        case 4:
            return {60, {hidScript("Starved", 0x7B00, "function timerTick(u) { counted(); cpuSpin(0.47); }\n")},
                    1, nullptr, true, false, false};
        case 5:
            return {60, {hidScript("Pad", 0x7B00, "function timerTick(u) { counted(); cpuSpin(5); }\n")}, 2,
                    nullptr, false, false, false};
        case 6:
            return {30, {hidScript("Rebuild", 0x7B00, rebuildEvery2s(950, 0))}, 1, nullptr, false, false, false};
        case 7:
            return {30, {}, 0, nullptr, false, false, false};  // the skin script is made below
        case 8:
            return {30,
                    {hidScript("RebuildA", 0x7B00, rebuildEvery2s(900, 0)),
                     hidScript("RebuildB", 0x7B01, rebuildEvery2s(900, 1000))},
                    2, nullptr, false, false, false};
        case 9:
            return {60,
                    {midiScript("Identity",
                                "function controllerInit(u) { initCounted(); spin(1200);"
                                " sendMidiSysEx(u, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], 6); }\n" + light)},
                    0, nullptr, false, false, false, true};
        case 11:
            return {30,
                    {hidScript("Jog", 0x7B00,
                               "function controllerInit(u) { defineHidPage(u, 'p', 1);"
                               " defineHidPageAction(u, 'p', 'jog', 0, 'ubyte', 1); }\n"
                               "function actionReceived(u) { counted(); cpuSpin(150); }\n")},
                    1, nullptr, false, false, false, false, 200};
        default:
            return {30,
                    {hidScript("FullSend", 0x7B00,
                               "var start = -1;\n"
                               "function timerTick(u) { counted(); callSendAllNotifications(u, 1); }\n"
                               "function notificationReceived(u) { if (start < 0) start = Date.now();"
                               " if ((Date.now() - start) % 10000 < 5800) cpuSpin(199); }\n")},
                    1, nullptr, false, false, false};
    }
}

void pinToLastProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))) - 1, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

struct Result {
    std::vector<double> passMs;
    std::vector<double> passEndS;
    std::vector<bool> passAfterSetAside;  // the pass began after the first script was set aside
    long long callsAt10sBeforeEnd = 0;
    double cpuMs = 0, wallMs = 0;
    bool setAside = false;
    int scriptsSetAside = 0;
};

void BM_ScriptTime(benchmark::State& state) {
    const int index = int(state.range(0));
    Case c = makeCase(index);
    std::string skin;
    if (index == 3)
        skin = "function skinInit(u) { var t = Date.now(); while (Date.now() - t < 1200) {} }\n"
               "function notificationReceived(u, n, d, i) { setSetting('BenchCall', 1); }\n";
    if (index == 7)
        skin = "var last = Date.now() - 2000;\n"
               "function notificationReceived(u, n, d, i) { setSetting('BenchCall', 1);\n"
               "  if (Date.now() - last >= 2000) { last = Date.now(); var t = Date.now(); while (Date.now() - t < 950) {} } }\n";
    if (!skin.empty()) c.skin = skin.c_str();

    char folder[] = "/tmp/qova-bench-scripttime-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string base = folder;
    FakeMidiBackend midi;
    FakeHidBackend hid;
    for (int d = 0; d < c.devices; ++d) {
        const int device = hid.plug(0x7B00 + (c.scripts.size() > 1 ? d : 0), 0x0042, L"Bench Pad");
        hid.setReportLength(device, 8);
    }
    if (c.midiPad) {
        const int pad = midi.plugDuplex("Bench MIDI Pad", 0x7B10, 0x0042);
        midi.answerIdentity(pad, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                  0xF7});
    }
    if (c.slowWrites) hid.setWriteHook([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); });
    MvPreferences store((base + "/preferences.xml").c_str(), &onSetting);
    for (size_t i = 0; i < c.scripts.size(); ++i) {
        FILE* f = std::fopen((base + "/bench" + std::to_string(i) + ".js").c_str(), "wb");
        if (f) {
            std::fputs(c.scripts[i].c_str(), f);
            std::fclose(f);
        }
    }
    std::optional<scriptbench::Scene> scene;
    scene.emplace(base, store);
    g_calls = 0;
    g_inits = 0;
    g_setAsideAtMs = -1;
    g_startMs = nowMs();
    setDebugLogSink(&watchSink, nullptr);
    MvControllerHooks hooks;
    hooks.userScriptFolder = MvString((base + "/").c_str());
    hooks.onScriptLoaded = [](MvControllerScript* script, MvJavaScript* engine) {
        onControllerScriptLoaded(script, engine);
        engine->registerFunction("cpuSpin", &nativeCpuSpin);
        engine->registerFunction("counted", &nativeCounted);
        engine->registerFunction("initCounted", &nativeInitCounted);
    };
    hooks.unscriptedMidi = &dispatchLearnedMidi;
    hooks.sendAllNotifications = &sendAllToSlot;
    hooks.controllerGone = &endSendsToSlot;
    hooks.enterScriptCall = &enterScriptCall;
    hooks.leaveScriptCall = &leaveScriptCall;
    setControllerHooks(hooks);
    initControllers();

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    std::thread holder;
    Result r;
    for (auto _ : state) {
        const auto start = Clock::now();
        g_startMs = nowMs();
        if (c.heldLock)
            holder = std::thread([start] {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(4900));
                std::lock_guard<std::mutex> hold(g_heldLock);
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            });
        if (c.starved)
            for (int i = 0; i < 1; ++i)
                busy.emplace_back([&stop] {
                    pinToLastProcessor();
                    volatile unsigned long long x = 0;
                    while (!stop.load(std::memory_order_relaxed)) x = x + 1;
                });
        std::thread render([&] {
            if (c.starved) {
                pinToLastProcessor();
                ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
            }
            if (c.skin) {
                createSkinScript(c.skin);
                skinScriptInit();
            }
            const double cpuStart = threadCpuMs();
            const auto end = start + std::chrono::seconds(c.seconds);
            auto next = Clock::now();
            int pass = 0;
            while (Clock::now() < end) {
                if (c.skin) setNotification("play", 0, pass % 2, 0.0, nullptr);
                if (c.jogReports > 0 && pass == 100)
                    for (int k = 0; k < c.jogReports; ++k) hid.queueReport(0, {0x00, uint8_t(k % 255 + 1)});
                const bool afterSetAside = g_setAsideAtMs.load() >= 0;
                const auto begin = Clock::now();
                scriptbench::tickPass(kPassMs / 1000.0f);
                const auto after = Clock::now();
                r.passAfterSetAside.push_back(afterSetAside);
                r.passMs.push_back(std::chrono::duration<double, std::milli>(after - begin).count());
                r.passEndS.push_back(std::chrono::duration<double>(after - start).count());
                if (after < end - std::chrono::seconds(10)) r.callsAt10sBeforeEnd = g_calls.load();
                ++pass;
                next += std::chrono::milliseconds(kPassMs);
                if (next > after)
                    std::this_thread::sleep_until(next);
                else
                    next = after;
            }
            r.cpuMs = threadCpuMs() - cpuStart;
            r.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
        render.join();
        stop = true;
        for (std::thread& t : busy) t.join();
        if (holder.joinable()) holder.join();
    }
    for (size_t i = 0; i < c.scripts.size(); ++i) {
        MvControllerScript* s = getControllerScript(int(i));
        if (s && s->isSetAside()) ++r.scriptsSetAside;
    }
    if (c.skin && !hasSkinScript()) ++r.scriptsSetAside;
    r.setAside = r.scriptsSetAside > 0;

    std::vector<double> after10;
    double worst = 0, worstAfter = 0, worstAfterSetAside = -1;
    for (size_t i = 0; i < r.passMs.size(); ++i) {
        worst = std::max(worst, r.passMs[i]);
        if (r.passAfterSetAside[i]) worstAfterSetAside = std::max(worstAfterSetAside, r.passMs[i]);
        if (r.passEndS[i] > 10.0) {
            after10.push_back(r.passMs[i]);
            worstAfter = std::max(worstAfter, r.passMs[i]);
        }
    }
    std::sort(after10.begin(), after10.end());
    state.counters["kept"] = r.setAside ? 0 : 1;
    state.counters["scripts_set_aside"] = r.scriptsSetAside;
    state.counters["set_aside_at_s"] = g_setAsideAtMs.load() < 0 ? -1 : double(g_setAsideAtMs.load()) / 1000.0;
    state.counters["calls"] = double(g_calls.load());
    state.counters["calls_last_10s"] = double(g_calls.load() - r.callsAt10sBeforeEnd);
    state.counters["worst_pass_ms"] = worst;
    state.counters["worst_pass_after_10s_ms"] = worstAfter;
    state.counters["worst_frame_ratio"] = worstAfter / kFrameMs;
    state.counters["worst_pass_after_set_aside_ms"] = worstAfterSetAside;
    state.counters["inits"] = double(g_inits.load());
    state.counters["p99_pass_after_10s_ms"] =
        after10.empty() ? 0 : after10[std::min(after10.size() - 1, after10.size() * 99 / 100)];
    state.counters["render_cpu_share"] = r.wallMs > 0 ? r.cpuMs / r.wallMs : 0;
    state.counters["passes"] = double(r.passMs.size());
    if (g_setAsideAtMs.load() >= 0) state.SetLabel(g_setAsideLine);

    setDebugLogSink(nullptr, nullptr);
    deleteControllers();
    setControllerHooks(MvControllerHooks());
    scene.reset();
    ::nftw(folder, &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_ScriptTime)->DenseRange(0, 11)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
