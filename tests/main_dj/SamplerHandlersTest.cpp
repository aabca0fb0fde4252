// The sampler handlers bound into the factory's nodes as start-up binds and sets them
// up, on real sampler players with generated sample files: the play modes, the labels,
// the filter, the send-loop dropdowns, recording, the script actions, and sampler.xml
// written, read back and read damaged or hostile.
#include "ControlTestSupport.h"

#include "audio/MvAudioFileRecorder.h"
#include "gui/MvDialogs.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvSamplerHandlers.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

using namespace controltest;

namespace {

// Copies the argument list into a vector so callAction gets a pointer and a count. The result is
// whatever callAction returns; ScriptActions shows it is true even for slot numbers no sampler
// has.
bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

// A stereo 16-bit WAV of a tone of frames frames.
std::string writeTone(const TempDir& dir, const std::string& name, int frames, double hz = 440.0) {
    // The file goes into the test's temporary folder under the given name. Each frame writes the
    // same 16-bit value to left and right at amplitude 8000, so 44100 frames give one second and
    // 88200 frames give two seconds at 44100 Hz.
    const std::string path = dir.file(name);
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int n = 0; n < frames; ++n)
        samples[size_t(2 * n)] = samples[size_t(2 * n + 1)] =
            int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0)));
    decktest::writeWav(path, samples);
    return path;
}

// Interleaved stereo frames of a tone.
std::vector<float> toneFrames(int frames, double hz, float level = 0.5f) {
    // Same tone shape as writeTone, but as floats held in memory. Callers pass these frames
    // straight to samplerLoadSlot with no file path, or feed them to a recorder's Write.
    std::vector<float> out(size_t(frames) * 2);
    for (int n = 0; n < frames; ++n)
        out[size_t(2 * n)] = out[size_t(2 * n + 1)] = level * float(std::sin(2 * M_PI * hz * double(n) / 44100.0));
    return out;
}

// Skips the first `from` values, where a filter is still settling, and averages the squares of the
// rest. `from` must be below the size. FilterKnobCutsATone passes 4096 * 2 of 8192 * 2 values, so
// only the second half counts.
double rmsOf(const std::vector<float>& block, size_t from) {
    double sum = 0;
    for (size_t i = from; i < block.size(); ++i) sum += double(block[i]) * block[i];
    return std::sqrt(sum / double(block.size() - from));
}

// Every sampler.xml these tests expect from FSaveSampler, or feed to FLoadSampler, begins with
// exactly these bytes, ahead of the <sampler version="2"> element.
const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

}  // namespace

// Runs the real sampler handlers on eight real MvSamplerPlayer objects. `samplers` owns the
// players and g_samplers[0..7] points at them. The samples folder is moved to a temporary folder,
// and every dialog is answered by this fixture so tests can count and inspect the requests.
class e2e_sampler_handlers : public ControlFixture {
protected:
    // Follows the start-up order: first node pass, then bindSamplerHandlers, then the second pass.
    // The players already exist in g_samplers by then.
    void SetUp() override {
        ControlFixture::SetUp();
        for (int s = 0; s < 8; ++s) {
            // The unique_ptr in `samplers` keeps each player alive until the fixture is destroyed.
            // g_samplers only borrows the raw pointer.
            samplers.push_back(std::make_unique<MvSamplerPlayer>(s));
            g_samplers[s] = samplers.back().get();
        }
        setUpNodesBeforeBinding(manager.get());
        bindSamplerHandlers(manager.get());
        setUpNodesSecondPass(manager.get());
        // Saved so TearDown can put the global folder back for the tests that run after this one.
        oldSamples = g_samplesFolder;
        // The trailing slash matters. Recording names are built on this folder, and
        // RecordingStopsAfterTenSecondsAndLoadsTheFile expects them to start with dir.path() +
        // "/sample-".
        g_samplesFolder = MvString((dir.path() + "/").c_str());
        // Every request is recorded before it is answered. `ok` follows answerOk, except that an
        // OpenFiles request returns chooserAnswer as its only path when that is set. Example:
        // answerOk false with chooserAnswer set still counts as OK, while answerOk false with
        // chooserAnswer empty is a cancel.
        setDialogAnswerer([this](const MvDialogRequest& request) {
            requests.push_back(request);
            MvDialogAnswer a;
            a.ok = answerOk;
            if (request.kind == MvDialogRequest::OpenFiles && !chooserAnswer.empty())
                a.paths.push_back(MvString(chooserAnswer.c_str()));
            // A chosen path alone makes the answer OK, so tests only need to set chooserAnswer to
            // simulate picking a file.
            a.ok = a.ok || !a.paths.empty();
            return a;
        });
    }
    // Removes the answerer first, so no dialog reaches this fixture while it is being torn down.
    void TearDown() override {
        setDialogAnswerer(nullptr);
        // Switches recording off on every slot before the base teardown runs. This matters for
        // tests that leave a recorder open, such as the two back-to-back recordings on slot 5.
        for (auto& s : samplers) s->SetRecording(0, MvString());
        g_samplesFolder = oldSamples;
        ControlFixture::TearDown();
    }

    // Takes a 0-based slot index from 0 to 7. There is no bounds check, so callers must stay in
    // that range.
    MvSamplerPlayer& slot(int s) { return *g_samplers[s]; }
    // Node ids for the eight slots are consecutive from the first slot's id, so firstId + s names
    // slot s. A missing node, or one that is not a text node, yields "<no node>" so a failed
    // comparison shows something readable.
    std::string text(int firstId, int s) {
        auto* t = dynamic_cast<MvNodeText*>(manager->getNode(firstId + s, -1));
        return t ? t->getText().toStdString() : std::string("<no node>");
    }
    // -99999 stays if controlSliderValue writes nothing, so a missing slider fails the comparison
    // instead of reading as 0.
    int slider(int firstId, int s) {
        int v = -99999;
        controlSliderValue(manager->getNode(firstId + s, -1), &v);
        return v;
    }
    // Returns false when the node is no switch as well as when the switch is off. Tests that
    // expect "off" therefore also pass on a missing node.
    bool switchOn(int firstId, int s) {
        bool on = false;
        controlButtonSwitchOn(manager->getNode(firstId + s, -1), &on);
        return on;
    }
    // Sampler nodes are looked up with deck -1. The send-loop dropdowns exist once per deck, 0 to
    // 3.
    MvNodeDropDown* dropdown(int id, int deck) { return dynamic_cast<MvNodeDropDown*>(manager->getNode(id, deck)); }
    // Counts only OpenFiles requests, so Message and OkCancel dialogs in the same test do not
    // change the count.
    int openChoosers() const {
        int n = 0;
        for (const auto& r : requests) n += r.kind == MvDialogRequest::OpenFiles;
        return n;
    }
    // Renders into a buffer that is then thrown away. The only purpose is to move the player's
    // position forward, or to run its filter.
    void render(MvSamplerPlayer& p, int frames) {
        std::vector<float> block(size_t(frames) * 2);
        p.Render(block.data(), frames);
    }

    // Holds the generated WAVs, sampler.xml files and recordings, and is also the samples folder
    // set in SetUp.
    TempDir dir;
    MvString oldSamples;
    std::vector<MvDialogRequest> requests;
    // Default answer for dialogs. Tests set it to false to simulate Cancel.
    bool answerOk = true;
    // Empty means an open-file dialog returns no path.
    std::string chooserAnswer;
    // Collects diagnostics lines so tests can search them with contains, or clear them between
    // cases.
    LogCapture log;
};

// Checks the pure formatting helpers, without any nodes.
TEST(e2e_sampler_handlers_texts, PitchBpmVolumeAndFilterValues) {
    // A pitch value is hundredths of a percent with the sign reversed in the label. -250 becomes
    // "2.5 %" and 130 becomes "-1.3 %". Exactly 0 prints "0 %", while -5 rounds to "0.0 %", so
    // zero gets its own shorter form.
    struct {
        int value;
        const char* text;
    } pitches[] = {{0, "0 %"}, {-250, "2.5 %"}, {130, "-1.3 %"}, {-5000, "50.0 %"}, {5000, "-50.0 %"}, {-5, "0.0 %"},
                   {99, "-0.9 %"}};
    for (const auto& p : pitches) {
        char out[32];
        formatSamplerPitch(p.value, out, sizeof(out));
        EXPECT_STREQ(out, p.text) << p.value;
    }
    // A tempo below 1, negative or NaN shows "---". Other tempos are rounded to whole numbers, so
    // 123.5 shows "124".
    const struct {
        double bpm;
        const char* text;
    } tempos[] = {{0.0, "---"}, {0.99, "---"}, {1.0, "1"}, {120.0, "120"}, {123.5, "124"}, {NAN, "---"}, {-4, "---"}};
    for (const auto& t : tempos) {
        char out[16];
        formatSamplerBpm(t.bpm, out, sizeof(out));
        EXPECT_STREQ(out, t.text) << t.bpm;
    }
    // The volume slider runs 0 to 127 and the label shows a percentage. Example: 100 * 100 / 127 =
    // 78.7, which rounds to 79.
    EXPECT_EQ(samplerVolumePercent(127), 100);
    EXPECT_EQ(samplerVolumePercent(100), 79);
    EXPECT_EQ(samplerVolumePercent(0), 0);
    // Negative knob values give a low-pass and positive values a high-pass, with the cutoff
    // growing with the size of the value. -63 gives about 37.6 Hz and -1 about 19409 Hz. 1 gives
    // about 34 Hz and 63 about 17549 Hz.
    bool lowPass = false;
    float f = 0;
    samplerFilterOf(-63, &lowPass, &f);
    EXPECT_TRUE(lowPass);
    EXPECT_NEAR(f, 37.6, 0.1);
    samplerFilterOf(-1, &lowPass, &f);
    EXPECT_NEAR(f, 19409, 5);
    samplerFilterOf(1, &lowPass, &f);
    EXPECT_FALSE(lowPass);
    EXPECT_NEAR(f, 34.0, 0.1);
    samplerFilterOf(63, &lowPass, &f);
    EXPECT_FALSE(lowPass);
    EXPECT_NEAR(f, 17549, 5);
    // Knob 0 reports a low-pass with frequency -1, which is how the off state is reported.
    samplerFilterOf(0, &lowPass, &f);
    EXPECT_TRUE(lowPass);
    EXPECT_EQ(f, -1.0f);
}

// Each slot node carries its 0-based slot as tag. A fresh slot shows "press to load", "---" and "0
// %", with its volume at 127, shown as "100". The position slider works as a button with a range
// of 0 to 1000.
TEST_F(e2e_sampler_handlers, StartValuesTagsAndMonitors) {
    for (int s = 0; s < 8; ++s) {
        for (int id :
             {nid_sampler1_play, nid_sampler1_pos, nid_sampler1_vol, nid_sampler1_name, nid_dropdown_sampler1_beats})
            EXPECT_EQ(manager->getNode(id + s, -1)->tag, s);
        EXPECT_TRUE(switchOn(nid_sampler1_monitor, s));
        EXPECT_EQ(text(nid_sampler1_name, s), "press to load");
        EXPECT_EQ(text(nid_sampler1_bpm_val, s), "---");
        EXPECT_EQ(text(nid_sampler1_vol_val, s), "100");
        EXPECT_EQ(text(nid_sampler1_pitch_val, s), "0 %");
        EXPECT_EQ(slider(nid_sampler1_vol, s), 127);
        auto* pos = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_sampler1_pos + s, -1));
        ASSERT_NE(pos, nullptr);
        EXPECT_TRUE(pos->buttonMode.load());
        EXPECT_EQ(pos->getMaxValue(), 1000);
        EXPECT_EQ(dropdown(nid_dropdown_sampler1_beats + s, -1)->getItemCount(), 8);
        EXPECT_EQ(dropdown(nid_dropdown_sampler1_beats + s, -1)->getSelectedIndex(), 0);
    }
    // Each of the four decks has send-loop dropdowns with nine items. Item n for n from 1 to 8
    // reads "Sampler n", as item 3 shows.
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(dropdown(nid_dropdown_send_loop_to, d)->getItemCount(), 9);
        EXPECT_EQ(dropdown(nid_dropdown_send_loop_to2, d)->getMenu()->getItemText(3).toStdString(), "Sampler 3");
    }
    // Setting up twice (a second start-up pass) does not double the items.
    setUpNodesSecondPass(manager.get());
    // Running the second setup pass again fills the dropdowns again without adding items, so there
    // are still nine.
    EXPECT_EQ(dropdown(nid_dropdown_send_loop_to, 0)->getItemCount(), 9);
}

// The three modes through the pad and through the position slider in button mode.
TEST_F(e2e_sampler_handlers, PlayModesOnPadAndPositionSlider) {
    // The handlers read SamplerMode from this store, so setInt switches the play mode between
    // presses with no restart.
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    const std::string wav = writeTone(dir, "pad.wav", 44100);
    // The same sequence runs once through the play pad and once through the position slider, which
    // should behave alike.
    for (bool viaSlider : {false, true}) {
        SCOPED_TRACE(viaSlider ? "position slider" : "play pad");
        auto* pos = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_sampler1_pos, -1));
        auto press = [&] {
            // Only the slider's mouse-down and the pad's press are used. The release lambda below
            // sends the matching release.
            if (viaSlider)
                pos->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, -1);
            else
                controlButtonCallPress(manager->getNode(nid_sampler1_play, -1), 1);
        };
        auto release = [&] {
            if (viaSlider)
                pos->onEvent(mt_MOUSE_UP, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, -1);
            else
                controlButtonCallRelease(manager->getNode(nid_sampler1_play, -1), 0);
        };
        // Loads the slot again at the start of each pass, because the previous pass ends with it
        // unloaded.
        samplerLoadSlot(0, MvString(wav.c_str()), nullptr, -1, 127, 0, 0, false, false);
        ASSERT_TRUE(slot(0).IsLoaded());

        // Hold mode: the sample plays only while pressed. Release stops it and rewinds to 0, even
        // after 1000 frames were rendered.
        store.setInt("SamplerMode", 2);  // hold
        press();
        EXPECT_TRUE(slot(0).IsPlaying());
        render(slot(0), 1000);
        release();
        EXPECT_FALSE(slot(0).IsPlaying());
        EXPECT_EQ(slot(0).GetPosition(), 0);

        // Toggle mode: one press and release starts playback, the next press and release stops it
        // and rewinds.
        store.setInt("SamplerMode", 0);  // toggle
        press();
        release();
        EXPECT_TRUE(slot(0).IsPlaying());
        render(slot(0), 1000);
        EXPECT_GT(slot(0).GetPosition(), 0);
        press();
        release();
        EXPECT_FALSE(slot(0).IsPlaying());
        EXPECT_EQ(slot(0).GetPosition(), 0);

        // Retrigger mode: a second press while playing restarts from the top. The position falls
        // from above 1000 to below 1000 and playback continues.
        store.setInt("SamplerMode", 1);  // retrigger
        press();
        render(slot(0), 2000);
        EXPECT_GT(slot(0).GetPosition(), 1000);
        press();
        EXPECT_TRUE(slot(0).IsPlaying());
        EXPECT_LT(slot(0).GetPosition(), 1000);
        // Right press stops (and rewinds).
        if (viaSlider)
            pos->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, -1);
        else
            dynamic_cast<MvNodeButton*>(manager->getNode(nid_sampler1_play, -1))->onRightPress(0, 0, -1, nullptr);
        // A right press stops the slot and rewinds it in every mode.
        EXPECT_FALSE(slot(0).IsPlaying());
        EXPECT_EQ(slot(0).GetPosition(), 0);
        // Press, release and right press on a loaded slot never open the file chooser.
        EXPECT_EQ(openChoosers(), 0) << "a loaded slot opens no chooser";
        if (viaSlider) {
            // A double click on the position slider opens the chooser. answerOk is true but no
            // path is returned, and that answer leaves the loaded sample in place.
            pos->onEvent(mt_DOUBLE_CLICK, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, -1);
            EXPECT_EQ(openChoosers(), 1) << "a double click loads";
            EXPECT_TRUE(slot(0).IsLoaded()) << "cancelled: the sample stays";
            requests.clear();
        }

        // An empty slot opens the chooser on release in every mode (also a missing key).
        slot(0).Unload();
        // Mode 7 is none of the three modes, but it behaves like them here. Press opens nothing,
        // and release opens exactly one chooser per mode.
        for (int mode : {0, 1, 2, 7}) {
            store.setInt("SamplerMode", mode);
            const int before = openChoosers();
            press();
            EXPECT_EQ(openChoosers(), before) << mode;
            release();
            EXPECT_EQ(openChoosers(), before + 1) << mode;
        }
        requests.clear();
    }
}

// Loading through the chooser on slot 4 resets its controls. The volume of 20 set beforehand is
// back to 127, shown as "100". The name label is the file name without ".wav".
TEST_F(e2e_sampler_handlers, ChooserLoadsTheChosenFileWithFreshControls) {
    const std::string wav = writeTone(dir, "Clap Sample.wav", 22050);
    chooserAnswer = wav;
    controlSliderSetValue(manager->getNode(nid_sampler1_vol + 4, -1), 20, true);
    controlButtonCallRelease(manager->getNode(nid_sampler1_load + 4, -1), 0);
    // Releasing the load button opens one single-file chooser whose wildcard lists the six audio
    // extensions.
    ASSERT_EQ(openChoosers(), 1);
    EXPECT_NE(requests[0].wildcard.toStdString().find("|*.mp3;*.wav;*.aif;*.m4a;*.wma;*.ogg"), std::string::npos);
    EXPECT_FALSE(requests[0].multiple);
    EXPECT_TRUE(slot(4).IsLoaded());
    EXPECT_EQ(slot(4).GetLength(), 22050);
    EXPECT_EQ(text(nid_sampler1_name, 4), "Clap Sample");
    EXPECT_EQ(slider(nid_sampler1_vol, 4), 127);
    EXPECT_EQ(text(nid_sampler1_vol_val, 4), "100");
    // Cancelled: nothing changes.
    chooserAnswer.clear();
    // With no path and answerOk false the answer is a cancel. Releasing the name label opens the
    // chooser, and the loaded sample and its name are left as they were.
    answerOk = false;
    controlButtonCallRelease(manager->getNode(nid_sampler1_name + 4, -1), 0);
    EXPECT_TRUE(slot(4).IsLoaded());
    EXPECT_EQ(text(nid_sampler1_name, 4), "Clap Sample");
}

// Two seconds of audio set to 4 beats gives 120 bpm. A pitch of -250 gives speed 1.025, and 120 *
// 1.025 = 123 is the label.
TEST_F(e2e_sampler_handlers, PitchBeatsAndVolumeLabels) {
    const std::string wav = writeTone(dir, "two seconds.wav", 88200);
    samplerLoadSlot(1, MvString(wav.c_str()), nullptr, -1, 100, -250, 4, false, true);
    EXPECT_NEAR(slot(1).GetSpeed(), 1.025, 1e-9);
    EXPECT_EQ(text(nid_sampler1_pitch_val, 1), "2.5 %");
    EXPECT_EQ(text(nid_sampler1_vol_val, 1), "79");
    EXPECT_EQ(slot(1).GetBeats(), 4);
    // The beats dropdown's index 3 stands for 4 beats.
    EXPECT_EQ(dropdown(nid_dropdown_sampler1_beats + 1, -1)->getSelectedIndex(), 3);
    EXPECT_EQ(text(nid_sampler1_bpm_val, 1), "123") << "120 x 1.025";
    controlSliderSetValue(manager->getNode(nid_sampler1_pitch + 1, -1), 0, true);
    // With pitch 0 the speed is 1, so the label is the plain 120.
    EXPECT_EQ(text(nid_sampler1_bpm_val, 1), "120");
    EXPECT_EQ(text(nid_sampler1_pitch_val, 1), "0 %");
    controlSliderSetValue(manager->getNode(nid_sampler1_pitch + 1, -1), 130, true);
    EXPECT_EQ(text(nid_sampler1_pitch_val, 1), "-1.3 %");
    // 130 hundredths of a percent, sign reversed, gives a speed of 1 - 0.013 = 0.987.
    EXPECT_NEAR(slot(1).GetSpeed(), 0.987, 1e-9);
    // The beats dropdown: item 6 is 32 beats.
    dropdown(nid_dropdown_sampler1_beats + 1, -1)->selectItem(6, true);
    // Choosing dropdown item 6 sets 32 beats on the player directly.
    EXPECT_EQ(slot(1).GetBeats(), 32);
    // The master volume moves every slot's volume and label.
    controlSliderSetValue(manager->getNode(nid_sampler_master_volume, -1), 64, true);
    // Master volume 64 is copied to all eight slot sliders. Each label shows 64 * 100 / 127 =
    // 50.4, which rounds to "50".
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(slider(nid_sampler1_vol, s), 64);
        EXPECT_EQ(text(nid_sampler1_vol_val, s), "50");
    }
    // Sync without beats goes back off, the player's flag with it.
    slot(1).SetBeats(0);
    // Sync needs beats. With 0 beats the switch goes back off and the player's sync stays 0, and
    // no dialog is shown at this point.
    controlButtonSetSwitch(manager->getNode(nid_sampler1_sync + 1, -1), true, true);
    EXPECT_FALSE(switchOn(nid_sampler1_sync, 1));
    EXPECT_EQ(slot(1).GetSync(), 0);
    EXPECT_TRUE(requests.empty()) << "the message comes only while a slot loads";
    samplerLoadSlot(1, MvString(wav.c_str()), nullptr, -1, 100, 0, 0, true, true);
    // Loading with sync requested and 0 beats shows one Message and loads with sync off.
    // g_samplerLoading returns to -1 after the load.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(slot(1).GetSync(), 0);
    EXPECT_EQ(g_samplerLoading.load(), -1);
}

// A 1 kHz tone through the slot: the low-pass at -63 takes it down by far more than 30 dB.
TEST_F(e2e_sampler_handlers, FilterKnobCutsATone) {
    const std::vector<float> tone = toneFrames(44100, 1000.0);
    samplerLoadSlot(2, MvString(), tone.data(), 44100, 127, 0, 0, false, true);
    // Each measurement rewinds and restarts the slot, renders 8192 frames and takes the RMS of
    // only the second half, after the filter has settled.
    auto level = [&](int knob) {
        controlSliderSetValue(manager->getNode(nid_sampler1_filter + 2, -1), knob, true);
        slot(2).SetPosition(0.0);
        slot(2).SetPlaying(1);
        std::vector<float> block(size_t(8192) * 2);
        slot(2).Render(block.data(), 8192);
        return rmsOf(block, 4096 * 2);
    };
    const double open = level(0);
    const double low = level(-63);
    const double high = level(63);
    ASSERT_GT(open, 0.1);
    EXPECT_LT(20 * std::log10(low / open), -30.0);
    EXPECT_LT(20 * std::log10(high / open), -30.0);
    // Setting the knob back to 0 must bring back the open level within 5 %. That shows 0 turns the
    // filter off, not just to some wide setting.
    EXPECT_NEAR(level(0), open, open * 0.05) << "0 switches the filter off";
}

// Sends a deck's beat loop to a sampler through the per-deck dropdown. Item 3 fills slot index 2
// ("Sampler 3"). The slot gets the loop's exact length with 1 beat, sync and loop on, and the name
// "loop". Both dropdowns then go back to item 0.
TEST_F(e2e_sampler_handlers, SendLoopFillsASlotAndTheDropdownReturns) {
    const std::string wav = writeToneWav(dir, 20);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    ASSERT_GT(d.GetBeatLength(), 0.0f);
    // The position and PlayPause start the deck, so SetBeatLoop has a playing position to set the
    // loop at.
    d.position = 44100.5;
    d.PlayPause(1);
    ASSERT_TRUE(d.SetBeatLoop(64, false));
    const int n = d.GetLoopLength();
    ASSERT_GT(n, 0);
    dropdown(nid_dropdown_send_loop_to, 0)->selectItem(3, true);
    EXPECT_EQ(dropdown(nid_dropdown_send_loop_to, 0)->getSelectedIndex(), 0);
    EXPECT_EQ(dropdown(nid_dropdown_send_loop_to2, 0)->getSelectedIndex(), 0);
    MvSamplerPlayer& p = slot(2);
    EXPECT_EQ(p.GetLength(), n);
    EXPECT_EQ(p.GetBeats(), 1);
    EXPECT_EQ(p.GetSync(), 1);
    EXPECT_EQ(p.GetLoop(), 1);
    EXPECT_TRUE(switchOn(nid_sampler1_sync, 2));
    EXPECT_EQ(slider(nid_sampler1_vol, 2), 102);
    EXPECT_EQ(text(nid_sampler1_name, 2), "loop");

    // A quarter beat goes four times; through the second dropdown into sampler 8.
    d.ExitLoop(true);
    // 16 sets a quarter-beat loop, per the comment above. It is repeated four times to fill one
    // beat, so slot 7 gets 4 * q frames with beats 1.
    ASSERT_TRUE(d.SetBeatLoop(16, false));
    const int q = d.GetLoopLength();
    dropdown(nid_dropdown_send_loop_to2, 0)->selectItem(8, true);
    EXPECT_EQ(slot(7).GetLength(), 4 * q);
    EXPECT_EQ(slot(7).GetBeats(), 1);
    EXPECT_EQ(dropdown(nid_dropdown_send_loop_to2, 0)->getSelectedIndex(), 0);

    // Without a loop nothing is sent.
    d.ExitLoop(true);
    // After ExitLoop there is no loop, so item 5 leaves slot index 4 empty.
    dropdown(nid_dropdown_send_loop_to, 0)->selectItem(5, true);
    EXPECT_FALSE(slot(4).IsLoaded());

    // Loops from a deck are not written to sampler.xml.
    ASSERT_TRUE(FSaveSampler(MvString(dir.file("sampler.xml").c_str())));
    // A slot filled from a deck has no file, so the saved file is only the header and an empty
    // sampler element.
    EXPECT_EQ(readFileBytes(dir.file("sampler.xml")), std::string(kHeader) + "<sampler version=\"2\">\n</sampler>\n");
}

// A loop whose length in 1/64 beats is 0 (shorter than 1/64 beat, or a deck that knows
// no beat length) goes over once, without beats and sync.
TEST_F(e2e_sampler_handlers, SendLoopWithoutBeatLengthIsSentAsItIs) {
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    d.SetSavedLoop(0, 44100, 44100 + 200);
    d.RecallSavedLoop(0);
    const int n = d.GetLoopLength();
    ASSERT_GT(n, 0) << "the deck took no loop";
    ASSERT_EQ(d.GetLoopBeats(), 0);
    dropdown(nid_dropdown_send_loop_to, 0)->selectItem(1, true);
    EXPECT_EQ(slot(0).GetLength(), n);
    EXPECT_EQ(slot(0).GetBeats(), 0);
    EXPECT_EQ(slot(0).GetSync(), 0);
    EXPECT_FALSE(switchOn(nid_sampler1_sync, 0));
    EXPECT_EQ(text(nid_sampler1_name, 0), "loop");
    EXPECT_EQ(text(nid_sampler1_bpm_val, 0), "---");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(log.contains("is sent without beats"));
}

// Switching rec on over a loaded slot first asks "Confirm recording". With Cancel the switch stays
// off and no recorder is created.
TEST_F(e2e_sampler_handlers, RecordingStopsAfterTenSecondsAndLoadsTheFile) {
    // The question before a loaded slot is unloaded: Cancel keeps it.
    const std::string wav = writeTone(dir, "keep.wav", 4410);
    samplerLoadSlot(0, MvString(wav.c_str()), nullptr, -1, 127, 0, 0, false, false);
    answerOk = false;
    controlButtonSetSwitch(manager->getNode(nid_sampler1_rec, -1), true, true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::OkCancel);
    EXPECT_EQ(requests[0].caption.toStdString(), "Confirm recording");
    EXPECT_FALSE(switchOn(nid_sampler1_rec, 0));
    EXPECT_EQ(slot(0).GetRecorder(), nullptr);
    // A switch-off without a recording keeps the sample.
    controlButtonSetSwitch(manager->getNode(nid_sampler1_rec, -1), false, true);
    // Switching off with no recording in progress does not unload the slot.
    EXPECT_TRUE(slot(0).IsLoaded());

    answerOk = true;
    controlButtonSetSwitch(manager->getNode(nid_sampler1_rec, -1), true, true);
    // With OK a recorder is created and started. Its file is named in the samples folder as
    // "sample-…-0.wav", where the trailing number is the slot index.
    ASSERT_NE(slot(0).GetRecorder(), nullptr);
    ASSERT_TRUE(slot(0).GetRecorder()->IsRecording());
    const std::string file = slot(0).GetRecordingFileName().toStdString();
    EXPECT_EQ(file.rfind(dir.path() + "/sample-", 0), 0u) << file;
    EXPECT_NE(file.find("-0.wav"), std::string::npos) << file;

    samplerTickRecording(0);
    // A tick before ten seconds have been recorded leaves the switch on.
    EXPECT_TRUE(switchOn(nid_sampler1_rec, 0)) << "not yet 10 s";
    const std::vector<float> block = toneFrames(4410, 500.0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Writes ten seconds (441000 frames at 44100 Hz) plus one 4410-frame block. Write may accept
    // fewer frames, or none, while the recorder's worker is busy, so only accepted frames count,
    // with a short sleep in between. The 60-second deadline keeps a stuck recorder from hanging
    // the test.
    for (int written = 0; written < 441000 + 4410 && std::chrono::steady_clock::now() < end;) {
        const int taken = slot(0).GetRecorder()->Write(block.data(), 4410);
        if (taken > 0)
            written += taken;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Written frames may not be counted yet, so wait until the recorder itself reports ten
    // seconds.
    while (slot(0).GetRecordingSeconds() < 10.0f && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(slot(0).GetRecordingSeconds(), 10.0f);
    // The tick (the render thread) only hands the recording over: closing the file and
    // decoding it are the task worker's.
    holdShellTasks(true);
    // While shell tasks are held, the tick only switches rec off. The slot's file name is not yet
    // the recording, which shows that closing and loading happen on the task worker.
    samplerTickRecording(0);
    EXPECT_FALSE(switchOn(nid_sampler1_rec, 0));
    EXPECT_NE(slot(0).GetFileName().toStdString(), file) << "the recording is not the slot's sample yet";
    holdShellTasks(false);
    waitForShellTasks();
    EXPECT_FALSE(slot(0).GetRecorder()->IsRecording());
    EXPECT_TRUE(slot(0).IsLoaded());
    // Once the worker is done, the recording is the slot's sample: at least 441000 frames under
    // the recorded file name, with the name label being the file name without ".wav".
    EXPECT_GE(slot(0).GetLength(), 441000);
    EXPECT_EQ(slot(0).GetFileName().toStdString(), file);
    const std::string name = text(nid_sampler1_name, 0);
    EXPECT_EQ(name.rfind("sample-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 2), "-0");

    // Two recordings of one slot within one second keep both files.
    std::vector<std::string> files;
    // Two recordings of slot 5 made back to back, well within one second, must get different
    // names. Both files must exist, and the slot keeps the second one.
    for (int i = 0; i < 2; ++i) {
        controlButtonSetSwitch(manager->getNode(nid_sampler1_rec + 5, -1), true, true);
        files.push_back(slot(5).GetRecordingFileName().toStdString());
        slot(5).GetRecorder()->Write(block.data(), 4410);
        controlButtonSetSwitch(manager->getNode(nid_sampler1_rec + 5, -1), false, true);
    }
    waitForShellTasks();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    for (const std::string& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(slot(5).GetFileName().toStdString(), files[1]);
}

TEST_F(e2e_sampler_handlers, RecordingNamesGetANumberWhenTaken) {
    const MvString folder((dir.path() + "/").c_str());
    // The expected name form is: a month abbreviation and two digits, six digits, the slot number
    // 3, and an optional "-n" when the name is already taken.
    const std::regex form(
        ".*/sample-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[0-9]{2}-[0-9]{6}-3(-[0-9]+)?\\.wav");
    // Names taken within one second get "-2", "-3"; the clock may pass a second
    // between two calls, then a fresh name is free anyway.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Writing a file to each returned path takes that name, so the next call has to choose
        // another.
        const std::string first = samplerRecordingPath(folder, 3).toStdString();
        writeFileBytes(first, "x");
        const std::string second = samplerRecordingPath(folder, 3).toStdString();
        writeFileBytes(second, "x");
        const std::string third = samplerRecordingPath(folder, 3).toStdString();
        for (const std::string& p : {first, second, third}) EXPECT_TRUE(std::regex_match(p, form)) << p;
        EXPECT_NE(first, second);
        EXPECT_NE(second, third);
        const std::string stem = first.substr(0, first.size() - 4);
        // If the clock moved on between calls, the names are new rather than numbered. Such an
        // attempt is retried, up to five times, until one falls within one second.
        if (second != stem + "-2.wav" || third != stem + "-3.wav") continue;
        SUCCEED();
        return;
    }
    ADD_FAILURE() << "no two names within one second";
}

// Script actions number samplers from 1, so {3} acts on slot index 2. Play rewinds from 5000 to 0
// before starting, and stop rewinds as well.
TEST_F(e2e_sampler_handlers, ScriptActions) {
    const std::string wav = writeTone(dir, "act.wav", 44100);
    samplerLoadSlot(2, MvString(wav.c_str()), nullptr, -1, 127, 0, 0, false, false);
    slot(2).SetPosition(5000.0);
    EXPECT_TRUE(call("samplerPlay", {3}));
    EXPECT_TRUE(slot(2).IsPlaying());
    EXPECT_EQ(slot(2).GetPosition(), 0);
    render(slot(2), 1000);
    EXPECT_TRUE(call("samplerStop", {3}));
    EXPECT_FALSE(slot(2).IsPlaying());
    EXPECT_EQ(slot(2).GetPosition(), 0);
    // samplerInstant's second argument 1 starts the slot and 0 stops it.
    EXPECT_TRUE(call("samplerInstant", {3, 1}));
    EXPECT_TRUE(slot(2).IsPlaying());
    EXPECT_TRUE(call("samplerInstant", {3, 0}));
    EXPECT_FALSE(slot(2).IsPlaying());
    // samplerVolume {2, 64} moves slot index 1's slider to 64, and its label to "50".
    EXPECT_TRUE(call("samplerVolume", {2, 64}));
    EXPECT_EQ(slider(nid_sampler1_vol, 1), 64);
    EXPECT_EQ(text(nid_sampler1_vol_val, 1), "50");
    // Numbers outside 1..8 still return true, but they must not touch any slot. The loop below
    // checks that every other slot kept volume 127 and is not playing.
    for (int bad : {9, 0, -1, 1000000}) {
        EXPECT_TRUE(call("samplerPlay", {bad}));
        EXPECT_TRUE(call("samplerVolume", {bad, 10}));
    }
    for (int s = 0; s < 8; ++s) {
        if (s == 1) continue;
        EXPECT_EQ(slider(nid_sampler1_vol, s), 127) << s;
        EXPECT_FALSE(slot(s).IsPlaying()) << s;
    }
}

// FSaveSampler writes one line per slot that has a file, in a fixed attribute order, with "&"
// escaped as "&amp;". Slot 4, loaded from memory, is left out.
TEST_F(e2e_sampler_handlers, SamplerFileIsWrittenInItsLayoutAndReadBack) {
    const std::string a = writeTone(dir, "a & b.wav", 88200), c = writeTone(dir, "c.wav", 44100);
    samplerLoadSlot(0, MvString(a.c_str()), nullptr, -1, 100, -250, 4, false, true);
    // Volume -1 is passed here, and the written and reloaded volume for this slot is 0.
    samplerLoadSlot(2, MvString(c.c_str()), nullptr, -1, -1, 0, 0, false, false);
    const std::vector<float> tone = toneFrames(1000, 300.0);
    samplerLoadSlot(4, MvString(), tone.data(), 1000, 127, 0, 1, false, true);  // from memory: not saved
    const std::string xml = dir.file("sampler.xml");
    ASSERT_TRUE(FSaveSampler(MvString(xml.c_str())));
    const std::string expected = std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"" +
                                 dir.path() + "/a &amp; b.wav\" beats=\"4\" autosync=\"0\" loop=\"1\" pitch=\"-250\" " +
                                 "volume=\"100\" />\n<sample index=\"3\" file=\"" + dir.path() +
                                 "/c.wav\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"0\" />\n"
                                 "</sampler>\n";
    EXPECT_EQ(readFileBytes(xml), expected);

    for (int s = 0; s < 8; ++s) slot(s).Unload();
    // Reading the file back after unloading every slot restores length, beats, loop, pitch, volume
    // and the unescaped name "a & b". The tempo label is 123 again.
    ASSERT_TRUE(FLoadSampler(MvString(xml.c_str()), MvString()));
    EXPECT_EQ(slot(0).GetLength(), 88200);
    EXPECT_EQ(slot(0).GetBeats(), 4);
    EXPECT_EQ(slot(0).GetLoop(), 1);
    EXPECT_EQ(slider(nid_sampler1_pitch, 0), -250);
    EXPECT_EQ(slider(nid_sampler1_vol, 0), 100);
    EXPECT_EQ(text(nid_sampler1_name, 0), "a & b");
    EXPECT_EQ(text(nid_sampler1_bpm_val, 0), "123");
    EXPECT_EQ(slot(2).GetLength(), 44100);
    EXPECT_EQ(slider(nid_sampler1_vol, 2), 0);
    EXPECT_FALSE(slot(4).IsLoaded());
    // Written again, byte for byte the same.
    ASSERT_TRUE(FSaveSampler(MvString(xml.c_str())));
    // A second save must give exactly the same bytes, so reading and writing round-trip.
    EXPECT_EQ(readFileBytes(xml), expected);

    // A file name that is no UTF-8 text cannot be stored as it is: that slot is left
    // out (with a diagnostics line) rather than stored under another name.
    const std::string latin1 = dir.path() + "/caf\xE9.wav";
    writeTone(dir, "caf\xE9.wav", 4410);
    samplerLoadSlot(6, MvString(latin1.c_str()), nullptr, -1, 127, 0, 0, false, false);
    ASSERT_TRUE(slot(6).IsLoaded());
    ASSERT_TRUE(FSaveSampler(MvString(xml.c_str())));
    EXPECT_EQ(readFileBytes(xml), expected);
    EXPECT_TRUE(log.contains("no valid UTF-8 text"));
}

// Damaged and hostile sampler files: each gives a diagnostics line and a sane result.
TEST_F(e2e_sampler_handlers, DamagedAndHostileSamplerFiles) {
    const std::string base = dir.path() + "/samples/";
    std::filesystem::create_directories(base);
    writeTone(dir, "samples/ok.wav", 4410);
    writeTone(dir, "outside.wav", 4410);
    // A named pipe that looks like a WAV. Reading it could block, so the 20-second limit below
    // also checks that loading does not hang on it.
    ASSERT_EQ(mkfifo((base + "pipe.wav").c_str(), 0600), 0);
    // volume -1 skips the volume check. "press to load" as the name means the slot was not
    // touched.
    struct Case {
        const char* what;
        std::string body;  // inside <sampler>
        bool useBase;
        const char* logged;
        int slot;          // the slot that is checked
        const char* name;  // its name label afterwards ("press to load": untouched)
        int volume;
    } cases[] = {
        {"bad numbers", "<sample index=\"2\" file=\"ok.wav\" beats=\"four\" pitch=\"1e3\" volume=\"loud\"/>", true,
         "is not a number", 1, "ok", 0},
        {"huge index", "<sample index=\"99999999999\" file=\"ok.wav\"/>", true, "is not a sampler 1..8", 7,
         "press to load", 127},
        {"index 0", "<sample index=\"0\" file=\"ok.wav\"/>", true, "is not a sampler 1..8", 0, "press to load", 127},
        {"missing file", "<sample index=\"3\" file=\"gone.wav\" volume=\"90\"/>", true, "is no readable file", 2,
         "error", 90},
        {"parent steps", "<sample index=\"4\" file=\"../outside.wav\"/>", true, "leads out of", 3, "press to load",
         127},
        {"absolute inside a base", "<sample index=\"4\" file=\"" + dir.path() + "/outside.wav\"/>", true,
         "leads out of", 3, "press to load", 127},
        {"relative without a base", "<sample index=\"5\" file=\"outside.wav\"/>", false, "not an absolute path", 4,
         "press to load", 127},
        {"a pipe", "<sample index=\"6\" file=\"pipe.wav\"/>", true, "is no readable file", 5, "error", -1},
        {"no file", "<sample index=\"7\" volume=\"3\"/>", true, "no \"file\"", 6, "press to load", 127},
        {"repeated slot", "<sample index=\"8\" file=\"gone.wav\"/><sample index=\"8\" file=\"ok.wav\" volume=\"5\"/>",
         true, "named again", 7, "ok", 5},
    };
    // Each case starts over: second setup pass, all slots unloaded and the log cleared, so only
    // this case's lines are searched. A broken entry still makes FLoadSampler return true.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpNodesSecondPass(manager.get());
        for (int s = 0; s < 8; ++s) slot(s).Unload();
        log.clear();
        const std::string xml = dir.file("hostile.xml");
        writeFileBytes(xml, std::string(kHeader) + "<sampler version=\"2\">\n" + c.body + "\n</sampler>\n");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FLoadSampler(MvString(xml.c_str()), MvString(c.useBase ? base.c_str() : "")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(text(nid_sampler1_name, c.slot), c.name);
        if (c.volume >= 0) {
            EXPECT_EQ(slider(nid_sampler1_vol, c.slot), c.volume);
        }
        EXPECT_FALSE(slot(3).IsLoaded()) << "nothing outside the base folder";
    }

    // Files that are no sampler file at all leave the slots alone.
    const std::string good = base + "ok.wav";
    // For a file that is not a sampler file at all, FLoadSampler returns false and slot 0, loaded
    // here, keeps "ok".
    samplerLoadSlot(0, MvString(good.c_str()), nullptr, -1, 127, 0, 0, false, false);
    // An empty file, a truncated file, a different root element, and a DOCTYPE whose entities
    // expand one into another. Each is rejected as a whole.
    const std::string bad[] = {
        "",
        std::string(kHeader) + "<sampler><sample index=\"1\" file=\"x\"",
        std::string(kHeader) + "<other><sample index=\"1\" file=\"" + good + "\"/></other>",
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
        "<sampler><sample index=\"1\" file=\"&b;\"/></sampler>",
    };
    for (const std::string& body : bad) {
        const std::string xml = dir.file("bad.xml");
        writeFileBytes(xml, body);
        EXPECT_FALSE(FLoadSampler(MvString(xml.c_str()), MvString()));
        EXPECT_TRUE(slot(0).IsLoaded());
        EXPECT_EQ(text(nid_sampler1_name, 0), "ok");
    }
    // A file that does not exist is also a false result.
    EXPECT_FALSE(FLoadSampler(MvString(dir.file("none.xml").c_str()), MvString()));
}

namespace {

// A popup menu that counts its popups and lets the test choose an item.
class CountingMenu : public MvDropDownMenu {
public:
    // Keeps the choice callback and its user pointer, so choose(index) reports a pick the way a
    // real menu would.
    CountingMenu(MvDropDownChoice choice, void* user) : choice_(choice), user_(user) {}
    void addItem(const MvString& text) override { items_.push_back(text); }
    void clear() override { items_.clear(); }
    MvString getItemText(int index) override {
        // An index out of range gives an empty string, not an error.
        return index >= 0 && index < int(items_.size()) ? items_[size_t(index)] : MvString();
    }
    // Counts the popup instead of showing a menu. The count is static and shared by all instances,
    // and the menus fixture sets it back to 0.
    void popup(float, float) override { ++popups; }
    void choose(int index) { choice_(user_, index); }
    static inline int popups = 0;

private:
    MvDropDownChoice choice_;
    void* user_;
    std::vector<MvString> items_;
};

// Ignores the manager, node and the two ints, and returns a new CountingMenu for every dropdown
// that asks for a menu.
MvDropDownMenu* makeCountingMenu(MvSkinManager*, MvDrawNode*, int, int, MvDropDownChoice choice, void* user) {
    return new CountingMenu(choice, user);
}

}  // namespace

// The dropdowns create their menus through the maker while the base SetUp runs. That is why the
// maker is installed before it.
class e2e_sampler_handlers_menus : public e2e_sampler_handlers {
protected:
    void SetUp() override {
        setDropDownMenuMaker(&makeCountingMenu);
        CountingMenu::popups = 0;
        e2e_sampler_handlers::SetUp();
    }
    // The manager, with its dropdowns and their CountingMenus, is reset before the maker is
    // cleared.
    void TearDown() override {
        e2e_sampler_handlers::TearDown();
        manager.reset();
        setDropDownMenuMaker(nullptr);
    }
};

// A click on the tempo label opens the slot's beats menu; the chosen item sets the beats.
TEST_F(e2e_sampler_handlers_menus, TempoLabelOpensTheBeatsMenu) {
    // Two seconds of audio with 0 beats shows "---" until beats are chosen from the menu.
    const std::string wav = writeTone(dir, "menu.wav", 88200);
    samplerLoadSlot(3, MvString(wav.c_str()), nullptr, -1, 127, 0, 0, false, false);
    EXPECT_EQ(text(nid_sampler1_bpm_val, 3), "---");
    auto* label = dynamic_cast<MvNodeText*>(manager->getNode(nid_sampler1_bpm_val + 3, -1));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->onRelease, nullptr);
    // Calls the label's release handler directly, with its tag as the slot. This must pop up that
    // slot's beats menu exactly once.
    label->onRelease(0, label->tag, -1, label);
    EXPECT_EQ(CountingMenu::popups, 1);
    auto* menu = dynamic_cast<CountingMenu*>(dropdown(nid_dropdown_sampler1_beats + 3, -1)->getMenu());
    ASSERT_NE(menu, nullptr);
    // Picking item 3 through the dropdown's callback sets 4 beats. Two seconds at 4 beats shows
    // 120.
    menu->choose(3);  // "4 beats"
    EXPECT_EQ(slot(3).GetBeats(), 4);
    EXPECT_EQ(text(nid_sampler1_bpm_val, 3), "120");
    // The slot menu only notes that it does nothing.
    dropdown(nid_dropdown_sampler1 + 3, -1)->addItem(MvString("x"));
    // The slot menu only logs its 1-based node name and the item, "not implemented", and does
    // nothing else.
    dropdown(nid_dropdown_sampler1 + 3, -1)->selectItem(0, true);
    EXPECT_TRUE(log.contains("dropdown_sampler4 (item 0): not implemented"));
}
