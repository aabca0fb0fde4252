// A streamed track loaded onto a deck, against the same MP3 loaded from a local file:
//  - BM_StreamedTrackLoad/0: the five-minute track from the TLS mock on 127.0.0.1 at full
//    speed, from LoadSong until the deck is playable; "ratio" is that time over the local
//    load's. The download (until the client hands the stream over) and the decode after it
//    are reported apart.
//  - BM_StreamedTrackLoad/250000: the mock sends at most 250,000 bytes a second (2 Mbit/s);
//    "ratio" is the time from the end of the download until the deck is playable over the
//    local load's.
// Each iteration asks for a song the client has not stored yet, so every load downloads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "BrightCrateBench.h"
#include "audio/CSoundSource.h"
#include "audio/MvBrightCrate.h"
#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvHttpClient.h"
#include "platform/MvPaths.h"
#include "support/MockApi.h"
#include "support/MockService.h"
#include "support/TestSupport.h"

namespace {

using namespace brightcrate_bench;

// The decks' client: the glue, with the moment each stream was handed over.
class TimedClient : public MvBrightCrate {
public:
    explicit TimedClient(MvBrightCrate* inner) : inner_(inner) {}
    void loadTrack(int deck, const char* location, LoadedCallback onLoaded, ProgressCallback onProgress) override {
        inner_->loadTrack(
            deck, location,
            [this, onLoaded](std::shared_ptr<std::istream> stream, const char* error, bool show) {
                Clock::rep none = 0;
                loadedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
                calls.fetch_add(1);
                return onLoaded(std::move(stream), error, show);
            },
            std::move(onProgress));
    }
    void cancelLoad(int deck) override { inner_->cancelLoad(deck); }
    void reportPlayEvent(int deck, int type, int positionMs, int seekTargetMs) override {
        inner_->reportPlayEvent(deck, type, positionMs, seekTargetMs);
    }
    bool isLoggedIn() override { return inner_->isLoggedIn(); }
    std::atomic<Clock::rep> loadedAt{0};  // the first hand-over since reset
    std::atomic<int> calls{0};

private:
    MvBrightCrate* inner_;
};

// The mock service over TLS with a signed-in user, the glue without a browser, and the
// five-minute MP3 both served and stored as a local file.
struct Service {
    TempDir dir;
    std::optional<ScopedEnv> home, xdg;
    TestTlsFiles tls;
    std::unique_ptr<MockService> mock;
    std::unique_ptr<MockApi> api;
    std::unique_ptr<MvBrightCrateGlue> glue;
    std::unique_ptr<TimedClient> client;
    std::string mp3, localPath, error;
    long long nextSong = 1000;

    Service() {
        home.emplace("HOME", dir.path().c_str());
        xdg.emplace("XDG_CONFIG_HOME", nullptr);
        initCurl();
        tls = makeTestTlsFiles(dir.path());
        setHttpCaBundle(tls.caPem);
        mock = std::make_unique<MockService>(tls);
        api = std::make_unique<MockApi>(*mock);
        setBrightCrateHostsForTests({mock->host(), mock->host(), mock->host()});
        try {
            mp3 = MockApi::makeMp3(dir.path(), 300);
        } catch (const std::exception& e) {
            error = std::string("the MP3 could not be made: ") + e.what();
            return;
        }
        localPath = dir.path() + "/local.mp3";
        std::ofstream(localPath, std::ios::binary) << mp3;
        {
            pl::ref::StorageStrategy storage(getDataFolder());
            JSONNode user = JSONWorker::parse(
                R"({"user_id":7,"first_name":"Ada","last_name":"Lovelace","country_code":"GB","authenticated":"true"})");
            user.set("refresh_token", JSONNode("refresh_token", api->refreshToken()));
            user.set("__pl_type__", JSONNode("__pl_type__", "user"));
            storage.saveObject(user);
        }
        glue = std::make_unique<MvBrightCrateGlue>(nullptr, [] {});
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!glue->isLoggedIn() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!glue->isLoggedIn()) {
            error = "the stored user was not signed in";
            return;
        }
        client = std::make_unique<TimedClient>(glue.get());
        g_brightCrate = client.get();
    }
    ~Service() {
        g_brightCrate = nullptr;
        client.reset();
        glue.reset();
        setBrightCrateHostsForTests({});
        api.reset();
        mock.reset();
        setHttpCaBundle("");
        cleanupCurl();
    }
    // A song not loaded before, served at <rate> bytes a second (0: unlimited).
    std::string newSong(double rate) {
        const long long id = nextSong++;
        MockApi::SongSpec spec;
        spec.id = id;
        spec.title = "Bench " + std::to_string(id);
        spec.artist = "Artist";
        api->setSong(id, MockApi::songJson(spec));
        api->setSongMedia(id, mp3, rate);
        return std::string(MvBrightCrate::kSongPrefix) + std::to_string(id);
    }
};

Service& service() {
    static Service s;
    return s;
}

// Loads <location> onto a new deck; the seconds from LoadSong (at <started>) until it is
// playable, or -1.
double loadOntoDeck(const std::string& location, Clock::time_point* started = nullptr) {
    CSoundSource deck(0, MvString("Deck 1"));
    const auto t0 = Clock::now();
    if (started) *started = t0;
    deck.LoadSong(MvString(location.c_str()), false, nullptr);
    const auto end = t0 + std::chrono::seconds(300);
    while (!deck.sourceOpen.load()) {
        if (deck.TakeLoadStatus() & CSoundSource::kLoadFailed) return -1;
        if (Clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return seconds(Clock::now() - t0);
}

void BM_StreamedTrackLoad(benchmark::State& state) {
    Service& s = service();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const double rate = double(state.range(0));
    double bestLocal = 1e9, bestTotal = 1e9, bestDownload = 1e9, bestDecode = 1e9;
    for (auto _ : state) {
        const double local = loadOntoDeck(s.localPath);
        const std::string location = s.newSong(rate);
        s.client->loadedAt.store(0);
        Clock::time_point t0;
        const double total = loadOntoDeck(location, &t0);
        if (local < 0 || total < 0) {
            state.SkipWithError("a load failed");
            return;
        }
        const Clock::time_point loaded{Clock::duration(s.client->loadedAt.load())};
        const double download = seconds(loaded - t0);
        const double decode = total - download;
        state.SetIterationTime(total);
        bestLocal = std::min(bestLocal, local);
        bestTotal = std::min(bestTotal, total);
        bestDownload = std::min(bestDownload, download);
        bestDecode = std::min(bestDecode, decode);
    }
    state.counters["local_load_ms"] = bestLocal * 1000;
    state.counters["streamed_load_ms"] = bestTotal * 1000;
    state.counters["download_ms"] = bestDownload * 1000;
    state.counters["decode_after_download_ms"] = bestDecode * 1000;
    state.counters["bytes"] = double(s.mp3.size());
    state.counters["ratio"] = (rate > 0 ? bestDecode : bestTotal) / bestLocal;
    state.SetLabel(rate > 0 ? "5-minute MP3 at 2 Mbit/s, ratio: after the download / local load"
                            : "5-minute MP3 from 127.0.0.1, ratio: streamed / local load");
}

}  // namespace

BENCHMARK(BM_StreamedTrackLoad)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StreamedTrackLoad)->Arg(250000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
