// Stand-ins for the deck tests: a music database and a streaming-service client in
// memory, a synthetic decoder front-end, a decoder and an analyser that can be held
// at a given point, and a WAV writer for generated tracks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/MvAudioDetection.h"
#include "analysis/MvAudioDetectionMivraNew2.h"
#include "audio/CDecoderSelector.h"
#include "audio/CSoundSource.h"
#include "audio/MvBrightCrate.h"
#include "library/MvMusicDatabase.h"
#include "support/TestWav.h"

namespace decktest {

// Writes interleaved 16-bit samples as a WAV file.
inline bool writeWav(const std::string& path, const std::vector<int16_t>& samples, int channels = 2,
                     int rate = 44100) {
    return writeWav16(path, samples, channels, rate);
}

// The sample a FakeSelector delivers for a frame: left counts up, right down.
inline int16_t fakeLeft(long long frame) { return int16_t(frame % 30000); }
inline int16_t fakeRight(long long frame) { return int16_t(-(frame % 30000)); }

// A decoder front-end without files: every path opens as a track of `frames` frames.
class FakeSelector : public CDecoderSelector {
public:
    explicit FakeSelector(int deck, int frames = 20 * 44100) : CDecoderSelector(deck, false), frames(frames) {}

    bool Open(MvString path, std::istream* stream, TAudioFormat* request, bool, int) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++opens;
        lastPath = path.toStdString();
        lastStream = stream;
        if (failOpen || isOpen) return false;
        isOpen = true;
        request->frames = frames;
        return true;
    }
    int ReadInt16(int16_t* dst, int count, int start) override {
        ++reads;
        if (!isOpen || count < 1 || start < 0) return 0;
        for (int i = 0; i < count; ++i) {
            dst[2 * i] = fakeLeft(static_cast<long long>(start) + i);
            dst[2 * i + 1] = fakeRight(static_cast<long long>(start) + i);
        }
        return count;
    }
    void NotifySeek(int frame, int) override { lastSeek = frame; }
    void Close() override { isOpen = false; }

    std::mutex mutex;
    int frames;
    bool failOpen = false;
    std::atomic<bool> isOpen{false};
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};
    std::atomic<int> lastSeek{-1};
    std::string lastPath;
    std::istream* lastStream = nullptr;
};

// A one-shot gate: wait() blocks until open().
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m);
        opened = true;
        cv.notify_all();
    }
    void wait() {
        reached = true;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return opened; });
    }
    std::atomic<bool> reached{false};  // someone is waiting (or waited) here

private:
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
};

// The real front-end; a read of the given number (1 = the first) waits for its gate
// and tells `reached` first.
class GatedSelector : public CDecoderSelector {
public:
    explicit GatedSelector(int deck) : CDecoderSelector(deck) {}
    int ReadInt16(int16_t* dst, int frames, int start) override {
        const int n = ++readCount;
        auto it = gates.find(n);
        if (it != gates.end()) it->second->wait();
        return CDecoderSelector::ReadInt16(dst, frames, start);
    }
    std::atomic<int> readCount{0};
    std::map<int, std::unique_ptr<Gate>> gates;  // set up before the load
};

// The current analyser, whose finish waits for a gate when one is set.
class GatedAnalyser : public MvAudioDetectionMivraNew2 {
public:
    GatedAnalyser() : MvAudioDetectionMivraNew2(1) {}
    int finish(float a[], float b[], float env[], int count, int hint, float marks[]) override {
        finishing = true;
        if (gate) gate->wait();
        ++finishes;
        return MvAudioDetectionMivraNew2::finish(a, b, env, count, hint, marks);
    }
    int estimate(float a[], float b[], int count, int hint, float marks[]) override {
        ++estimates;
        return MvAudioDetectionMivraNew2::estimate(a, b, count, hint, marks);
    }
    Gate* gate = nullptr;
    std::atomic<bool> finishing{false};
    std::atomic<int> finishes{0};
    std::atomic<int> estimates{0};  // tempo searches begun
};

// A cheap analyser: envelope and loudness of the base, a fixed tempo.
class QuickAnalyser : public MvAudioDetection {
public:
    explicit QuickAnalyser(float bpm = 120.0f) : MvAudioDetection(1), bpm(bpm) {}
    float getBpm() override { return bpm; }
    float getBpmAt(int) override { return bpm; }
    int finish(float a[], float b[], float env[], int count, int hint, float marks[]) override {
        ++finishes;
        return MvAudioDetection::finish(a, b, env, count, hint, marks);
    }

    float bpm;
    int finishes = 0;

protected:
    void onReset() override {}
    void processBlock(const float[], int, float[], float[]) override {}
    int estimate(float[], float[], int, int, float[]) override { return 1; }
};

// The quick analyser without the per-block work, for long tracks.
class FeedlessAnalyser : public QuickAnalyser {
public:
    void addSamples(const int16_t[], int, int, float[], float[], float[], bool) override { dataFed = true; }
};

// The music database in memory.
class FakeDatabase : public MvMusicDatabase {
public:
    struct Analysis {
        std::string path;
        float bpm;
        int durationMs;
        bool played;
        bool keyNull;
        std::string key;
        bool gainValid;
        float gain;
    };

    void add(const MvTrackDetails& d) {
        std::lock_guard<std::mutex> lock(mutex);
        tracks[d.tags[kTagFileName].toStdString()] = d;
    }
    bool getTrackByIdOrPath(int id, const MvString& path, MvTrackDetails* out) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!out) return false;
        for (auto& [p, d] : tracks) {
            if ((id == -1 && p == path.toStdString()) || (id != -1 && d.id == id)) {
                *out = d;
                return true;
            }
        }
        return false;
    }
    bool readTrackByIdOrPath(int id, const MvString& path,
                             const std::function<void(const MvTrackDetails&)>& read) override {
        MvTrackDetails copy;
        if (!getTrackByIdOrPath(id, path, &copy)) return false;
        if (read) read(copy);
        return true;
    }
    void updateTrackAnalysis(const MvString& path, float bpm, int ms, bool played, const char* key, bool gainValid,
                             float gain) override {
        std::lock_guard<std::mutex> lock(mutex);
        analyses.push_back({path.toStdString(), bpm, ms, played, key == nullptr, key ? key : "", gainValid, gain});
    }
    void updateTrackFromDeck(const MvTrackDetails* d) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (d) fromDeck.push_back(*d);
    }
    std::vector<Analysis> analysesCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return analyses;
    }

    std::mutex mutex;
    std::map<std::string, MvTrackDetails> tracks;
    std::vector<Analysis> analyses;
    std::vector<MvTrackDetails> fromDeck;
};

// The streaming-service client in memory: loadTrack only records the request; the
// test completes it.
class FakeBrightCrate : public MvBrightCrate {
public:
    struct Event {
        int deck, type, positionMs, seekMs;
    };
    void loadTrack(int deck, const char* location, LoadedCallback onLoaded, ProgressCallback onProgress) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back({deck, location});
        loaded = std::move(onLoaded);
        progress = std::move(onProgress);
    }
    void cancelLoad(int deck) override {
        std::lock_guard<std::mutex> lock(mutex);
        cancels.push_back(deck);
    }
    void reportPlayEvent(int deck, int type, int positionMs, int seekMs) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({deck, type, positionMs, seekMs});
    }

    std::mutex mutex;
    std::vector<std::pair<int, std::string>> requests;
    std::vector<int> cancels;
    std::vector<Event> events;
    LoadedCallback loaded;
    ProgressCallback progress;
};

// Installs a stand-in for the life of the object.
class DatabaseInstall {
public:
    explicit DatabaseInstall(MvMusicDatabase* db) { MvMusicDatabase::setInstance(db); }
    ~DatabaseInstall() { MvMusicDatabase::setInstance(nullptr); }
};
class ClientInstall {
public:
    explicit ClientInstall(MvBrightCrate* c) { g_brightCrate = c; }
    ~ClientInstall() { g_brightCrate = nullptr; }
};

// Services for a deck driven by the test: no worker threads, a FakeSelector of the
// given length (reachable through *selector) and, unless real, the quick analyser.
inline CSoundSourceServices syncServices(FakeSelector** selector, int frames, bool realAnalyser = false,
                                        bool feedless = false) {
    CSoundSourceServices s;
    s.startWorkers = false;
    s.makeDecoder = [selector, frames](int deck) {
        auto d = std::make_unique<FakeSelector>(deck, frames);
        if (selector) *selector = d.get();
        return std::unique_ptr<CDecoderSelector>(std::move(d));
    };
    if (feedless)
        s.makeAnalyser = [](bool) -> MvAudioDetection* { return new FeedlessAnalyser(); };
    else if (!realAnalyser)
        s.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
    return s;
}

}  // namespace decktest
