// The sampler through the program's real start-up and shutdown (the in-process
// harness: one start per test process, so each test here runs in a process of its own
// under CTest): the first run fills the slots from the installation's sampler.xml; a
// user's sampler.xml is read at start-up and written back at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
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
    if (!app.ok()) GTEST_SKIP() << app.reason();
    setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer(); });
    const std::string samples = app.dataFolder() + "/Samples/";
    if (!fs::exists(samples + "sampler.xml")) GTEST_SKIP() << "the installation has no sampler.xml";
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
    ASSERT_TRUE(app.pumpUntil([] { return g_samplers[5]->IsLoaded(); }, 10s));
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
    if (!app.ok()) GTEST_SKIP() << app.reason();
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
    if (!app.ok()) GTEST_SKIP() << app.reason();
    app.pumpFor(1s);
    app.shutDown();
    EXPECT_EQ(readFileBytes(app.dataFolder() + "/Settings/sampler.xml"), damaged);
    EXPECT_TRUE(app.log().contains("could not be read"));
}
