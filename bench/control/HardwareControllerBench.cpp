// The controller tick and the HID report parser on fake devices.
//
// BM_TickControllers: 4 MIDI pads and 2 HID decks running the example scripts; per
// iteration every controller gets 10 changed notifications (which light pads and LEDs)
// and each HID deck one changed report, then one tick pass. Budget: 5 % of a 16.7-ms
// frame (0.835 ms); "budget_ratio" is the share of it used.
// BM_MidiBurstThroughAScript: 100,000 knob messages of one pad through the example
// MIDI script, handed on frame after frame by the MIDI queue's per-frame step
// (argument 0) or in one drain (1); worst_frame_ratio is the longest frame's MIDI time
// / 16.7 ms (one frame).
// BM_ParseHidReport: one input page with 64 "ubyte" actions; the report alternates so
// that every action changes (64 script calls) or, with the argument 1, one action
// changes. Budget 10 us.
#include "control/MvHardwareController.h"
#include "support/TestPaths.h"

#include "control/MvJavaScript.h"
#include "soundio/MvAudioMidiUtils.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

// Arguments whose type is 3 give their text; any other gives intValue written in decimal.
std::string textOf(const TScriptValue& v) { return v.type == 3 ? v.text.toStdString() : std::to_string(v.intValue); }

// Registered for call and debug, so the scripts' calls to them cost only the engine's dispatch.
bool nativeNothing(int, TScriptValue*, TScriptValue&) { return true; }

bool nativeSendMidi(int argc, TScriptValue* argv, TScriptValue&) {
    // Any other argument count is ignored; every native here returns true whether or not it acted.
    if (argc != 5) return true;
    MvScriptController* c = getControllerSlot(argv[0].intValue);
    // The status byte is argv[1] ORed with argv[2], e.g. 0x90 and 3 give 0x93, and it is sent only
    // when the slot's controller has a MIDI output.
    if (c && c->hasMidiOutput())
        c->sendMidiShort(uint8_t(argv[1].intValue | argv[2].intValue), uint8_t(argv[3].intValue),
                         uint8_t(argv[4].intValue));
    return true;
}

bool nativeSendHid(int argc, TScriptValue* argv, TScriptValue&) {
    // The bytes must be an array (type 4) whose count equals the stated length; otherwise nothing
    // is sent.
    if (argc != 3 || argv[1].type != 4 || argv[1].count != argv[2].intValue) return true;
    uint8_t bytes[512];
    // At most 512 bytes are copied into the local buffer, each cut to its low eight bits.
    const int n = std::min(argv[1].count, 512);
    for (int i = 0; i < n; ++i) bytes[i] = uint8_t(argv[1].items[i].intValue);
    if (MvScriptController* c = getControllerSlot(argv[0].intValue)) c->sendHidReport(bytes, n);
    return true;
}

bool nativeDefineHidPage(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc == 3)
        if (MvScriptController* c = getControllerSlot(argv[0].intValue))
            c->defineHidPage(textOf(argv[1]).c_str(), argv[2].intValue != 0);
    return true;
}

bool nativeDefineHidPageDetect(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc == 6)
        if (MvScriptController* c = getControllerSlot(argv[0].intValue))
            c->defineHidPageDetect(textOf(argv[1]).c_str(), hidFieldTypeCode(textOf(argv[2]).c_str()),
                                   argv[3].intValue, argv[4].intValue, argv[5].intValue);
    return true;
}

bool nativeDefineHidPageAction(int argc, TScriptValue* argv, TScriptValue&) {
    // Six arguments are required; the seventh to ninth default to -1 and the tenth, the special
    // name, to "none", so the page script's six-argument defineHidPageAction calls get -1 for all
    // three.
    if (argc < 6) return true;
    MvScriptController* c = getControllerSlot(argv[0].intValue);
    if (!c) return true;
    const std::string special = argc > 9 ? textOf(argv[9]) : "none";
    c->defineHidPageAction(textOf(argv[1]).c_str(), textOf(argv[2]).c_str(), argv[3].intValue,
                           hidFieldTypeCode(textOf(argv[4]).c_str()), argv[5].intValue,
                           argc > 6 ? argv[6].intValue : -1, argc > 7 ? argv[7].intValue : -1,
                           argc > 8 ? argv[8].intValue : -1, special.c_str());
    return true;
}

bool nativeCallHidPageAction(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc == 4)
        if (MvScriptController* c = getControllerSlot(argv[0].intValue))
            c->callHidPageAction(textOf(argv[1]).c_str(), argv[2].intValue, argv[3].floatValue);
    return true;
}

// Installed as onScriptLoaded, so every script engine the controllers load gets these eight
// functions.
void registerNatives(MvControllerScript*, MvJavaScript* engine) {
    engine->registerFunction("call", &nativeNothing);
    engine->registerFunction("debug", &nativeNothing);
    engine->registerFunction("sendMidi", &nativeSendMidi);
    engine->registerFunction("sendHid", &nativeSendHid);
    engine->registerFunction("defineHidPage", &nativeDefineHidPage);
    engine->registerFunction("defineHidPageDetect", &nativeDefineHidPageDetect);
    engine->registerFunction("defineHidPageAction", &nativeDefineHidPageAction);
    engine->registerFunction("callHidPageAction", &nativeCallHidPageAction);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

struct Folder {
    // A mkdtemp template in a writable array; ok is declared after path and gets false from its
    // initializer before the constructor body sets it.
    char path[64] = "/tmp/qova-bench-controllers-XXXXXX";
    Folder() { ok = ::mkdtemp(path) != nullptr; }
    ~Folder() {
        // Only a folder that was made is removed, its files first through FTW_DEPTH.
        if (ok) ::nftw(path, &removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
    bool ok = false;
};

void BM_TickControllers(benchmark::State& state) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    // The rescan wait is set to 0 here and put back to 200 at the end, together with empty hooks,
    // so later benchmarks see those settings again.
    setControllerRescanWaitMs(0);
    MvControllerHooks hooks;
    hooks.installScriptFolder = MvString((std::string(QOVA_SOURCE_DIR) + "/controllers").c_str());
    hooks.onScriptLoaded = &registerNatives;
    setControllerHooks(hooks);
    // Four pads with the same vendor and product IDs and different names; below, two HID decks
    // with product 0x0002 and 8-byte reports.
    for (int i = 0; i < 4; ++i) midi.plugDuplex("Qova Example Pad " + std::to_string(i), 0x7A7A, 0x0001);
    int decks[2];
    for (int i = 0; i < 2; ++i) {
        decks[i] = hid.plug(0x7A7A, 0x0002, L"Qova Example HID Deck");
        hid.setReportLength(decks[i], 8);
    }
    initControllers();
    int scripted = 0;
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* c = getController(s); c && c->script() >= 0) ++scripted;
    // Six means each of the four pads and two decks was matched by a script; with any other number
    // the run is skipped.
    if (scripted != 6) {
        state.SkipWithError("the example scripts did not match the fake devices");
        deleteControllers();
        return;
    }
    static const char* const names[] = {"play", "cue"};
    int flip = 0;
    double seconds = 0;
    for (auto _ : state) {
        // flip alternates every pass, so each report and each notification value differs from the
        // previous pass and counts as a change.
        flip ^= 1;
        for (int d = 0; d < 2; ++d)
            hid.queueReport(decks[d], {0x01, uint8_t(flip ? 0x80 : 0x00), uint8_t(flip ? 200 : 20), uint8_t(flip),
                                       uint8_t(flip * 2), 0, 0, 0});
        const auto start = std::chrono::steady_clock::now();
        // 6 × 10 = 60 notifications: n & 1 picks "play" or "cue", (n >> 1) & 1 gives 0, 0, 1, 1,
        // 0, …, and the value is (flip + n) & 1, e.g. flip 1 and n 2 give "play", 1, 1 and 1.0.
        for (int s = 0; s < 6; ++s)
            for (int n = 0; n < 10; ++n)
                sendControllerNotification(s, names[n & 1], (n >> 1) & 1, (flip + n) & 1, double((flip + n) & 1), "");
        tickControllers();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perPass = seconds / double(state.iterations());
    state.counters["controllers"] = 6;
    state.counters["notifications_per_pass"] = 60;
    state.counters["us_per_pass"] = perPass * 1e6;
    // The budget is 5 % of 0.0167 s, 0.000835 s; a pass of 0.4 ms gives about 0.48.
    state.counters["budget_ratio"] = perPass / (0.05 * 0.0167);
    deleteControllers();
    setControllerRescanWaitMs(200);
    setControllerHooks(MvControllerHooks());
}
BENCHMARK(BM_TickControllers)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ParseHidReport(benchmark::State& state) {
    Folder folder;
    if (!folder.ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = std::string(folder.path) + "/pages.js";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        // The script defines one input page, a detect rule and 64 ubyte actions a0 to a63 with i +
        // 1 as the sixth argument, and counts calls to actionReceived; %% in the format becomes a
        // single %.
        std::fprintf(f,
                     "function getLanguageVersion() { return 1; }\n"
                     "function getControllerType() { return 'hid'; }\n"
                     "function getSupportedHidDeviceVID(i) { return 0x7A7A; }\n"
                     "function getSupportedHidDevicePID(i) { return 0x0003; }\n"
                     "var changes = 0;\n"
                     "function actionReceived(u, a, d, v) { changes++; }\n"
                     "function controllerInit(u) {\n"
                     "  defineHidPage(u, 'in', 1);\n"
                     "  defineHidPageDetect(u, 'in', 'ubyte', 0, 1, 1);\n"
                     "  for (var i = 0; i < 64; i++) defineHidPageAction(u, 'in', 'a' + i, i %% 4, 'ubyte', i + 1);\n"
                     "}\n");
        std::fclose(f);
    }
    FakeMidiBackend midi;
    FakeHidBackend hid;
    setControllerRescanWaitMs(0);
    MvControllerHooks hooks;
    hooks.userScriptFolder = MvString(folder.path);
    hooks.onScriptLoaded = &registerNatives;
    setControllerHooks(hooks);
    // Vendor and product match the page script's 0x7A7A and 0x0003.
    hid.plug(0x7A7A, 0x0003);
    initControllers();
    CMvHardwareController* c = getController(0);
    // No input pages means controllerInit did not define its page, so there would be nothing to
    // parse.
    if (!c || c->inPages().empty()) {
        state.SkipWithError("the page script did not load");
        deleteControllers();
        return;
    }
    const bool allChange = state.range(0) == 0;
    uint8_t reports[2][65];
    for (int r = 0; r < 2; ++r) {
        reports[r][0] = 1;
        // Byte 0 is 1 in both reports. With argument 0, byte i is i or 10 + i, e.g. byte 5 is 5
        // then 15, so all 64 bytes differ between reports; with 1, only byte 1 flips between 0 and
        // 1.
        for (int i = 1; i < 65; ++i) reports[r][i] = uint8_t(allChange ? 10 * r + i : (i == 1 ? r : 0));
    }
    int which = 0;
    for (auto _ : state) {
        // Alternating the two reports makes each call see the changes against the report parsed
        // just before.
        c->parseHidReport(reports[which], 65);
        which ^= 1;
    }
    state.counters["actions"] = 64;
    state.counters["changed_per_report"] = allChange ? 64 : 1;
    deleteControllers();
    setControllerRescanWaitMs(200);
    setControllerHooks(MvControllerHooks());
}
BENCHMARK(BM_ParseHidReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A burst of 100,000 knob messages from one pad (the example MIDI script's volume
// control change: messageReceived and its action each time) through the per-frame
// step of the MIDI queue until it is all handed on. Per iteration one whole burst;
// worst_frame_ms is the longest frame's MIDI time, worst_frame_ratio that / 16.7 ms
// (one frame), frames the frames the burst is spread over, one_drain_ratio (argument
// 1) the whole burst taken in one drain, as it was before frames had a budget.
void BM_MidiBurstThroughAScript(benchmark::State& state) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    setControllerRescanWaitMs(0);
    MvControllerHooks hooks;
    hooks.installScriptFolder = MvString((std::string(QOVA_SOURCE_DIR) + "/controllers").c_str());
    hooks.onScriptLoaded = &registerNatives;
    setControllerHooks(hooks);
    midi.plugDuplex("Qova Example Pad", 0x7A7A, 0x0001);
    initControllers();
    CMvHardwareController* c = getController(0);
    if (!c || c->script() < 0) {
        state.SkipWithError("the example script did not match the fake pad");
        deleteControllers();
        return;
    }
    const bool oneDrain = state.range(0) == 1;
    constexpr int kBurst = 100000;
    constexpr double kFrameSeconds = 1.0 / 60.0;
    const uint32_t generation = midiQueue().generation(0);
    double worst = 0, total = 0;
    long long frames = 0;
    for (auto _ : state) {
        // Filling the queue is outside the timed span; only the hand-on below is timed.
        state.PauseTiming();
        // Each message carries i & 127 as its value, cycling 0 to 127, and i as its last argument.
        for (int i = 0; i < kBurst; ++i) midiQueue().pushMessage(0, generation, 0xB0, 0, 7, i & 127, i);
        state.ResumeTiming();
        // One process(0.0f) call or one drain counts as a frame; the loop repeats until the queue
        // reports empty.
        while (midiQueue().sizeApprox() > 0) {
            const auto start = std::chrono::steady_clock::now();
            if (oneDrain)
                midiQueue().drain();
            else
                midiQueue().process(0.0f);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // worst is kept across all iterations and never reset, so it is the longest frame of
            // the whole run.
            worst = std::max(worst, t);
            total += t;
            ++frames;
        }
    }
    const double iterations = double(state.iterations());
    // Frames per burst, e.g. 900 frames over 3 iterations give 300.
    state.counters["frames"] = double(frames) / iterations;
    state.counters["worst_frame_ms"] = worst * 1e3;
    state.counters["mean_frame_ms"] = total / double(frames) * 1e3;
    // The counter's name depends on the mode; a worst frame of 5 ms gives 5 / 16.67 = 0.3.
    state.counters[oneDrain ? "one_drain_ratio" : "worst_frame_ratio"] = worst / kFrameSeconds;
    // Microseconds per message, e.g. 3 s over 3 bursts of 100,000 gives 10 us.
    state.counters["us_per_message"] = total / (iterations * kBurst) * 1e6;
    deleteControllers();
    setControllerRescanWaitMs(200);
    setControllerHooks(MvControllerHooks());
}
BENCHMARK(BM_MidiBurstThroughAScript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
