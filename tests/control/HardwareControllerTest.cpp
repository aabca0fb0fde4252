// The hardware controllers on fake MIDI and HID devices with scripts of the test's own:
// matching of devices to scripts, the identity request and its reply, slots, the
// delivery of MIDI messages and HID reports, and the HID pages.
#include "control/MvHardwareController.h"

#include "ControllerTestNatives.h"
#include "control/MvJavaScript.h"
#include "soundio/MvAudioMidiUtils.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"
#include "support/FakeScriptClocks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Unscripted {
    int controller, status, channel, data1, data2;
};
std::mutex g_unscriptedMutex;
std::vector<Unscripted> g_unscripted;

void recordUnscripted(int controller, int status, int channel, int data1, int data2, int) {
    std::lock_guard<std::mutex> lock(g_unscriptedMutex);
    g_unscripted.push_back({controller, status, channel, data1, data2});
}

// A script text: the descriptor lines, then callbacks that note what they receive.
std::string script(const std::string& name, const std::string& descriptor, const std::string& init = "") {
    return "function getLanguageVersion() { return 1; }\n"
           "function getControllerUserFriendlyName() { return '" + name + "'; }\n" + descriptor +
           "function controllerInit(u) { note('init " + name + " ' + u); " + init + " }\n"
           "function controllerDeinit(u) { note('deinit " + name + " ' + u); }\n"
           "function messageReceived(u, s, c, d1, d2) { note('msg " + name + " ' + u + ' ' + s + ' ' + c + ' ' + d1 + ' ' + d2); }\n"
           "function actionReceived(u, a, d, v) { note('act ' + u + ' ' + a + ' ' + d + ' ' + v); }\n"
           "function notificationReceived(u, n, d, i, v, t) { note('notif " + name + " ' + u + ' ' + n + ' ' + d + ' ' + i); }\n";
}

std::string midiIds(int vid, int pid) {
    return "function getSupportedMidiDeviceVID(i) { return " + std::to_string(vid) + "; }\n"
           "function getSupportedMidiDevicePID(i) { return " + std::to_string(pid) + "; }\n";
}
std::string hidIds(int vid, int pid) {
    return "function getControllerType() { return 'hid'; }\n"
           "function getSupportedHidDeviceVID(i) { return " + std::to_string(vid) + "; }\n"
           "function getSupportedHidDevicePID(i) { return " + std::to_string(pid) + "; }\n";
}
std::string inputName(const std::string& n) {
    return "function getSupportedMidiDeviceNameForInput(i) { return '" + n + "'; }\n";
}
std::string sysExId(const std::string& id, const std::string& output) {
    return "function getSupportedMidiSysExIdString(i) { return '" + id + "'; }\n"
           "function getSupportedMidiDeviceNameForOutput(i) { return '" + output + "'; }\n";
}

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

class HardwareController : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_notesMutex);
            g_notes.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_unscriptedMutex);
            g_unscripted.clear();
        }
        g_nowMs = 1000000;
        setControllerClock([] { return g_nowMs.load(); });
        setControllerRescanWaitMs(0);
        MvControllerHooks hooks;
        hooks.userScriptFolder = MvString(user.path().c_str());
        hooks.installScriptFolder = MvString(install.path().c_str());
        hooks.onScriptLoaded = &registerTestNatives;
        hooks.unscriptedMidi = &recordUnscripted;
        setControllerHooks(hooks);
        midiQueue().drain();
    }
    void TearDown() override {
        deleteControllers();
        midiQueue().drain();
        setControllerClock(nullptr);
        setControllerRescanWaitMs(200);
        setControllerHooks(MvControllerHooks());
    }

    void addUser(const std::string& file, const std::string& text) { writeFileBytes(user.file(file), text); }
    void addInstall(const std::string& file, const std::string& text) { writeFileBytes(install.file(file), text); }

    std::vector<std::string> notes() {
        std::lock_guard<std::mutex> lock(g_notesMutex);
        return g_notes;
    }
    int countNotes(const std::string& text) {
        auto n = notes();
        return int(std::count(n.begin(), n.end(), text));
    }
    void clearNotes() {
        std::lock_guard<std::mutex> lock(g_notesMutex);
        g_notes.clear();
    }
    // What the render thread does for the MIDI input: the reader's records, drained.
    void deliverMidi() {
        midi.waitIdle();
        midiQueue().drain();
    }
    // Ticks enough passes that MIDI controllers are served too.
    void tickTwice() {
        tickControllers();
        tickControllers();
    }
    // passes of the controllers' tick, one every 20 ms of the scripts' clock (a pass
    // whose scripts took longer is followed at once by the next). Each is one pass of the
    // render thread for the scripts' time; with `also`, what it does before the tick.
    void runPasses(int passes, const std::function<void(int pass)>& also = {}) {
        for (int i = 0; i < passes; ++i) {
            const int64_t start = FakeScriptClocks::nowMs();
            {
                MvScriptPassScope pass;
                if (also) also(i);
                tickControllers();
            }
            const int64_t took = FakeScriptClocks::nowMs() - start;
            if (took < 20) FakeScriptClocks::pass(double(20 - took));
        }
    }

    FakeScriptClocks clocks;
    TempDir user, install;
    FakeMidiBackend midi;
    FakeHidBackend hid;
    LogCapture log;
};

const std::vector<uint8_t> kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const std::vector<uint8_t> kIdentityReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x6B, 0x02, 0x00,
                                             0x04, 0x01, 0x01, 0x00, 0x03, 0x00, 0xF7};

bool sentIdentityRequest(FakeMidiBackend& midi, int output) {
    EXPECT_TRUE(waitForMidiOutputs(30000));  // the outputs' threads have sent what they had
    for (const auto& m : midi.sent(output))
        if (m == kIdentityRequest) return true;
    return false;
}

}  // namespace

// ---- matching ----

TEST_F(HardwareController, TwoScriptsWithOneMidiIdTheLowerIndexWins) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    addInstall("a.js", script("B", midiIds(0x1111, 0x2222)));
    const int dev = midi.plugDuplex("Pad", 0x1111, 0x2222);
    initControllers();
    CMvHardwareController* c = getController(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->script(), 0);
    EXPECT_TRUE(c->matchingDone());
    EXPECT_EQ(c->midiOutput(), 0);
    EXPECT_TRUE(log.contains("FSelfId=0 matched to script 'A' [using VID:PID 1111:2222 both IN/OUT]"));
    EXPECT_EQ(notes(), std::vector<std::string>{"init A 0"});
    EXPECT_FALSE(sentIdentityRequest(midi, dev));
    EXPECT_TRUE(isMidiInputScripted(0));
    char name[64];
    ASSERT_TRUE(getPublishedMidiInputName(0, name, sizeof(name)));
    EXPECT_STREQ(name, "Pad");
}

TEST_F(HardwareController, MidiIdsWithoutOutputMatchInputOnly) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    midi.plugInput("Pad", 0x1111, 0x2222);
    initControllers();
    ASSERT_NE(getController(0), nullptr);
    EXPECT_EQ(getController(0)->midiOutput(), -1);
    EXPECT_TRUE(log.contains("matched to script 'A' [using VID:PID 1111:2222, IN only]"));
}

TEST_F(HardwareController, TwoScriptsWithOneHidIdGiveOneControllerWithTheHigherIndex) {
    addUser("a.js", script("A", hidIds(0x3333, 0x4444)));
    addUser("b.js", script("B", hidIds(0x3333, 0x4444)));
    hid.plug(0x3333, 0x4444, L"Deck");
    initControllers();
    EXPECT_EQ(countLines(log, "trying to connect to HID device 3333:4444 to"), 2);
    ASSERT_NE(getController(0), nullptr);
    EXPECT_EQ(getController(1), nullptr);
    EXPECT_EQ(getController(0)->script(), 1);
    EXPECT_TRUE(log.contains("FSelfId=0 matched to script 'A' [using VID 3333 / PID 4444]"));
    EXPECT_TRUE(log.contains("FSelfId=0 matched to script 'B' [using VID 3333 / PID 4444]"));
    EXPECT_EQ(notes(), std::vector<std::string>{"init B 0"});
    EXPECT_EQ(hid.openCount(0), 1);
    EXPECT_EQ(getHidDeviceCount(), 1);
    EXPECT_TRUE(isHidDeviceScripted(0));
    char name[kHidNameBytes];
    getHidDeviceName(0, name, sizeof(name));
    EXPECT_STREQ(name, "Deck");
}

TEST_F(HardwareController, IdentityReplyMatchingASysExPrefixAssignsThatScript) {
    addUser("s.js", script("S", sysExId("7D7A7A01", "Other")));
    addUser("t.js", script("T", inputName("Pad X")));
    const int dev = midi.plugDuplex("Pad X");
    initControllers();
    CMvHardwareController* c = getController(0);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(sentIdentityRequest(midi, dev));
    EXPECT_TRUE(log.contains("sysex id request sent"));
    EXPECT_FALSE(c->matchingDone());
    midi.inject(dev, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF7});
    deliverMidi();
    EXPECT_TRUE(c->matchingDone());
    EXPECT_EQ(c->script(), 0);
    EXPECT_TRUE(log.contains("FSelfId=0 matched to script 'S' [using sysex id]"));
    EXPECT_TRUE(log.contains("SysEx ID (size:15) '7D7A7A0100', full '7D7A7A010000000100F7'"));
    EXPECT_EQ(notes(), std::vector<std::string>{"init S 0"});
}

TEST_F(HardwareController, NoReplyFallsBackToTheNameRuleAfterTwoWholeSeconds) {
    addUser("t.js", script("T", inputName("Pad X")));
    const int dev = midi.plugDuplex("Pad X");
    initControllers();
    CMvHardwareController* c = getController(0);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(sentIdentityRequest(midi, dev));
    g_nowMs += 1999;
    tickTwice();
    EXPECT_FALSE(c->matchingDone());
    EXPECT_TRUE(notes().empty());
    g_nowMs += 1;
    tickTwice();
    EXPECT_TRUE(c->matchingDone());
    EXPECT_EQ(c->script(), 0);
    EXPECT_EQ(countNotes("init T 0"), 1);
    EXPECT_TRUE(log.contains("matched to script 'T' [using device IN name, no MIDI out]"));
}

TEST_F(HardwareController, AClockSteppedBackDoesNotKeepTheControllerWaitingForever) {
    addUser("t.js", script("T", inputName("Pad X")));
    midi.plugDuplex("Pad X");
    initControllers();
    // The clock goes back an hour after the request: the wait starts again there and
    // ends two seconds later, not an hour and two seconds later.
    g_nowMs -= 3600 * 1000;
    tickTwice();
    EXPECT_EQ(getController(0)->script(), -1);
    g_nowMs += 1999;
    tickTwice();
    EXPECT_EQ(getController(0)->script(), -1);
    g_nowMs += 1;
    tickTwice();
    EXPECT_EQ(getController(0)->script(), 0);
    EXPECT_EQ(countNotes("init T 0"), 1);
}

TEST_F(HardwareController, AnUnmatchedReplyLeavesTheControllerUnscripted) {
    addUser("t.js", script("T", inputName("Pad X")));
    const int dev = midi.plugDuplex("Pad X");
    initControllers();
    midi.inject(dev, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x41, 0x01, 0x02, 0x03, 0x04, 0xF7});
    deliverMidi();
    CMvHardwareController* c = getController(0);
    EXPECT_TRUE(c->matchingDone());
    EXPECT_EQ(c->script(), -1);
    g_nowMs += 5000;
    tickTwice();
    EXPECT_EQ(c->script(), -1);
    EXPECT_TRUE(notes().empty());
    EXPECT_FALSE(isMidiInputScripted(0));
}

namespace {
int g_gone[kControllerSlotCount];
void countGone(int slot) { ++g_gone[slot]; }
}  // namespace

// A reply that names another script than the one the controller runs (matched by its
// ids, or by an earlier reply): the old script ends and the new one is initialised,
// once; further replies naming it change nothing, and what was still to be sent to the
// old script does not reach the new one.
TEST_F(HardwareController, ALateReplyNamingAnotherScriptEndsTheOldOneAndStartsTheNewOnce) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    addUser("s.js", script("S", sysExId("7D7A7A", "none")));
    addUser("t.js", script("T", sysExId("7D7B", "none")));
    std::fill(std::begin(g_gone), std::end(g_gone), 0);
    MvControllerHooks hooks;
    hooks.userScriptFolder = MvString(user.path().c_str());
    hooks.onScriptLoaded = &registerTestNatives;
    hooks.controllerGone = &countGone;
    setControllerHooks(hooks);
    const int dev = midi.plugDuplex("Pad", 0x1111, 0x2222);
    initControllers();
    CMvHardwareController* c = getController(0);
    ASSERT_EQ(c->script(), 0);
    for (int i = 0; i < 3; ++i) midi.inject(dev, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x09, 0x00, 0xF7});
    deliverMidi();
    EXPECT_EQ(c->script(), 1);
    EXPECT_EQ(notes(), (std::vector<std::string>{"init A 0", "deinit A 0", "init S 0"}));
    EXPECT_EQ(g_gone[0], 1);
    EXPECT_EQ(countLines(log, "FSelfId=0 matched to script 'S' [using sysex id]"), 1);
    midi.inject(dev, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7B, 0x00, 0x01, 0x00, 0xF7});
    deliverMidi();
    EXPECT_EQ(c->script(), 2);
    EXPECT_EQ(notes(), (std::vector<std::string>{"init A 0", "deinit A 0", "init S 0", "deinit S 0", "init T 0"}));
    // A reply that names no script leaves the one it runs.
    midi.inject(dev, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x01, 0x02, 0x03, 0x04, 0xF7});
    deliverMidi();
    EXPECT_EQ(c->script(), 2);
    EXPECT_EQ(notes().size(), 5u);
    clearNotes();
    deleteControllers();
    EXPECT_EQ(notes(), std::vector<std::string>{"deinit T 0"});
}

// An identity reply that names the script the controller already runs changes nothing:
// the controller was matched by its ids, by an earlier reply or by its input name, and
// another program on the bus asks for identities again and again.
TEST_F(HardwareController, AnIdentityReplyNamingTheScriptTheControllerRunsChangesNothing) {
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x09, 0x00, 0xF7};
    const struct {
        const char* what;
        std::string descriptor;
        bool deviceIds;    // the device has the script's USB ids
        bool firstReply;   // the first reply matches it
    } cases[] = {
        {"matched by its ids", midiIds(0x1111, 0x2222) + sysExId("7D7A7A", "none"), true, false},
        {"matched by a reply", sysExId("7D7A7A", "Pad"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("a.js", script("A", c.descriptor) + "function timerTick(u) { note('tick ' + u); }\n");
        midi.unplugAll();
        const int dev = c.deviceIds ? midi.plugDuplex("Pad", 0x1111, 0x2222) : midi.plugDuplex("Pad");
        clearNotes();
        log.clear();
        initControllers();
        CMvHardwareController* controller = getController(0);
        ASSERT_NE(controller, nullptr);
        if (c.firstReply) {
            EXPECT_TRUE(notes().empty());
            midi.inject(dev, reply);
            deliverMidi();
        }
        ASSERT_EQ(controller->script(), 0);
        EXPECT_EQ(notes(), std::vector<std::string>{"init A 0"});
        for (int i = 0; i < 20; ++i) {
            midi.inject(dev, reply);
            deliverMidi();
            tickTwice();
        }
        EXPECT_EQ(controller->script(), 0);
        EXPECT_EQ(countNotes("init A 0"), 1);
        EXPECT_EQ(countNotes("deinit A 0"), 0);
        EXPECT_EQ(countNotes("tick 0"), 20);
        EXPECT_EQ(countLines(log, "matched to script 'A'"), 1);
        deleteControllers();
    }
}

// A script that asks for its device's identity in its controllerInit (to read the
// firmware version), as every class-compliant pad answers: it is initialised once and
// its ticks go on, also when its initialisation computes 1.2 s.
TEST_F(HardwareController, AScriptAskingForItsOwnIdentityIsInitialisedOnce) {
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x09, 0x00, 0xF7};
    const std::string ask = "sendMidiSysEx(u, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], 6);";
    const struct {
        const char* what;
        std::string descriptor;
        bool deviceIds;
        std::string init;
    } cases[] = {
        {"matched by its ids", midiIds(0x1111, 0x2222) + sysExId("7D7A7A", "none"), true, ask},
        {"matched by its identity", sysExId("7D7A7A", "Pad"), false, ask},
        {"matched by its ids, computing 1.2 s", midiIds(0x1111, 0x2222) + sysExId("7D7A7A", "none"), true,
         "compute(1200); " + ask},
        {"matched by its identity, computing 1.2 s", sysExId("7D7A7A", "Pad"), false, "compute(1200); " + ask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("a.js", script("A", c.descriptor, c.init) + "function timerTick(u) { compute(0.2); note('tick ' + u); }\n");
        midi.unplugAll();
        const int dev = c.deviceIds ? midi.plugDuplex("Pad", 0x1111, 0x2222) : midi.plugDuplex("Pad");
        midi.answerIdentity(dev, reply);
        clearNotes();
        log.clear();
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        // The render thread: the replies that came, then the tick.
        runPasses(1000, [&](int) {
            EXPECT_TRUE(waitForMidiOutputs(30000));
            midi.waitIdle();
            midiQueue().drain();
        });
        EXPECT_EQ(getController(0)->script(), 0);
        EXPECT_EQ(countNotes("init A 0"), 1);
        EXPECT_EQ(countNotes("tick 0"), 500);  // a MIDI controller is served every second pass
        EXPECT_FALSE(getControllerScript(0)->isSetAside());
        EXPECT_FALSE(log.contains("set aside"));
        deleteControllers();
    }
}

// A script that asks for its pad's identity at every tick (it reads the firmware
// version) does not fill the log: a reply that changes nothing (it names the script the
// controller runs, or no script once the controller is matched) is logged as other
// SysEx messages are, the first of a run and then its count. The reply that matches the
// controller keeps its own line.
TEST_F(HardwareController, IdentityRepliesThatChangeNothingAreLoggedAsARun) {
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x09, 0x00, 0xF7};
    const std::string replyLine = "SysEx ID (size:11) '7D7A7A0900', full '7D7A7A0900F7'";
    const struct {
        const char* what;
        std::string descriptor;
        bool deviceIds;
        bool matchedByReply;  // the first reply matches it, with its own lines
    } cases[] = {
        {"matched by its ids, the reply naming it", midiIds(0x1111, 0x2222) + sysExId("7D7A7A", "none"), true, false},
        {"matched by its identity", sysExId("7D7A7A", "Pad"), false, true},
        {"matched by its ids, the reply naming no script", midiIds(0x1111, 0x2222), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("a.js", script("A", c.descriptor) +
                            "function timerTick(u) { note('tick ' + u);"
                            " sendMidiSysEx(u, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], 6); }\n");
        midi.unplugAll();
        const int dev = c.deviceIds ? midi.plugDuplex("Pad", 0x1111, 0x2222) : midi.plugDuplex("Pad");
        midi.answerIdentity(dev, reply);
        clearNotes();
        log.clear();
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        // Twenty seconds of the render thread: the replies that came, then the tick.
        runPasses(1000, [&](int) {
            g_nowMs += 20;
            EXPECT_TRUE(waitForMidiOutputs(30000));
            midi.waitIdle();
            midiQueue().drain();
        });
        EXPECT_TRUE(waitForMidiOutputs(30000));
        deliverMidi();
        EXPECT_EQ(getController(0)->script(), 0);
        EXPECT_EQ(countNotes("init A 0"), 1);
        const int ticks = countNotes("tick 0");
        EXPECT_EQ(ticks, 500);  // a MIDI controller is served every second pass
        // Every tick's request was answered: one line for the run under way.
        EXPECT_EQ(countLines(log, "SysEx ID"), c.matchedByReply ? 2 : 1);
        EXPECT_EQ(countLines(log, replyLine), c.matchedByReply ? 2 : 1);
        EXPECT_EQ(countLines(log, "matched to script 'A' [using sysex id]"), c.matchedByReply ? 1 : 0);
        if (c.matchedByReply) {
            // The matching reply's own line comes with its match, before the run.
            const auto lines = log.lines();
            const auto matched = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("matched to script 'A' [using sysex id]") != std::string::npos;
            });
            const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(replyLine) != std::string::npos;
            });
            ASSERT_NE(matched, lines.end());
            EXPECT_GT(first - matched, 0);
            EXPECT_LE(first - matched, 2);  // the script's engine was made between them
        }
        EXPECT_FALSE(log.contains("not logged one by one"));
        deleteControllers();
        EXPECT_EQ(countLines(log, "FSelfId=0: SysEx messages not logged one by one: " + std::to_string(ticks - 1)), 1);
    }
}

// Two scripts whose controllerInit each send an identity reply naming the other, on a
// port that hands its output back (a through port): the first reply ends A and starts
// B; the reply B sends names a script this controller ran before and changes nothing,
// so the controller keeps B, its ticks go on, and the program logs no line per reply.
// Plugged in again, the pad starts afresh (A, then B once).
TEST_F(HardwareController, TwoScriptsNamingEachOtherSwapOnceNotForGood) {
    const std::string namingB = "sendMidiSysEx(u, [0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x02, 0, 0, 0, 0xF7], 11);";
    const std::string namingA = "sendMidiSysEx(u, [0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x01, 0, 0, 0, 0xF7], 11);";
    addUser("a.js", script("A", midiIds(0x1111, 0x2222) + sysExId("7D01", "none"), namingB) +
                        "function timerTick(u) { note('tick A'); }\n");
    addUser("b.js", script("B", sysExId("7D02", "none"), namingA) + "function timerTick(u) { note('tick B'); }\n");
    for (int plugged = 0; plugged < 2; ++plugged) {
        SCOPED_TRACE(plugged == 0 ? "plugged in" : "plugged in again");
        midi.unplugAll();
        const int dev = midi.plugDuplex("Through", 0x1111, 0x2222);
        midi.echoSysEx(dev, true);
        clearNotes();
        log.clear();
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        runPasses(200, [&](int) {
            EXPECT_TRUE(waitForMidiOutputs(30000));
            midi.waitIdle();
            midiQueue().drain();
        });
        EXPECT_EQ(getController(0)->script(), 1);
        EXPECT_EQ(countNotes("init A 0"), 1);
        EXPECT_EQ(countNotes("deinit A 0"), 1);
        EXPECT_EQ(countNotes("init B 0"), 1);
        EXPECT_EQ(countNotes("deinit B 0"), 0);
        EXPECT_GE(countNotes("tick B"), 98);
        EXPECT_EQ(countLines(log, "matched to script"), 2);  // by its ids, then by the first reply
        EXPECT_LE(countLines(log, "SysEx ID"), 2);
        EXPECT_FALSE(log.contains("set aside"));
        deleteControllers();
        EXPECT_EQ(countNotes("deinit B 0"), 1);
    }
}

// Only a controller's first controllerInit is an initialisation; a later one (a reply
// naming another script) is charged as a call. Three units of one pad matched to A by
// their ids (each A's initialisation computing 300 ms, free), then each named B by a
// reply: B's three 300-ms initialisations are three stalls within 30 s, and B is set
// aside. Three units of one pad, each initialised once for 1.2 s, are kept.
TEST_F(HardwareController, OnlyAControllersFirstInitialisationIsFreeOfTheStallRule) {
    const std::vector<uint8_t> replyOfB = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x02, 0x00, 0x00, 0x00, 0xF7};
    addUser("a.js", script("A", midiIds(0x1111, 0x2222) + sysExId("7D01", "none"), "compute(300);"));
    addUser("b.js", script("B", sysExId("7D02", "none"), "compute(300);"));
    int devs[3];
    for (int unit = 0; unit < 3; ++unit) devs[unit] = midi.plugDuplex("Pad " + std::to_string(unit), 0x1111, 0x2222);
    initControllers();
    for (int unit = 0; unit < 3; ++unit) ASSERT_EQ(getController(unit)->script(), 0);
    for (int unit = 0; unit < 3; ++unit) {
        runPasses(50, [&](int pass) {
            if (pass == 0) midi.inject(devs[unit], replyOfB);
            midi.waitIdle();
            midiQueue().drain();
        });
    }
    for (int unit = 0; unit < 3; ++unit) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(countNotes("init A " + std::to_string(unit)), 1);
        EXPECT_EQ(countNotes("init B " + std::to_string(unit)), 1);
        EXPECT_EQ(getController(unit)->script(), 1);
    }
    EXPECT_FALSE(getControllerScript(0)->isSetAside());
    EXPECT_TRUE(getControllerScript(1)->isSetAside());
    EXPECT_EQ(countLines(log, "b.js' computed more than 200 ms in one call or pass three times within 30 s in "
                              "'controllerInit'"),
              1);
    EXPECT_EQ(countLines(log, "set aside"), 1);
    deleteControllers();

    addUser("h.js", script("H", hidIds(0x3333, 0x4444), "compute(1200);") +
                        "function timerTick(u) { compute(0.2); note('tick ' + u); }\n");
    midi.unplugAll();
    for (int unit = 0; unit < 3; ++unit) hid.plug(0x3333, 0x4444);
    clearNotes();
    log.clear();
    initControllers();
    runPasses(1500);
    for (int unit = 0; unit < 3; ++unit) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(countNotes("init H " + std::to_string(unit)), 1);
        EXPECT_EQ(countNotes("tick " + std::to_string(unit)), 1500);
    }
    EXPECT_FALSE(log.contains("set aside"));
}

// A device that streams SysEx does not fill the log: its messages give one line when
// they start and one with their count once a second went by without one. Identity
// replies that change nothing (the streamer is matched, to no script, and they name
// none) are counted with them.
TEST_F(HardwareController, StreamedSysExIsLoggedOncePerEpisodeWithItsCount) {
    const int dev = midi.plugInput("Streamer");
    initControllers();
    ASSERT_NE(getController(0), nullptr);
    log.clear();
    const std::vector<uint8_t> dump = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x7F, 0xF7};
    for (int i = 0; i < 1000; ++i) midi.inject(dev, dump);
    deliverMidi();
    EXPECT_EQ(countLines(log, "SysEx ID (size:8) '', full ''"), 1);
    // Still under way: no count yet.
    g_nowMs += 999;
    tickTwice();
    EXPECT_EQ(countLines(log, "SysEx"), 1);
    for (int i = 0; i < 3; ++i) midi.inject(dev, kIdentityReply);
    deliverMidi();
    EXPECT_EQ(countLines(log, "SysEx ID (size:17) '00206B0200'"), 0);
    // A quiet second ends the episode, with its count.
    g_nowMs += 1000;
    tickTwice();
    EXPECT_EQ(countLines(log, "SysEx messages not logged one by one: 1002"), 1);
    tickTwice();
    EXPECT_EQ(countLines(log, "SysEx messages not logged"), 1);
    // The next one starts another episode; one message alone ends without a count.
    midi.inject(dev, dump);
    deliverMidi();
    EXPECT_EQ(countLines(log, "SysEx ID (size:8) '', full ''"), 2);
    g_nowMs += 5000;
    tickTwice();
    EXPECT_EQ(countLines(log, "SysEx messages not logged"), 1);
}

TEST_F(HardwareController, ALongIdentityReplyIsCutAt127Characters) {
    addUser("s.js", script("S", sysExId("7D", "none")));
    const int dev = midi.plugDuplex("Pad X");
    initControllers();
    std::vector<uint8_t> reply = {0xF0, 0x7E, 0x00, 0x06, 0x02};
    for (int i = 0; i < 300; ++i) reply.push_back(uint8_t(0x7D));
    reply.push_back(0xF7);
    midi.inject(dev, reply);
    deliverMidi();
    EXPECT_EQ(getController(0)->script(), 0);
    bool found = false;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find("full '");
        if (at == std::string::npos) continue;
        const size_t end = line.find('\'', at + 6);
        EXPECT_EQ(end - (at + 6), 127u);
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(HardwareController, TwoScriptsMatchingOneInputNameAreBothInitialisedAndOnlyTheSecondDeinitialised) {
    addUser("a.js", script("A", inputName("Pad")));
    addUser("b.js", script("B", inputName("pad")));
    midi.plugInput("Pad");
    initControllers();
    EXPECT_EQ(notes(), (std::vector<std::string>{"init A 0", "init B 0"}));
    EXPECT_EQ(getController(0)->script(), 1);
    clearNotes();
    deleteControllers();
    EXPECT_EQ(notes(), std::vector<std::string>{"deinit B 0"});
}

TEST_F(HardwareController, ASeventeenthDeviceGetsNoSlot) {
    for (int i = 0; i < 17; ++i) midi.plugInput("In " + std::to_string(i));
    initControllers();
    for (int s = 0; s < kControllerSlotCount; ++s) {
        ASSERT_NE(getController(s), nullptr) << s;
        EXPECT_EQ(getController(s)->midiInput(), s);
    }
    EXPECT_EQ(getController(16), nullptr);
    EXPECT_EQ(getController(-1), nullptr);
    EXPECT_EQ(getPublishedMidiInputCount(), 17);
}

TEST_F(HardwareController, SixteenHidControllersLeaveNoSlotForMidi) {
    addUser("h.js", script("H", hidIds(0x3333, 0x4444)));
    for (int i = 0; i < 16; ++i) hid.plug(0x3333, 0x4444);
    midi.plugInput("Pad");
    initControllers();
    for (int s = 0; s < kControllerSlotCount; ++s) {
        ASSERT_NE(getController(s), nullptr);
        EXPECT_EQ(getController(s)->hidDevice(), s);
        EXPECT_EQ(getController(s)->midiInput(), -1);
    }
    EXPECT_FALSE(isMidiInputScripted(0));
}

TEST_F(HardwareController, MoreThan64HidDevicesAreNotListed) {
    for (int i = 0; i < 70; ++i) hid.plug(0x5555, i + 1);
    initControllers();
    EXPECT_EQ(getHidDeviceCount(), kHidMaxDevices);
    char name[kHidNameBytes];
    getHidDeviceName(63, name, sizeof(name));
    EXPECT_STREQ(name, "[5555:0040]");
    getHidDeviceName(64, name, sizeof(name));
    EXPECT_STREQ(name, "");
}

TEST_F(HardwareController, MessagesGoToTheScriptOrToTheLearnedMappings) {
    addUser("t.js", script("T", inputName("Pad X")));
    addUser("m.js", script("M", midiIds(0x1111, 0x2222)));
    const int waiting = midi.plugDuplex("Pad X");
    const int matched = midi.plugInput("Known", 0x1111, 0x2222);
    initControllers();
    // During the identity wait: the learned mappings.
    midi.inject(waiting, {0x91, 36, 100});
    midi.inject(matched, {0xB2, 7, 64});
    deliverMidi();
    {
        std::lock_guard<std::mutex> lock(g_unscriptedMutex);
        ASSERT_EQ(g_unscripted.size(), 1u);
        EXPECT_EQ(g_unscripted[0].controller, 0);
        EXPECT_EQ(g_unscripted[0].status, 0x90);
        EXPECT_EQ(g_unscripted[0].channel, 1);
        EXPECT_EQ(g_unscripted[0].data1, 36);
    }
    EXPECT_EQ(countNotes("msg M 1 176 2 7 64"), 1);
}

TEST_F(HardwareController, AMidiMessageForAHidScriptIsDropped) {
    addUser("h.js", script("H", hidIds(0x3333, 0x4444) + inputName("Pad")));
    const int dev = midi.plugInput("Pad");
    initControllers();
    ASSERT_EQ(getController(0)->script(), 0);
    clearNotes();
    midi.inject(dev, {0x90, 36, 100});
    deliverMidi();
    EXPECT_TRUE(notes().empty());
    std::lock_guard<std::mutex> lock(g_unscriptedMutex);
    EXPECT_TRUE(g_unscripted.empty());
}

TEST_F(HardwareController, TwoHidDevicesWithTheSameIdsEachReadTheirOwnReports) {
    addUser("h.js", script("H", hidIds(0x3333, 0x4444),
                           "defineHidPage(u, 'in', 1); defineHidPageAction(u, 'in', 'fader', 0, 'ubyte', 1);"));
    const int first = hid.plug(0x3333, 0x4444);
    const int second = hid.plug(0x3333, 0x4444);
    initControllers();
    ASSERT_NE(getController(0), nullptr);
    ASSERT_NE(getController(1), nullptr);
    EXPECT_EQ(hid.openCount(first), 1);
    EXPECT_EQ(hid.openCount(second), 1);
    hid.queueReport(first, {0x00, 0xFF});
    hid.queueReport(second, {0x00, 0x00});
    tickControllers();
    EXPECT_EQ(countNotes("act 0 fader 0 1"), 1);
    EXPECT_EQ(countNotes("act 1 fader 0 0"), 1);
}

TEST_F(HardwareController, AHidDeviceThatCannotBeOpenedIsInert) {
    addUser("h.js", script("H", hidIds(0x3333, 0x4444)));
    addUser("i.js", script("I", hidIds(0x3333, 0x4444)));
    hid.plug(0x3333, 0x4444);
    hid.failOpens(true);
    initControllers();
    EXPECT_TRUE(log.contains("CMvHardwareController -- ERROR opening HID device"));
    ASSERT_NE(getController(0), nullptr);
    EXPECT_EQ(getController(0)->hidDevice(), -1);
    // The second script's attempt finds the device already taken.
    EXPECT_EQ(getController(1), nullptr);
    EXPECT_TRUE(notes().empty());
    EXPECT_FALSE(isHidDeviceScripted(0));
}

// The waits a rescan makes, recorded instead of slept.
std::vector<int> g_waits;
void recordWait(int ms) { g_waits.push_back(ms); }

TEST_F(HardwareController, PluggingAndUnpluggingTouchOnlyTheControllersOfThePortsThatCameOrWent) {
    // A script that counts its messages: its state shows whether it was restarted.
    addUser("a.js", "function getLanguageVersion() { return 1; }\n"
                    "function getControllerUserFriendlyName() { return 'A'; }\n" +
                        midiIds(0x1111, 0x2222) +
                        "var messages = 0;\n"
                        "function controllerInit(u) { note('init A ' + u); }\n"
                        "function controllerDeinit(u) { note('deinit A ' + u); }\n"
                        "function messageReceived(u) { ++messages; note('msg A ' + u + ' #' + messages); }\n");
    addUser("h.js", script("H", hidIds(0x3333, 0x4444)));
    const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
    const int other = midi.plugInput("Other");
    hid.plug(0x3333, 0x4444);
    setControllerRescanWaitMs(200);
    g_waits.clear();
    setControllerWait(&recordWait);
    initControllers();
    EXPECT_EQ(g_waits, std::vector<int>{200}) << "start-up waits for the HID devices";
    EXPECT_EQ(notes(), (std::vector<std::string>{"init H 0", "init A 1"}));
    CMvHardwareController* deck = getController(0);
    CMvHardwareController* first = getController(1);
    ASSERT_NE(getController(2), nullptr);
    EXPECT_EQ(getController(2)->script(), -1);
    midi.inject(pad, {0x90, 36, 100});
    deliverMidi();
    clearNotes();
    g_waits.clear();
    auto setupChange = [&] { midiQueue().process(kMidiPollSeconds + 0.01f); };
    setupChange();  // the count the poll compares with

    // An unscripted input goes: nothing else is touched, and nothing waits.
    midi.unplug(other);
    setupChange();
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    EXPECT_TRUE(notes().empty()) << "no script was restarted";
    EXPECT_TRUE(g_waits.empty()) << "the render thread does not wait";
    EXPECT_EQ(getController(0), deck);
    EXPECT_EQ(getController(1), first);
    EXPECT_EQ(getController(2), nullptr);
    EXPECT_EQ(getPublishedMidiInputCount(), 1);
    EXPECT_TRUE(isMidiInputScripted(0));
    EXPECT_EQ(hid.openCount(0), 1);
    midi.inject(pad, {0x90, 36, 100});
    deliverMidi();
    EXPECT_EQ(notes(), std::vector<std::string>{"msg A 1 #2"}) << "the script kept its state";
    clearNotes();

    // A second pad of the kind comes: its own controller, the same running script.
    const int second = midi.plugInput("Pad 2", 0x1111, 0x2222);
    setupChange();
    EXPECT_EQ(notes(), std::vector<std::string>{"init A 2"});
    EXPECT_EQ(getController(1), first);
    ASSERT_NE(getController(2), nullptr);
    EXPECT_EQ(getController(2)->midiInput(), 1);
    midi.inject(pad, {0x90, 36, 100});
    midi.inject(second, {0x90, 37, 100});
    deliverMidi();
    EXPECT_EQ(notes(), (std::vector<std::string>{"init A 2", "msg A 1 #3", "msg A 2 #4"}));
    clearNotes();

    // The first pad goes: only its controller is deinitialised; the list indexes of
    // the controllers that stay follow the new lists.
    midi.unplug(pad);
    setupChange();
    EXPECT_EQ(notes(), std::vector<std::string>{"deinit A 1"});
    EXPECT_EQ(getController(1), nullptr);
    ASSERT_NE(getController(2), nullptr);
    EXPECT_EQ(getController(2)->midiInput(), 0);
    midi.inject(second, {0x90, 37, 100});
    deliverMidi();
    EXPECT_EQ(notes(), (std::vector<std::string>{"deinit A 1", "msg A 2 #5"}));
    clearNotes();

    // The last pad goes: the script no controller uses starts afresh from its file
    // when next needed; the HID controller is never touched.
    midi.unplug(second);
    setupChange();
    EXPECT_EQ(notes(), std::vector<std::string>{"deinit A 2"});
    EXPECT_EQ(getControllerScript(0)->peekEngine(), nullptr);
    EXPECT_NE(getControllerScript(1)->peekEngine(), nullptr);
    EXPECT_EQ(getController(0), deck);
    EXPECT_EQ(hid.openCount(0), 1);
    EXPECT_EQ(hid.openHandles(), 1);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 4);
    EXPECT_TRUE(g_waits.empty());
    setControllerWait(nullptr);
}

TEST_F(HardwareController, ADeviceRepluggedBetweenTwoPollsIsConnectedAgainWhereDevicesAreAnnounced) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    midi.announcePorts(true);
    const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
    initControllers();
    EXPECT_EQ(notes(), std::vector<std::string>{"init A 0"});
    midiQueue().process(kMidiPollSeconds + 0.01f);
    // Out and in again before the next poll: the same number of inputs, but a new port
    // that the old controller's input does not hear.
    midi.unplug(pad);
    const int again = midi.plugInput("Pad", 0x1111, 0x2222);
    midiQueue().process(kMidiPollSeconds + 0.01f);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    EXPECT_EQ(notes(), (std::vector<std::string>{"init A 0", "deinit A 0", "init A 0"}));
    EXPECT_EQ(midi.openedInputs().back(), again);
    clearNotes();
    midi.inject(again, {0xB0, 7, 64});
    deliverMidi();
    EXPECT_EQ(notes(), std::vector<std::string>{"msg A 0 176 0 7 64"});
}

// Start-up goes on for seconds after the controllers are connected (audio devices,
// preferences, skin, library) before the first frame polls the MIDI inputs: a pad
// plugged in meanwhile is found by that first poll.
TEST_F(HardwareController, APadPluggedInBeforeTheFirstPollIsServed) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    initControllers();
    EXPECT_EQ(getController(0), nullptr);
    const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
    for (int poll = 0; poll < 10; ++poll) midiQueue().process(kMidiPollSeconds + 0.01f);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    EXPECT_EQ(notes(), std::vector<std::string>{"init A 0"});
    ASSERT_NE(getController(0), nullptr);
    EXPECT_EQ(getController(0)->script(), 0);
    clearNotes();
    midi.inject(pad, {0xB0, 7, 64});
    deliverMidi();
    EXPECT_EQ(notes(), std::vector<std::string>{"msg A 0 176 0 7 64"});
}

TEST_F(HardwareController, NotificationsReachOnlyMatchedControllers) {
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    midi.plugInput("Pad", 0x1111, 0x2222);
    midi.plugDuplex("Waiting");
    initControllers();
    clearNotes();
    sendControllerNotification(0, "play", 1, 1, 1.0, "");
    sendControllerNotification(1, "play", 1, 1, 1.0, "");
    sendControllerNotification(7, "play", 1, 1, 1.0, "");
    EXPECT_EQ(notes(), std::vector<std::string>{"notif A 0 play 1 1"});
}

// ---- scripts that misbehave ----

namespace {

// What the program's notification sender does for callSendAllNotifications: every
// notification to the slot's script, one after the other.
void sendFillThenAfter(int slot, int, bool) {
    sendControllerNotification(slot, "fill", 0, 0, 0.0, "");
    sendControllerNotification(slot, "after", 0, 0, 0.0, "");
}

}  // namespace

TEST_F(HardwareController, AnEngineThatFailsInsideItsOwnCallIsDeletedOnlyAfterTheCallReturnsAndItsScriptSetAside) {
    // The heap limit, not the watchdog, ends the filling call, however slow the machine.
    setScriptTimeLimits(600000, 600000);
    MvControllerHooks hooks;
    hooks.userScriptFolder = MvString(user.path().c_str());
    hooks.onScriptLoaded = &registerTestNatives;
    hooks.sendAllNotifications = &sendFillThenAfter;
    setControllerHooks(hooks);
    // controllerInit reaches notificationReceived of its own script through a native;
    // the first notification fills the heap while controllerInit of the same engine is
    // still on the stack.
    addUser("a.js", script("A", midiIds(0x1111, 0x2222), "callSendAllNotifications(u, 1); note('init returned');") +
                        "var hog = [];\n"
                        "function notificationReceived(u, n) {\n"
                        "  note('notif ' + n);\n"
                        "  if (n == 'fill') for (;;) hog.push(new Array(10000).fill(0.5));\n"
                        "}\n"
                        "function timerTick(u) { note('tick ' + u); }\n");
    midi.plugInput("Pad", 0x1111, 0x2222);
    initControllers();
    setScriptTimeLimits(2000, 5000);
    EXPECT_EQ(countNotes("notif fill"), 1);
    EXPECT_TRUE(log.contains("JS ERROR(v8): heap limit reached, script stopped"));
    EXPECT_FALSE(log.contains("JS ERROR(v8): an engine was deleted while"));
    // The script is set aside: no engine is built again from the file, neither for the
    // second notification nor for the ticks that follow.
    EXPECT_EQ(countNotes("notif after"), 0);
    EXPECT_TRUE(getControllerScript(0)->isSetAside());
    EXPECT_EQ(getControllerScript(0)->peekEngine(), nullptr);
    clearNotes();
    tickTwice();
    EXPECT_EQ(countNotes("tick 0"), 0);
    EXPECT_EQ(countLines(log, "reloading script"), 1) << "the engine controllerInit ran in, no other";
    EXPECT_EQ(countLines(log, "a.js' filled the heap in 'notificationReceived' and is set aside"), 1);
    EXPECT_FALSE(log.contains("JS ERROR(v8): an engine was deleted while"));
}

// The commonest runaway, a loop that appends without advancing, fills the heap long
// before its time is up: stopped once, its script is set aside like one that ran too
// long, not built from its file and stopped again at every pass (each a second of
// frame); its device coming again starts it afresh.
TEST_F(HardwareController, ATimerTickThatFillsTheHeapIsStoppedOnceOverManyPasses) {
    setScriptTimeLimits(600000, 600000);  // the heap limit ends the call, however slow the machine
    addUser("h.js", script("H", hidIds(0x3333, 0x4444)) +
                        "var kept = [];\n"
                        "function block() { var a = [0.5]; while (a.length < 2097152) a = a.concat(a); return a; }\n"
                        "function timerTick(u) { note('tick ' + u); for (;;) kept.push(block()); }\n");
    addUser("m.js", script("M", midiIds(0x1111, 0x2222)) + "function timerTick(u) { note('tick M ' + u); }\n");
    hid.plug(0x3333, 0x4444);
    midi.plugInput("Pad", 0x1111, 0x2222);
    initControllers();
    ASSERT_EQ(getController(0)->script(), 0);
    clearNotes();
    log.clear();
    for (int pass = 0; pass < 8; ++pass) tickControllers();
    setScriptTimeLimits(2000, 5000);
    EXPECT_EQ(countNotes("tick 0"), 1);
    EXPECT_EQ(countLines(log, "JS ERROR(v8): heap limit reached, script stopped"), 1);
    EXPECT_EQ(countLines(log, "h.js' filled the heap in 'timerTick' and is set aside"), 1);
    EXPECT_EQ(countLines(log, "reloading script"), 0);
    EXPECT_TRUE(getControllerScript(0)->isSetAside());
    EXPECT_EQ(getControllerScript(0)->peekEngine(), nullptr);
    // The other controller goes on.
    EXPECT_EQ(countNotes("tick M 1"), 4);
    // A rescan (its device plugged in again) starts it afresh.
    clearNotes();
    rescanControllers(false);
    EXPECT_FALSE(getControllerScript(0)->isSetAside());
    EXPECT_EQ(countNotes("init H 0"), 1);
}

// A callback that loops is stopped once; its script is then set aside (its other
// callbacks and its queued messages are not run) while the other controller goes on,
// and runs again after a rescan.
namespace {

struct LoopingCallback {
    const char* what;
    const char* callback;  // the looping function, which notes 'stuck' first
    void (*drive)(FakeMidiBackend& midi, int pad);
};

void driveTicks(FakeMidiBackend&, int) {
    for (int i = 0; i < 3; ++i) {
        tickControllers();
        tickControllers();
    }
}

void driveMessages(FakeMidiBackend& midi, int pad) {
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 5; ++k) midi.inject(pad, {0xB0, 7, uint8_t(k)});
        midi.waitIdle();
        midiQueue().drain();
    }
}

void driveNotifications(FakeMidiBackend&, int) {
    for (int i = 0; i < 3; ++i) sendControllerNotification(0, "play", 0, 1, 1.0, "");
}

}  // namespace

TEST_F(HardwareController, ACallbackThatLoopsSetsItsScriptAsideUntilTheNextRescan) {
    const LoopingCallback cases[] = {
        {"timerTick", "function timerTick(u) { note('stuck ' + u); while (true) {} }\n", &driveTicks},
        {"messageReceived", "function messageReceived(u) { note('stuck ' + u); while (true) {} }\n", &driveMessages},
        {"notificationReceived", "function notificationReceived(u) { note('stuck ' + u); for (;;) {} }\n",
         &driveNotifications},
    };
    for (const LoopingCallback& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("a.js", script("A", midiIds(0x1111, 0x2222)) + c.callback);
        addUser("b.js", script("B", midiIds(0x5555, 0x6666)) + "function timerTick(u) { note('tick B ' + u); }\n");
        midi.unplugAll();
        const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
        midi.plugInput("Other", 0x5555, 0x6666);
        initControllers();
        ASSERT_EQ(getController(0)->script(), 0);
        ASSERT_EQ(getController(1)->script(), 1);
        clearNotes();
        log.clear();
        c.drive(midi, pad);
        EXPECT_EQ(countNotes("stuck 0"), 1);
        EXPECT_EQ(countLines(log, "ran longer than 2000 ms and was stopped"), 1);
        EXPECT_EQ(countLines(log, "a.js' ran too long in '" + std::string(c.what) +
                                      "' and is set aside until its device is plugged in again or the program restarts"),
                  1);
        EXPECT_TRUE(getControllerScript(0)->isSetAside());
        // The other controller goes on.
        const int ticksOfB = countNotes("tick B 1");
        tickTwice();
        EXPECT_EQ(countNotes("tick B 1"), ticksOfB + 1);
        // Another port comes: the controller of the stopped script stays, and so does its
        // setting aside.
        midi.plugInput("Keyboard");
        rescanControllers(true);
        c.drive(midi, pad);
        EXPECT_EQ(countNotes("stuck 0"), 1);
        EXPECT_EQ(countLines(log, "ran longer than"), 1);
        // A rescan starts it afresh.
        clearNotes();
        rescanControllers(false);
        EXPECT_FALSE(getControllerScript(0)->isSetAside());
        EXPECT_EQ(countNotes("init A 0"), 1);
        deleteControllers();
    }
}

// A callback that stays under its limit at every call but holds the display for many
// frames again and again (a "debounce" written as a wait loop, a table rebuilt at every
// call): its script is set aside as a stopped one is, at its third call computing more
// than 200 ms; the other controller goes on.
TEST_F(HardwareController, ACallbackJustUnderItsLimitSetsItsScriptAside) {
    const struct {
        const char* what;
        const char* callback;  // notes 'slow' first, then computes
        void (*drive)(FakeMidiBackend& midi, int pad);
    } cases[] = {
        {"timerTick", "function timerTick(u) { note('slow ' + u); compute(1900); }\n", &driveTicks},
        {"messageReceived", "function messageReceived(u) { note('slow ' + u); compute(1900); }\n", &driveMessages},
        {"notificationReceived", "function notificationReceived(u) { note('slow ' + u); compute(1900); }\n",
         &driveNotifications},
        {"timerTick", "function timerTick(u) { note('slow ' + u); compute(700); }\n", &driveTicks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        addUser("a.js", script("A", midiIds(0x1111, 0x2222)) + c.callback);
        addUser("b.js", script("B", midiIds(0x5555, 0x6666)) + "function timerTick(u) { note('tick B ' + u); }\n");
        midi.unplugAll();
        const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
        midi.plugInput("Other", 0x5555, 0x6666);
        initControllers();
        ASSERT_EQ(getController(0)->script(), 0);
        clearNotes();
        log.clear();
        c.drive(midi, pad);
        c.drive(midi, pad);
        EXPECT_EQ(countNotes("slow 0"), 3);
        EXPECT_TRUE(getControllerScript(0)->isSetAside());
        EXPECT_EQ(getControllerScript(0)->peekEngine(), nullptr);
        EXPECT_EQ(countLines(log, "a.js' "), 1);
        EXPECT_EQ(countLines(log, "a.js' computed more than 200 ms in one call or pass three times within 30 s in '" +
                                      std::string(c.what) +
                                      "' and is set aside until its device is plugged in again or the program restarts"),
                  1);
        // The other controller goes on.
        const int ticksOfB = countNotes("tick B 1");
        tickTwice();
        EXPECT_EQ(countNotes("tick B 1"), ticksOfB + 1);
        deleteControllers();
    }
}

// One long call of a well-behaved controller, each under the limit of a call: an
// initialisation that computes 1.2 s, or that lights the LEDs one report at a time (300
// HID reports, each write a 4-ms USB transfer); a tick whose native waits 1.1 s on a
// lock another thread holds; a first tick that builds its tables for 1.2 s. The script
// is kept, and its ticks go on for a minute.
TEST_F(HardwareController, OneLongCallOfAWellBehavedControllerKeepsItsScript) {
    hid.setWriteHook([](int) {
        FakeScriptClocks::pass(4);
        FakeScriptClocks::computeMs(0.02);
    });
    hid.plug(0x3333, 0x4444);
    const struct {
        const char* what;
        const char* init;  // in controllerInit
        const char* tick;  // in timerTick, after ++ticks
    } cases[] = {
        {"an initialisation computing 1.2 s", "compute(1200);", ""},
        {"an initialisation sending 300 HID reports", "for (var i = 0; i < 300; ++i) sendHid(u, [i & 255, 1, 2, 3], 4);",
         ""},
        {"a tick whose native waits 1.1 s on a lock", "", "if (ticks == 100) blocked(1100);"},
        {"a first tick computing 1.2 s", "", "if (ticks == 1) compute(1200);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("h.js", script("H", hidIds(0x3333, 0x4444), c.init) +
                            "var ticks = 0;\n"
                            "function timerTick(u) { ++ticks; compute(0.2); " + c.tick + " note('tick ' + u); }\n");
        log.clear();
        clearNotes();
        initControllers();
        ASSERT_EQ(getController(0)->script(), 0);
        EXPECT_EQ(countNotes("init H 0"), 1);
        runPasses(3000);
        EXPECT_EQ(countNotes("tick 0"), 3000);
        EXPECT_FALSE(getControllerScript(0)->isSetAside());
        EXPECT_FALSE(log.contains("set aside"));
        deleteControllers();
    }
    EXPECT_EQ(hid.written(0).size(), 300u);
}

// A script is charged what it computed, not the time its thread was not running: a tick
// of 0.47 ms on a render thread so starved that every call is pre-empted 12 ms (and one
// in a hundred 963 ms); two units of one pad sharing one script, 5 ms a tick each and
// pre-empted 1 ms. Both are kept for a minute of ticks.
TEST_F(HardwareController, AScriptIsChargedWhatItComputedNotTheTimeItsThreadWasNotRunning) {
    addUser("h.js", script("H", hidIds(0x3333, 0x4444)) +
                        "var n = 0;\n"
                        "function timerTick(u) { compute(0.47); blocked(++n % 100 == 0 ? 963 : 12); note('tick ' + u); }\n");
    hid.plug(0x3333, 0x4444);
    initControllers();
    runPasses(3000);
    EXPECT_EQ(countNotes("tick 0"), 3000);
    EXPECT_FALSE(getControllerScript(0)->isSetAside());
    deleteControllers();

    addUser("h.js", script("H", hidIds(0x3333, 0x4444)) +
                        "function timerTick(u) { compute(5); blocked(1); note('tick ' + u); }\n");
    hid.plug(0x3333, 0x4444);  // the pad's second unit
    clearNotes();
    initControllers();
    ASSERT_EQ(getController(1)->script(), 0);
    runPasses(3000);
    EXPECT_EQ(countNotes("tick 0"), 3000);
    EXPECT_EQ(countNotes("tick 1"), 3000);
    EXPECT_FALSE(getControllerScript(0)->isSetAside());
    EXPECT_FALSE(log.contains("set aside"));
}

// A script just under the share still froze the display for good: a tick that computes
// 0.95 s every 2 s (a table rebuilt), or two scripts that compute 0.9 s every 2 s each
// (91 % of the thread together). Each is set aside within ten seconds, while a
// controller with light ticks goes on.
TEST_F(HardwareController, ScriptsThatComputeForSecondsAgainAndAgainAreSetAside) {
    const std::string rebuild = "var last = -1;\n"
                                "function rebuild(ms, offset) {\n"
                                "  if (last < 0) last = now() - 2000 + offset;\n"
                                "  if (now() - last >= 2000) { last = now(); compute(ms); note('rebuilt'); }\n"
                                "}\n";
    const struct {
        const char* what;
        std::vector<std::string> ticks;  // one HID script each
    } cases[] = {
        {"one script computing 0.95 s every 2 s", {"rebuild(950, 0);"}},
        {"two scripts computing 0.9 s every 2 s", {"rebuild(900, 0);", "rebuild(900, 1000);"}},
    };
    // Devices without a script of the case get no controller.
    hid.plug(0x3000, 0x4000);
    hid.plug(0x3001, 0x4000);
    hid.plug(0x5555, 0x6666);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.ticks.size(); ++i)
            addUser(std::string(1, char('a' + i)) + ".js",
                    script("S" + std::to_string(i), hidIds(0x3000 + int(i), 0x4000)) + rebuild +
                        "function timerTick(u) { " + c.ticks[i] + " }\n");
        addUser("m.js", script("M", hidIds(0x5555, 0x6666)) + "function timerTick(u) { note('tick M'); }\n");
        log.clear();
        clearNotes();
        initControllers();
        runPasses(500);  // ten seconds
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(getControllerScript(int(i))->isSetAside());
        }
        EXPECT_EQ(countLines(log, "computed more than 200 ms in one call or pass three times within 30 s in 'timerTick'"),
                  int(c.ticks.size()));
        EXPECT_LE(countNotes("rebuilt"), 3 * int(c.ticks.size()));
        // The light controller goes on, never slowed again.
        clearNotes();
        const int64_t start = FakeScriptClocks::nowMs();
        runPasses(2500);
        EXPECT_EQ(countNotes("tick M"), 2500);
        EXPECT_EQ(FakeScriptClocks::nowMs() - start, 2500 * 20);
        deleteControllers();
        for (size_t i = 0; i < c.ticks.size(); ++i) std::remove(user.file(std::string(1, char('a' + i)) + ".js").c_str());
    }
}

// One pass of the render thread calls a script many times: the MIDI messages that came,
// the reports of a jog turned, the entries of a notification refresh. Five calls of
// 199 ms each in one pass, every 2 s (half of the thread), are three stalls within 6 s:
// the script is set aside as one whose single calls stalled. Five calls of 39 ms in a
// pass every 2 s go on for a minute, and so does a controller with light ticks beside.
TEST_F(HardwareController, ManyCallsOfOneScriptInOnePassCountAsOneForTheStallRule) {
    const struct {
        const char* what;
        const char* function;
        void (*burst)(FakeMidiBackend& midi, int pad, FakeHidBackend& hid, int deck);
    } drives[] = {
        {"MIDI messages", "messageReceived",
         [](FakeMidiBackend& midi, int pad, FakeHidBackend&, int) {
             for (int k = 0; k < 5; ++k) midi.inject(pad, {0xB0, 7, uint8_t(k)});
             midi.waitIdle();
             midiQueue().drain();
         }},
        {"HID reports", "actionReceived",
         [](FakeMidiBackend&, int, FakeHidBackend& hid, int deck) {
             for (int k = 0; k < 5; ++k) hid.queueReport(deck, {0x00, uint8_t(k + 1)});
         }},
        {"notifications", "notificationReceived",
         [](FakeMidiBackend&, int, FakeHidBackend&, int) {
             for (int k = 0; k < 5; ++k) sendControllerNotification(1, "loopSize", 0, k + 1, 0.0, "");
         }},
    };
    const int pad = midi.plugInput("Pad", 0x1111, 0x2222);
    const int deck = hid.plug(0x3333, 0x4444);
    midi.plugInput("Light", 0x5555, 0x6666);
    for (const auto& d : drives) {
        for (const double ms : {39.0, 199.0}) {
            SCOPED_TRACE(std::string(d.what) + ", " + std::to_string(int(ms)) + " ms a call");
            const std::string compute = "compute(" + std::to_string(ms) + ");";
            addUser("a.js", script("A", midiIds(0x1111, 0x2222)) +
                                "function messageReceived(u) { " + compute + " }\n"
                                "function notificationReceived(u) { " + compute + " }\n");
            addUser("h.js", script("H", hidIds(0x3333, 0x4444),
                                   "defineHidPage(u, 'p', 1); defineHidPageAction(u, 'p', 'jog', 0, 'ubyte', 1);") +
                                "function actionReceived(u) { " + compute + " }\n"
                                "function notificationReceived(u) { " + compute + " }\n");
            addUser("m.js", script("M", midiIds(0x5555, 0x6666)) + "function timerTick(u) { note('tick M'); }\n"
                                "function notificationReceived(u) {}\n");
            log.clear();
            clearNotes();
            initControllers();
            // The HID script is the first (its device is connected first), the MIDI pad's
            // the second.
            const int busy = std::string(d.what) == "HID reports" ? 0 : 1;
            ASSERT_EQ(getController(0)->script(), 1);
            ASSERT_EQ(getController(1)->script(), 0);
            runPasses(3000, [&](int pass) {
                if (pass % 100 == 0) d.burst(midi, pad, hid, deck);
            });
            MvControllerScript* s = getControllerScript(getController(busy)->script());
            EXPECT_EQ(countNotes("tick M"), 1500);
            if (ms < 100) {
                EXPECT_FALSE(s->isSetAside());
                EXPECT_FALSE(log.contains("set aside"));
            } else {
                EXPECT_TRUE(s->isSetAside());
                EXPECT_EQ(countLines(log, "set aside"), 1);
                EXPECT_EQ(countLines(log, "computed more than 200 ms in one call or pass three times within 30 s in '" +
                                              std::string(d.function) + "'"),
                          1);
            }
            deleteControllers();
        }
    }
}

// What a script computes in all its calls of one pass is one call for the limit of a
// call too: a jog turned queues 200 reports, each calling an actionReceived that
// computes 150 ms. Once the pass computed more than 2 s of that script, the script is
// set aside at once: the rest of the pass calls nothing of it (its reports read and
// dropped, no tick), and nothing later does, while a light controller beside goes on.
// Kept: the same reports at 9.95 ms each (1.99 s in the pass), and a first
// controllerInit computing 1.2 s in the pass that then calls 100 reports of 9 ms.
TEST_F(HardwareController, WhatAScriptComputesInOnePassPastTheLimitOfACallSetsItAsideAtOnce) {
    const struct {
        const char* what;
        int reports;
        double ms;           // computed by each actionReceived
        bool rescanInPass;   // the pad comes (its first controllerInit, 1.2 s) in the pass
        int expectedCalls;   // actionReceived calls in the pass; -1: all and kept
    } cases[] = {
        {"200 reports of 150 ms", 200, 150, false, 14},
        {"200 reports of 9.95 ms", 200, 9.95, false, -1},
        {"an initialisation of 1.2 s and 100 reports of 9 ms in one pass", 100, 9, true, -1},
    };
    const int deck = hid.plug(0x3333, 0x4444);
    midi.plugInput("Light", 0x5555, 0x6666);
    constexpr int kAt = 49;  // the pass the reports come in (passes in all: even)
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addUser("h.js", script("H", hidIds(0x3333, 0x4444),
                               std::string(c.rescanInPass ? "compute(1200); " : "") +
                                   "defineHidPage(u, 'p', 1); defineHidPageAction(u, 'p', 'jog', 0, 'ubyte', 1);") +
                            "function actionReceived(u) { note('act'); compute(" + std::to_string(c.ms) + "); }\n"
                            "function timerTick(u) { note('tick H'); }\n");
        addUser("m.js", script("M", midiIds(0x5555, 0x6666)) + "function timerTick(u) { note('tick M'); }\n");
        log.clear();
        initControllers();
        ASSERT_EQ(getController(0)->script(), 0);
        ASSERT_EQ(getController(1)->script(), 1);
        clearNotes();
        int64_t passMs = 0;
        runPasses(kAt + 1, [&](int pass) {
            if (pass != kAt) return;
            if (c.rescanInPass) rescanControllers(false);
            for (int k = 0; k < c.reports; ++k) hid.queueReport(deck, {0x00, uint8_t(k % 255 + 1)});
            passMs = FakeScriptClocks::nowMs();
        });
        passMs = FakeScriptClocks::nowMs() - passMs;
        // Every report was read in the pass.
        EXPECT_EQ(hid.pendingReports(deck), 0u);
        MvControllerScript* h = getControllerScript(0);
        if (c.expectedCalls >= 0) {
            EXPECT_EQ(countNotes("act"), c.expectedCalls);
            EXPECT_EQ(passMs, int64_t(c.expectedCalls * c.ms));
            EXPECT_EQ(countNotes("tick H"), kAt);
            EXPECT_TRUE(h->isSetAside());
            EXPECT_EQ(countLines(log, "set aside"), 1);
            EXPECT_EQ(countLines(log, "h.js' computed more than 2000 ms in one pass in 'actionReceived' and is set aside "
                                      "until its device is plugged in again or the program restarts"),
                      1);
        } else {
            EXPECT_EQ(countNotes("act"), c.reports);
            EXPECT_EQ(countNotes("tick H"), kAt + 1);
            EXPECT_FALSE(h->isSetAside());
            EXPECT_FALSE(log.contains("set aside"));
        }
        // Later reports and ticks reach a set-aside script no more; the light controller
        // was served in that pass too and goes on.
        for (int k = 0; k < 10; ++k) hid.queueReport(deck, {0x00, uint8_t(k + 230)});
        runPasses(500);
        EXPECT_EQ(hid.pendingReports(deck), 0u);
        if (c.expectedCalls >= 0) {
            EXPECT_EQ(countNotes("act"), c.expectedCalls);
            EXPECT_EQ(countNotes("tick H"), kAt);
        } else {
            EXPECT_EQ(countNotes("act"), c.reports + 10);
            EXPECT_EQ(countNotes("tick H"), kAt + 1 + 500);
            EXPECT_FALSE(h->isSetAside());
        }
        EXPECT_EQ(countNotes("tick M"), (kAt + 1 + 500) / 2);
        deleteControllers();
    }
}

// All scripts together may take at most 60 % of the thread over ten seconds: two
// scripts, each far from a stall, computing 8 ms and 6 ms of every 20-ms tick (70 %
// together). The heavier is set aside; the other goes on.
TEST_F(HardwareController, ScriptsTogetherOverTheirShareLoseTheHeaviestFirst) {
    addUser("a.js", script("A", hidIds(0x3333, 0x4444)) + "function timerTick(u) { compute(6); note('tick A'); }\n");
    addUser("b.js", script("B", hidIds(0x5555, 0x6666)) + "function timerTick(u) { compute(8); note('tick B'); }\n");
    hid.plug(0x3333, 0x4444);
    hid.plug(0x5555, 0x6666);
    initControllers();
    ASSERT_EQ(getController(0)->script(), 0);
    ASSERT_EQ(getController(1)->script(), 1);
    runPasses(3000);
    EXPECT_FALSE(getControllerScript(0)->isSetAside());
    EXPECT_TRUE(getControllerScript(1)->isSetAside());
    EXPECT_EQ(countNotes("tick A"), 3000);
    EXPECT_LT(countNotes("tick B"), 600);
    EXPECT_EQ(countLines(log, "b.js' computed "), 1);
    EXPECT_EQ(countLines(log, " ms of the last 10 s, the most of all scripts, which together computed more than 60 % of "
                              "that time, and is set aside until its device is plugged in again or the program restarts"),
              1);
    EXPECT_EQ(countLines(log, "set aside"), 1);
}

TEST_F(HardwareController, HidLifetimeInitialisesAndExitsTheLibrary) {
    initControllers();
    EXPECT_EQ(hid.initCount(), 1);
    deleteControllers();
    EXPECT_EQ(hid.exitCount(), 1);
}

TEST(HardwareControllerText, WideProductNamesBecomeUtf8CutOnACharacterBoundary) {
    char out[kHidNameBytes];
    wideToUtf8(L"Deck \u00e9\u20ac\U0001F3B5", out, sizeof(out));
    EXPECT_STREQ(out, "Deck \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5");
    std::wstring longName(200, L'\u00e9');
    wideToUtf8(longName.c_str(), out, sizeof(out));
    EXPECT_EQ(std::strlen(out), 126u);  // 63 two-byte characters; the 64th would not fit in 127
    char small[4];
    wideToUtf8(L"a\u20ac", small, sizeof(small));
    EXPECT_STREQ(small, "a");
}

// ---- HID pages ----

namespace {

// A HID fixture: one device with the test's page script, its reports read on ticks.
class HidPage : public HardwareController {
protected:
    void start(const std::string& init) {
        addUser("h.js", script("H", hidIds(0x3333, 0x4444), init));
        dev = hid.plug(0x3333, 0x4444);
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        clearNotes();
    }
    std::vector<std::string> report(std::initializer_list<uint8_t> bytes) {
        clearNotes();
        hid.queueReport(dev, bytes);
        tickControllers();
        return notes();
    }
    int dev = -1;
};

using Notes = std::vector<std::string>;

}  // namespace

TEST_F(HidPage, BitActionBehindADetect) {
    start("defineHidPage(u, 'p', 1); defineHidPageDetect(u, 'p', 'ubyte', 0, 1, 1);"
          "defineHidPageAction(u, 'p', 'play', 0, 'bit', 8);");
    EXPECT_EQ(report({0x01, 0x80}), Notes{"act 0 play 0 1"});
    EXPECT_EQ(report({0x01, 0x80}), Notes{});
    EXPECT_EQ(report({0x01, 0x00}), Notes{"act 0 play 0 0"});
    EXPECT_EQ(report({0x02, 0x80}), Notes{});  // another report number: no page
    EXPECT_TRUE(log.contains("-- hidPageSizeIn=2"));
}

TEST_F(HidPage, PlainValuesAreNormalised) {
    start("defineHidPage(u, 'p', 1);"
          "defineHidPageAction(u, 'p', 'u', 0, 'ubyte', 1);"
          "defineHidPageAction(u, 'p', 's', 0, 'byte', 2);"
          "defineHidPageAction(u, 'p', 'w', 0, 'uword', 2);");
    // First report: every non-bit plain action reports its value.
    EXPECT_EQ(report({0x00, 0xFF, 0x80, 0x00, 0x00, 0x00}), (Notes{"act 0 s 0 0", "act 0 u 0 1", "act 0 w 0 0"}));
    EXPECT_EQ(report({0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}), (Notes{"act 0 s 0 0.5", "act 0 w 0 1"}));
    EXPECT_EQ(report({0x00, 0xFF, 0x7F, 0x00, 0xFF, 0xFF}), (Notes{"act 0 s 0 1"}));
}

TEST_F(HidPage, EncoderWrapsAroundItsRange) {
    start("defineHidPage(u, 'p', 1);"
          "defineHidPageAction(u, 'p', 'enc', 0, 'ubyte', 1, 1, -1, -1, 'encoder');"
          "defineHidPageAction(u, 'p', 'jw', 1, 'ubyte', 2, 1, -1, -1, 'jw');");
    EXPECT_EQ(report({0x00, 250, 10}), Notes{});  // the starting position only
    EXPECT_EQ(report({0x00, 3, 12}), (Notes{"act 0 enc 0 9", "act 0 jw 1 2"}));
    EXPECT_EQ(report({0x00, 250, 12}), (Notes{"act 0 enc 0 -9"}));
    EXPECT_EQ(report({0x00, 251, 5}), (Notes{"act 0 enc 0 1", "act 0 jw 1 -7"}));
}

TEST_F(HidPage, ADetectOfSizeTwoMatchesNothing) {
    start("defineHidPage(u, 'p', 1); defineHidPageDetect(u, 'p', 'ubyte', 0, 2, 1);"
          "defineHidPageAction(u, 'p', 'play', 0, 'bit', 8);");
    EXPECT_EQ(report({0x01, 0x80}), Notes{});
}

TEST_F(HidPage, OnlyTheFirstMatchingPageByNameIsUsed) {
    start("defineHidPage(u, 'zeta', 1); defineHidPageAction(u, 'zeta', 'z', 0, 'bit', 8);"
          "defineHidPage(u, 'alpha', 1); defineHidPageAction(u, 'alpha', 'a', 0, 'bit', 8);");
    EXPECT_EQ(report({0x01, 0x80}), Notes{"act 0 a 0 1"});
}

TEST_F(HidPage, OutputActionsWriteEveryPageAndAreSentOnTheNextTick) {
    start("defineHidPage(u, 'o1', 0); defineHidPageAction(u, 'o1', 'led', 0, 'ubyte', 0);"
          "defineHidPage(u, 'o2', 0); defineHidPageDetect(u, 'o2', 'ubyte', 1, 1, 7);"
          "defineHidPageAction(u, 'o2', 'led', 0, 'ubyte', 2);");
    CMvHardwareController* c = getController(0);
    c->callHidPageAction("led", 0, 1.9f);
    EXPECT_EQ(c->outPages().at("o1").buffer[1], 1);
    EXPECT_EQ(c->outPages().at("o2").buffer[3], 1);
    EXPECT_EQ(c->outPages().at("o2").buffer[2], 7);
    EXPECT_TRUE(hid.written(dev).empty());
    tickControllers();
    auto w = hid.written(dev);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].size(), 255u);
    EXPECT_EQ(w[0][1], 1);
    EXPECT_EQ(w[1][2], 7);
    EXPECT_EQ(w[1][3], 1);
    tickControllers();
    EXPECT_EQ(hid.written(dev).size(), 2u);  // nothing changed since
    c->callHidPageAction("nothing", 0, 1.0f);
    EXPECT_TRUE(log.contains("error: action NOT found - callHidPageAction actionName=nothing, deck=0, value=1.000000"));
}

// Lights a script turns off as its controller goes reach the device before it is let
// go: written in controllerDeinit itself, or answered through the pages to the zeros
// it asks for there (every entry sent before the controller goes).
namespace {
void sendZerosToSlot(int slot, int useCurrentState, bool atOnce) {
    if (atOnce && useCurrentState == 0) sendControllerNotification(slot, "play", 0, 0, 0.0, "");
}
}  // namespace

TEST_F(HidPage, LightsTurnedOffAsTheControllerGoesReachTheDevice) {
    const struct {
        const char* what;
        const char* deinit;
    } cases[] = {
        {"in controllerDeinit", "function controllerDeinit(u) { callHidPageAction(u, 'led', 0, 0); }\n"},
        {"answering the zeros",
         "function controllerDeinit(u) { callSendAllNotifications(u, 0); }\n"
         "function notificationReceived(u, n, d, i) { if (n == 'play') callHidPageAction(u, 'led', d, i ? 127 : 0); }\n"},
    };
    int pid = 0x4444;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++pid;  // a device of its own: the one before is no script's any more
        MvControllerHooks hooks;
        hooks.userScriptFolder = MvString(user.path().c_str());
        hooks.onScriptLoaded = &registerTestNatives;
        hooks.sendAllNotifications = &sendZerosToSlot;
        setControllerHooks(hooks);
        addUser("h.js", script("H", hidIds(0x3333, pid),
                               "defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'ubyte', 1);"
                               "callHidPageAction(u, 'led', 0, 127);") +
                            c.deinit);
        dev = hid.plug(0x3333, pid);
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        tickControllers();
        auto w = hid.written(dev);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(w[0].begin(), w[0].begin() + 3), (std::vector<uint8_t>{0x00, 0x00, 0x7F}));
        deleteControllers();
        w = hid.written(dev);
        ASSERT_EQ(w.size(), 2u) << "the page turned off is sent before the device is closed";
        EXPECT_EQ(std::vector<uint8_t>(w[1].begin(), w[1].begin() + 3), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
    }
}

TEST_F(HidPage, TheFirstSendIs255BytesAndLaterOnesTheWrittenSize) {
    start("defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'bit', 0);");
    hid.setReportLength(dev, 9);
    CMvHardwareController* c = getController(0);
    c->callHidPageAction("led", 0, 1.0f);
    tickControllers();
    c->callHidPageAction("led", 0, 0.0f);
    tickControllers();
    auto w = hid.written(dev);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(c->hidOutputSize(), 9);
    EXPECT_EQ(w[0][1], 0x80);
    EXPECT_EQ(w[1].size(), 9u);
    EXPECT_EQ(w[1][1], 0x00);
    EXPECT_TRUE(log.contains("-- hidPageSizeOut=9"));
}

TEST_F(HidPage, ARawReportSetsTheOutputSize) {
    start("defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'bit', 0);"
          "sendHid(u, [0, 0, 0, 0, 0, 0, 0, 0], 8);");
    CMvHardwareController* c = getController(0);
    EXPECT_EQ(c->hidOutputSize(), 8);
    c->callHidPageAction("led", 0, 1.0f);
    tickControllers();
    auto w = hid.written(dev);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].size(), 8u);
}

TEST_F(HidPage, AFailedWriteIsLoggedWithItsBytes) {
    start("defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'ubyte', 0);");
    hid.failWrites(dev, true);
    getController(0)->sendHidReport(std::vector<uint8_t>{0x00, 0xAB}.data(), 2);
    EXPECT_EQ(countLines(log, "error: SendHID (size=2) numw=-1 err='fake write refused' data=00 AB"), 1);
    EXPECT_EQ(getController(0)->hidOutputSize(), kHidDefaultReportSize);
}

// A HID device unplugged mid-set whose script keeps its lights lit: every pass sends a
// changed page that cannot be written. One line says so until a write goes through again.
TEST_F(HidPage, AFailingWriteIsOneLinePerEpisode) {
    start("defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'led', 0, 'ubyte', 0);");
    CMvHardwareController* c = getController(0);
    hid.failWrites(dev, true);
    log.clear();
    for (int pass = 0; pass < 50; ++pass) {
        c->callHidPageAction("led", 0, float(pass % 2));
        tickControllers();
    }
    c->sendHidReport(std::vector<uint8_t>(300, 0x11).data(), 300);
    EXPECT_EQ(countLines(log, "error: SendHID"), 1);
    EXPECT_EQ(log.ownLines().size(), 1u) << ::testing::PrintToString(log.ownLines());
    // The device takes reports again; a later failure is a new episode.
    hid.failWrites(dev, false);
    c->callHidPageAction("led", 0, 1.0f);
    tickControllers();
    hid.failWrites(dev, true);
    for (int pass = 0; pass < 5; ++pass) {
        c->callHidPageAction("led", 0, float(pass % 2));
        tickControllers();
    }
    EXPECT_EQ(countLines(log, "error: SendHID"), 2);
}

// What a script makes natives log counts against its own budget, whatever the native:
// defining a page that exists, in a loop, logs at most the second's lines.
TEST_F(HidPage, LinesNativesLogForAScriptAreBounded) {
    setScriptLogClock([] { return 5000LL; });  // one second, however long the loop takes
    start("defineHidPage(u, 'p', 1);"
          "for (let i = 0; i < 100000; ++i) defineHidPage(u, 'p', 0);");
    setScriptLogClock(nullptr);
    EXPECT_LE(countLines(log, "error: HID page name='p' already exists"), 50);
    EXPECT_GE(countLines(log, "error: HID page name='p' already exists"), 1);
    EXPECT_EQ(countLines(log, "js debug error: a script logs at most"), 1);
}

TEST_F(HidPage, DefinitionErrors) {
    start("defineHidPage(u, 'p', 1); defineHidPage(u, 'p', 0); defineHidPage(u, 'o', 0); defineHidPage(u, 'o', 1);"
          "defineHidPageAction(u, 'p', 'a', 0, 'bit', 1); defineHidPageAction(u, 'p', 'a', 0, 'bit', 2);"
          "defineHidPageDetect(u, 'missing', 'ubyte', 0, 1, 1);");
    EXPECT_TRUE(log.contains("error: HID page name='p' already exists (defined as an 'IN' page)"));
    EXPECT_TRUE(log.contains("error: HID page name='o' already exists (defined as an 'OUT' page)"));
    EXPECT_TRUE(log.contains("error: HID action name='a' already exists"));
    EXPECT_TRUE(log.contains("error: HID page name='missing' does NOT exist (looked in both in/out pages)"));
    CMvHardwareController* c = getController(0);
    EXPECT_EQ(c->inPages().size(), 1u);
    EXPECT_EQ(c->outPages().size(), 1u);
    EXPECT_EQ(c->inPages().at("p").actions.at(THidKey(0, "a")).offset, 1);
}

// Definitions past a controller's bounds are refused, with one log line each.
TEST_F(HidPage, DefinitionsAreBoundedPerController) {
    start("for (let i = 0; i < 200; ++i) defineHidPage(u, 'p' + i, i % 2);"
          "for (let i = 0; i < 5000; ++i) defineHidPageAction(u, 'p' + (i % 64), 'a' + i, 0, 'bit', i % 8);"
          "for (let i = 0; i < 100; ++i) defineHidPageDetect(u, 'p0', 'ubyte', i, 1, 1);");
    CMvHardwareController* c = getController(0);
    EXPECT_EQ(c->inPages().size() + c->outPages().size(), size_t(kHidMaxPages));
    size_t actions = 0, detects = 0;
    for (const auto* pages : {&c->inPages(), &c->outPages()})
        for (const auto& [name, page] : *pages) {
            actions += page.actions.size();
            detects += page.detects.size();
        }
    EXPECT_EQ(actions, size_t(kHidMaxFields));
    EXPECT_EQ(detects, 0u);
    EXPECT_EQ(countLines(log, "error: a controller has at most 64 HID pages; 'p64' and later ones are refused"), 1);
    EXPECT_EQ(countLines(log, "error: a controller has at most 4096 HID actions and detects; 'a4096' and later ones are "
                              "refused"),
              1);
    EXPECT_EQ(c->inPages().at("p1").actions.count(THidKey(0, "a1")), 1u);
    EXPECT_EQ(c->inPages().at("p1").actions.count(THidKey(0, "a4033")), 1u);
}

TEST_F(HidPage, OutputValuesBeyondTheIntegersAreClamped) {
    start("defineHidPage(u, 'o', 0); defineHidPageAction(u, 'o', 'v', 0, 'dword', 0);");
    CMvHardwareController* c = getController(0);
    const struct {
        float value;
        uint32_t written;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0u},
        {std::numeric_limits<float>::infinity(), 0x7FFFFFFFu},
        {-std::numeric_limits<float>::infinity(), 0x80000000u},
        {1e30f, 0x7FFFFFFFu},
        {-1e30f, 0x80000000u},
        {-2.9f, 0xFFFFFFFEu},
        {300.7f, 300u},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        c->callHidPageAction("v", 0, k.value);
        const uint8_t* b = c->outPages().at("o").buffer + 1;
        EXPECT_EQ(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24, k.written);
    }
}

TEST_F(HidPage, AReadErrorEndsThePassAndReadingResumes) {
    start("defineHidPage(u, 'p', 1); defineHidPageAction(u, 'p', 'f', 0, 'ubyte', 1);");
    hid.queueReport(dev, {0x00, 0x10});
    hid.failReads(dev, true);
    tickControllers();
    tickControllers();
    EXPECT_EQ(countLines(log, "HID: unable to read"), 1);
    hid.failReads(dev, false);
    tickControllers();
    EXPECT_EQ(notes().size(), 1u);
}

TEST(HidField, OffsetsOutsideTheBuffersAreRefused) {
    struct Case {
        int type, offset, size;
        int reportLength;
        bool readable, writable;
    };
    const Case cases[] = {
        {kHidFieldUByte, -1, 1, 8, false, false},   {kHidFieldBit, -1, 1, 8, false, false},
        {kHidFieldUByte, 7, 1, 8, true, true},      {kHidFieldUByte, 8, 1, 8, false, true},
        {kHidFieldUByte, 254, 1, 257, true, true},  {kHidFieldUByte, 255, 1, 257, true, false},
        {kHidFieldWord, 3, 1, 8, true, true},       {kHidFieldWord, 4, 1, 8, false, true},
        {kHidFieldWord, 127, 1, 257, true, false},  {kHidFieldUWord, 126, 1, 257, true, true},
        {kHidFieldDWord, 1, 1, 8, true, true},      {kHidFieldDWord, 2, 1, 8, false, true},
        {kHidFieldDWord, 63, 1, 257, true, false},  {kHidFieldDWord, 62, 1, 257, true, true},
        {kHidFieldBit, 63, 1, 8, true, true},       {kHidFieldBit, 64, 1, 8, false, true},
        {kHidFieldBit, 2039, 1, 257, true, true},   {kHidFieldBit, 2040, 1, 257, true, false},
        {kHidFieldDWord, 0x7FFFFFFF, 1, 257, false, false},
        {kHidFieldUByte, 0, 2, 8, false, false},
    };
    for (const Case& k : cases) {
        // Buffers exactly as large as the layer's, so AddressSanitizer sees any overrun.
        std::vector<uint8_t> report(size_t(k.reportLength), 0xFF);
        auto buffer = std::make_unique<uint8_t[]>(kHidPageBytes);
        std::memset(buffer.get(), 0, kHidPageBytes);
        THidField f;
        f.fieldType = k.type;
        f.offset = k.offset;
        f.size = k.size;
        int v = 0;
        EXPECT_EQ(readHidField(f, report.data(), k.reportLength, &v), k.readable)
            << "type " << k.type << " offset " << k.offset;
        EXPECT_EQ(writeHidField(f, buffer.get(), 1), k.writable) << "type " << k.type << " offset " << k.offset;
    }
}

TEST(HidField, LayoutOfTheTypes) {
    const uint8_t report[] = {0x01, 0x40, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80};
    THidField f;
    int v = 0;
    f.fieldType = kHidFieldBit;
    f.offset = 9;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_NE(v, 0);
    f.offset = 8;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_EQ(v, 0);
    f.fieldType = kHidFieldByte;
    f.offset = 2;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_EQ(v, -2);
    f.fieldType = kHidFieldWord;
    f.offset = 1;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_EQ(v, -2);
    f.fieldType = kHidFieldUWord;
    f.offset = 2;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_EQ(v, 0x1234);
    f.fieldType = kHidFieldDWord;
    f.offset = 1;
    ASSERT_TRUE(readHidField(f, report, 8, &v));
    EXPECT_EQ(v, int(0x80001234u));

    uint8_t buffer[kHidPageBytes] = {};
    f.fieldType = kHidFieldWord;
    f.offset = 1;
    ASSERT_TRUE(writeHidField(f, buffer, 0x12345));
    EXPECT_EQ(buffer[3], 0x45);
    EXPECT_EQ(buffer[4], 0x23);
    f.fieldType = kHidFieldBit;
    f.offset = 3;
    writeHidField(f, buffer, 1);
    EXPECT_EQ(buffer[1], 0x10);
    writeHidField(f, buffer, 0);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(hidFieldTypeCode("UBYTE"), kHidFieldBit);
    EXPECT_EQ(hidActionKind("jogwheel"), kHidActionJogWheel);
    EXPECT_EQ(hidActionKind("enc"), kHidActionEncoder);
}

// ---- threads ----

TEST_F(HardwareController, TickMidiIdentityRepliesAndRescansAtOnce) {
    setControllerClock(nullptr);
    addUser("s.js", script("S", sysExId("7D7A7A01", "none")));
    addUser("a.js", script("A", midiIds(0x1111, 0x2222)));
    addUser("h.js", script("H", hidIds(0x3333, 0x4444),
                           "defineHidPage(u, 'in', 1); defineHidPageAction(u, 'in', 'f', 0, 'ubyte', 1);"
                           "defineHidPage(u, 'out', 0); defineHidPageAction(u, 'out', 'led', 0, 'bit', 0);"));
    const int pad = midi.plugDuplex("Pad X");
    const int known = midi.plugDuplex("Known", 0x1111, 0x2222);
    const int deck = hid.plug(0x3333, 0x4444);
    initControllers();
    midiQueue().process(kMidiPollSeconds + 0.01f);

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    // The render thread: the queue (with its rescans), the tick and notifications.
    std::thread render([&] {
        int n = 0;
        while (!done.load()) {
            passes.store(n);
            midiQueue().process(kMidiPollSeconds / 4);
            tickControllers();
            for (int s = 0; s < 4; ++s) sendControllerNotification(s, "play", 0, n & 1, double(n & 1), "");
            if (CMvHardwareController* c = getController(0); c && c->hidDevice() >= 0)
                c->callHidPageAction("led", 0, float(n & 1));
            ++n;
        }
    });
    // A GUI reader of the published lists.
    std::thread gui([&] {
        char name[kHidNameBytes];
        while (!done.load()) {
            for (int i = 0; i < 4; ++i) {
                isMidiInputScripted(i);
                getPublishedMidiInputName(i, name, sizeof(name));
                isHidDeviceScripted(i);
                getHidDeviceName(i, name, sizeof(name));
            }
            getHidDeviceCount();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (int k = 0; k < 20; ++k) {
            midi.inject(pad, {0x90, uint8_t(k), 100});
            midi.inject(known, {0xB0, 7, uint8_t(k)});
            hid.queueReport(deck, {0x00, uint8_t(k)});
        }
        midi.inject(pad, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x7A, 0x7A, 0x01, 0x00, 0xF7});
        // Inputs come and go: rescans on the render thread while the reader delivers.
        // Each lasts a few polls of the render thread, however busy the machine.
        const auto waitForSomePolls = [&] {
            const int from = passes.load();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (passes.load() < from + 12 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const int extra = midi.plugInput("Extra " + std::to_string(round));
        waitForSomePolls();
        midi.unplug(extra);
        waitForSomePolls();
    }
    midi.waitIdle();
    done = true;
    render.join();
    gui.join();
    midiQueue().drain();
    EXPECT_GE(midiQueue().setupChangeCount(), 1u);
    // Whatever the interleaving, the controllers stand for the devices as they are.
    int midiControllers = 0;
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* c = getController(s); c && c->midiInput() >= 0) ++midiControllers;
    EXPECT_GE(midiControllers, 2);
}
