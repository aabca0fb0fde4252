// Hostile scripts, one at a time, on the program's controller layer, natives and skin
// script with a fake HID device: the tick's controller and script duties (the MIDI
// drain, the notifications, the controllers' pass, the skin script's calls) run 3,000
// passes of 20 ms of frame time, a minute of the log budget's clock. A script that is
// stopped costs its limit once (the pass that stops it); what counts is every pass after.
//
// Counters: stop_ms (the slowest pass up to the first stop, 0 when nothing is stopped),
// worst_pass_ms (the slowest pass after it), worst_frame_ratio (that / one 16.7-ms
// frame), p99_pass_ms, log_bytes_per_minute and log_ratio (that / 1 MB), and set_aside
// (1 when the script was set aside or released).
//
// Cases (the argument):
// 0 a HID script whose timerTick fills the heap;
// 1 the same after adding 80 long new setting keys at every call;
// 2 a timerTick that loops on setSetting(1), which logs a usage line each time;
// 3 a timerTick that calls logging natives 300 times a pass, within its time;
// 4 a skin script whose notificationReceived loops (deck A's play entry blinks);
// 5 a skin script whose custom button loops, clicked every pass;
// 6 a skin script whose notificationReceived calls logging natives 300 times;
// 7 no hostile script: a HID device gone while its script keeps its lights lit;
// 8 a HID script whose timerTick waits 1.9 s at every call, just under its limit;
// 9 a skin script whose notificationReceived waits 1.9 s (deck A's play entry blinks);
// 10 a HID script whose actionReceived waits 1.9 s, a report every pass (a jog turned).
#include <benchmark/benchmark.h>

#include "common/MvLog.h"
#include "control/MvHardwareController.h"
#include "control/MvJavaScript.h"
#include "control/MvMidiQueue.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControllerHookup.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvSkinScript.h"
#include "bench/main_dj/ScriptBenchScene.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kPasses = 3000;
constexpr int kPassMs = 20;

std::atomic<long long> g_logClockMs{0};
std::atomic<long long> g_logBytes{0};

void countingSink(const char*, int length, void*) { g_logBytes += length; }

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

int noApply(MvPreferences*, const char*, int, int, float, const char*, int, int) { return 0; }

const char* kHidScript =
    "function getLanguageVersion() { return 1; }\n"
    "function getControllerUserFriendlyName() { return 'Hostile'; }\n"
    "function getControllerType() { return 'hid'; }\n"
    "function getSupportedHidDeviceVID(i) { return 0x7A7A; }\n"
    "function getSupportedHidDevicePID(i) { return 0x0099; }\n"
    "function block() { var a = [0.5]; while (a.length < 2097152) a = a.concat(a); return a; }\n"
    "var kept = []; var calls = 0;\n";

const char* kLogging = "for (let i = 0; i < 100; ++i) { getId(); callNode('x'); setSetting(1); }";

struct Case {
    const char* controller;  // the HID script's callbacks (null: none)
    const char* skin;        // the skin script (null: none)
    bool blink;              // deck A's play entry changes every pass
    const char* click;       // the custom node function clicked every pass
    bool failWrites;         // the HID device takes no report
    bool reports = false;    // the HID device sends a changed report every pass
};

#define QOVA_WAIT_UNDER_LIMIT "var t = Date.now(); while (Date.now() - t < 1900) {}"

const Case kCases[] = {
    {"function timerTick(u) { for (;;) kept.push(block()); }", nullptr, false, nullptr, false},
    {"function timerTick(u) { ++calls; for (let i = 0; i < 80; ++i) setSetting('Hostile' + calls + '_' + i + "
     "'x'.repeat(200), i); for (;;) kept.push(block()); }",
     nullptr, false, nullptr, false},
    {"function timerTick(u) { for (;;) setSetting(1); }", nullptr, false, nullptr, false},
    {nullptr, nullptr, false, nullptr, false},  // the script is made below (case 3)
    {nullptr, "function notificationReceived(u, n) { for (;;) {} }", true, nullptr, false},
    {nullptr, "function hog_onmousedown() { for (;;) {} }", false, "hog_onmousedown", false},
    {nullptr, nullptr, true, nullptr, false},  // the script is made below (case 6)
    {"function controllerInit(u) { defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'ubyte', 0); }\n"
     "function timerTick(u) { callHidPageAction(u, 'led', 0, (++calls) % 2); }",
     nullptr, false, nullptr, true},
    {"function timerTick(u) { " QOVA_WAIT_UNDER_LIMIT " }", nullptr, false, nullptr, false},
    {nullptr, "function notificationReceived(u, n) { " QOVA_WAIT_UNDER_LIMIT " }", true, nullptr, false},
    {"function controllerInit(u) { defineHidPage(u, 'i', 1); defineHidPageAction(u, 'i', 'jog', 0, 'ubyte', 0); }\n"
     "function actionReceived(u, a, d, v) { " QOVA_WAIT_UNDER_LIMIT " }",
     nullptr, false, nullptr, false, true},
};

void BM_HostileScript(benchmark::State& state) {
    const int index = int(state.range(0));
    Case c = kCases[index];
    const std::string logging = std::string("function timerTick(u) { ") + kLogging + " }";
    const std::string skinLogging = std::string("function notificationReceived(u, n) { ") + kLogging + " }";
    if (index == 3) c.controller = logging.c_str();
    if (index == 6) c.skin = skinLogging.c_str();

    char folder[] = "/tmp/qova-bench-hostile-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string base = folder;
    FakeMidiBackend midi;
    FakeHidBackend hid;
    const int device = hid.plug(0x7A7A, 0x0099, L"Hostile Deck");
    hid.setReportLength(device, 8);
    if (c.failWrites) hid.failWrites(device, true);
    MvPreferences store((base + "/preferences.xml").c_str(), &noApply);
    if (c.controller) {
        FILE* f = std::fopen((base + "/hostile.js").c_str(), "wb");
        if (f) {
            std::fprintf(f, "%s%s\n", kHidScript, c.controller);
            std::fclose(f);
        }
    }
    std::optional<scriptbench::Scene> scene;
    scene.emplace(base, store);
    startControllers();
    if (c.skin) {
        createSkinScript(c.skin);
        skinScriptInit();
        tickSkinScript();
    }
    g_logClockMs = 0;
    setScriptLogClock([] { return g_logClockMs.load(); });
    g_logBytes = 0;
    setDebugLogSink(&countingSink, nullptr);

    MvControllerScript* script = getControllerScript(0);
    double stopMs = 0, worstMs = 0;
    bool stopped = false;
    std::vector<double> after, all;  // the passes after the first stop, and every pass
    after.reserve(kPasses);
    all.reserve(kPasses);
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            g_logClockMs += kPassMs;
            if (c.blink) setNotification("play", 0, pass % 2, 0.0, nullptr);
            if (c.reports) hid.queueReport(device, {uint8_t(pass), 0, 0, 0, 0, 0, 0, 0});
            const auto start = std::chrono::steady_clock::now();
            scriptbench::tickPass(kPassMs / 1000.0f);
            if (c.click) callSkinScriptFunction(c.click, 1, 2, 3);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            all.push_back(ms);
            if (stopped) {
                worstMs = std::max(worstMs, ms);
                after.push_back(ms);
            } else {
                stopMs = std::max(stopMs, ms);
            }
            const bool nowStopped = (c.controller && script && script->isSetAside()) || (c.skin && !hasSkinScript());
            if (nowStopped) stopped = true;
        }
    }
    if (!stopped) {
        // Nothing was stopped: every pass counts.
        worstMs = std::max(worstMs, stopMs);
        stopMs = 0;
        after.swap(all);
    }
    std::sort(after.begin(), after.end());
    const double p99Ms = after.empty() ? worstMs : after[std::min(after.size() - 1, after.size() * 99 / 100)];
    setDebugLogSink(nullptr, nullptr);
    setScriptLogClock(nullptr);
    const double minutes = double(kPasses) * kPassMs / 60000.0;
    const double bytesPerMinute = double(g_logBytes.load()) / minutes;
    state.counters["stop_ms"] = stopMs;
    state.counters["worst_pass_ms"] = worstMs;
    state.counters["worst_frame_ratio"] = worstMs / kFrameMs;
    state.counters["p99_pass_ms"] = p99Ms;
    state.counters["log_bytes_per_minute"] = bytesPerMinute;
    state.counters["log_ratio"] = bytesPerMinute / (1024.0 * 1024.0);
    state.counters["set_aside"] = stopped ? 1 : 0;

    stopControllers();
    scene.reset();
    ::nftw(folder, &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_HostileScript)->DenseRange(0, 10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
