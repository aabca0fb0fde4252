// The hardware controllers through the program's real start-up (the in-process harness:
// one start per test process, so CTest runs each test in a process of its own), with
// fake MIDI and HID back ends installed before the start and the example scripts of the
// installation's "controllers" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "audio/CSoundSource.h"
#include "control/MvHardwareController.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"

using namespace std::chrono_literals;

namespace {

// The vendor and product ids the fake devices report. The user script in the first test answers
// the same pair as the MIDI product.
constexpr int kExampleVendor = 0x7A7A;
constexpr int kExampleMidiProduct = 0x0001;
constexpr int kExampleHidProduct = 0x0002;

// True when any message the program sent to the device matches the bytes exactly.
bool sentContains(FakeMidiBackend& midi, int device, const std::vector<uint8_t>& bytes) {
    for (const auto& m : midi.sent(device))
        if (m == bytes) return true;
    return false;
}

// Returns the index of the first log line at or after from that contains the text, or -1 if none
// does. The tests compare these indices to check the order of events.
int lineIndex(AppHarness& app, const std::string& text, int from = 0) {
    const auto lines = app.log().lines();
    for (int i = from; i < int(lines.size()); ++i)
        if (lines[size_t(i)].find(text) != std::string::npos) return i;
    return -1;
}

// Writes a 20-second tone and loads it into deck 0. It then pumps for up to 60 s until deck 0
// exists and reports a length, because the load finishes during the pumped frames.
bool loadDeckA(AppHarness& app, const TempDir& dir) {
    const std::string track = controltest::writeToneWav(dir, 20);
    if (!loadTrackIntoDeck(MvString(track.c_str()), nullptr, 0)) return false;
    return app.pumpUntil([] { return g_decks[0] && g_decks[0]->GetLength() > 0; }, 60s);
}

}  // namespace

// The fake back ends exist before the harness starts, so start-up finds the pad. The user script
// sits in the data folder and answers the example pad's ids. It is expected at index 0 and used
// for the pad, while the installation's example script is still listed. "on 0" in the log shows
// controllerInit was called with 0.
TEST(e2e_controllers, AUserScriptIsListedAndWinsOverTheInstallationsForTheSameIds) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    midi.plugDuplex("Qova Example Pad", kExampleVendor, kExampleMidiProduct);
    AppHarness app([](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Controllers";
        std::filesystem::create_directories(folder);
        writeFileBytes(folder + "/my-pad.js",
                       "function getLanguageVersion() { return 1; }\n"
                       "function getControllerUserFriendlyName() { return 'My Own Pad'; }\n"
                       "function getSupportedMidiDeviceVID(i) { return 0x7A7A; }\n"
                       "function getSupportedMidiDevicePID(i) { return 0x0001; }\n"
                       "function controllerInit(u) { debug('my pad on ' + u); }\n");
    });
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_GE(getControllerScriptCount(), 3);
    EXPECT_STREQ(getControllerScript(0)->getUserFriendlyName(), "My Own Pad");
    bool exampleListed = false;
    for (int i = 1; i < getControllerScriptCount(); ++i)
        exampleListed |= std::string(getControllerScript(i)->getUserFriendlyName()) == "Qova Example MIDI Pad";
    EXPECT_TRUE(exampleListed);
    EXPECT_TRUE(app.log().contains("matched to script 'My Own Pad' [using VID:PID 7A7A:0001 both IN/OUT]"));
    EXPECT_TRUE(app.log().contains("js debug 'my pad on 0'"));
    EXPECT_TRUE(isMidiInputScripted(0));
    // The start-up order: the controllers between the two marks.
    const int before = lineIndex(app, "dbg01");
    // A missing line gives -1, and then at least one of the two checks fails.
    const int match = lineIndex(app, "My Own Pad");
    const int after = lineIndex(app, "dbg02");
    EXPECT_LT(before, match);
    EXPECT_LT(match, after);
    app.shutDown();
}

TEST(e2e_controllers, ANoteFromThePadPlaysDeckAAndThePlayNotificationLightsThePad) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    const int pad = midi.plugDuplex("Qova Example Pad", kExampleVendor, kExampleMidiProduct);
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_TRUE(app.log().contains("matched to script 'Qova Example MIDI Pad'"));
    TempDir dir;
    ASSERT_TRUE(loadDeckA(app, dir)) << "deck A never loaded the track";
    ASSERT_EQ(g_decks[0]->IsPlaying(), 0);
    // The note's on and off messages. The pad must get the note-on bytes back once the play
    // notification reaches its script.
    midi.inject(pad, {0x90, 36, 127});
    midi.inject(pad, {0x80, 36, 0});
    EXPECT_TRUE(app.pumpUntil([] { return g_decks[0]->IsPlaying() == 1; }, 60s)) << "deck A did not start";
    EXPECT_TRUE(app.pumpUntil([&] { return sentContains(midi, pad, {0x90, 36, 127}); }, 60s))
        << "the pad's play LED was never lit";
    // controllerDeinit runs during shutdown, so the log can only be checked afterwards.
    app.shutDown();
    // Shutdown: the script turns its pads off in controllerDeinit.
    EXPECT_TRUE(app.log().contains("js debug 'example MIDI pad released by controller 0'"));
}

TEST(e2e_controllers, TheHidFaderMovesTheCrossfaderAndTheLedPageReachesTheDevice) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    const int deck = hid.plug(kExampleVendor, kExampleHidProduct, L"Qova Example HID Deck");
    // The report length the fake device declares. The first report the script writes must have
    // exactly this length.
    hid.setReportLength(deck, 8);
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_TRUE(app.log().contains("matched to script 'Qova Example HID Deck'"));
    // controllerInit's raw report of the device's length.
    ASSERT_FALSE(hid.written(deck).empty());
    EXPECT_EQ(hid.written(deck)[0].size(), 8u);
    EXPECT_TRUE(isHidDeviceScripted(0));
    char name[kHidNameBytes];
    getHidDeviceName(0, name, sizeof(name));
    EXPECT_STREQ(name, "Qova Example HID Deck");

    hid.queueReport(deck, {0x01, 0x00, 200, 0, 0, 0, 0, 0});
    EXPECT_TRUE(app.pumpUntil([] { return getCrossfaderValue() == 100; }, 60s))
        << "the crossfader is at " << getCrossfaderValue();

    TempDir dir;
    ASSERT_TRUE(loadDeckA(app, dir)) << "deck A never loaded the track";
    // The second report sets the second byte back to 0, so the pair is a press followed by a
    // release. The program must not depend on the button staying down.
    hid.queueReport(deck, {0x01, 0x80, 200, 0, 0, 0, 0, 0});
    hid.queueReport(deck, {0x01, 0x00, 200, 0, 0, 0, 0, 0});
    EXPECT_TRUE(app.pumpUntil([] { return g_decks[0]->IsPlaying() == 1; }, 60s)) << "deck A did not start";
    // Waits for a written report of the device's length whose second byte has the top bit set.
    EXPECT_TRUE(app.pumpUntil(
        [&] {
            for (const auto& w : hid.written(deck))
                if (w.size() == 8 && (w[1] & 0x80)) return true;
            return false;
        },
        60s))
        << "the LED page never reached the device";
    app.shutDown();
}

TEST(e2e_controllers, UnpluggingAnotherInputLeavesTheScriptsRunningAndUnpluggingThePadStopsOnlyItsOwn) {
    FakeMidiBackend midi;
    FakeHidBackend hid;
    const int pad = midi.plugDuplex("Qova Example Pad", kExampleVendor, kExampleMidiProduct);
    const int other = midi.plugInput("Another Input");
    hid.plug(kExampleVendor, kExampleHidProduct, L"Qova Example HID Deck");
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_EQ(getPublishedMidiInputCount(), 2);
    // The tick's poll has seen the inputs at least once since the start-up.
    const int queries = midi.countQueries();
    ASSERT_TRUE(app.pumpUntil([&] { return midi.countQueries() >= queries + 2; }, 60s))
        << "the tick never polled the MIDI inputs";
    // Removing an unrelated input must trigger a rescan. The pad's and the HID deck's scripts must
    // be neither released nor made ready again: no such log line may follow the change.
    midi.unplug(other);
    // The lists are published once the rescan is through.
    ASSERT_TRUE(app.pumpUntil(
        [&] { return app.log().contains("MIDI setup has changed") && getPublishedMidiInputCount() == 1; }, 60s))
        << getPublishedMidiInputCount() << " MIDI inputs published";
    const int changed = lineIndex(app, "MIDI setup has changed");
    EXPECT_EQ(lineIndex(app, "js debug 'example MIDI pad released by controller", changed), -1);
    EXPECT_EQ(lineIndex(app, "js debug 'example MIDI pad ready as controller", changed), -1);
    EXPECT_EQ(lineIndex(app, "js debug 'example HID deck ready as controller", changed), -1);
    EXPECT_TRUE(isMidiInputScripted(0));

    // The pad goes: its script is told; the HID deck's goes on.
    midi.unplug(pad);
    ASSERT_TRUE(app.pumpUntil(
        [&] {
            return lineIndex(app, "MIDI setup has changed", changed + 1) >= 0 && getPublishedMidiInputCount() == 0;
        },
        60s))
        << getPublishedMidiInputCount() << " MIDI inputs published";
    // The second change is searched for only after the first one. The pad's release must be logged
    // after it, and no ready line may appear since the first change.
    const int gone = lineIndex(app, "MIDI setup has changed", changed + 1);
    EXPECT_GE(lineIndex(app, "js debug 'example MIDI pad released by controller", gone), 0);
    EXPECT_EQ(lineIndex(app, "js debug 'example MIDI pad ready as controller", changed), -1);
    EXPECT_EQ(lineIndex(app, "js debug 'example HID deck ready as controller", changed), -1);
    app.shutDown();
}
