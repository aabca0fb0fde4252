// The script natives on real engines: small scripts call the real action table, the
// value queries, the node-slot lookup, a fake controller's MIDI output and the real
// settings store with the program's apply path.
#include "ControlTestSupport.h"

#include "control/MvControllerScript.h"
#include "control/MvControllerSlots.h"
#include "control/MvJavaScript.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvScriptNatives.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/FakeMidiBackend.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace controltest;

namespace {

using Engine = std::unique_ptr<MvJavaScript>;

// Builds an engine from the script text and registers the controller natives only when creation
// succeeded, so a bad script yields a null engine and each test checks both the pointer and isOk
// before calling anything.
Engine controllerEngine(const std::string& source) {
    Engine e(createJavaScript(source.c_str()));
    if (e) registerControllerNatives(e.get());
    return e;
}

// -999 is both the starting value and the default passed to callInt, and no test expects it, so a
// failed call shows up as -999 rather than as a 0 or -1 that the tests do expect.
int callInt(MvJavaScript* e, const char* name) {
    int out = -999;
    e->callInt(name, 0, nullptr, out, -999);
    return out;
}

std::string callString(MvJavaScript* e, const char* name) {
    char out[kScriptTextBufferSize];
    e->callString(name, 0, nullptr, out, "<none>");
    return out;
}

// Counts matching lines, not matches: each line adds the bool as 0 or 1. Tests use it where a
// message must appear exactly once or a known number of times.
int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

// A controller in a slot: a real MIDI output on the fake back end, HID reports and the
// page calls recorded.
class FakeController : public MvScriptController {
public:
    // Tied to the real output that SetUp opens, so MIDI natives reach the fake back end only while
    // the fixture holds it open.
    bool hasMidiOutput() override { return output.isOpen(); }
    void sendMidiShort(uint8_t status, uint8_t data1, uint8_t data2) override { output.sendShort(status, data1, data2); }
    void sendMidiSysEx(const uint8_t* data, int size) override { output.sendSysEx(data, size); }
    // The bytes are copied out of the caller's buffer so tests can inspect each report after the
    // native has returned.
    void sendHidReport(const uint8_t* data, int size) override { hid.emplace_back(data, data + size); }
    void sendAllNotifications(int useCurrentState) override { allNotifications.push_back(useCurrentState); }
    // The suffix records isInputPage, so the test can see which flag the native passed for the
    // page.
    void defineHidPage(const char* pageName, bool isInputPage) override {
        pages.push_back(std::string(pageName) + (isInputPage ? ":in" : ":out"));
    }
    // Only the page name is kept; the numeric detect arguments are not checked by any test.
    void defineHidPageDetect(const char* pageName, int, int, int, int) override { pages.push_back(pageName); }
    void defineHidPageAction(const char*, const char* actionName, int, int, int, int size, int, int,
                             const char* special) override {
        // Records name, size and special text, so a test can see what the native fills in when the
        // script passes fewer arguments.
        pages.push_back(std::string(actionName) + "/" + std::to_string(size) + "/" + special);
    }
    // std::to_string prints six decimals, so a value of 0.5 is recorded as
    // "deckPlayPause=0.500000".
    void callHidPageAction(const char* actionName, int, float value) override {
        pages.push_back(std::string(actionName) + "=" + std::to_string(value));
    }

    // A real MIDI output on the fake back end, so sendMidi and sendMidiSysEx go through the same
    // output thread the program uses.
    MvMidiOutputConnection output;
    std::vector<std::vector<uint8_t>> hid;
    std::vector<int> allNotifications;
    // One entry per page call in call order; refused calls add nothing, which the page test relies
    // on.
    std::vector<std::string> pages;
};

// Answers -1 for every name, so a name not found in the program's node table also ends as -1.
int customLookup(const char*) { return -1; }

}  // namespace

class ScriptNative : public ControlFixture {
protected:
    // The order matters. Deck handlers are bound before any script runs so call() can find actions
    // such as deckPlayPause. The fake output is plugged before enumerateMidiDevices so that index
    // 0 is the pad. Slot 0 gets the controller only after its output is open, and scripts reach it
    // with uniqueId 0.
    void SetUp() override {
        ControlFixture::SetUp();
        resetDeckHandlerState();
        bindDeckHandlers(manager.get());
        setCustomNodeSlotLookup(&customLookup);
        address = fake.plugOutput("Fake Pad Out");
        enumerateMidiDevices(false, nullptr);
        ASSERT_TRUE(controller.output.open(0));
        setControllerSlot(0, &controller);
    }
    // The reverse of SetUp. The slot is emptied before the output closes, so no native can reach a
    // controller whose output is already gone.
    void TearDown() override {
        setControllerSlot(0, nullptr);
        controller.output.close();
        releaseMidiDeviceLists();
        setCustomNodeSlotLookup(nullptr);
        resetDeckHandlerState();
        ControlFixture::TearDown();
    }

    FakeMidiBackend fake;
    // The fake back end's handle for the plugged output, used to read what was sent to it.
    int address = -1;
    // What reached the pad once the output's thread sent what was queued.
    std::vector<std::vector<uint8_t>> sentToPad() {
        EXPECT_TRUE(controller.output.waitSent(30000));
        return fake.sent(address);
    }
    FakeController controller;
};

// Two decks with a track on deck 1 only, so a toggle of the wrong deck would show in deck 0's
// state.
TEST_F(ScriptNative, CallRunsTheActionOnTheDeck) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 5);
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(1), wav));
    Engine e = controllerEngine(
        "function play() { return call('deckPlayPause', 1); }\n"
        "function far() { return call('deckPlayPause', 7); }\n"
        "function unknown() { return call('noSuchAction', 1, 2); }\n"
        "function few() { return call('setDeckVolume', 1); }\n"
        "function none() { return call(); }\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    EXPECT_EQ(callInt(e.get(), "play"), 0);
    EXPECT_EQ(deck(1).IsPlaying(), 1);
    EXPECT_EQ(deck(0).IsPlaying(), 0);
    // Deck 7 does not exist with two decks. The call answers 0, deck 1 keeps playing, and the next
    // check proves nothing was logged.
    EXPECT_EQ(callInt(e.get(), "far"), 0);
    EXPECT_EQ(deck(1).IsPlaying(), 1);
    EXPECT_TRUE(log.ownLines().empty());
    // The action name is unknown, so the call is refused and logged, and the script still gets 0.
    EXPECT_EQ(callInt(e.get(), "unknown"), 0);
    EXPECT_TRUE(log.contains("js function 'noSuchAction' (0 params) unknown or bad params"));
    // setDeckVolume is known but given one argument, so it is refused with the same message as an
    // unknown name.
    EXPECT_EQ(callInt(e.get(), "few"), 0);
    EXPECT_TRUE(log.contains("js function 'setDeckVolume' (1 params) unknown or bad params"));
    // With no arguments, the logged name is empty.
    callInt(e.get(), "none");
    EXPECT_TRUE(log.contains("js function '' (0 params) unknown or bad params"));
}

// 0x90 on channel 1 becomes status 0x91, 60 becomes 0x3C and 127 becomes 0x7F, which is the first
// message checked below.
TEST_F(ScriptNative, SendMidiReachesTheControllersOutput) {
    Engine e = controllerEngine(
        "function send() { return sendMidi(0, 0x90, 1, 60, 127); }\n"
        "function noChannel() { sendMidi(0, 0x90, -1, 60, 127); }\n"
        "function otherSlots() { sendMidi(1, 0x90, 1, 60, 127); sendMidi(16, 0x90, 1, 1, 1); sendMidi(-1, 0x90, 1, 1, 1); }\n"
        "function wrong() { sendMidi(0, 0x90, 1, 60); }\n"
        "function high() { sendMidi(0, 0x1B0, 2, 0x17F, 0x100); }\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    EXPECT_EQ(callInt(e.get(), "send"), 0);
    // Channel -1 sends nothing: only two messages reach the pad in the end.
    e->call("noChannel", 0, nullptr);
    // Slot 1 has no controller, and 16 and -1 are outside the slots, so none of these sends
    // anything and none is logged.
    e->call("otherSlots", 0, nullptr);
    EXPECT_TRUE(log.ownLines().empty());
    // Four arguments instead of five are refused with the usage text.
    e->call("wrong", 0, nullptr);
    EXPECT_TRUE(log.contains("js params error -- should be: sendMidi(uniqueId,status,channel,data1,data2);"));
    // Oversized values are masked: 0x1B0 keeps its 0xF0 bits (0xB0), and with channel 2 gives
    // 0xB2. Each data byte keeps its low seven bits, so 0x17F becomes 0x7F and 0x100 becomes 0x00.
    e->call("high", 0, nullptr);
    // Exactly two messages, from send and high; every other call above sent nothing.
    const auto sent = sentToPad();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x91, 0x3C, 0x7F}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0xB2, 0x7F, 0x00}));
}

TEST_F(ScriptNative, SysExAndHidArraysAreChecked) {
    // For SysEx, 0x17F is cut to 0x7F. For HID, elements keep their low eight bits, so 0x106
    // becomes 6 and 511 becomes 0xFF. A size that differs from the array length, or over 512, is
    // refused.
    Engine e = controllerEngine(
        "function sysex() { sendMidiSysEx(0, [0xF0, 0x7E, 0x17F, 0xF7], 4); }\n"
        "function hidShort() { sendHid(0, [1, 2, 3], 2); }\n"
        "function hidOk() { sendHid(0, [5, 0x106, 7], 3); }\n"
        "function hidNotArray() { sendHid(0, 5, 1); }\n"
        "function hidTooLong() { var a = []; for (var i = 0; i < 513; ++i) a.push(i); sendHid(0, a, 513); }\n"
        "function sysexTooLong() { var a = []; for (var i = 0; i < 513; ++i) a.push(1); sendMidiSysEx(0, a, 513); }\n"
        "function hidLongest() { var a = []; for (var i = 0; i < 512; ++i) a.push(i); sendHid(0, a, 512); }\n"
        "function hidWrongCount() { sendHid(0, [1]); }\n"
        "function sysexWrongCount() { sendMidiSysEx(0); }\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    e->call("sysex", 0, nullptr);
    EXPECT_TRUE(log.ownLines().empty());
    // The first sentToPad waits for the output thread; the second only reads the same single
    // message again.
    ASSERT_EQ(sentToPad().size(), 1u);
    EXPECT_EQ(sentToPad()[0], (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0xF7}));

    const std::string hidArray = "js params error -- should be: sendHid(uniqueId,data,size); -- data should be an array!";
    // The array has 3 items but size 2, so the count mismatch is refused with the "should be an
    // array" message.
    e->call("hidShort", 0, nullptr);
    EXPECT_EQ(countLines(log, hidArray), 1);
    EXPECT_TRUE(controller.hid.empty());
    e->call("hidOk", 0, nullptr);
    ASSERT_EQ(controller.hid.size(), 1u);
    EXPECT_EQ(controller.hid[0], (std::vector<uint8_t>{5, 6, 7}));
    e->call("hidNotArray", 0, nullptr);
    e->call("hidTooLong", 0, nullptr);
    // Three refusals by now: hidShort, hidNotArray and hidTooLong at 513 items.
    EXPECT_EQ(countLines(log, hidArray), 3);
    e->call("sysexTooLong", 0, nullptr);
    EXPECT_TRUE(log.contains(
        "js params error -- should be: sendMidiSysEx(uniqueId,data,size); -- data should be an array!"));
    // Still one message, so the 513-byte SysEx sent nothing.
    EXPECT_EQ(sentToPad().size(), 1u);
    // 512 is the largest size accepted; element 511 keeps its low byte, 0xFF.
    e->call("hidLongest", 0, nullptr);
    ASSERT_EQ(controller.hid.size(), 2u);
    EXPECT_EQ(controller.hid[1].size(), 512u);
    EXPECT_EQ(controller.hid[1][511], 0xFF);
    // A wrong argument count gives the usage text without the array hint.
    e->call("hidWrongCount", 0, nullptr);
    EXPECT_TRUE(log.contains("js params error -- should be: sendHid(uniqueId,data,size);"));
    e->call("sysexWrongCount", 0, nullptr);
    EXPECT_TRUE(log.contains("js params error -- should be: sendMidiSysEx(uniqueId,data,size);"));
}

// The track title "abc" is read as text and as UTF-16 code units, low byte first, ending with a
// two-byte zero. So 3 characters give 3*2+2 = 8 entries: 97,0,98,0,99,0,0,0.
TEST_F(ScriptNative, ValuesAsNumbersTextsAndUtf16Arrays) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 5);
    makeDecks(1);
    ASSERT_TRUE(loadTrack(deck(0), wav, "Artist", "abc"));
    Engine e = controllerEngine(
        "function title() { return getValue('title', 0); }\n"
        "function utf16() {\n"
        "  var a = getValueUTF16('title', 0);\n"
        "  var want = [97, 0, 98, 0, 99, 0, 0, 0];\n"
        "  if (a.length != 8) return -a.length;\n"
        "  for (var i = 0; i < 8; ++i) if (a[i] !== want[i]) return 100 + i;\n"
        "  return 1;\n"
        "}\n"
        "function noArg() { return getValueUTF16() === false ? 1 : 0; }\n"
        "function noArgValue() { return getValue() === undefined ? 1 : 0; }\n"
        "function farDeck() { return getValue('title', 4); }\n"
        "function unknown() { return getValue('noSuchValue', 0); }\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    EXPECT_EQ(callString(e.get(), "title"), "abc");
    EXPECT_EQ(callInt(e.get(), "utf16"), 1);
    // getValue with no name answers undefined and logs nothing, unlike getValueUTF16, which
    // answers false and logs its usage.
    EXPECT_EQ(callInt(e.get(), "noArgValue"), 1);
    EXPECT_TRUE(log.ownLines().empty());
    EXPECT_EQ(callInt(e.get(), "noArg"), 1);
    EXPECT_TRUE(log.contains("js params error -- should be: var array1 = getValueUTF16(name[,deck=-1,useScrollingSize=-1]);"));
    // There is one deck, so deck 4 and an unknown value name both end as 0 through callInt.
    EXPECT_EQ(callInt(e.get(), "farDeck"), 0);
    EXPECT_EQ(callInt(e.get(), "unknown"), 0);
}

TEST_F(ScriptNative, GetIdCallNodeAndDebug) {
    Engine e = controllerEngine(
        "function id() { return getId('deck_play_pause', 1); }\n"
        "function unknownId() { return getId('no_such_node', 1); }\n"
        "function noId() { return getId(); }\n"
        "function badNode() { return callNode('deck_play_pause', 1); }\n"
        "function say() { debug('hello ' + 'é'.repeat(100)); debug(1, 2); return 0; }\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    // getId maps the name to the same slot the node table gives for deck 1.
    EXPECT_EQ(callInt(e.get(), "id"), nodeSlotOf(nid_deck_play_pause, 1));
    // The name is missing from the node table and customLookup also answers -1.
    EXPECT_EQ(callInt(e.get(), "unknownId"), -1);
    EXPECT_EQ(callInt(e.get(), "noId"), -1);
    EXPECT_TRUE(log.contains("js params error -- should be: getId('name'[,deckNumber=-2]);"));
    // callNode with only a name and a deck is refused with the usage text and answers -1.
    EXPECT_EQ(callInt(e.get(), "badNode"), -1);
    EXPECT_TRUE(log.contains("js params error -- should be: callNode('nodeName', nodeDeck, 'action'"));
    log.clear();
    // Only the one-argument debug call logs; debug(1, 2) adds no line, as the size check shows.
    callInt(e.get(), "say");
    const auto lines = log.ownLines();
    ASSERT_EQ(lines.size(), 1u);
    // The text is cut to 127 bytes on a character boundary: "hello " and 60 whole characters.
    std::string cut;
    // Each "é" is two bytes. "hello " is 6 bytes and 60 characters add 120, giving 126; a 61st
    // would end at 128, past the limit.
    for (int i = 0; i < 60; ++i) cut += "é";
    EXPECT_EQ(lines[0], "js debug 'hello " + cut + "'");
}

TEST_F(ScriptNative, NotificationsAndHidPagesGoToTheSlot) {
    // Slot 3 has no controller and the one-argument call is refused, so only the first call
    // records useCurrentState 1.
    Engine e = controllerEngine(
        "function all() { callSendAllNotifications(0, 1); callSendAllNotifications(3, 1); callSendAllNotifications(0); }\n"
        "function pages() {\n"
        "  defineHidPage(0, 'in', 1);\n"
        "  defineHidPageDetect(0, 'in', 1, 0, 1, 5);\n"
        "  defineHidPageAction(0, 'in', 'deckPlayPause', 0, 1, 2);\n"
        "  callHidPageAction(0, 'deckPlayPause', 0, 0.5);\n"
        "  defineHidPage(0, 'in');\n"
        "}\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    e->call("all", 0, nullptr);
    EXPECT_EQ(controller.allNotifications, (std::vector<int>{1}));
    EXPECT_TRUE(log.contains("js params error -- should be: callSendAllNotifications(uniqueId,useCurrentState);"));
    e->call("pages", 0, nullptr);
    // The action defined with fewer arguments arrives with size -1 and special "none". The last
    // defineHidPage, with no isInputPage, is refused and adds no entry.
    EXPECT_EQ(controller.pages,
              (std::vector<std::string>{"in:in", "in", "deckPlayPause/-1/none", "deckPlayPause=0.500000"}));
    EXPECT_TRUE(log.contains("js params error -- should be: defineHidPage(uniqueId,pageName,isInputPage);"));
}

// testArraysDebug logs a header with the argument count and then each argument with its type.
// Nested arrays are indented two more spaces and numbered from 0 again. The native answers its own
// fixed array, which starts with 123 and holds true, "testString" and a nested array.
TEST_F(ScriptNative, TestArraysDebugLogsAndAnswersItsArray) {
    Engine e = controllerEngine(
        "function t() {\n"
        "  var a = testArraysDebug(5, 'x', [1, [2]]);\n"
        "  return JSON.stringify(a);\n"
        "}\n");
    ASSERT_TRUE(e && e->isOk());
    LogCapture log;
    const std::string answer = callString(e.get(), "t");
    EXPECT_EQ(answer.substr(0, 5), "[123,");
    EXPECT_NE(answer.find("true,\"testString\",[456,456.78"), std::string::npos) << answer;
    const auto lines = log.ownLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "testArraysDebug (3 params)");
    EXPECT_EQ(lines[1], "  param[0]=5.000000 (float)");
    EXPECT_EQ(lines[2], "  param[1]='x' (str)");
    EXPECT_EQ(lines[3], "  param[2]=2 items (array)");
    EXPECT_EQ(lines[4], "    param[0]=1.000000 (float)");
    EXPECT_EQ(lines[5], "    param[1]=1 items (array)");
    EXPECT_EQ(lines[6], "      param[0]=2.000000 (float)");
}

TEST_F(ScriptNative, SettingsWithoutAStoreAnswerZero) {
    // No store is installed, so both natives answer 0 and log that the store is missing. This test
    // has no fixture store to clear.
    g_preferences.store(nullptr);
    Engine e = controllerEngine(
        "function g() { return getSetting('Random'); }\n"
        "function s() { return setSetting('Random', 1); }\n");
    LogCapture log;
    EXPECT_EQ(callInt(e.get(), "g"), 0);
    EXPECT_EQ(callInt(e.get(), "s"), 0);
    EXPECT_TRUE(log.contains("js getSetting error: Preferences object doesn't exist (yet)"));
    EXPECT_TRUE(log.contains("js setSetting error: Preferences object doesn't exist (yet)"));
}

// ---- settings ----

namespace {

// Seeded as the broadcast password; the ScriptSetting TearDown checks that no captured line ever
// contains it.
const char* kPassword = "pw-Zq81-seeded";

// What the apply path received for one change: the key, its type and both numeric forms.
struct Applied {
    std::string name;
    int type;
    int intValue;
    float floatValue;
};
// Global because recordAndApply is a plain function pointer handed to MvPreferences and cannot
// carry fixture state.
std::vector<Applied> g_applied;
// Off while SetUp seeds keys, so seeding neither records nor runs the program's apply path.
bool g_applyOn = false;

// When off, it answers 0 without recording or forwarding. Otherwise it records the change and
// returns what onPreferenceChanged returns.
int recordAndApply(MvPreferences* store, const char* name, int type, int intValue, float floatValue,
                   const char* stringValue, int fromDialog, int fromLoad) {
    if (!g_applyOn) return 0;
    g_applied.push_back({name, type, intValue, floatValue});
    return onPreferenceChanged(store, name, type, intValue, floatValue, stringValue, fromDialog, fromLoad);
}

}  // namespace

class ScriptSetting : public ControlFixture {
protected:
    // The store's file lives in a temporary directory. The key types set here (int, text) are the
    // types the tests expect setSetting to keep. Recording is cleared and turned on only after
    // seeding and install, so each test sees only its own changes.
    void SetUp() override {
        ControlFixture::SetUp();
        store = std::make_unique<MvPreferences>(dir.file("preferences.xml").c_str(), &recordAndApply);
        // Keys as the program registers them (seeded without the apply path).
        g_applyOn = false;
        store->setInt("Random", 0);
        store->setInt("PitchRange", 3);
        store->setInt("HighQualityTimeStretch", 0);
        store->setInt("AutoMixFadeTime", 60);
        store->setString("UserInterface", "default");
        store->setString("BroadcastHost", "127.0.0.1");
        store->setString("BroadcastPort", "8000");
        store->setString("BroadcastUser", "source");
        store->setString("BroadcastPass", kPassword);
        store->setString("BroadcastMount", "/stream1");
        install = std::make_unique<PreferencesInstall>(store.get());
        g_applied.clear();
        g_applyOn = true;
    }
    // Runs before the reset, so every line of the test is checked. install is released before
    // store because it was built from store.get().
    void TearDown() override {
        // No line of any test carries the password.
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        g_applyOn = false;
        install.reset();
        store.reset();
        ControlFixture::TearDown();
    }
    // Returns the first record for the name, or null. The pointer stays valid only until g_applied
    // grows or is cleared.
    const Applied* applied(const char* name) {
        for (const Applied& a : g_applied)
            if (a.name == name) return &a;
        return nullptr;
    }

    // Members are built before SetUp, so the log captures from the start and TearDown can still
    // read it.
    LogCapture log;
    TempDir dir;
    std::unique_ptr<MvPreferences> store;
    std::unique_ptr<PreferencesInstall> install;
};

TEST_F(ScriptSetting, NumbersKeepTheTypeOfTheKey) {
    Engine e = controllerEngine(
        "function random() { return setSetting('Random', 1); }\n"
        "function pitch() { setSetting('PitchRange', 5.9); }\n"
        "function mine() { setSetting('MyKey', 0.5); }\n"
        "function mineInt() { setSetting('MyKey', 2); }\n"
        "function skin() { setSetting('UserInterface', 3); }\n"
        "function flag() { setSetting('HighQualityTimeStretch', true); }\n"
        "function textToInt() { setSetting('Random', '1'); }\n"
        "function newText() { setSetting('MyText', 'hello'); }\n"
        "function arr() { setSetting('MyKey', [1]); }\n"
        "function few() { return setSetting('MyKey') === undefined ? 1 : 0; }\n"
        "function negative() { setSetting('AutoMixFadeTime', -2.7); }\n");
    ASSERT_TRUE(e && e->isOk());
    // An existing int key keeps int: 1 is stored as int, and apply receives type int with value 1.
    EXPECT_EQ(callInt(e.get(), "random"), 0);
    EXPECT_EQ(store->getType("Random"), kPreferenceInt);
    int value = 0;
    EXPECT_TRUE(store->getInt("Random", &value));
    EXPECT_EQ(value, 1);
    ASSERT_NE(applied("Random"), nullptr);
    EXPECT_EQ(applied("Random")->type, kPreferenceInt);
    EXPECT_EQ(applied("Random")->intValue, 1);

    // 5.9 on an int key is stored as 5; together with -2.7 becoming -2 below, the fraction is
    // dropped toward zero.
    e->call("pitch", 0, nullptr);
    EXPECT_TRUE(store->getInt("PitchRange", &value));
    EXPECT_EQ(value, 5);
    ASSERT_NE(applied("PitchRange"), nullptr);
    EXPECT_EQ(applied("PitchRange")->type, kPreferenceInt);
    EXPECT_EQ(applied("PitchRange")->intValue, 5);

    // A new key given a number becomes a float key; a later whole number 2 keeps that float type.
    e->call("mine", 0, nullptr);
    EXPECT_EQ(store->getType("MyKey"), kPreferenceFloat);
    float f = 0;
    EXPECT_TRUE(store->getFloat("MyKey", &f));
    EXPECT_FLOAT_EQ(f, 0.5f);
    e->call("mineInt", 0, nullptr);
    EXPECT_EQ(store->getType("MyKey"), kPreferenceFloat);
    EXPECT_TRUE(store->getFloat("MyKey", &f));
    EXPECT_FLOAT_EQ(f, 2.0f);

    // true on an int key is stored as 1.
    e->call("flag", 0, nullptr);
    EXPECT_TRUE(store->getInt("HighQualityTimeStretch", &value));
    EXPECT_EQ(value, 1);
    e->call("negative", 0, nullptr);
    EXPECT_TRUE(store->getInt("AutoMixFadeTime", &value));
    EXPECT_EQ(value, -2);

    // Cleared so the two refusals below can prove they never reached the apply path.
    g_applied.clear();
    // A number on a text key, and text on an int key, are refused; the key keeps its type.
    e->call("skin", 0, nullptr);
    EXPECT_TRUE(log.contains("js setSetting error: setting 'UserInterface' has another type"));
    EXPECT_EQ(store->getType("UserInterface"), kPreferenceString);
    e->call("textToInt", 0, nullptr);
    EXPECT_TRUE(log.contains("js setSetting error: setting 'Random' has another type"));
    EXPECT_TRUE(g_applied.empty());

    // A new key given text becomes a text key.
    e->call("newText", 0, nullptr);
    EXPECT_EQ(store->getType("MyText"), kPreferenceString);
    e->call("arr", 0, nullptr);
    EXPECT_TRUE(log.contains("js setSetting error: setting value can not be an array"));
    // With only a name, setSetting answers undefined and logs its usage.
    EXPECT_EQ(callInt(e.get(), "few"), 1);
    EXPECT_TRUE(log.contains("js setSetting error: setSetting(nameOfSetting, valueOfSetting);"));
}

TEST_F(ScriptSetting, ReadsAnswerWithTheStoredTypeOrTheDefault) {
    // Seeded as a float key; 0.25 is exact in binary, so the script can compare it with ===.
    store->setFloat("MyGain", 0.25f);
    Engine e = controllerEngine(
        "function pitch() { return getSetting('PitchRange'); }\n"
        "function gain() { return getSetting('MyGain') === 0.25 ? 1 : 0; }\n"
        "function host() { return getSetting('BroadcastHost'); }\n"
        "function missing() { return getSetting('NoSuchKey'); }\n"
        "function missingArray() {\n"
        "  var d = getSetting('NoSuchKey', [1, 'two', [3]]);\n"
        "  return JSON.stringify(d);\n"
        "}\n"
        "function none() { return getSetting() === undefined ? 1 : 0; }\n");
    ASSERT_TRUE(e && e->isOk());
    EXPECT_EQ(callInt(e.get(), "pitch"), 3);
    EXPECT_EQ(callInt(e.get(), "gain"), 1);
    EXPECT_EQ(callString(e.get(), "host"), "127.0.0.1");
    // Without a default, a missing key answers -1.
    EXPECT_EQ(callInt(e.get(), "missing"), -1);
    // The default is handed back as given, nested array and all.
    EXPECT_EQ(callString(e.get(), "missingArray"), "[1,\"two\",[3]]");
    EXPECT_EQ(callInt(e.get(), "none"), 1);
    EXPECT_TRUE(log.contains("js getSetting error: getSetting(name[,defaultValue]);"));
}

TEST_F(ScriptSetting, TheBroadcastConnectionIsOutOfReach) {
    Engine e = controllerEngine(
        "function pass() { return getSetting('BroadcastPass'); }\n"
        "function passDefault() { return getSetting('BroadcastPass', 'nope'); }\n"
        "function leak() { debug(getSetting('BroadcastPass')); testArraysDebug(getSetting('BroadcastPass')); }\n"
        "function host() { setSetting('BroadcastHost', 'evil.example'); }\n"
        "function others() { setSetting('BroadcastPort', '1'); setSetting('BroadcastUser', 'u');\n"
        "  setSetting('BroadcastPass', 'p'); setSetting('BroadcastMount', '/m'); }\n");
    ASSERT_TRUE(e && e->isOk());
    // The password key cannot be read: the script gets -1 without a default, or its own default
    // with one.
    EXPECT_EQ(callInt(e.get(), "pass"), -1);
    EXPECT_TRUE(log.contains("js getSetting error: 'BroadcastPass' can not be read by scripts"));
    EXPECT_EQ(callString(e.get(), "passDefault"), "nope");
    // Passes whatever getSetting answers to both logging natives; TearDown then checks that no
    // line holds the password.
    e->call("leak", 0, nullptr);
    g_applied.clear();
    e->call("host", 0, nullptr);
    EXPECT_TRUE(log.contains("js setSetting error: 'BroadcastHost' can only be changed in the preferences"));
    e->call("others", 0, nullptr);
    // Five refusals: host plus the four keys set in others. None reached the apply path and the
    // stored texts are unchanged.
    EXPECT_EQ(countLines(log, "can only be changed in the preferences"), 5);
    EXPECT_TRUE(g_applied.empty());
    char text[kPreferenceTextSize];
    ASSERT_TRUE(store->getString("BroadcastHost", text));
    EXPECT_STREQ(text, "127.0.0.1");
    ASSERT_TRUE(store->getString("BroadcastPass", text));
    EXPECT_STREQ(text, kPassword);
}

TEST_F(ScriptSetting, LongNamesAndTextsAreCut) {
    Engine e = controllerEngine(
        "function longText() { setSetting('LongText', 'ü'.repeat(200)); }\n"
        "function longName() { setSetting('K'.repeat(400), 1); }\n");
    ASSERT_TRUE(e && e->isOk());
    // "ü" is two bytes, so 200 make 400; the stored text is 126 bytes, which is 63 whole
    // characters.
    e->call("longText", 0, nullptr);
    char text[kPreferenceTextSize];
    ASSERT_TRUE(store->getString("LongText", text));
    EXPECT_EQ(std::strlen(text), 126u);
    // A 400-character name is stored under its first 255 characters.
    e->call("longName", 0, nullptr);
    // A new key: the number is stored as a float.
    EXPECT_EQ(store->getType(std::string(255, 'K').c_str()), kPreferenceFloat);
}

TEST_F(ScriptSetting, AScriptAddsABoundedNumberOfNewKeys) {
    Engine e = controllerEngine(
        "function many() { for (let i = 0; i < 1000; ++i) setSetting('Mine' + i, i); }\n"
        "function known() { setSetting('PitchRange', 7); setSetting('Mine3', 33); }\n");
    ASSERT_TRUE(e && e->isOk());
    // Run twice. The first run stores Mine0 to Mine63 and refuses the rest; the second run changes
    // the 64 existing keys, and the refusal message still appears only once.
    e->call("many", 0, nullptr);
    e->call("many", 0, nullptr);
    // Script numbers are new float keys.
    float mine = -1.0f;
    EXPECT_TRUE(store->getFloat(("Mine" + std::to_string(kScriptNewSettingKeysMax - 1)).c_str(), &mine));
    EXPECT_EQ(mine, float(kScriptNewSettingKeysMax - 1));
    EXPECT_EQ(store->getType(("Mine" + std::to_string(kScriptNewSettingKeysMax)).c_str()), kPreferenceNone);
    // The message names the first refused key, Mine64, since kScriptNewSettingKeysMax is 64 here.
    EXPECT_EQ(countLines(log, "js setSetting error: a script adds at most 64 settings; 'Mine64' and later new ones are "
                              "refused"),
              1);
    // Keys that exist, the program's and the script's own, still change.
    e->call("known", 0, nullptr);
    int value = -1;
    EXPECT_TRUE(store->getInt("PitchRange", &value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(store->getFloat("Mine3", &mine));
    EXPECT_EQ(mine, 33.0f);
    // The written file stays small.
    ASSERT_TRUE(store->save(nullptr));
    // The 64-key limit keeps the saved file under 16384 bytes despite 2000 set calls.
    EXPECT_LT(readFileBytes(dir.file("preferences.xml")).size(), 16384u);
    // Another script has its own count.
    Engine other = controllerEngine("function one() { setSetting('Theirs', 1); }\n");
    other->call("one", 0, nullptr);
    EXPECT_EQ(store->getType("Theirs"), kPreferenceFloat);

    // A controller script keeps its count over its engines: built again from its file
    // (after a rescan, or a stop), it starts its JavaScript afresh but not its bounds.
    TempDir scripts;
    writeFileBytes(scripts.file("keys.js"),
                   "function getLanguageVersion() { return 1; }\n"
                   "function add(from) { for (let i = from; i < from + 40; ++i) setSetting('Pad' + i, i); }\n");
    // A controller script built from a file. Its engine is released and rebuilt on the next call,
    // logging "reloading script".
    MvControllerScript pad(scripts.file("keys.js").c_str(), &onControllerScriptLoaded);
    TScriptValue from;
    from.intValue = 0;
    // The first call adds Pad0 to Pad39, using 40 of the 64.
    EXPECT_TRUE(pad.call("add", 1, &from));
    pad.releaseEngine();
    from.intValue = 40;
    // The rebuilt engine keeps the count of 40, so Pad40 to Pad63 are added (24 more) and Pad64 is
    // the first refused.
    EXPECT_TRUE(pad.call("add", 1, &from));
    EXPECT_TRUE(log.contains("reloading script"));
    EXPECT_EQ(store->getType("Pad63"), kPreferenceFloat);
    EXPECT_EQ(store->getType("Pad64"), kPreferenceNone);
    EXPECT_EQ(countLines(log, "js setSetting error: a script adds at most 64 settings; 'Pad64' and later new ones are "
                              "refused"),
              1);
}

namespace {
// The fake clock read by the natives; atomic because a captureless lambda reads it.
std::atomic<long long> g_nativesNowMs{5000};
}  // namespace

// Every line a native logs for a script counts against that script's budget, whatever
// the native: one call looping on any of them leaves at most a second's lines (and
// bytes) in the log, and one line that says the rest are dropped.
TEST_F(ScriptNative, LogLinesOfAScriptAreBoundedPerSecond) {
    // A captureless lambda, so it can be passed where a plain function is needed; the real clock
    // is restored at the end.
    setScriptNativesClock([] { return g_nativesNowMs.load(); });
    // Each case loops one native that logs on every call, and gives a piece of the line it logs.
    const struct {
        const char* what;
        const char* body;  // what the loop does
        const char* line;  // a piece of each line it logs
    } cases[] = {
        {"debug", "debug('line ' + i)", "js debug 'line "},
        {"testArraysDebug", "testArraysDebug([1, 2, 3])", "param["},
        {"long texts", "testArraysDebug('x'.repeat(2000))", "param[0]='xxx"},
        {"setSetting", "setSetting(1)", "js setSetting error"},
        {"getSetting", "getSetting()", "js getSetting error"},
        {"getId", "getId()", "js params error -- should be: getId("},
        {"callNode", "callNode('x')", "js params error -- should be: callNode("},
        {"call", "call('noSuchAction')", "js function 'noSuchAction' (0 params) unknown or bad params"},
        {"sendMidi", "sendMidi()", "js params error -- should be: sendMidi("},
        {"sendMidiSysEx", "sendMidiSysEx(0, 1, 1)", "js params error -- should be: sendMidiSysEx("},
        {"sendHid", "sendHid()", "js params error -- should be: sendHid("},
        {"getValueUTF16", "getValueUTF16()", "js params error -- should be: var array1 = getValueUTF16("},
        {"callSendAllNotifications", "callSendAllNotifications()", "callSendAllNotifications("},
        {"defineHidPage", "defineHidPage()", "defineHidPage("},
        {"defineHidPageDetect", "defineHidPageDetect()", "defineHidPageDetect("},
        {"defineHidPageAction", "defineHidPageAction()", "defineHidPageAction("},
        {"callHidPageAction", "callHidPageAction()", "callHidPageAction("},
        {"a long array", "getId(big)", "JS ERROR(v8): an array of more than 4096 elements"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves into a new second so no count carries over from the previous case.
        g_nativesNowMs += 1000;
        // big has 5000 elements; only the last case uses it, and passing more than 4096 elements
        // raises an error line.
        Engine e = controllerEngine(std::string("var big = new Array(5000).fill(1);\n"
                                                "function flood() { for (let i = 0; i < 1000; ++i) ") +
                                    c.body + "; }\n");
        ASSERT_TRUE(e && e->isOk());
        // Built before the flood, as a separate script whose budget the flood must not use up.
        Engine other = controllerEngine("function one() { debug('other'); }\n");
        log.clear();
        // Two floods make 2000 attempts in the same second; only one refusal line is expected in
        // all.
        e->call("flood", 0, nullptr);
        e->call("flood", 0, nullptr);
        int logged = 0, refusals = 0;
        size_t bytes = 0;
        for (const std::string& line : log.ownLines()) {
            if (line.find("js debug error: a script logs at most 50 lines and 8192 bytes a second; the others are "
                          "dropped") != std::string::npos) {
                ++refusals;
                continue;
            }
            // Counted as the log writes it, to compare against kScriptLogBytesPerSecond.
            bytes += line.size() + 9;  // with the log's prefix and line end
            logged += line.find(c.line) != std::string::npos;
        }
        EXPECT_GE(logged, 1);
        // At most the per-second line budget plus the single refusal line.
        EXPECT_LE(log.ownLines().size(), size_t(kScriptLogLinesPerSecond + 1));
        EXPECT_LE(bytes, size_t(kScriptLogBytesPerSecond));
        EXPECT_EQ(refusals, 1);
        if (std::string(c.what) == "debug") {
            EXPECT_EQ(logged, kScriptLogLinesPerSecond);
        }
        // Another script logs on.
        other->call("one", 0, nullptr);
        EXPECT_TRUE(log.contains("js debug 'other'"));
        // The next second the script logs again.
        g_nativesNowMs += 1000;
        log.clear();
        e->call("flood", 0, nullptr);
        EXPECT_GE(countLines(log, c.line), 1);
    }
    setScriptNativesClock(nullptr);
}
