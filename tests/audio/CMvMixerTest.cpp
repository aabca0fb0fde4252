/*
 * Tests the mixer, which sums up to 16 channels onto four deck outputs and three buses (sampler,
 * monitor and master) through faders, per-channel trim in dB, the crossfader, the cue mix,
 * talkover and master effects. Channels 0 to 3 are decks, channel 4 reaches only the monitor bus,
 * and channels 5 upward feed the sampler bus. Rig builds a mixer with one fake source per channel
 * and fills every output with 7.0 before each render, so any sample left unwritten shows. Gain
 * changes ramp over 100 frames, so many tests render 200 frames first and then compare later
 * blocks exactly against sums recomputed in float, in the mixer's order. Two tests change controls
 * on one thread while another renders.
 */
#include "audio/CMvMixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "AudioFakes.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvBuiltinEffects.h"

namespace {

// Converts a linear gain to decibels, in double precision, for the tolerance checks.
double toDb(float gain) {
    return 20.0 * std::log10(static_cast<double>(gain));
}

// A mixer with buffers for every bus and one fake source per channel.
struct Rig {
    // Channel indices are handed out in order from 0, which the constructor checks. maxFrames sets
    // the largest piece the mixer renders at once.
    explicit Rig(int channels, int maxFrames = kMixerMaxFrames) : mixer(maxFrames) {
        for (int i = 0; i < channels; ++i) {
            sources.push_back(std::make_unique<FakeSource>(0.0f, 0.0f));
            EXPECT_EQ(mixer.AddChannel(sources.back().get()), i);
        }
    }
    void render(int frames) {
        for (auto& d : decks)
            d.assign(2 * static_cast<size_t>(frames), 7.0f);
        s.assign(2 * static_cast<size_t>(frames), 7.0f);
        m.assign(2 * static_cast<size_t>(frames), 7.0f);
        b.assign(2 * static_cast<size_t>(frames), 7.0f);
        // Decks marked as disconnected are passed to Render as null outputs.
        float* outs[4] = {decks[0].data(), decks[1].data(), decks[2].data(), decks[3].data()};
        for (int d = 0; d < 4; ++d)
            if (!deckConnected[d])
                outs[d] = nullptr;
        mixer.Render(outs, s.data(), m.data(), b.data(), frames);
    }
    FakeSource& src(int i) { return *sources[static_cast<size_t>(i)]; }

    CMvMixer mixer;
    std::vector<std::unique_ptr<FakeSource>> sources;
    std::vector<float> decks[4], s, m, b;
    bool deckConnected[4] = {true, true, true, true};
};

// The channel layout the program sets up at start-up.
void startupLayout(CMvMixer& mixer) {
    // Channels 5 to 12 bypass the cue mix at full fader with monitor level 110. Channel 4 also
    // bypasses, with monitor level 127. The four decks alternate crossfader sides at full fader.
    for (int i = 5; i < 13; ++i) {
        mixer.SetChannelCueMixBypass(i, 1);
        mixer.SetChannelVolume(i, 127);
        mixer.SetChannelMonitorLevel(i, 110);
    }
    mixer.SetChannelCueMixBypass(4, 1);
    mixer.SetFaderResolution(128);
    mixer.SetCrossfaderResolution(128);
    mixer.SetCrossfaderCurve(50, 0);
    for (int d = 0; d < 4; ++d) {
        mixer.SetChannelCrossfaderSide(d % 2 == 0, d);
        mixer.SetChannelVolume(d, 127);
    }
    mixer.SetChannelMonitorLevel(4, 127);
}

// Linear factor for a trim in dB, 10^(dB/20), computed in float the way the expectations compare
// it.
float channelGainOf(float db) {
    return std::pow(10.0f, db * 0.05f);
}

}  // namespace

// Level 127 is unity, 0 is silence and anything above 127 clamps to the top. The monitor level
// follows the same curve. The listed points trace it from -0.036 dB just below the top down to
// about -86.8 dB at level 1.
TEST(CMvMixer, FaderCurve) {
    Rig rig(1);
    struct Case {
        int level;
        double db, tolerance;
    } cases[] = {{126, -0.036, 0.0005}, {110, -0.83, 0.005}, {96, -2.01, 0.005},
                 {64, -8.37, 0.005},    {32, -28.2, 0.05},   {1, -86.8, 0.05}};
    for (const Case& c : cases) {
        rig.mixer.SetChannelVolume(0, c.level);
        EXPECT_NEAR(toDb(rig.mixer.GetChannelFaderGain(0)), c.db, c.tolerance) << c.level;
        rig.mixer.SetChannelMonitorLevel(0, c.level);
        EXPECT_EQ(rig.mixer.GetChannelMonitorGainFactor(0), rig.mixer.GetChannelFaderGain(0));
    }
    rig.mixer.SetChannelVolume(0, 127);
    EXPECT_EQ(rig.mixer.GetChannelFaderGain(0), 1.0f);
    rig.mixer.SetChannelVolume(0, 0);
    EXPECT_EQ(rig.mixer.GetChannelFaderGain(0), 0.0f);
    rig.mixer.SetChannelVolume(0, 500);  // beyond the top: the top
    EXPECT_EQ(rig.mixer.GetChannelFaderGain(0), 1.0f);
}

TEST(CMvMixer, CrossfaderCurve) {
    Rig rig(3);
    CMvMixer& mx = rig.mixer;
    mx.SetChannelCrossfaderSide(1, 0);  // A
    mx.SetChannelCrossfaderSide(0, 1);  // B; channel 2 stays off the crossfader
    mx.SetCrossfaderCurve(50, 0);

    mx.SetCrossfader(0);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(0), 1.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(1), 0.0f);
    mx.SetCrossfader(64);
    EXPECT_NEAR(toDb(mx.GetChannelCrossfaderGain(0)), -1.27, 0.005);
    EXPECT_NEAR(toDb(mx.GetChannelCrossfaderGain(1)), -1.14, 0.005);
    mx.SetCrossfader(100);
    EXPECT_NEAR(toDb(mx.GetChannelCrossfaderGain(0)), -17.7, 0.05);
    mx.SetCrossfader(126);
    EXPECT_NEAR(toDb(mx.GetChannelCrossfaderGain(0)), -84.8, 0.05);
    mx.SetCrossfader(127);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(0), 0.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(1), 1.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(2), 1.0f);

    mx.SetCrossfaderCurve(125, 0);
    EXPECT_EQ(mx.GetCrossfaderCurve(), 125);
    mx.SetCrossfaderCurve(126, 0);  // above resolution - 3: ignored
    EXPECT_EQ(mx.GetCrossfaderCurve(), 125);
    // Values below -1 are refused as well.
    mx.SetCrossfaderCurve(-2, 0);
    EXPECT_EQ(mx.GetCrossfaderCurve(), 125);

    mx.SetCrossfaderCurve(-1, 0);  // hard cut at the middle
    // With the hard cut, 63 still passes channel 0 alone and 64 already passes channel 1 alone.
    mx.SetCrossfader(63);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(0), 1.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(1), 0.0f);
    mx.SetCrossfader(64);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(0), 0.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(1), 1.0f);
    EXPECT_EQ(mx.GetChannelCrossfaderGain(2), 1.0f);
}

// At each end of the cue mix the favoured signal has weight 1 and the other about -90 dB rather
// than zero.
TEST(CMvMixer, CueMixWeightsAtTheEnds) {
    Rig rig(1);
    rig.mixer.SetCrossfaderCurve(50, 0);
    rig.mixer.SetCueMix(0);
    EXPECT_EQ(rig.mixer.GetCueChannelWeight(), 1.0f);
    EXPECT_NEAR(toDb(rig.mixer.GetCueMasterWeight()), -90.0, 0.01);
    rig.mixer.SetCueMix(127);
    EXPECT_NEAR(toDb(rig.mixer.GetCueChannelWeight()), -90.0, 0.01);
    EXPECT_EQ(rig.mixer.GetCueMasterWeight(), 1.0f);
}

// Source values are multiples of 1/64 and 1/128, so every sum is exact in float. Deck outputs
// carry their own channel unchanged, the master bus holds every channel except 4, the sampler bus
// holds channels 5 upward, and the monitor bus stays 0.
TEST(CMvMixer, UnityMixAddsTheChannelsExactly) {
    Rig rig(13);
    for (int i = 0; i < 13; ++i) {
        rig.src(i).left = 0.015625f * static_cast<float>(i + 1);
        rig.src(i).right = -0.0078125f * static_cast<float>(i + 1);
        rig.mixer.SetChannelVolume(i, 127);
    }
    rig.render(200);  // the faders ramp up
    rig.render(64);
    for (int f = 0; f < 64; ++f) {
        for (int d = 0; d < 4; ++d) {
            ASSERT_EQ(rig.decks[d][2 * f], rig.src(d).left);
            ASSERT_EQ(rig.decks[d][2 * f + 1], rig.src(d).right);
        }
        float musicL = 0.0f, samplersL = 0.0f;
        for (int i = 0; i < 13; ++i) {
            if (i == 4)
                continue;  // the preview player reaches only the monitor bus
            musicL += rig.src(i).left;
            if (i >= 5)
                samplersL += rig.src(i).left;
        }
        ASSERT_EQ(rig.b[2 * f], musicL);
        ASSERT_EQ(rig.s[2 * f], samplersL);
        ASSERT_EQ(rig.m[2 * f], 0.0f);  // no monitor levels set
    }
}

// Rebuilds the whole mix in the mixer's float order. Deck outputs and sampler terms are the
// channel times the master effective gain, while the master bus scales the plain sum once at the
// end. The monitor bus adds each channel with its monitor gain, trim and cue weight (1 for
// channels 4 upward), then the master sum times the cue master weight, and finally applies the
// monitor gain.
TEST(CMvMixer, StartUpLayoutMixesEveryBusExactly) {
    Rig rig(13);
    CMvMixer& mx = rig.mixer;
    startupLayout(mx);
    for (int i = 0; i < 13; ++i) {
        rig.src(i).left = 0.03f * static_cast<float>(i + 1);
        rig.src(i).right = 0.5f - 0.04f * static_cast<float>(i);
    }
    mx.SetChannelGainDb(0, -3.0f);
    mx.SetChannelGainDb(6, 2.5f);
    mx.SetCrossfader(64);
    mx.SetChannelMonitorLevel(1, 100);  // deck 2 pre-listened
    mx.SetCueMix(40);
    mx.SetMasterVolume(110);
    mx.SetMasterGain(-2.0f);
    mx.SetMonitorVolume(100);
    mx.SetMonitorGain(1.5f);
    rig.render(300);
    rig.render(128);

    const float e = mx.GetMasterEffectiveGain();
    const float cw = mx.GetCueChannelWeight(), mw = mx.GetCueMasterWeight();
    EXPECT_GT(mw, 0.0f);
    float cg[13], g[13];
    for (int i = 0; i < 13; ++i) {
        cg[i] = i == 0 ? channelGainOf(-3.0f) : i == 6 ? channelGainOf(2.5f) : 1.0f;
        const float product = mx.GetChannelFaderGain(i) * cg[i] * mx.GetChannelCrossfaderGain(i);
        // The ramp keeps each gain as gain + 1, so the expected gain goes through (product + 1) -
        // 1 in double before being cast to float.
        g[i] = static_cast<float>((static_cast<double>(product) + 1.0) - 1.0);
    }
    for (int f = 0; f < 128; ++f) {
        for (int side = 0; side < 2; ++side) {
            float x[13];
            for (int i = 0; i < 13; ++i)
                x[i] = side ? rig.src(i).right : rig.src(i).left;
            float bus = 0.0f, sampler = 0.0f, monitor = 0.0f;
            for (int i = 0; i < 13; ++i) {
                if (i == 4)
                    continue;
                const float h = g[i] * x[i];
                if (i < 4)
                    ASSERT_EQ(rig.decks[i][2 * f + side], h * e) << "deck " << i;
                else
                    sampler += h * e;
                bus += h;
            }
            for (int i = 0; i < 13; ++i) {
                const float w = i >= 4 ? 1.0f : cw;
                const float mg = mx.GetChannelMonitorGainFactor(i);
                // Channels whose monitor factor is 0 are left out of the sum.
                if (mg * cg[i] * w != 0.0f)
                    monitor += x[i] * mg * cg[i] * w;
            }
            monitor += bus * mw;
            monitor = monitor * mx.GetMonitorEffectiveGain();
            ASSERT_EQ(rig.s[2 * f + side], sampler);
            ASSERT_EQ(rig.m[2 * f + side], monitor);
            ASSERT_EQ(rig.b[2 * f + side], bus * e);
        }
    }
}

// Talkover scales the music by 10^-0.6 (about -12 dB). The on-air microphone is added unducked to
// the sampler, master and monitor buses but never to a deck output.
TEST(CMvMixer, TalkoverLowersTheMusicButNotTheMicrophone) {
    Rig rig(6);
    for (int i = 0; i < 6; ++i) {
        rig.src(i).left = rig.src(i).right = 0.25f;
        rig.mixer.SetChannelVolume(i, 127);
    }
    FakeSource micSource(0.125f, 0.125f);
    CMvMixerChannel mic(&micSource, nullptr, 1);
    ASSERT_EQ(rig.mixer.SetMicrophoneChannel(&mic), 1);
    rig.mixer.SetMicrophoneOnAir(1);
    rig.mixer.SetTalkover(1);
    rig.render(200);
    rig.render(32);
    const float t = static_cast<float>(std::pow(10.0, -0.6));
    EXPECT_NEAR(t, 0.2512f, 1e-4f);
    const float m = 0.125f + 1e-25f;  // the microphone channel's offset vanishes at this level
    for (int f = 0; f < 32; ++f) {
        for (int d = 0; d < 4; ++d)
            ASSERT_EQ(rig.decks[d][2 * f], 0.25f * t);
        ASSERT_EQ(rig.s[2 * f], 0.25f * t + m);
        ASSERT_EQ(rig.b[2 * f], (5 * 0.25f) * t + m);
        ASSERT_EQ(rig.m[2 * f], m);
    }
    float l, r;
    // 0.125 is about -18.06 dB.
    rig.mixer.GetMicrophoneLevelDb(&l, &r);
    EXPECT_NEAR(l, -18.06f, 0.1f);

    // Off air: the microphone adds nothing, the music still ducks.
    rig.mixer.SetMicrophoneOnAir(0);
    rig.render(8);
    EXPECT_EQ(rig.b[0], (5 * 0.25f) * t);
    EXPECT_EQ(rig.s[0], 0.25f * t);
    EXPECT_EQ(rig.m[0], 0.0f);
}

// With internal mixing off, each deck output carries its channel at trim only, so the fader and
// crossfader have no effect. The master bus takes every deck output at 0.75 plus the samplers at
// their fader.
TEST(CMvMixer, WithoutInternalMixingDecksPassAtChannelGain) {
    Rig rig(6);
    for (int i = 0; i < 6; ++i)
        rig.src(i).left = rig.src(i).right = 0.5f;
    rig.mixer.SetChannelVolume(5, 127);
    rig.mixer.SetChannelVolume(1, 64);  // faders and crossfader do not matter
    rig.mixer.SetChannelCrossfaderSide(1, 0);
    rig.mixer.SetCrossfader(127);
    rig.mixer.SetChannelGainDb(2, -6.0f);
    rig.mixer.SetInternalMixing(0);
    rig.render(200);
    rig.render(16);
    const float cg2 = channelGainOf(-6.0f);
    EXPECT_EQ(rig.decks[0][0], 0.5f);
    EXPECT_EQ(rig.decks[1][0], 0.5f);
    EXPECT_EQ(rig.decks[2][0], 0.5f * cg2);
    float bus = 0.0f;
    for (int d = 0; d < 4; ++d)
        bus += 0.75f * rig.decks[d][0];
    bus += 0.5f;  // the sampler at full fader
    EXPECT_EQ(rig.b[0], bus);
    EXPECT_EQ(rig.s[0], 0.5f);
}

TEST(CMvMixer, GainChangesRampOverOneHundredFrames) {
    Rig rig(1);
    rig.src(0).left = rig.src(0).right = 0.5f;
    rig.render(10);
    // The fader starts at 0, so the first block is silent.
    EXPECT_EQ(rig.decks[0][0], 0.0f);
    rig.mixer.SetChannelVolume(0, 127);
    rig.render(150);
    const double ratio = std::pow(2.0, 1.0 / 100.0);
    double current = 1.0;
    for (int f = 0; f < 150; ++f) {
        if (current != 2.0) {
            current *= ratio;
            if (current > 2.0)
                current = 2.0;
        }
        ASSERT_EQ(rig.decks[0][2 * f], static_cast<float>(current - 1.0) * 0.5f) << f;
        if (f >= 100) {
            ASSERT_EQ(rig.decks[0][2 * f], 0.5f) << f;
        }
    }
    EXPECT_NEAR(rig.decks[0][0], 0.5f * 0.00695f, 1e-5f);
    EXPECT_NEAR(rig.decks[0][2 * 99], 0.5f, 1e-6f);
    EXPECT_LT(rig.decks[0][2 * 50], 0.25f);

    // While internal mixing is off the ramp stands still.
    rig.mixer.SetInternalMixing(0);
    rig.mixer.SetChannelVolume(0, 0);
    rig.render(500);
    rig.mixer.SetInternalMixing(1);
    rig.render(200);
    // The frozen ramp resumes from 2 once mixing is back on, so the first frame is one downward
    // step, 2 x 0.5^(1/100) - 1, and the gain reaches 0 within 100 frames.
    EXPECT_NEAR(rig.decks[0][0], static_cast<float>(std::pow(0.5, 0.01) * 2.0 - 1.0) * 0.5f, 1e-6f);
    EXPECT_EQ(rig.decks[0][2 * 150], 0.0f);
}

TEST(CMvMixer, LevelMeters) {
    Rig rig(2);
    rig.src(1).left = 0.5f;
    rig.src(1).right = 0.25f;
    rig.mixer.SetChannelGainDb(1, -6.0f);
    rig.render(4410);
    float l, r;
    rig.mixer.GetChannelLevelDb(0, &l, &r);
    // Channel meters read after the trim but before the fader, and they restart with each reading.
    // A reading with no frames since the last one returns 0.5 x -318.7 dB plus the trim.
    EXPECT_NEAR(l, -250.0f, 1.0f);  // the floor of 1e-25 per frame
    EXPECT_NEAR(r, -250.0f, 1.0f);
    rig.mixer.GetChannelLevelDb(0, &l, &r);  // nothing since the last reading
    EXPECT_FLOAT_EQ(l, 0.5f * -318.7f);
    // log10Approx is the approximation the mixer uses, so the expected trim in dB carries the same
    // error.
    const float gainDb = 20.0f * log10Approx(channelGainOf(-6.0f));
    EXPECT_NEAR(gainDb, -6.0f, 0.1f);
    rig.mixer.GetChannelLevelDb(1, &l, &r);
    EXPECT_NEAR(l, -6.02f + gainDb, 0.1f);  // pre-fader level after the gain
    EXPECT_NEAR(r, -12.04f + gainDb, 0.1f);
    rig.mixer.GetChannelLevelDb(1, &l, &r);
    EXPECT_FLOAT_EQ(l, 0.5f * -318.7f + gainDb);

    rig.mixer.SetChannelVolume(1, 127);
    rig.render(200);
    // This first master reading discards the ramp-up, so the next one covers only the 4410 steady
    // frames.
    rig.mixer.GetMasterLevelDb(&l, &r);
    rig.render(4410);
    rig.mixer.GetMasterLevelDb(&l, &r);
    EXPECT_NEAR(l, -6.02f - 6.0f, 0.15f);

    // Channels that do not exist and negative indices read -320, and a null right pointer is
    // accepted.
    rig.mixer.GetChannelLevelDb(2, &l, &r);
    EXPECT_EQ(l, -320.0f);
    EXPECT_EQ(r, -320.0f);
    rig.mixer.GetChannelLevelDb(-1, &l, nullptr);
    EXPECT_EQ(l, -320.0f);
}

// Trims read back through the same approximation. A trim of -400 dB bottoms out at -318.7, a
// missing channel reads -320, and the microphone reading combines its fader curve with its trim.
TEST(CMvMixer, GainReadings) {
    Rig rig(1);
    EXPECT_NEAR(rig.mixer.GetChannelGainDb(0), 0.0f, 1e-5f);  // the approximation's own error
    rig.mixer.SetChannelGainDb(0, -400.0f);
    EXPECT_FLOAT_EQ(rig.mixer.GetChannelGainDb(0), -318.7f);
    rig.mixer.SetChannelGainDb(0, 6.0f);
    EXPECT_NEAR(rig.mixer.GetChannelGainDb(0), 6.0f, 0.1f);
    EXPECT_EQ(rig.mixer.GetChannelGainDb(1), -320.0f);
    EXPECT_EQ(rig.mixer.GetChannelGainDb(-1), -320.0f);
    rig.mixer.SetMasterGain(-4.5f);
    rig.mixer.SetMonitorGain(2.0f);
    EXPECT_EQ(rig.mixer.GetMasterGain(), -4.5f);
    EXPECT_EQ(rig.mixer.GetMonitorGain(), 2.0f);
    rig.mixer.SetMicrophoneVolume(64);
    rig.mixer.SetMicrophoneGain(3.0f);  // reads volume and gain together
    EXPECT_NEAR(rig.mixer.GetMicrophoneGainDb(), -8.37f + 3.0f, 0.1f);
    rig.mixer.SetMicrophoneVolume(0);  // -320 dB plus 3 dB is still above the silence threshold
    EXPECT_NEAR(rig.mixer.GetMicrophoneGainDb(), -317.0f, 1.0f);
    rig.mixer.SetMicrophoneGain(0.0f);
    EXPECT_FLOAT_EQ(rig.mixer.GetMicrophoneGainDb(), -318.7f);
}

// After 16 channels AddChannel returns -1, and so does adding a null source. None of the
// out-of-range setter calls may make the silent mix audible.
TEST(CMvMixer, ChannelLimitAndBadIndexes) {
    Rig rig(16);
    FakeSource extra;
    EXPECT_EQ(rig.mixer.AddChannel(&extra), -1);
    Rig empty(0);
    EXPECT_EQ(empty.mixer.AddChannel(nullptr), -1);
    for (int i : {-1, 16, 99}) {
        rig.mixer.SetChannelVolume(i, 127);
        rig.mixer.SetChannelGainDb(i, 6.0f);
        rig.mixer.SetChannelMonitorLevel(i, 127);
        rig.mixer.SetChannelCrossfaderSide(1, i);
        rig.mixer.SetChannelCueMixBypass(i, 1);
    }
    rig.render(16);
    EXPECT_EQ(rig.b[0], 0.0f);
}

// Balance scales one side: +0.5 halves the left and keeps the right, and -2 keeps the left whole
// and silences the right.
TEST(CMvMixer, BalanceScalesOneSide) {
    Rig rig(5);
    rig.deckConnected[0] = false;
    rig.src(4).left = rig.src(4).right = 0.5f;
    rig.mixer.AddChannel(&rig.src(4));  // a sampler (index 5) mixing the same source
    rig.mixer.SetChannelVolume(5, 127);
    rig.render(200);
    rig.mixer.SetMasterBalance(0.5f);
    rig.render(8);
    EXPECT_EQ(rig.b[0], 0.25f);
    EXPECT_EQ(rig.b[1], 0.5f);
    rig.mixer.SetMasterBalance(-2.0f);
    rig.render(8);
    EXPECT_EQ(rig.b[0], 0.5f);
    EXPECT_EQ(rig.b[1], 0.0f);
}

// A deck with a null output pointer adds nothing to the master bus but still reaches the monitor
// bus through its monitor level.
TEST(CMvMixer, DeckWithoutOutputAddsNothingToTheMix) {
    Rig rig(1);
    rig.deckConnected[0] = false;
    rig.src(0).left = rig.src(0).right = 0.5f;
    rig.mixer.SetChannelVolume(0, 127);
    rig.mixer.SetChannelMonitorLevel(0, 127);
    rig.render(200);
    EXPECT_EQ(rig.b[300], 0.0f);
    EXPECT_EQ(rig.m[300], 0.5f);  // still pre-listened
}

// Before each render every source is prepared three times, with passes 0, 1 and 2, and each pass
// covers all sources in channel order.
TEST(CMvMixer, SourcesArePreparedInThreePassesBeforeRendering) {
    Rig rig(3);
    std::vector<std::string> log;
    for (int i = 0; i < 3; ++i) {
        rig.src(i).name = std::string(1, static_cast<char>('a' + i));
        rig.src(i).log = &log;
    }
    rig.render(4);
    EXPECT_EQ(log, (std::vector<std::string>{"a:0", "b:0", "c:0", "a:1", "b:1", "c:1", "a:2", "b:2", "c:2"}));
}

// A mixer limited to small pieces must give the same output, bit for bit, as one using full
// pieces. A limit of 8 is raised to 32, which then becomes the largest block the sources see.
TEST(CMvMixer, LongBuffersAreMixedInPieces) {
    for (int maxFrames : {8, 22050}) {  // 8 is raised to 32 frames
        Rig small(6, maxFrames), big(6);
        for (Rig* rig : {&small, &big}) {
            for (int i = 0; i < 6; ++i) {
                rig->src(i).left = 0.1f * static_cast<float>(i + 1);
                rig->src(i).right = 0.2f;
                rig->src(i).frequency = 100.0 * (i + 1);
                rig->mixer.SetChannelVolume(i, 100);
                rig->mixer.SetChannelMonitorLevel(i, 90);
            }
        }
        const int frames = 2 * kMaxRenderFrames + 123;
        small.render(frames);
        big.render(frames);
        const int piece = maxFrames < 32 ? 32 : kMaxRenderFrames;
        EXPECT_EQ(small.src(0).maxFramesSeen, piece);
        EXPECT_EQ(big.src(0).maxFramesSeen, kMaxRenderFrames);
        EXPECT_EQ(small.b, big.b);
        EXPECT_EQ(small.m, big.m);
        EXPECT_EQ(small.s, big.s);
        EXPECT_EQ(small.decks[3], big.decks[3]);
    }
}

namespace {
// Builds only slot 4, as a fake that doubles its samples, so the master-effects channel holds
// exactly one effect.
CEffect* doublingFactory(int index, void* context, CAudioSignalSource* source) {
    if (index != 4)
        return nullptr;
    auto* e = new FakeEffect(context, source);
    e->factor = 2.0f;
    return e;
}
}  // namespace

TEST(CMvMixer, MasterEffectsProcessTheMasterBusBeforeMeterAndBalance) {
    // Effects are created in the channel constructor, so the factory can be cleared right after
    // the channel is built.
    setBuiltinEffectFactory(doublingFactory);
    CMvMixerChannel masterFx(nullptr, nullptr, 0);
    setBuiltinEffectFactory(nullptr);
    masterFx.SetEffectOn(4, 1, 1);

    Rig rig(1);
    rig.src(0).left = rig.src(0).right = 0.25f;
    rig.mixer.SetChannelVolume(0, 127);
    rig.mixer.SetMasterEffectsChannel(&masterFx);
    rig.mixer.SetMasterBalance(0.5f);
    rig.render(200);
    rig.render(4410);
    EXPECT_EQ(rig.decks[0][0], 0.25f);  // the deck outputs carry no master effects
    // The master bus is the source plus the channel offset, doubled by the effect and only then
    // halved on the left by the balance. The meter reads the doubled 0.5 at -6.02 dB on both
    // sides.
    EXPECT_EQ(rig.b[0], (0.25f + 1e-25f) * 2.0f * 0.5f);
    EXPECT_EQ(rig.b[1], (0.25f + 1e-25f) * 2.0f);
    float l, r;
    rig.mixer.GetMasterLevelDb(&l, &r);
    EXPECT_NEAR(l, -6.02f, 0.1f);  // metered before the balance
    EXPECT_NEAR(r, -6.02f, 0.1f);
}

// After RemoveAllChannels every output is silent, the on-air microphone included, and the next
// channel added gets index 0 again.
TEST(CMvMixer, RemovingAllChannelsLeavesASilentMixer) {
    Rig rig(2);
    rig.src(0).left = rig.src(0).right = 0.5f;
    rig.mixer.SetChannelVolume(0, 127);
    FakeSource micSource(0.5f, 0.5f);
    CMvMixerChannel mic(&micSource, nullptr, 1);
    rig.mixer.SetMicrophoneChannel(&mic);
    rig.mixer.SetMicrophoneOnAir(1);
    rig.render(16);
    rig.mixer.RemoveAllChannels();
    EXPECT_EQ(rig.mixer.GetChannelCount(), 0);
    rig.render(16);
    for (float v : rig.b)
        ASSERT_EQ(v, 0.0f);
    for (float v : rig.decks[0])
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rig.mixer.AddChannel(&rig.src(1)), 0);
}

// One thread renders 256-frame blocks and checks that every master sample is finite. Meanwhile
// this thread changes each control, swaps the deck's source and, every 50 rounds, removes and
// re-adds all channels and the microphone. The output values are not compared beyond being finite.
TEST(CMvMixer, ControlThreadsChangeTheMixerWhileItRenders) {
    CMvMixer mixer(kMixerMaxFrames);
    FakeSource sources[4];
    for (FakeSource& f : sources)
        f.left = f.right = 0.5f;
    FakeSource micSource(0.1f, 0.1f);
    CMvMixerChannel mic(&micSource, nullptr, 1);
    CMvMixerChannel deck(&sources[0], nullptr, 1);
    mixer.AddChannel(&deck);
    mixer.AddChannel(&sources[1]);
    mixer.SetMicrophoneChannel(&mic);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> d(2 * 256), s(d.size()), m(d.size()), b(d.size());
        float* outs[4] = {d.data(), nullptr, nullptr, nullptr};
        while (!stop.load()) {
            mixer.Render(outs, s.data(), m.data(), b.data(), 256);
            for (float v : b)
                ASSERT_TRUE(std::isfinite(v));
        }
    });
    for (int round = 0; round < 300; ++round) {
        mixer.SetChannelVolume(round % 2, round % 128);
        mixer.SetChannelGainDb(0, static_cast<float>(round % 12) - 6.0f);
        mixer.SetCrossfader(round % 128);
        mixer.SetChannelCrossfaderSide(round & 1, 1);
        mixer.SetCueMix(127 - round % 128);
        mixer.SetTalkover(round & 4);
        mixer.SetMicrophoneOnAir(round & 8);
        mixer.SetMasterBalance(static_cast<float>(round % 5) / 4.0f - 0.5f);
        float l, r;
        mixer.GetChannelLevelDb(0, &l, &r);
        mixer.GetMasterLevelDb(&l, &r);
        deck.SetSource(&sources[round % 4]);
        if (round % 50 == 49) {
            mixer.RemoveAllChannels();
            mixer.AddChannel(&deck);
            mixer.AddChannel(&sources[1]);
            mixer.SetMicrophoneChannel(&mic);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    audio.join();
}

// A fader moved without pause while the mixer renders: every gain change still
// ramps, so no frame of a steady signal differs from the one before by more than
// one ramp step (gain + 1 runs from 1 to 2, so one step changes it by at most
// 2 x (2^(1/100) - 1), about 0.0139).
TEST(CMvMixer, AFaderMovedWhileRenderingNeverJumps) {
    CMvMixer mixer(kMixerMaxFrames);
    FakeSource source(0.5f, 0.5f);
    mixer.AddChannel(&source);
    mixer.SetFaderResolution(128);
    // This is the largest one-frame change allowed for the 0.5 signal, with 0.1% slack for
    // rounding.
    const double maxStep = 0.5 * 2.0 * (std::pow(2.0, 0.01) - 1.0) * 1.001;
    std::atomic<bool> stop{false};
    std::atomic<long long> blocks{0};
    std::atomic<int> jumps{0};
    std::atomic<double> worst{0.0};
    std::thread audio([&] {
        std::vector<float> d(2 * 64), s(d.size()), m(d.size()), b(d.size());
        float* outs[4] = {d.data(), nullptr, nullptr, nullptr};
        float last = 0.0f;
        // Block sizes cycle from 1 to 64 frames, so setter calls land between blocks of every
        // size.
        int sizes[] = {1, 3, 7, 16, 64};
        for (long long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            const int frames = sizes[n % 5];
            mixer.Render(outs, s.data(), m.data(), b.data(), frames);
            for (int f = 0; f < frames; ++f) {
                const double step = std::fabs(double(d[2 * f]) - last);
                if (step > maxStep) {
                    jumps.fetch_add(1);
                    if (step > worst.load())
                        worst.store(step);
                }
                last = d[2 * f];
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Each setter computes and publishes a new target: level, trim and crossfader.
    mixer.SetChannelCrossfaderSide(1, 0);
    uint32_t seed = 7;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // The loop stops at the first jump and otherwise runs for 1.5 seconds.
    while (std::chrono::steady_clock::now() < end && jumps.load() == 0) {
        for (int k = 0; k < 200; ++k) {
            // Linear congruential step. The top seven bits give a level of 0..127, and the masked
            // bits occasionally move the trim and the crossfader as well.
            seed = seed * 1664525u + 1013904223u;
            mixer.SetChannelVolume(0, int(seed >> 25));  // 0..127
            if ((seed & 0xF00) == 0)
                mixer.SetChannelGainDb(0, -float((seed >> 8) & 7));
            if ((seed & 0xF000) == 0)
                mixer.SetCrossfader(int((seed >> 16) & 63));
        }
    }
    stop = true;
    audio.join();
    // More than 1000 blocks shows that rendering really overlapped the control changes.
    EXPECT_GT(blocks.load(), 1000);
    EXPECT_EQ(jumps.load(), 0) << "largest one-frame change " << worst.load() << " in " << blocks.load()
                               << " blocks";
}
