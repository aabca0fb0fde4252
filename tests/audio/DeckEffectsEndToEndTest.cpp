// A generated 30-s WAV file playing on four decks (with their own decoders)
// through their mixer channels and the mixer, the master recorded to a WAV file
// by the file recorder: each effect of the deck effect
// table, switched on for a while on deck 1, changes the recording, and once
// switched off the recording is the same as without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/DeckRenderSupport.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvDeckEffectTable.h"
#include "support/TestSupport.h"

namespace {

constexpr int kTrackFrames = 30 * 44100;
constexpr int kBlock = 441;
constexpr int kOnFrom = 44100 / 2;   // the effect goes on half a second in
constexpr int kOnUntil = 3 * 44100 / 2;
constexpr int kTotal = 2 * 44100 + 22050;

// Music-like content: two tones and a pulsed noise.
int16_t trackSample(long long frame, int channel) {
    const double t = double(frame) / 44100.0;
    const double tone = std::sin(2 * M_PI * 110.0 * t) + 0.5 * std::sin(2 * M_PI * 1870.0 * t + channel);
    unsigned x = unsigned(frame * 2654435761u + unsigned(channel));
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const double noise = (double(x & 0xffff) / 32768.0 - 1.0) * ((frame / 11025) % 2 ? 0.3 : 0.05);
    return int16_t(std::lrint(3000.0 * (tone + noise)));
}

std::vector<int16_t> readWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[i + 4], 4);
        if (std::memcmp(&bytes[i], "data", 4) == 0) {
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - i - 8) / 2);
            std::memcpy(samples.data(), &bytes[i + 8], samples.size() * 2);
            return samples;
        }
        i += 8 + size + (size & 1);
    }
    return {};
}

bool writeTrack(const std::string& path) {
    std::vector<int16_t> samples(2 * size_t(kTrackFrames));
    for (long long f = 0; f < kTrackFrames; ++f)
        for (int c = 0; c < 2; ++c)
            samples[size_t(2 * f + c)] = trackSample(f, c);
    return decktest::writeWav(path, samples);
}

// A deck with its own decoder front-end, the track loaded and decoded, playing
// from `at` seconds.
std::unique_ptr<CSoundSource> wavDeck(int index, const std::string& track, double at) {
    CSoundSourceServices services;
    services.startWorkers = false;
    services.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(); };
    auto deck = std::make_unique<CSoundSource>(index, MvString("Deck"), services);
    if (!deck->LoadSong(MvString(track.c_str()), false, nullptr))
        return nullptr;
    for (int pass = 0; pass < 40; ++pass)
        deck->DecoderThread();
    float silence[32];
    deck->Render(silence, 16);  // takes the jump to the cue-in point
    deck->SetPosition(at * 44100.0);
    deck->PlayPause(1);
    return deck;
}

// Plays the four decks for kTotal frames and records the master; with row >= 0
// the row's effect is on from kOnFrom to kOnUntil on deck 1 at mid settings.
std::vector<int16_t> record(const std::string& track, const std::string& path, int row) {
    std::vector<std::unique_ptr<CSoundSource>> decks;
    std::vector<std::unique_ptr<CMvMixerChannel>> channels;
    CMvMixer mixer(kMixerMaxFrames);
    mixer.SetFaderResolution(128);
    for (int d = 0; d < 4; ++d) {
        decks.push_back(wavDeck(d, track, 3.0 * d));
        if (!decks.back())
            return {};
        channels.push_back(std::make_unique<CMvMixerChannel>(decks.back().get(), nullptr, 0));
        mixer.AddChannel(channels.back().get());
        mixer.SetChannelVolume(d, 127);
    }
    MvAudioFileRecorder recorder(false, false);
    if (!recorder.Start(MvString(path.c_str())))
        return {};
    const MvDeckEffect* fx = row >= 0 ? getDeckEffect(row) : nullptr;
    CMvMixerChannel& ch = *channels[0];
    if (fx) {
        ch.SetEffectParam1(fx->effectIndex, 0.5f);
        ch.SetEffectParam2(fx->effectIndex, 0.5f);
    }
    std::vector<float> outs[4], s(2 * kBlock), m(2 * kBlock), master(2 * kBlock);
    for (auto& o : outs)
        o.resize(2 * kBlock);
    float* outPtrs[4] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};
    for (int done = 0; done < kTotal; done += kBlock) {
        if (fx && done == kOnFrom) {
            ch.SetEffectOn(fx->effectIndex, 1, 1);
            ch.SetEffectDryWet(fx->effectIndex, fx->effectIndex == 15 ? 0.5f : 0.7f);
        }
        if (fx && done == kOnUntil)
            ch.SetEffectDryWet(fx->effectIndex, 0.0f);
        mixer.Render(outPtrs, s.data(), m.data(), master.data(), kBlock);
        recorder.Write(master.data(), kBlock);
    }
    recorder.Stop();
    return readWavSamples(path);
}

double rmsDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int fromFrame, int toFrame) {
    double sum = 0;
    for (size_t i = 2 * size_t(fromFrame); i < 2 * size_t(toFrame); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(sum / (2.0 * (toFrame - fromFrame)));
}

}  // namespace

TEST(DeckEffectsEndToEnd, EachTableEffectChangesTheRecordingAndLeavesNoTraceWhenOff) {
    TempDir dir;
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    const std::string track = dir.file("track.wav");
    ASSERT_TRUE(writeTrack(track));
    const std::vector<int16_t> plain = record(track, dir.file("plain.wav"), -1);
    ASSERT_EQ(plain.size(), 2u * kTotal);
    const std::vector<int16_t> silence(plain.size(), 0);
    ASSERT_GT(rmsDifference(plain, silence, 0, kTotal), 3000.0);  // four decks playing
    for (int row = 0; row < kDeckEffectRows; ++row) {
        const std::string name = getDeckEffect(row)->name;
        const std::vector<int16_t> with = record(track, dir.file("fx" + std::to_string(row) + ".wav"), row);
        ASSERT_EQ(with.size(), plain.size()) << name;
        EXPECT_EQ(rmsDifference(with, plain, 0, kOnFrom), 0.0) << name;
        EXPECT_GT(rmsDifference(with, plain, kOnFrom, kOnUntil), 30.0) << name;
        // Switched off, the effect itself is cleared at once; the equaliser after
        // it still rings with what it played for a few milliseconds.
        EXPECT_EQ(rmsDifference(with, plain, kOnUntil + 4410, kTotal), 0.0) << name;
    }
}
