// Recording and broadcasting the master mix from the skin's `recording` button, through
// the program's real start-up on a JACK server of the test's own (dummy back end, ALSA
// hidden) and an icecast2 server of the test's. Deck A plays a generated tone; the
// recording menu's entry is chosen as the menu hands it on, the button is pressed as
// the action "record" presses it. One start per process.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include "main_dj/AppHarness.h"
#include "main_dj/JackAppSession.h"
#include "support/TestIcecastServer.h"
#include "support/TestSupport.h"
#include "support/TestWav.h"

#include "audio/CSoundSource.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"
#include "soundio/MvAsioJack.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using e2e::call;

namespace {

constexpr int kRate = e2e::JackAppSession::kRate;
constexpr int kBlock = e2e::JackAppSession::kBlock;

MvNodeButton* recordingButton() { return dynamic_cast<MvNodeButton*>(getControlNode(nid_recording, -1)); }
bool recordingOn() {
    MvNodeButton* b = recordingButton();
    return b && b->isSwitchOn();
}
std::string recordTime() {
    auto* t = dynamic_cast<MvNodeText*>(getControlNode(nid_record_time, -1));
    return t ? t->getText().toStdString() : std::string("<no node>");
}

// The seconds `record_time` shows ("mm:ss"); -1 for the empty text.
int shownSeconds() {
    const std::string t = recordTime();
    int m = 0, sec = 0;
    if (std::sscanf(t.c_str(), "%d:%d", &m, &sec) != 2) return -1;
    return m * 60 + sec;
}

// The "record" action: a press and a release of the button.
void pressRecord() {
    ASSERT_TRUE(call("record", {127}));
    ASSERT_TRUE(call("record", {0}));
}

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t le16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

struct Session : e2e::JackAppSession {
    jack_client_t* clock = nullptr;

    // The JACK server's frame count at the start of its latest period: the audio time
    // the program has played.
    jack_nframes_t audioFrames() { return jack_last_frame_time(clock); }

    void start() {
        startProgram();
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
        ASSERT_NE(recordingButton(), nullptr);
        jack_status_t status{};
        clock = jack_client_open("qova-test-clock", jack_options_t(JackNoStartServer | JackServerName), &status,
                                 jack->name().c_str());
        ASSERT_NE(clock, nullptr);
        ASSERT_EQ(jack_activate(clock), 0);
        // Twenty seconds of a 440-Hz tone on deck A, playing.
        std::vector<int16_t> samples(size_t(20) * kRate * 2);
        for (size_t n = 0; n < samples.size() / 2; ++n)
            samples[2 * n] = samples[2 * n + 1] =
                int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * 440.0 * double(n) / kRate)));
        const std::string track = app->home() + "/tone.wav";
        ASSERT_TRUE(writeWav16(track, samples));
        ASSERT_TRUE(g_decks[0]->LoadSong(MvString(track.c_str()), false, nullptr));
        ASSERT_TRUE(app->pumpUntil([] { return g_decks[0]->GetLength() > 15 * kRate; }, 60s));
        ASSERT_TRUE(call("deckPlayPause", {0}));
        ASSERT_TRUE(app->pumpUntil([] { return g_decks[0]->IsPlaying() != 0; }));
    }
    ~Session() override {
        if (clock) {
            jack_deactivate(clock);
            jack_client_close(clock);
        }
    }
};

}  // namespace

TEST(RecordAudioMix, RecordsWhatPlaysBetweenTheTwoClicks) {
    Session s;
    s.start();
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
    s.saveAnswer = s.app->home() + "/mix";
    // The server's frame clock is read around each click, as the program's process
    // callback met it (c0..c3) and as the test's own client sees it (before, after).
    const jack_nframes_t before = s.audioFrames();
    const MvAsioFrameClock c0 = getAsioFrameClock();
    onRecordingMenuChoice(recordingButton(), 0, 100);  // "Record audio mix"
    const MvAsioFrameClock c1 = getAsioFrameClock();
    ASSERT_TRUE(recordingOn());
    ASSERT_TRUE(g_audioRouter->IsRecording());
    ASSERT_NE(c0.periodEnd, 0u) << "the program's process callback never ran";
    // The tick shows the running time.
    ASSERT_TRUE(s.app->pumpUntil([] { return shownSeconds() >= 2; }, 60s)) << recordTime();
    const double recorded = g_audioRouter->GetRecordingTime();
    const MvAsioFrameClock c2 = getAsioFrameClock();
    pressRecord();
    const MvAsioFrameClock c3 = getAsioFrameClock();
    const double between = double(jack_nframes_t(s.audioFrames() - before)) / kRate;
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_audioRouter->IsRecording());
    ASSERT_TRUE(s.app->pumpUntil([] { return recordTime().empty(); }, 60s));

    const std::string bytes = readFileBytes(s.app->home() + "/mix.wav");
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le16(bytes, 22), 2);      // channels
    EXPECT_EQ(le32(bytes, 24), 44100u);  // rate
    EXPECT_EQ(le16(bytes, 34), 16);     // bits
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    const double frames = double(bytes.size() - 44) / 4.0;
    const double seconds = frames / kRate;

    // The time between the clicks by the server's frame clock, less the periods the
    // server ran without the program: a busy machine makes its process callback late,
    // and JACK then calls it once for the period at hand, so neither the decks nor the
    // recorder see the periods in between (they were never played). A call for a period
    // already counted adds its frames again. The file holds the rest to within 0.1 s,
    // either way.
    const uint32_t span = c3.periodEnd - c0.periodEnd;
    const uint32_t missed = c3.missed - c0.missed;
    const uint32_t repeated = c3.repeated - c0.repeated;
    const double played = double(span) - double(missed) + double(repeated);
    ::testing::Test::RecordProperty("server_frames_between_clicks", int(span));
    ::testing::Test::RecordProperty("server_frames_missed", int(missed));
    ::testing::Test::RecordProperty("frames_repeated", int(repeated));
    std::printf("server frames between the clicks %u, missed by the program %u (%.3f s; %u at the start click, %u "
                "at the stop click), repeated %u; file %.0f\n",
                span, missed, double(missed) / kRate, c1.missed - c0.missed, c3.missed - c2.missed, repeated, frames);
    EXPECT_NEAR(seconds, played / kRate, 0.1) << "span " << span << ", missed " << missed << ", repeated " << repeated;
    // Exactly, but for the period under way at a click: every frame the program played
    // after the start and before the stop, and none before or after.
    EXPECT_GE(frames, double(c2.handled - c1.handled) - kBlock);
    EXPECT_LE(frames, double(c3.handled - c0.handled) + kBlock);
    // Nor more than the server's time between the clicks as another client saw it, nor
    // less than the recorder reported while it ran.
    EXPECT_LE(seconds, between + 0.1);
    EXPECT_GE(seconds, recorded - 1.0 / 44100);
    EXPECT_GE(seconds, 1.5);  // `record_time` had shown 00:02
    // The tone reached the file.
    double peak = 0;
    for (size_t at = 44; at + 2 <= bytes.size(); at += 2) peak = std::max(peak, std::fabs(double(int16_t(le16(bytes, at)))));
    EXPECT_GT(peak, 1000.0);
}

TEST(BroadcastAudioMix, TheServerListsTheSourceUntilTheClick) {
    ASSERT_TRUE(TestIcecastServer::available());
    TestIcecastServer server("e2e-source-pass");
    ASSERT_TRUE(server.started());
    Session s;
    s.start();
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
    MvPreferences* store = getPreferences();
    ASSERT_NE(store, nullptr);
    store->setString("BroadcastHost", "127.0.0.1");
    store->setString("BroadcastPort", std::to_string(server.port()).c_str());
    store->setString("BroadcastPass", "e2e-source-pass");
    store->setString("BroadcastMount", "/e2e");
    store->setInt("BroadcastType", 0);
    onRecordingMenuChoice(recordingButton(), 2, 105);  // "Broadcast audio mix"
    EXPECT_TRUE(recordingOn());
    ASSERT_TRUE(s.app->pumpUntil([&] { return server.sourceCount() == 1; }, 60s));
    // Past the watchdog's check the broadcast goes on, and its time is shown.
    s.app->pumpUntil([] { return g_broadcastWatchdog.load() < 0; }, 60s);
    EXPECT_TRUE(recordingOn());
    ASSERT_TRUE(s.app->pumpUntil([] { return !recordTime().empty(); }, 60s));
    pressRecord();
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_broadcasting.load());
    EXPECT_TRUE(s.app->pumpUntil([&] { return server.sourceCount() == 0; }, 60s));
    for (const std::string& line : s.app->log().lines())
        EXPECT_EQ(line.find("e2e-source-pass"), std::string::npos) << line;
}

// The window buttons of the program's skin through the actions that press them: the
// about box, and the close question answered with Cancel (the program goes on).
TEST(WindowButtons, AboutAndCloseThroughTheirActions) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    std::vector<MvDialogRequest> questions;
    setDialogAnswerer([&](const MvDialogRequest& r) {
        questions.push_back(r);
        return MvDialogAnswer();  // Cancel
    });
    ASSERT_TRUE(call("showHelp", {127}));
    ASSERT_TRUE(call("showHelp", {0}));
    ASSERT_TRUE(app.pumpUntil([&] { return !questions.empty(); }, 60s));
    EXPECT_EQ(questions[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(questions[0].message.toStdString(), "Qova RUX 3 - v3.5.5.0");
    questions.clear();
    ASSERT_TRUE(call("closeapp", {127}));
    ASSERT_TRUE(call("closeapp", {0}));
    ASSERT_TRUE(app.pumpUntil([&] { return !questions.empty(); }, 60s));
    EXPECT_EQ(questions[0].kind, MvDialogRequest::OkCancel);
    app.pumpFor(200ms);
    EXPECT_EQ(getMainFrame(), app.frame());
    EXPECT_TRUE(app.frame()->IsShown());
    setDialogAnswerer(nullptr);
    app.shutDown();
}
