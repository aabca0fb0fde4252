// The API layer on its hot paths, each against the bare work underneath, with "ratio" the
// layer's time over the bare time:
//  - BM_LockerPaged: 5,000 locker songs paged from the TLS mock (50 pages of 100) into
//    connectors and stored in the cache (the list in one transaction), against the same 50
//    pages fetched with a bare MvHttpClient::perform, parsed and stored object by object
//    through the storage strategy (one commit each). With the cache on tmpfs (TMPDIR=/dev/shm)
//    the ratio shows the parsing and conversion cost alone;
//  - BM_DispatchPage: one page answer through the dispatcher (stamping, judging, parsing,
//    page handling) with a network that answers at once, against parsing the body and
//    reading its songs directly;
//  - BM_LockerSyncDiff: the timer synchronisation's diff of the service's locker (50,000
//    connectors) against the cached one, finding the new songs' connectors and the songs
//    gone (argument 0: all new, the cache empty; 1: none new). It runs on the network thread
//    every two minutes, where it holds a sign-out: "ms" is one diff's time, "per_song_ns" the
//    time per song of the service's list, "period" the share of the two minutes;
//  - BM_LockerTimerCompare: the timer synchronisation's comparison of the service's locker
//    (50,000 songs, none new) with the cached one of 50,000 songs, by the cache's locker rows,
//    against reading the cached locker back and diffing it (what it did before): "ms" one
//    comparison, "ratio" its time over the read-back's;
//  - BM_LockerOfNamelessArtists: a hostile locker from the TLS mock, pages of 240 songs of
//    500 (argument) nameless artists each (31 KB of JSON a song, without end), gathered as
//    the initial locker synchronisation does, stored and read back from the cache while the
//    list lives; a song that is read lists at most 256 artists (500 are refused song by song)
//    and keeps its first 24.
//    "store_s" and "read_s" are what storing and reading back hold the network thread,
//    "peak_rss_mb" the process's peak resident size over its size before, "list_mb" what the
//    list counts against its bound; the budget is 150 MB and 2 s;
//  - BM_LargeLocker: the largest locker the client serves, 50,000 songs as the service lists
//    them in full (four artists, and every artist, release and label with three 150-byte
//    image addresses; 240 territories a song), paged from the TLS mock, stored and read back
//    on the network thread. "whole" is 1 when the list came whole (the benchmark fails
//    otherwise); "list_cpu_s" is the network thread's processor time for the listing (its
//    share of the two-minute synchronisation period in "list_share_of_period"), "list_mb"
//    what the list counts against "list_bound_mb", "listed_rss_mb" the resident size the
//    listed locker added, "peak_rss_mb" the peak with the locker read back beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "BrightCrateBench.h"
#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvHttpClient.h"
#include "pl/Media.h"
#include "pl/Root.h"
#include "support/MockApi.h"

namespace {

using namespace brightcrate_bench;
constexpr int kSongs = 5000;
constexpr int kPage = 100;

// The service library on the mock service over TLS, with its cache in the given folder
// and user 7 signed in.
struct MockServiceRoot {
    mv_pl::NetStrategy net;
    pl::ref::StorageStrategy storage;
    pl::Root root{"0123456789abcdef0123456789abcdef", "key", "3.5.5.0"};

    MockServiceRoot(const std::string& folder, const std::string& host, MockApi& api) : storage(folder) {
        root.hosts().setEnvironment(pl::api::HostManager::Production, host, "", "");
        root.networkStrategy = &net;
        root.storageStrategy = &storage;
        root.init();
        pl::Singleton<pl::api::CurrentUser>::create(7, 1, api.authToken(), api.refreshToken());
    }
};

void saveBare(pl::StorageStrategy& storage, const JSONNode& body) {
    for (const JSONNode::Value& element : body.raw()["data"]) {
        if (element.is_null()) continue;
        JSONNode song(std::string(), element);
        const int64_t id = song.getInt("song_id");
        song.set("__pl_type__", JSONNode("__pl_type__", "song"));
        storage.saveObject(song);
        JSONNode link;
        link.set("user_id", JSONNode("user_id", int64_t(7)));
        link.set("song_id", JSONNode("song_id", id));
        link.set("__pl_type__", JSONNode("__pl_type__", "lockerSong"));
        storage.saveObject(link);
    }
}

void BM_LockerPaged(benchmark::State& state) {
    TlsMock tls;
    MockService& mock = tls.mock();
    MockApi api(mock);
    std::vector<std::string> items;
    for (int i = 1; i <= kSongs; ++i) items.push_back(MockApi::songJson(i));
    api.setLocker(items);
    MockServiceRoot service(tls.folder(), mock.host(), api);
    pl::ref::StorageStrategy& storage = service.storage;
    pl::Root& root = service.root;

    MvHttpClient bare;
    const MvHttpHeaders headers{{"X-Session-Id", "1"}, {"X-Auth-Token", api.authToken()}};
    Signal signal;
    size_t items_ = 0;
    Clock::duration layer{}, base{};
    bool layerFirst = true;
    for (auto _ : state) {
        auto viaLayer = [&] {
            const auto t0 = Clock::now();
            pl::api::fetchLocker(7, [&](std::shared_ptr<pl::SongConnectors> list) {
                pl::api::saveLockerItems(*list);
                items_ += list->size();
                signal.set();
            });
            signal.wait();
            layer += Clock::now() - t0;
        };
        auto viaBare = [&] {
            const auto t0 = Clock::now();
            for (int offset = 0; offset < kSongs; offset += kPage) {
                bare.perform("https://" + mock.host() + "/my/locker",
                             &headers, kHttpGet, "offset=" + std::to_string(offset) + "&limit=100", false);
                saveBare(storage, JSONWorker::parse(bare.getBody()));
            }
            base += Clock::now() - t0;
        };
        inTurns(layerFirst, viaLayer, viaBare);
    }
    benchmark::DoNotOptimize(items_);
    const double pages = double(kSongs / kPage) * double(state.iterations());
    state.counters["ratio"] = seconds(layer) / seconds(base);
    state.counters["page_ms"] = 1000.0 * seconds(layer) / pages;
    state.counters["bare_page_ms"] = 1000.0 * seconds(base) / pages;
    state.counters["songs"] = double(items_) / double(state.iterations());
    root.shutdown();
}
BENCHMARK(BM_LockerPaged)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// A network that answers every request at once with one body.
class AnsweringNetwork : public pl::NetworkStrategy {
public:
    std::string body;
    void send(const pl::http::Request&, const ResponseFunction& onResponse, const ErrorFunction&) override {
        pl::http::Response r;
        r.status = 200;
        r.body = body;
        onResponse(r);
    }
    void sendForStream(const pl::http::Request&, const StreamFunction&, const ErrorFunction&) override {}
    void setHeader(const std::string&, const std::string&) override {}
};

void BM_DispatchPage(benchmark::State& state) {
    AnsweringNetwork net;
    std::string data;
    for (int i = 1; i <= kPage; ++i) data += (i > 1 ? "," : "") + MockApi::songJson(i);
    net.body = R"({"total":100,"count":100,"data":[)" + data + "]}";
    pl::Root root("0123456789abcdef0123456789abcdef", "key", "3.5.5.0");
    root.hosts().setEnvironment(pl::api::HostManager::Production, "api.example", "", "");
    root.networkStrategy = &net;
    root.init();
    pl::Singleton<pl::api::CurrentUser>::create(7, 1, "token", "refresh");
    size_t items = 0;
    Clock::duration layer{}, base{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        pl::api::fetchSongPages(
            pl::api::Request(1, "/my/locker", JSONNode()), 7,
            [&](std::shared_ptr<pl::SongConnectors> list) { items += list->size(); }, [](const pl::Error&) {});
        layer += Clock::now() - t0;
        t0 = Clock::now();
        const JSONNode body = JSONWorker::parse(net.body);
        for (const JSONNode::Value& element : body.raw()["data"])
            items += size_t(pl::SongPartial::fromJSON(JSONNode(std::string(), element)).id > 0);
        base += Clock::now() - t0;
    }
    benchmark::DoNotOptimize(items);
    state.counters["ratio"] = seconds(layer) / seconds(base);
    state.counters["layer_us"] = 1e6 * seconds(layer) / double(state.iterations());
    state.counters["bare_us"] = 1e6 * seconds(base) / double(state.iterations());
    root.shutdown();
}
BENCHMARK(BM_DispatchPage)->Unit(benchmark::kMicrosecond);

void BM_LockerSyncDiff(benchmark::State& state) {
    constexpr int kLocker = 50000;
    const bool kept = state.range(0) == 1;
    pl::SongPartial model = pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(1)));
    pl::Locker::SongConnectors remote;
    std::list<pl::SongPartial> local;
    for (int i = 1; i <= kLocker; ++i) {
        pl::Locker::SongConnectors::value_type c;
        c.ownerKey = "user_id";
        c.ownerId = 7;
        c.item = model;
        c.item.id = i;
        remote.push_back(c);
        if (kept) local.push_back(c.item);
    }
    Clock::duration diff{};
    size_t found = 0;
    for (auto _ : state) {
        pl::Locker::SongConnectors added;
        std::list<pl::SongPartial> removed;
        const auto t0 = Clock::now();
        pl::Locker::_diffConnectors(local, remote, added, removed);
        diff += Clock::now() - t0;
        found += added.size() + removed.size();
        state.SetIterationTime(seconds(Clock::now() - t0));
    }
    benchmark::DoNotOptimize(found);
    const double each = seconds(diff) / double(state.iterations());
    state.counters["ms"] = 1e3 * each;
    state.counters["per_song_ns"] = 1e9 * each / kLocker;
    state.counters["period"] = each / 120.0;
    state.SetLabel(kept ? "none new" : "all new");
}
BENCHMARK(BM_LockerSyncDiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LockerTimerCompare(benchmark::State& state) {
    constexpr int kLocker = 50000;
    TempDir dir;
    AnsweringNetwork net;
    pl::ref::StorageStrategy storage(dir.path());
    pl::Root root("0123456789abcdef0123456789abcdef", "key", "3.5.5.0");
    root.networkStrategy = &net;
    root.storageStrategy = &storage;
    root.init();
    pl::SongPartial model = pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(1)));
    pl::api::PagedSongs remote;
    for (int i = 1; i <= kLocker; ++i) {
        pl::SongConnector c;
        c.ownerKey = "user_id";
        c.ownerId = 7;
        c.item = model;
        c.item.id = i;
        remote.push_back(c);
    }
    pl::api::saveLockerItems(remote);
    Clock::duration compare{}, readBack{};
    size_t found = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            pl::SongConnectors added;
            std::vector<int64_t> removed;
            pl::api::diffCachedLocker(7, remote, added, removed);
            found += added.size() + removed.size();
        }
        const auto t1 = Clock::now();
        compare += t1 - t0;
        state.SetIterationTime(seconds(t1 - t0));
        {
            std::list<pl::SongPartial> local;
            const std::shared_ptr<pl::SongConnectors> cached = pl::api::cachedLocker(7);
            for (pl::SongConnector& c : *cached) local.push_back(std::move(c.item));
            pl::SongConnectors added;
            std::list<pl::SongPartial> removed;
            pl::Locker::_diffConnectors(local, remote, added, removed);
            found += added.size() + removed.size();
        }
        readBack += Clock::now() - t1;
    }
    benchmark::DoNotOptimize(found);
    state.counters["ms"] = 1e3 * seconds(compare) / double(state.iterations());
    state.counters["read_back_ms"] = 1e3 * seconds(readBack) / double(state.iterations());
    state.counters["ratio"] = seconds(compare) / seconds(readBack);
    root.shutdown();
}
BENCHMARK(BM_LockerTimerCompare)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The calling thread's processor time.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A song of <artists> artists without names or images, ids <id> * 1000 + k.
std::string namelessSong(long long id, int artists) {
    std::string song = MockApi::songJson(id);
    std::string list = "[";
    for (int k = 0; k < artists; ++k)
        list += std::string(k ? "," : "") + R"({"artist_id":)" + std::to_string(id * 1000 + k) +
                R"(,"artist_name":"","updated_on":"","images":{}})";
    list += "]";
    const std::string empty = R"("artists":[])";
    song.replace(song.find(empty), empty.size(), R"("artists":)" + list);
    return song;
}

void BM_LockerOfNamelessArtists(benchmark::State& state) {
    constexpr int kPerPage = 240;
    const int artistsPerSong = int(state.range(0));
    TlsMock tls;
    MockService& mock = tls.mock();
    MockApi api(mock);
    // Pages of 240 whatever the limit asked, the total always further on.
    mock.route("GET", "/my/locker", [artistsPerSong](const TestHttpRequest& request, TestHttpResponder& out) {
        const long long offset = std::atoll(MockService::queryValue(request.target, "offset").c_str());
        std::string data;
        for (int i = 0; i < kPerPage; ++i) data += (i ? "," : "") + namelessSong(offset + i + 1, artistsPerSong);
        out.send(TestHttpServer::response(
            200, R"({"total":)" + std::to_string(offset + 100000) + R"(,"count":240,"data":[)" + data + "]}",
            "application/json"));
    });
    MockServiceRoot service(tls.folder(), mock.host(), api);
    pl::Root& root = service.root;

    Signal signal;
    double store = 0, read = 0, storeCpu = 0, readCpu = 0, listBytes = 0, songs = 0, artists = 0, readSongs = 0;
    long before = 0, peak = 0;
    for (auto _ : state) {
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        before = statusKb("VmRSS");
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::SongConnectors> list) {
            // On the network thread, as the glue's initial synchronisation.
            auto t0 = Clock::now();
            double c0 = threadSeconds();
            pl::api::saveLockerItems(*list);
            store = seconds(Clock::now() - t0);
            storeCpu = threadSeconds() - c0;
            t0 = Clock::now();
            c0 = threadSeconds();
            const std::shared_ptr<pl::SongConnectors> cached = pl::api::cachedLocker(7);
            read = seconds(Clock::now() - t0);
            readCpu = threadSeconds() - c0;
            songs = double(list->size());
            readSongs = double(cached->size());
            artists = 0;
            listBytes = 0;
            for (const pl::SongConnector& c : *list) {
                artists += double(c.item.artists.size());
                listBytes += double(sizeof(c) + 2 * sizeof(void*) + c.item.textBytes());
            }
            peak = statusKb("VmHWM");
            signal.set();
        });
        signal.wait();
        state.SetIterationTime(store + read);
    }
    state.counters["store_s"] = store;
    state.counters["read_s"] = read;
    state.counters["store_cpu_s"] = storeCpu;
    state.counters["read_cpu_s"] = readCpu;
    state.counters["peak_rss_mb"] = double(peak - before) / 1024.0;
    state.counters["list_mb"] = listBytes / double(1 << 20);
    state.counters["songs"] = songs;
    state.counters["read_songs"] = readSongs;
    state.counters["artists"] = artists;
    root.shutdown();
}
BENCHMARK(BM_LockerOfNamelessArtists)->Arg(500)->Arg(80)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LargeLocker(benchmark::State& state) {
    constexpr int kLocker = 50000;
    TlsMock tls;
    MockService& mock = tls.mock();
    MockApi api(mock);
    addLargeLockerRoute(mock, kLocker);
    MockServiceRoot service(tls.folder(), mock.host(), api);
    pl::Root& root = service.root;
    Signal signal;
    double listWall = 0, listCpu = 0, store = 0, storeCpu = 0, read = 0, readCpu = 0, listBytes = 0, songs = 0,
           readSongs = 0, whole = 0;
    long before = 0, peak = 0, listedRss = 0;
    for (auto _ : state) {
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        before = statusKb("VmRSS");
        // The network thread's processor time before the list: taken by a request of its own.
        double cpuBefore = 0;
        pl::api::Dispatch::getInstance()->send(
            pl::api::Request(1, "/my/profile", JSONNode()),
            [&](const pl::api::Response&) {
                cpuBefore = threadSeconds();
                signal.set();
            },
            [&](const pl::Error&) {
                cpuBefore = threadSeconds();
                signal.set();
            });
        signal.wait();
        const auto t0 = Clock::now();
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) {
            // On the network thread, as the glue's initial synchronisation.
            listWall = seconds(Clock::now() - t0);
            listCpu = threadSeconds() - cpuBefore;
            whole = list->whole ? 1 : 0;
            songs = double(list->size());
            listBytes = 0;
            for (const pl::SongConnector& c : *list) listBytes += double(sizeof(c) + 2 * sizeof(void*) + c.item.textBytes());
            listedRss = statusKb("VmRSS");
            auto t = Clock::now();
            double c0 = threadSeconds();
            pl::api::saveLockerItems(*list);
            store = seconds(Clock::now() - t);
            storeCpu = threadSeconds() - c0;
            t = Clock::now();
            c0 = threadSeconds();
            const std::shared_ptr<pl::SongConnectors> cached = pl::api::cachedLocker(7);
            read = seconds(Clock::now() - t);
            readCpu = threadSeconds() - c0;
            readSongs = double(cached->size());
            peak = statusKb("VmHWM");
            signal.set();
        });
        signal.wait();
        state.SetIterationTime(listWall + store + read);
    }
    if (songs != kLocker || readSongs != kLocker || whole != 1)
        state.SkipWithError("the locker was not listed whole, stored and read back");
    state.counters["songs"] = songs;
    state.counters["whole"] = whole;
    state.counters["read_songs"] = readSongs;
    state.counters["list_s"] = listWall;
    state.counters["list_cpu_s"] = listCpu;
    state.counters["store_s"] = store;
    state.counters["store_cpu_s"] = storeCpu;
    state.counters["read_s"] = read;
    state.counters["read_cpu_s"] = readCpu;
    // The timer synchronisation lists the locker every two minutes on the network thread.
    state.counters["list_share_of_period"] = listCpu / 120.0;
    state.counters["list_mb"] = listBytes / double(1 << 20);
    state.counters["list_bound_mb"] = double(pl::api::kMaxListBytes) / double(1 << 20);
    state.counters["listed_rss_mb"] = double(listedRss - before) / 1024.0;
    state.counters["peak_rss_mb"] = double(peak - before) / 1024.0;
    root.shutdown();
}
BENCHMARK(BM_LargeLocker)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
