// The deck player with its own worker threads: the load status as the display sees
// it, the memory hand-over between the decoder worker and the readers, and a run of
// every thread at once (meant for the ThreadSanitizer build as well).
#include "audio/CSoundSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "analysis/TempoTestAudio.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvBoundedQueue.h"
#include "audio/MvReaderGate.h"
#include "audio/MvWakeRelay.h"
#include "support/TestSupport.h"

using namespace decktest;
using namespace std::chrono_literals;

namespace {

constexpr int kSecond = 44100;

// The deck's decoder runs at the lowest priority: on a machine whose cores another
// process keeps busy it gets a small share of one, so a load and its analysis may
// take minutes there.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = 240000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

}  // namespace

// ---- the reader gate and the bounded queue ----------------------------------------------------

TEST(MvReaderGate, WriterWaitsForSectionsThatBeganBeforeIt) {
    MvReaderGate gate;
    const int slot = gate.enter();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        gate.waitForReaders();
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    // Sections that begin and end meanwhile do not hold the writer up.
    for (int i = 0; i < 100; ++i) {
        MvReaderSection s(gate);
    }
    EXPECT_FALSE(done.load());
    gate.leave(slot);
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(gate.activeReaders(), 0);
}

TEST(MvReaderGate, NestedSectionsAndRepeatedGracePeriods) {
    MvReaderGate gate;
    for (int i = 0; i < 5; ++i) {
        {
            MvReaderSection outer(gate);
            MvReaderSection inner(gate);
            EXPECT_EQ(gate.activeReaders(), 2);
        }
        gate.waitForReaders();
    }
    EXPECT_EQ(gate.activeReaders(), 0);
}

TEST(MvBoundedQueue, FixedCapacityFirstInFirstOut) {
    MvBoundedQueue<int> q(5);
    EXPECT_EQ(q.capacity(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(q.push(i));
    EXPECT_FALSE(q.push(99));
    int v = -1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(q.pop(&v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(q.pop(&v));
    // Wrapping around many times.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(q.push(i));
        ASSERT_TRUE(q.pop(&v));
        ASSERT_EQ(v, i);
    }
}

TEST(MvBoundedQueue, ManyProducersOneConsumerLoseNothingThatWasAccepted) {
    MvBoundedQueue<int> q(64);
    constexpr int kProducers = 4, kEach = 20000;
    std::atomic<int> accepted{0};
    std::atomic<bool> producing{true};
    std::vector<int> seen(size_t(kProducers) * kEach, 0);
    std::thread consumer([&] {
        int v;
        for (;;) {
            if (q.pop(&v)) {
                seen[size_t(v)]++;
            } else if (!producing) {
                if (!q.pop(&v)) break;
                seen[size_t(v)]++;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                if (q.push(p * kEach + i)) accepted++;
        });
    }
    for (auto& t : producers) t.join();
    producing = false;
    consumer.join();
    int total = 0;
    for (int c : seen) {
        ASSERT_LE(c, 1);
        total += c;
    }
    EXPECT_EQ(total, accepted.load());
    EXPECT_GT(total, 0);
}

// ---- the load status as the display sees it ------------------------------------------------------

TEST(SoundSourceThreads, LoadStatusRunsOneTwoEightSixteenThirtyTwo) {
    TempDir dir;
    const std::string path = dir.file("seventy.wav");
    ASSERT_TRUE(writeWav(path, tempotest::makeTrack(tempotest::Pattern::Drums, 120, 70)));

    GatedSelector* selector = nullptr;
    GatedAnalyser* analyser = nullptr;
    Gate analysisGate;
    CSoundSourceServices services;
    services.makeDecoder = [&](int deck) {
        auto s = std::make_unique<GatedSelector>(deck);
        s->gates[2] = std::make_unique<Gate>();  // block 1, right after the open
        s->gates[3] = std::make_unique<Gate>();  // block 2
        selector = s.get();
        return std::unique_ptr<CDecoderSelector>(std::move(s));
    };
    services.makeAnalyser = [&](bool) -> MvAudioDetection* {
        analyser = new GatedAnalyser;
        analyser->gate = &analysisGate;
        return analyser;
    };
    CSoundSource deck(0, MvString("Deck 1"), services);
    std::vector<int> seen;

    ASSERT_TRUE(deck.LoadSong(MvString(path.c_str()), false, nullptr));
    seen.push_back(deck.loadStatus.load());  // read before the worker gets far
    ASSERT_TRUE(waitFor([&] { return selector->gates[2]->reached.load(); }));
    seen.push_back(deck.TakeLoadStatus());
    selector->gates[2]->open();
    ASSERT_TRUE(waitFor([&] { return selector->gates[3]->reached.load(); }));
    seen.push_back(deck.TakeLoadStatus());
    selector->gates[3]->open();
    ASSERT_TRUE(waitFor([&] { return analyser->finishing.load(); }));
    seen.push_back(deck.TakeLoadStatus());
    analysisGate.open();
    int last = 0;
    ASSERT_TRUE(waitFor([&] { return (last = deck.TakeLoadStatus()) != 0; }));
    seen.push_back(last);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 8, 16, 32}));
    EXPECT_NEAR(deck.tempo.load(), 120.0f, 1.0f);
}

// A load while the previous track is still being analysed calls that analysis off
// instead of waiting for it: nothing of it is stored, and the new track's analysis
// is stored under its own path.
TEST(SoundSourceThreads, LoadCallsOffTheAnalysisOfTheOldTrack) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    Gate analysisGate;
    GatedAnalyser* analyser = nullptr;
    CSoundSourceServices services;
    services.makeDecoder = [](int deck) { return std::unique_ptr<CDecoderSelector>(new FakeSelector(deck, 10 * kSecond)); };
    services.makeAnalyser = [&](bool) -> MvAudioDetection* {
        analyser = new GatedAnalyser;
        analyser->gate = &analysisGate;
        return analyser;
    };
    CSoundSource deck(0, MvString("Deck 1"), services);
    ASSERT_TRUE(deck.LoadSong(MvString("/music/old.wav"), false, nullptr));
    ASSERT_TRUE(waitFor([&] { return analyser->finishing.load(); }));
    ASSERT_TRUE(deck.LoadSong(MvString("/music/new.wav"), false, nullptr));
    std::this_thread::sleep_for(20ms);
    analysisGate.open();
    ASSERT_TRUE(waitFor([&] { return !db.analysesCopy().empty(); }));
    std::this_thread::sleep_for(50ms);
    const auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].path, "/music/new.wav");
    // The old track's tempo search never ran; the new track's did.
    EXPECT_EQ(analyser->estimates.load(), 1);
}

// ---- the memory hand-over ----------------------------------------------------------------------------

TEST(SoundSourceThreads, CloseWaitsForAReaderThatIsStillInside) {
    FakeSelector* selector = nullptr;
    CSoundSource deck(0, MvString("Deck 1"), syncServices(&selector, 10 * kSecond));
    ASSERT_TRUE(deck.LoadSong(MvString("/music/a.wav"), false, nullptr));
    deck.DecoderThread();
    ASSERT_EQ(deck.GetDecodedPercent(), 100);

    // An audio block in progress holds the first block.
    const int slot = deck.memoryGate.enter();
    const CSoundSource::TBlock* block = deck.blocks[3].load();
    ASSERT_NE(block, nullptr);
    std::atomic<bool> closed{false};
    deck.closedFlag = false;  // as whoever closes all decks does before the requests
    std::thread worker([&] {
        deck.LoadSong(MvString("/music/b.wav"), false, nullptr);
        deck.DecoderThread();  // closes the track, then opens the next one
        closed = true;
    });
    ASSERT_TRUE(waitFor([&] { return !deck.sourceOpen.load(); }));
    std::this_thread::sleep_for(50ms);
    // The block is unpublished, but not freed while the reader is inside.
    EXPECT_EQ(deck.blocks[3].load(), nullptr);
    EXPECT_FALSE(deck.closedFlag.load());
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(block->samples[2 * 5], fakeLeft(3LL * kSecond + 5));
    deck.memoryGate.leave(slot);
    worker.join();
    EXPECT_TRUE(deck.closedFlag.load());
    EXPECT_EQ(selector->lastPath, "/music/b.wav");
}

TEST(SoundSourceThreads, LongTrackFreesBlocksBehindAReaderOnlyAfterIt) {
    FakeSelector* selector = nullptr;
    const int len = CSoundSource::kKeepAllMaxFrames + 10 * kSecond;
    CSoundSource deck(0, MvString("Deck 1"), syncServices(&selector, len));
    ASSERT_TRUE(deck.LoadSong(MvString("/music/long.wav"), false, nullptr));
    ASSERT_TRUE(deck.OpenSource());
    deck.loadRequest = 0;
    for (int b = 1; b < 10; ++b) ASSERT_TRUE(deck.DecodeBlock(b));
    const int slot = deck.memoryGate.enter();
    const CSoundSource::TBlock* block = deck.blocks[7].load();
    std::atomic<bool> flushed{false};
    std::thread worker([&] {
        deck.FreeBlock(7);
        deck.FlushRetiredBlocks();
        flushed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(flushed.load());
    EXPECT_EQ(block->samples[0], fakeLeft(7LL * kSecond));
    deck.memoryGate.leave(slot);
    worker.join();
    EXPECT_EQ(deck.blocks[7].load(), nullptr);
    EXPECT_EQ(deck.decodedFlags[7].load(), 0);
}

TEST(SoundSourceThreads, PausedLongTrackKeepsOnlyBlocksNearThePlayHead) {
    FakeSelector* selector = nullptr;
    const int len = CSoundSource::kKeepAllMaxFrames + 60 * kSecond;
    CSoundSource deck(0, MvString("Deck 1"), syncServices(&selector, len, false, true));
    ASSERT_TRUE(deck.LoadSong(MvString("/music/long.wav"), false, nullptr));
    deck.DecoderThread();
    const int count = deck.blockCount.load();
    EXPECT_EQ(deck.GetDecodedPercent(), 100);  // every block was fed to the analyser once
    EXPECT_TRUE(deck.tempoKnown.load());
    int present = 0;
    for (int b = 0; b < count; ++b) present += deck.blocks[b].load() != nullptr;
    // Blocks 0 and 1 around the play head, and the pinned last two.
    EXPECT_LE(present, 5);
    EXPECT_NE(deck.blocks[0].load(), nullptr);
    EXPECT_NE(deck.blocks[count - 1].load(), nullptr);
    // A later pass decodes nothing far away again.
    const int reads = selector->reads.load();
    deck.DecoderThread();
    EXPECT_LE(selector->reads.load() - reads, 2);
}

// Every thread at once: the audio thread renders and reads the rings, the decoder
// worker loads, decodes and frees (short and long tracks), the stretch worker fills
// its rings, the analysis thread runs, and a control thread plays, jumps, changes
// the pitch and reads markers, frames and the waveform. Run under ThreadSanitizer
// to see the hand-overs hold.
TEST(SoundSourceThreads, AllThreadsAtOnce) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    CSoundSourceServices services;
    services.makeDecoder = [](int deck) {
        auto s = std::make_unique<FakeSelector>(deck, 20 * kSecond);
        return std::unique_ptr<CDecoderSelector>(std::move(s));
    };
    services.makeAnalyser = [](bool) -> MvAudioDetection* { return new FeedlessAnalyser(); };
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck 1"), services);
    auto* selector = static_cast<FakeSelector*>(deck->decoder.get());
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);

    std::atomic<bool> running{true};
    std::atomic<long> blocksRendered{0};
    std::atomic<long> checksum{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 512), ring(2 * 512);
        while (running) {
            deck->PrepareRender(0);
            deck->PrepareRender(1);
            deck->PrepareRender(2);
            deck->Render(out.data(), 512);
            deck->ReadStretchRing(ring.data(), 512, deck->position.load(), deck->activeRing.load());
            (void)deck->GetBPM();
            {
                // A reader that keeps what it found for a while, as a render that
                // looks its blocks up once per block does.
                MvReaderSection section(deck->memoryGate);
                const int b = std::clamp(deck->GetPosition() / kSecond, 0, CSoundSource::kMaxBlocks - 1);
                if (const CSoundSource::TBlock* block = deck->blocks[b].load()) {
                    int sum = 0;
                    for (int i = 0; i < 2 * kSecond; i += 3) sum += block->samples[i];
                    checksum += sum;
                }
                const CSoundSource::TWaveform* wf = deck->waveform.load();
                if (wf && deck->envelopeReady.load()) {
                    float e = 0;
                    for (int i = 0; i < wf->pointCount; i += 5) e += wf->envelope[i];
                    checksum += long(e);
                }
            }
            ++blocksRendered;
            std::this_thread::yield();
        }
    });
    std::thread control([&] {
        std::vector<float> frames(2 * 1000);
        int n = 0;
        while (running) {
            deck->SetPitch((n % 7 - 3) * 300);
            // Jumps all over a long track make the worker free blocks near where the
            // render was a moment ago.
            const int len = std::max(deck->GetLength(), 1);
            deck->SetPosition(double((static_cast<long long>(n) * 7919 * 441) % len));
            deck->CopyFrames(frames.data(), n * 1000, 1000);
            MvSliderMarker* list;
            int count;
            deck->GetMarkers(&list, &count);
            deck->LockWaveformData();
            if (const float* env = deck->GetWaveformEnvelope()) {
                volatile float sum = 0;
                for (int i = 0; i < deck->GetWaveformPointCount(); i += 97) sum = sum + env[i];
            }
            deck->UnlockWaveformData();
            (void)deck->GetDecodedPercent();
            (void)deck->GetTitle();
            ++n;
            std::this_thread::sleep_for(1ms);
        }
    });

    // Loads of short and long tracks, some before the previous one is decoded.
    const int lengths[] = {20 * kSecond, CSoundSource::kKeepAllMaxFrames + 30 * kSecond, 5 * kSecond, 40 * kSecond};
    for (int round = 0; round < 12; ++round) {
        const int len = lengths[round % 4];
        ASSERT_TRUE(waitFor([&] { return deck->loadRequest.load() == 0; }));
        {
            std::lock_guard<std::mutex> lock(selector->mutex);
            selector->frames = len;
        }
        MvString path;
        path.format("/music/track%d.wav", round);
        ASSERT_TRUE(deck->LoadSong(path, true, nullptr));
        ASSERT_TRUE(waitFor([&] { return deck->sourceOpen.load() && deck->GetLength() == len; }));
        std::this_thread::sleep_for(round % 2 ? 120ms : 20ms);
    }
    ASSERT_TRUE(waitFor([&] { return deck->analysisDone.load(); }));
    std::this_thread::sleep_for(100ms);
    running = false;
    audio.join();
    control.join();
    EXPECT_GT(blocksRendered.load(), 10);
    deck.reset();
}

TEST(MvWakeRelay, WakesAWorkerWithoutWaitingForItsPeriod) {
    std::atomic<int> calls{0};
    MvWorkerThread worker([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &calls, 3, 60000);
    MvWakeRelay relay;
    relay.setTarget(0, &worker);
    relay.request(0);
    EXPECT_TRUE(waitFor([&] { return calls.load() >= 1; }, 60000ms));
    relay.request(0);
    relay.request(0);
    EXPECT_TRUE(waitFor([&] { return calls.load() >= 2; }, 60000ms));
    relay.request(3);  // no worker there
    relay.request(99);
    worker.stop();
}
