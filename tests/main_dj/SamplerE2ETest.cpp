// The sampler through the program's real start-up and shutdown (the in-process
// harness: one start per test process, so each test here runs in a process of its own
// under CTest): the first run fills the slots from the installation's sampler.xml; a
// user's sampler.xml is read at start-up and written back at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

void writeTone(const std::string& path, int frames) {
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int n = 0; n < frames; ++n)
        samples[size_t(2 * n)] = samples[size_t(2 * n + 1)] =
            int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 330.0 * double(n) / 44100.0)));
    decktest::writeWav(path, samples);
}

std::string nodeText(MvMainFrame* frame, int nodeId) {
    auto* text = dynamic_cast<MvNodeText*>(frame->getSkinManager()->getNode(nodeId, -1));
    return text ? text->getText().toStdString() : std::string();
}

int nodeValue(MvMainFrame* frame, int nodeId) {
    int value = -99999;
    controlSliderValue(frame->getSkinManager()->getNode(nodeId, -1), &value);
    return value;
}

}  // namespace

// A first run: the tick's start-up refresh loads the seeded Samples folder's
// sampler.xml, which names the installation's samples relative to the folder; shutdown
// stores the slots in the Settings folder with their full paths.
TEST(e2e_sampler_handlers_app, FirstRunLoadsTheInstallationSamplesAndShutdownStoresThem) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer(); });
    const std::string samples = app.dataFolder() + "/Samples/";
    if (!fs::exists(samples + "sampler.xml")) FAIL() << "the installation has no sampler.xml";
    ASSERT_NE(g_mixer, nullptr);
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(g_mixer->GetChannelMonitorLevel(5 + s), 110) << "monitor switched on at start-up";
        bool on = false;
        EXPECT_TRUE(controlButtonSwitchOn(app.frame()->getSkinManager()->getNode(nid_sampler1_monitor + s, -1), &on));
        EXPECT_TRUE(on);
    }
    ASSERT_TRUE(app.pumpUntil([] { return g_samplers[0] && g_samplers[0]->IsLoaded(); }, 30s))
        << "the default content did not load";
    EXPECT_TRUE(app.log().contains(" * * * load default content * * *"));
    ASSERT_TRUE(app.pumpUntil([] { return g_samplers[5]->IsLoaded(); }, 60s));
    EXPECT_EQ(nodeText(app.frame(), nid_sampler1_name), "kick");
    EXPECT_EQ(g_samplers[0]->GetFileName().toStdString(), samples + "kick.wav");
    EXPECT_EQ(nodeValue(app.frame(), nid_sampler1_vol), 127);
    EXPECT_FALSE(g_samplers[6]->IsLoaded());
    EXPECT_EQ(nodeText(app.frame(), nid_sampler1_name + 6), "press to load");

    app.shutDown();
    const std::string saved = readFileBytes(app.dataFolder() + "/Settings/sampler.xml");
    EXPECT_EQ(saved.rfind(std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"" + samples +
                              "kick.wav\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"127\" />\n",
                          0),
              0u)
        << saved;
    EXPECT_NE(saved.find("<sample index=\"6\" file=\"" + samples), std::string::npos) << saved;
}

// The user's sampler.xml: two samples, a line for a ninth sampler and a missing file.
// Start-up loads what it can; shutdown writes exactly the two slots back.
TEST(e2e_sampler_handlers_app, UsersSamplerFileIsReadAtStartAndWrittenAtShutdown) {
    std::string one, three;
    AppHarness app([&](const std::string& home) {
        const std::string data = home + "/Documents/Qova-RUX3";
        fs::create_directories(data + "/Settings");
        fs::create_directories(home + "/my samples");
        one = home + "/my samples/one.wav";
        three = home + "/my samples/three.wav";
        writeTone(one, 88200);
        writeTone(three, 22050);
        writeFileBytes(data + "/Settings/sampler.xml",
                       std::string(kHeader) + "<sampler version=\"2\">\n" + "<sample index=\"1\" file=\"" + one +
                           "\" beats=\"4\" autosync=\"0\" loop=\"1\" pitch=\"-250\" volume=\"100\" />\n"
                           "<sample index=\"9\" file=\"" + one + "\" volume=\"1\" />\n"
                           "<sample index=\"3\" file=\"" + three + "\" beats=\"0\" loop=\"0\" pitch=\"0\" />\n"
                           "<sample index=\"5\" file=\"" + home + "/my samples/missing.wav\" volume=\"50\" />\n"
                           "</sampler>\n");
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_TRUE(g_samplers[0]->IsLoaded());
    EXPECT_EQ(g_samplers[0]->GetBeats(), 4);
    EXPECT_EQ(nodeValue(app.frame(), nid_sampler1_pitch), -250);
    EXPECT_EQ(nodeText(app.frame(), nid_sampler1_bpm_val), "123");
    EXPECT_EQ(g_mixer->GetChannelVolume(5), 100);
    ASSERT_TRUE(g_samplers[2]->IsLoaded());
    EXPECT_EQ(nodeValue(app.frame(), nid_sampler1_vol + 2), 0);
    EXPECT_FALSE(g_samplers[4]->IsLoaded());
    EXPECT_EQ(nodeText(app.frame(), nid_sampler1_name + 4), "error");
    EXPECT_TRUE(app.log().contains("index 9 is not a sampler 1..8"));
    app.pumpFor(1s);  // past the start-up refresh: no first-run content over the user's slots
    EXPECT_FALSE(g_samplers[1]->IsLoaded());

    app.shutDown();
    const std::string expected = std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"" + one +
                                 "\" beats=\"4\" autosync=\"0\" loop=\"1\" pitch=\"-250\" volume=\"100\" />\n"
                                 "<sample index=\"3\" file=\"" + three +
                                 "\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"0\" />\n</sampler>\n";
    EXPECT_EQ(readFileBytes(app.dataFolder() + "/Settings/sampler.xml"), expected);
}

// A damaged sampler.xml is kept when no slot changed during the run.
TEST(e2e_sampler_handlers_app, DamagedSamplerFileIsKeptWhenNothingChanged) {
    const std::string damaged = std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"/x";
    AppHarness app([&](const std::string& home) {
        const std::string data = home + "/Documents/Qova-RUX3";
        fs::create_directories(data + "/Settings");
        writeFileBytes(data + "/Settings/sampler.xml", damaged);
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    app.pumpFor(1s);
    app.shutDown();
    EXPECT_EQ(readFileBytes(app.dataFolder() + "/Settings/sampler.xml"), damaged);
    EXPECT_TRUE(app.log().contains("could not be read"));
}

// The sampler in the running program: the filter knob on the mixer's output, and a
// recording of the master through the tap that the tick ends after ten seconds, whose
// file becomes the slot's sample.
TEST(e2e_sampler_handlers_app, FilterOnTheMixAndARecordingThroughTheTapEndedByTheTick) {
    AppHarness app([](const std::string& home) { fs::create_directories(home + "/Documents/Qova-RUX3/Settings"); });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    setDialogAnswerer([](const MvDialogRequest&) {
        MvDialogAnswer a;
        a.ok = true;
        return a;
    });
    MvSkinManager* manager = app.frame()->getSkinManager();
    ASSERT_NE(g_mixer, nullptr);

    // The filter, measured on the mix while no sound device renders it.
    if (!g_audioRouter || g_audioRouter->GetMainOutputChannels() == 0) {
        std::vector<float> tone(size_t(44100) * 2);
        for (int n = 0; n < 44100; ++n)
            tone[size_t(2 * n)] = tone[size_t(2 * n + 1)] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * n / 44100.0));
        samplerLoadSlot(1, MvString(), tone.data(), 44100, 127, 0, 0, false, true);
        auto level = [&](int knob) {
            controlSliderSetValue(manager->getNode(nid_sampler1_filter + 1, -1), knob, true);
            g_samplers[1]->SetPosition(0.0);
            g_samplers[1]->SetPlaying(1);
            const int frames = 512;
            std::vector<float> bus(size_t(frames) * 2), monitor(bus.size()), master(bus.size());
            double sum = 0;
            for (int block = 0; block < 24; ++block) {
                std::fill(bus.begin(), bus.end(), 0.0f);
                std::fill(monitor.begin(), monitor.end(), 0.0f);
                std::fill(master.begin(), master.end(), 0.0f);
                g_mixer->Render(nullptr, bus.data(), monitor.data(), master.data(), frames);
                if (block < 12) continue;  // the filter and the fades settle
                for (size_t i = 0; i < bus.size(); ++i) sum += double(bus[i] + master[i]) * (bus[i] + master[i]);
            }
            return std::sqrt(sum / (12.0 * frames * 2));
        };
        const double open = level(0);
        ASSERT_GT(open, 0.01) << "the slot is not heard on the mix";
        EXPECT_LT(20 * std::log10(level(-63) / open), -30.0);
        g_samplers[1]->SetPlaying(0);
    }

    // Recording: sampler 1's rec switch on, ten seconds of the master through the tap.
    controlButtonSetSwitch(manager->getNode(nid_sampler1_rec, -1), true, true);
    ASSERT_GT(g_samplers[0]->GetRecorder() ? 1 : 0, 0);
    ASSERT_TRUE(g_samplers[0]->GetRecorder()->IsRecording());
    std::vector<float> block(size_t(4410) * 2);
    for (int n = 0; n < 4410; ++n)
        block[size_t(2 * n)] = block[size_t(2 * n + 1)] = 0.3f * float(std::sin(2 * M_PI * 700.0 * n / 44100.0));
    // Fed faster than real time, but no faster than the recorder's worker takes it.
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!g_samplers[0]->IsLoaded() && std::chrono::steady_clock::now() < end) {
        if (g_samplers[0]->GetRecorder()->IsRecording()) onMasterOutput(block.data(), 4410, 2, nullptr);
        app.pumpFor(40ms);
    }
    ASSERT_TRUE(app.pumpUntil([] { return g_samplers[0]->IsLoaded(); }, 30s)) << "the tick did not end the recording";
    bool on = true;
    EXPECT_TRUE(controlButtonSwitchOn(manager->getNode(nid_sampler1_rec, -1), &on));
    EXPECT_FALSE(on);
    const std::string name = nodeText(app.frame(), nid_sampler1_name);
    EXPECT_EQ(name.rfind("sample-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 2), "-0") << name;
    EXPECT_EQ(g_samplers[0]->GetFileName().toStdString(), app.dataFolder() + "/Samples/" + name + ".wav");
    EXPECT_GE(g_samplers[0]->GetLength(), 10 * 44100 - 4410);
    app.shutDown();
    EXPECT_NE(readFileBytes(app.dataFolder() + "/Settings/sampler.xml").find(name + ".wav"), std::string::npos);
}
