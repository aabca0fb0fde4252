// The engine objects of the program made in-process as start-up makes them: the
// mixer's channel layout and start values, the node start values, a missing object
// that must not move the channels after it, the deck worker, the effect list and the
// shutdown order.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/CEffectDynamics.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/MvAudioBroadcast.h"
#include "audio/MvDeckEffectTable.h"
#include "audio/MvExternalEffects.h"
#include "audio/MvPreviewPlayer.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvThread.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoRecorder.h"
#include "soundio/CLiveInputSource.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

std::map<std::pair<int, int>, int> g_nodeValues;  // (node id, deck) -> value
int g_nodeWrites = 0;
void recordNodeValue(int nodeId, int deck, int value) {
    g_nodeValues[{nodeId, deck}] = value;
    ++g_nodeWrites;
}

// Creates the objects with a recording node setter; deletes them at the end.
struct Objects {
    explicit Objects(bool withNodes = true) {
        g_nodeValues.clear();
        g_nodeWrites = 0;
        MvAudioObjectsSetup setup;
        setup.dataFolder = MvString("/tmp/qova-test-data/");
        if (withNodes) setup.setNodeValue = &recordNodeValue;
        setAudioObjectsSetup(setup);
        createAudioObjects();
    }
    ~Objects() {
        deleteAudioObjects();
        setAudioObjectsSetup(MvAudioObjectsSetup());
    }
};

}  // namespace

TEST(AudioObjects, ThirteenChannelsInTheFixedLayoutWithTheirStartValues) {
    Objects objects;
    ASSERT_NE(g_mixer, nullptr);
    ASSERT_NE(g_audioRouter, nullptr);
    ASSERT_NE(g_limiter, nullptr);
    ASSERT_NE(g_broadcaster, nullptr);
    ASSERT_NE(g_previewPlayer, nullptr);
    ASSERT_NE(g_microphoneInput, nullptr);
    ASSERT_NE(g_videoRecorder, nullptr);
    EXPECT_FALSE(g_videoRecorder->isRecording());
    for (int d = 0; d < 4; ++d) {
        ASSERT_NE(g_decks[d], nullptr);
        ASSERT_NE(g_deckInputs[d], nullptr);
        ASSERT_NE(g_deckChannels[d], nullptr);
        EXPECT_EQ(g_deckInputs[d]->GetDeck(), g_decks[d]);
        EXPECT_EQ(g_deckChannels[d]->GetSource(), g_decks[d]);
        EXPECT_NE(g_deckChannels[d]->GetEffect(CMvMixerChannel::kEqualizerSlot), nullptr) << "built-in effects";
    }
    EXPECT_EQ(g_microphoneInput->GetDeck(), nullptr);
    EXPECT_EQ(g_microphoneChannel->GetSource(), g_microphoneInput);
    EXPECT_EQ(g_masterEffectsChannel->GetSource(), nullptr);
    EXPECT_EQ(g_masterEffectsChannel->GetEffect(CMvMixerChannel::kEqualizerSlot), nullptr) << "no built-in effects";
    EXPECT_EQ(g_mixer->GetMicrophoneChannel(), g_microphoneChannel);
    EXPECT_EQ(g_mixer->GetMasterEffectsChannel(), g_masterEffectsChannel);
    EXPECT_EQ(g_mixer->GetMasterLimiter(), g_limiter);
    EXPECT_FALSE(g_limiter->IsActive()) << "the Limiter preference switches it on";
    EXPECT_FALSE(g_audioRouter->HasMainDevice()) << "no device is opened here";

    // index: source, side (-1 none, 0 A, 1 B), volume, monitor level (-2: mixer default), bypass.
    ASSERT_EQ(g_mixer->GetChannelCount(), 13);
    struct Row {
        CAudioSignalSource* source;
        int side, volume, monitor, bypass;
    };
    const int defaultMonitor = [] {
        CMvMixer fresh(1024);
        CMvMixerChannel any(nullptr, nullptr, 1);
        fresh.AddChannel(&any);
        return fresh.GetChannelMonitorLevel(0);
    }();
    const int defaultVolume = [] {
        CMvMixer fresh(1024);
        CMvMixerChannel any(nullptr, nullptr, 1);
        fresh.AddChannel(&any);
        return fresh.GetChannelVolume(0);
    }();
    std::vector<Row> layout = {
        {g_deckChannels[0], 0, 127, defaultMonitor, 0}, {g_deckChannels[1], 1, 127, defaultMonitor, 0},
        {g_deckChannels[2], 0, 127, defaultMonitor, 0}, {g_deckChannels[3], 1, 127, defaultMonitor, 0},
        {g_previewPlayer, -1, defaultVolume, 127, 1},
    };
    for (int s = 0; s < 8; ++s) {
        ASSERT_NE(g_samplers[s], nullptr);
        EXPECT_EQ(g_samplers[s]->GetSlotIndex(), s);
        layout.push_back({g_samplers[s], -1, 127, 110, 1});
    }
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        EXPECT_EQ(g_mixer->GetChannelSource(i), layout[size_t(i)].source);
        EXPECT_EQ(g_mixer->GetChannelCrossfaderSide(i), layout[size_t(i)].side);
        EXPECT_EQ(g_mixer->GetChannelVolume(i), layout[size_t(i)].volume);
        EXPECT_EQ(g_mixer->GetChannelMonitorLevel(i), layout[size_t(i)].monitor);
        EXPECT_EQ(g_mixer->GetChannelCueMixBypass(i), layout[size_t(i)].bypass);
    }
    EXPECT_EQ(g_mixer->GetFaderResolution(), 128);
    EXPECT_EQ(g_mixer->GetCrossfaderResolution(), 128);
    EXPECT_EQ(g_mixer->GetCrossfaderCurve(), 50);
    EXPECT_FALSE(g_mixer->GetCrossfaderCurveTable());
    EXPECT_EQ(getSamplerCount(), 8);

    // The nodes: "cue_pfl_mix" 63 and every deck's effect controls = channel values x 1000.
    EXPECT_EQ(g_nodeWrites, kAudioNodePresetCount);
    EXPECT_EQ(g_nodeValues[std::make_pair(getNodeIdByName("cue_pfl_mix"), -1)], 63);
    int nonZero = 0;
    for (int d = 0; d < 4; ++d)
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* fx = getDeckEffect(row);
            ASSERT_NE(fx, nullptr);
            CMvMixerChannel* c = g_deckChannels[d];
            const float values[3] = {c->GetEffectDryWet(fx->effectIndex), c->GetEffectParam1(fx->effectIndex),
                                     c->GetEffectParam2(fx->effectIndex)};
            for (int k = 0; k < 3; ++k) {
                auto it = g_nodeValues.find({fx->nodeIds[1 + k], d});
                ASSERT_NE(it, g_nodeValues.end()) << "deck " << d << " row " << row << " control " << k;
                EXPECT_EQ(it->second, int(std::lround(values[k] * 1000.0f)));
                EXPECT_GE(it->second, 0);
                EXPECT_LE(it->second, 1000);
                nonZero += it->second != 0;
            }
        }
    EXPECT_GT(nonZero, 0) << "the built-in effects start with knobs away from 0";
}

TEST(AudioObjects, WithoutANodeSetterNothingIsSetAndTheEngineIsTheSame) {
    Objects objects(false);
    EXPECT_EQ(g_nodeWrites, 0);
    EXPECT_EQ(g_mixer->GetChannelCount(), 13);
    MvNodePreset presets[kAudioNodePresetCount];
    EXPECT_EQ(audioNodePresets(presets, kAudioNodePresetCount), kAudioNodePresetCount);
    EXPECT_EQ(audioNodePresets(presets, 5), 5) << "bounded by the caller's room";
    // A second creation makes nothing new.
    LogCapture log;
    CMvMixer* mixer = g_mixer;
    createAudioObjects();
    EXPECT_EQ(g_mixer, mixer);
    EXPECT_EQ(g_mixer->GetChannelCount(), 13);
    EXPECT_TRUE(log.contains("error: the audio objects exist already"));
}

// A sampler that cannot be made must not move the channels after it: the handlers and
// the shutdown address channels by index.
TEST(AudioObjects, AMissingSamplerKeepsEveryOtherChannelAtItsIndex) {
    LogCapture log;
    // Fill the sampler table so that only three of the eight slots can be made.
    for (int i = getSamplerCount(); i < MvSamplerPlayer::kMaxSlots - 3; ++i) ASSERT_NE(createSamplerPlayer(100 + i), nullptr);
    Objects objects;
    ASSERT_EQ(g_mixer->GetChannelCount(), 13);
    for (int s = 0; s < 3; ++s) {
        ASSERT_NE(g_samplers[s], nullptr);
        EXPECT_EQ(g_mixer->GetChannelSource(5 + s), g_samplers[s]);
    }
    for (int s = 3; s < 8; ++s) {
        EXPECT_EQ(g_samplers[s], nullptr);
        CAudioSignalSource* stand = g_mixer->GetChannelSource(5 + s);
        ASSERT_NE(stand, nullptr);
        std::vector<float> block(2 * 64, 1.0f);
        stand->Render(block.data(), 64);
        for (float v : block) ASSERT_EQ(v, 0.0f) << "the stand-in plays silence";
        // Its channel still gets the sampler's settings.
        EXPECT_EQ(g_mixer->GetChannelMonitorLevel(5 + s), 110);
        EXPECT_EQ(g_mixer->GetChannelCueMixBypass(5 + s), 1);
    }
    EXPECT_EQ(g_mixer->GetChannelSource(4), g_previewPlayer);
    EXPECT_TRUE(log.contains("error: no sampler player for mixer channel 8 (silent channel in its place)"));
    EXPECT_TRUE(log.contains("error: no sampler player for mixer channel 12 (silent channel in its place)"));
}

TEST(AudioObjects, ShutdownClearsEveryGlobalAndCopesWithAnEarlyEnd) {
    {
        Objects objects;
        startDeckWorker();
        installMasterTap();
        ASSERT_NE(g_deckWorker, nullptr);
        EXPECT_TRUE(isMasterTapInstalled());
        deleteAudioObjects();  // forgets neither the worker nor the tap
        EXPECT_EQ(g_deckWorker, nullptr);
        EXPECT_FALSE(isMasterTapInstalled());
        EXPECT_EQ(g_limiter, nullptr);
        EXPECT_EQ(g_mixer, nullptr);
        EXPECT_EQ(g_audioRouter, nullptr);
        EXPECT_EQ(g_broadcaster, nullptr);
        EXPECT_EQ(g_previewPlayer, nullptr);
        EXPECT_EQ(g_microphoneInput, nullptr);
        EXPECT_EQ(g_microphoneChannel, nullptr);
        EXPECT_EQ(g_masterEffectsChannel, nullptr);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(g_decks[d], nullptr);
            EXPECT_EQ(g_deckInputs[d], nullptr);
            EXPECT_EQ(g_deckChannels[d], nullptr);
        }
        for (MvSamplerPlayer* s : g_samplers) EXPECT_EQ(s, nullptr);
        EXPECT_EQ(getSamplerCount(), 0);
    }
    // Start-up that ended before the objects: every step finds nothing to do.
    installMasterTap();
    removeMasterTap();
    stopDeckWorker();
    deleteAudioObjects();
    EXPECT_EQ(deckWorkerTick(nullptr), 0);
}

// The deck worker's step: a touch scratch of a controller's jog ends once the jog
// stood still for the limit of 7 idle steps (the deck counts a wheel movement as 3 of
// them and a script's relative movement as 5); a held jog never ends it.
TEST(DeckWorker, TouchScratchEndsAfterTheIdleStepsOfTheLastMovement) {
    Objects objects;
    CSoundSource* deck = g_decks[1];
    struct Case {
        int value, previous;
        int steps;
    };
    for (const Case& c : {Case{70, 64, 5}, Case{3, -100, 3}}) {
        SCOPED_TRACE("previous " + std::to_string(c.previous));
        deck->Jog(c.value, c.previous, 0, 0, 128);  // a paused deck: the first movement starts it
        ASSERT_EQ(deck->scratching.load(), 1);
        deck->Jog(c.value + 2, c.previous == -100 ? -100 : c.value, 0, 0, 128);
        int steps = 0;
        while (deck->scratching.load() && steps < 50) {
            deckWorkerTick(nullptr);
            ++steps;
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(deck->IsPlaying(), 0) << "a paused deck stays paused";
    }
    deck->SetJogTouch(1);
    for (int i = 0; i < 40; ++i) deckWorkerTick(nullptr);
    EXPECT_EQ(deck->scratching.load(), 1) << "a touched jog keeps scratching";
    deck->SetJogTouch(0);
    EXPECT_EQ(deck->scratching.load(), 0);

    // The worker thread itself runs the step every 25 ms.
    startDeckWorker();
    deck->Jog(70, 64, 0, 0, 128);
    ASSERT_EQ(deck->scratching.load(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    while (deck->scratching.load() && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(deck->scratching.load(), 0) << "the worker never ended the scratch";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 75ms) << "ended before three worker steps";
    stopDeckWorker();
    EXPECT_EQ(g_deckWorker, nullptr);
}

// The external effect list: read at start-up, written at shutdown; a list that could
// not be read is not overwritten with an empty one.
TEST(ExternalEffectList, ReadWriteAndAnUnreadableListIsKept) {
    TempDir dir;
    const MvString folder((dir.path() + "/").c_str());
    const std::string file = dir.file("fx_scanned.xml");
    clearExternalEffects();

    // No file yet: shutdown writes what this run has.
    readExternalEffectList(folder);
    ASSERT_TRUE(addExternalEffect(kExternalEffectType, 0, 0, MvString("urn:test:delay"), MvString("Delay <x>")));
    writeExternalEffectList(folder);
    clearExternalEffects();
    readExternalEffectList(MvString(dir.path().c_str()));  // without the trailing separator
    ASSERT_EQ(countExternalEffects(-1), 1);
    EXPECT_EQ(getExternalEffect(0, -1)->name.toStdString(), "Delay <x>");
    readExternalEffectList(folder);  // a second read does not duplicate
    EXPECT_EQ(countExternalEffects(-1), 1);

    // A damaged list stays as it is.
    writeFileBytes(file, "<exteffects><exteffect name=\"cut");
    LogCapture log;
    readExternalEffectList(folder);
    EXPECT_EQ(countExternalEffects(-1), 0);
    writeExternalEffectList(folder);
    EXPECT_EQ(readFileBytes(file), "<exteffects><exteffect name=\"cut");
    EXPECT_TRUE(log.contains("error: cannot read the external effect list " + file));
    clearExternalEffects();
}
