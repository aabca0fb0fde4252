// The mixer and tempo handlers on the real engine objects (no device opened): value
// texts, dB conversions, the headphone cue choice, the cut-off filter, the crossfader
// and the automatic choice of the sync master.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/handlers/MvMixerHandlers.h"

namespace {

// RAII owner of the global audio objects: the constructor installs a setup with a data folder
// before calling createAudioObjects, so creation sees that folder. The destructor deletes the
// objects and puts back a default-constructed setup. Each test that declares one therefore starts
// with freshly created g_mixer, g_deckChannels and g_decks and leaves none behind for the next
// test.
struct Objects {
    Objects() {
        MvAudioObjectsSetup setup;
        setup.dataFolder = MvString("/tmp/qova-test-data/");
        setAudioObjectsSetup(setup);
        createAudioObjects();
    }
    ~Objects() {
        deleteAudioObjects();
        setAudioObjectsSetup(MvAudioObjectsSetup());
    }
};

// The buffer is zero-filled first, so if formatGainText writes nothing the result is "" rather
// than stack garbage.
std::string gainText(float db) {
    char text[32] = {};
    formatGainText(db, text, sizeof(text));
    return text;
}

}  // namespace

// The table fixes the rounding and the floor. -0.04 rounds to "-0.0 dB" and keeps its sign, and
// 2.46 rounds up to "2.5 dB". -38 and anything lower show "- oo" while -37.9 is still a number, so
// the switch to infinity lies between those two values.
TEST(MixerHandlerTexts, GainTextRoundsToTenthsAndShowsInfinityAtTheBottom) {
    const struct {
        float db;
        const char* text;
    } cases[] = {{-36.0f, "-36.0 dB"}, {12.0f, "12.0 dB"}, {-0.3f, "-0.3 dB"}, {-0.04f, "-0.0 dB"},
                 {0.0f, "0.0 dB"},     {2.46f, "2.5 dB"},  {-38.0f, "- oo"},    {-90.0f, "- oo"},
                 {-37.9f, "-37.9 dB"}};
    for (const auto& c : cases) EXPECT_EQ(gainText(c.db), c.text) << c.db;
    // A null buffer with a nonzero size must not be written to; the test only needs the call to
    // return.
    formatGainText(1.0f, nullptr, 8);  // nothing happens
}

TEST(MixerHandlerTexts, PitchTextAndDeckLabel) {
    char text[32];
    // The pitch value is in hundredths of a percent, so 150 is "1.50%" and -5 is "-0.05%"; the
    // bool chooses whether the percent sign is appended.
    formatPitchText(150, true, text, sizeof(text));
    EXPECT_STREQ(text, "1.50%");
    formatPitchText(-5, true, text, sizeof(text));
    EXPECT_STREQ(text, "-0.05%");
    formatPitchText(0, false, text, sizeof(text));
    EXPECT_STREQ(text, "0.00");
    // The language file's label is never used as a format: only the first %c is the letter.
    formatDeckLabel("DECK %c", 'A', text, sizeof(text));
    EXPECT_STREQ(text, "DECK A");
    formatDeckLabel("%s%n%c", 'B', text, sizeof(text));
    EXPECT_STREQ(text, "%s%nB");
    formatDeckLabel("%c %c %d", 'A', text, sizeof(text));
    EXPECT_STREQ(text, "A %c %d");
    // A four-byte buffer keeps three characters and the terminator, so "Deck A long" is cut to
    // "Dec".
    char small[4];
    formatDeckLabel("Deck %c long", 'A', small, sizeof(small));
    EXPECT_STREQ(small, "Dec");
}

// EQ values step 0.3 dB below zero and 0.1 dB above. For example, -120 gives -36, -1 gives -0.3,
// and 120 gives 12.
TEST(MixerHandlers, EqGainAndCutoffReachTheDeckChannel) {
    Objects objects;
    ASSERT_NE(g_mixer, nullptr);
    ASSERT_NE(g_deckChannels[0], nullptr);
    const struct {
        int value;
        float db;
    } eq[] = {{-120, -36.0f}, {120, 12.0f}, {-1, -0.3f}, {0, 0.0f}};
    for (const auto& c : eq) {
        // The second argument is the band and the third is the deck; here that is band 1 of deck
        // 0.
        FDeckEq(c.value, 1, 0, nullptr);
        EXPECT_NEAR(g_deckChannels[0]->GetEqBandGain(1), c.db, 1e-4) << c.value;
    }
    // A kill value of 1 drops the band to -38 dB or lower, the level the gain text shows as "-
    // oo". Value 0 switches the kill off again before the next checks.
    FDeckKill(1, 1, 0, nullptr);
    EXPECT_LE(g_deckChannels[0]->GetEqBandGain(1), -38.0f);
    FDeckKill(0, 1, 0, nullptr);
    FDeckEq(0, 4, 0, nullptr);  // no band 4: nothing

    // A gain value of 25 is 2.5 dB on deck 1's mixer channel.
    FDeckGain(25, 0, 1, nullptr);
    EXPECT_NEAR(g_mixer->GetChannelGainDb(1), 2.5f, 0.05);  // the mixer keeps its own gain steps

    // Dry/wet is (value + 64) / 127. For example, 63 gives 127/127 = 1 and 0 gives 64/127. -63
    // gives 1/127, and -64 is held at that same 1/127 rather than 0. The effect checked is slot 19
    // of deck 2's channel.
    const struct {
        int value;
        float dryWet;
    } cutoff[] = {{-64, 1.0f / 127}, {-63, 1.0f / 127}, {63, 1.0f}, {0, 64.0f / 127}};
    for (const auto& c : cutoff) {
        FDeckCutoff(c.value, 0, 2, nullptr);
        EXPECT_NEAR(g_deckChannels[2]->GetEffectDryWet(19), c.dryWet, 2e-3) << c.value;  // kept in thousandths
    }
    // Decks outside 0..3 do nothing.
    FDeckGain(25, 0, 4, nullptr);
    FDeckEq(25, 1, -1, nullptr);
    FDeckVolume(10, 0, 7, nullptr);
}

// Below 30, decks 0 and 2 are monitored at level 110. From 30 to 97 all four decks are monitored.
// From 98 up, decks 1 and 3 are monitored. The cases sit on each boundary, and 0 returns the first
// choice.
TEST(MixerHandlers, CueMixChoosesTheMonitoredDecks) {
    Objects objects;
    ASSERT_NE(g_mixer, nullptr);
    const struct {
        int value;
        int levels[4];
    } cases[] = {{29, {110, 0, 110, 0}}, {30, {110, 110, 110, 110}}, {97, {110, 110, 110, 110}},
                 {98, {0, 110, 0, 110}}, {0, {110, 0, 110, 0}}};
    for (const auto& c : cases) {
        FCuePflMix(c.value, 0, -1, nullptr);
        for (int d = 0; d < 4; ++d) EXPECT_EQ(g_mixer->GetChannelMonitorLevel(d), c.levels[d]) << c.value << " " << d;
    }
    // After a mix choice, a single deck's monitor can still be switched on (110) and off (0) on
    // its own.
    FDeckMonitor(1, 0, 1, nullptr);
    EXPECT_EQ(g_mixer->GetChannelMonitorLevel(1), 110);
    FDeckMonitor(0, 0, 1, nullptr);
    EXPECT_EQ(g_mixer->GetChannelMonitorLevel(1), 0);
}

TEST(MixerHandlers, CrossfaderVolumeAndMasterReachTheMixer) {
    Objects objects;
    ASSERT_NE(g_mixer, nullptr);
    // Crossfader 0 gives channel 0 full gain and channel 1 almost none; 127 gives the reverse.
    FCrossfader(0, 0, -1, nullptr);
    EXPECT_GT(g_mixer->GetChannelCrossfaderGain(0), 0.99f);
    EXPECT_LT(g_mixer->GetChannelCrossfaderGain(1), 0.01f);
    FCrossfader(127, 0, -1, nullptr);
    EXPECT_LT(g_mixer->GetChannelCrossfaderGain(0), 0.01f);
    EXPECT_GT(g_mixer->GetChannelCrossfaderGain(1), 0.99f);
    // Volume reaches the mixer unchanged at both ends, 0 and 127, and the monitor gain is taken
    // directly in dB.
    FDeckVolume(0, 0, 3, nullptr);
    EXPECT_EQ(g_mixer->GetChannelVolume(3), 0);
    FDeckVolume(127, 0, 3, nullptr);
    EXPECT_EQ(g_mixer->GetChannelVolume(3), 127);
    FMonitorGain(-12, 0, -1, nullptr);
    EXPECT_NEAR(g_mixer->GetMonitorGain(), -12.0f, 1e-4);
}

TEST(TempoHandlers, SyncMasterDefaultsWhenNothingPlaysAndSyncToSelfDoesNothing) {
    Objects objects;
    // With nothing playing, decks 0 and 2 choose deck 1 as master and decks 1 and 3 choose deck 0.
    // Deck 4 lies outside 0..3 and gets -1.
    const int defaults[4] = {1, 0, 1, 0};
    for (int d = 0; d < 4; ++d) EXPECT_EQ(chooseSyncMaster(d, 64), defaults[d]);
    EXPECT_EQ(chooseSyncMaster(4, 64), -1);
    ASSERT_NE(g_decks[0], nullptr);
    const int before = g_decks[0]->GetPitch();
    // Neither syncing deck 0 to itself nor matchDeckTempo(0, 7) changes deck 0's pitch.
    syncDeckTo(0, 0);
    matchDeckTempo(0, 7);
    EXPECT_EQ(g_decks[0]->GetPitch(), before);
    // The stored pitch has the opposite sign of the handler value: -150 in gives 150.
    FDeckPitch(-150, 0, 0, nullptr);
    EXPECT_EQ(g_decks[0]->GetPitch(), 150);
    resetDeckPitch(0);  // no settings store: immediate
    EXPECT_EQ(g_decks[0]->GetPitch(), 0);
}
