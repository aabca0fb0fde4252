// The locker's synchronisation through the glue and the client library, on what it holds up
// and what it keeps:
//  - BM_LargeLockerSignIn: a sign-in of the stored user with BM_LargeLocker's locker (50,000
//    full songs from the TLS mock) through the real glue, with catalogue searches sent one
//    after another all along, as a DJ would while the program starts. "store_search_wait_s"
//    is the longest wait of a search whose wait overlapped the store of the locker (from the
//    last page to the stored locker shown), the figure the store in parts keeps low; the
//    budget is 2 s. "list_search_wait_s" is the same while the pages came, for comparison.
//    "store_s" is the store's length, "parts" the parts it was stored in, "quit_after_s" the
//    program's quit once the locker is stored (the offline copies under way) and
//    "quit_during_s" a quit in the middle of the store of a second sign-in;
//  - BM_NeverWholeLocker: a service whose locker pages never end and carry 50,000 new songs
//    at every listing: the sign-in's listing and ten timer listings, each handled as the glue
//    does (the list is never whole: no song removed, no song added past the cap), then a
//    sign-in whose listing fails, where the cached locker stands in. "locker_rows" and
//    "song_rows" are the cache's rows after the ten listings, "content_mb" the size of
//    content.db, "rss_mb" the process's resident size then (over its size before the first
//    listing); "fallback_songs", "fallback_s" and "fallback_rss_mb" what the failed sign-in
//    read, how long it took and the resident size after it.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "BrightCrateBench.h"
#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "brightcrate/pl-ref/sql/Sql.h"
#include "platform/MvPaths.h"
#include "pl/Root.h"

namespace {

using namespace brightcrate_bench;

// Catalogue searches sent one after another from a thread of their own while it runs, each
// with the time it was sent and how long its answer took.
class Searcher {
public:
    struct Wait {
        Clock::time_point sent;
        double seconds;
    };
    Searcher() : thread_([this] { run(); }) {}
    ~Searcher() { stop(); }
    // Waits for the search under way to be answered.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Wait> waits() {
        std::lock_guard<std::mutex> hold(mutex_);
        return waits_;
    }

private:
    void run() {
        while (!stop_) {
            pl::Root* root = nullptr;
            try {
                if (pl::Singleton<pl::api::CurrentUser>::exists()) root = &pl::Root::getInstance();
            } catch (const pl::Error&) {
            }
            if (!root) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            Signal answered;
            const auto sent = Clock::now();
            root->search(
                "deep house", 100, 0, [&](const pl::PagedResult&) { answered.set(); },
                [&](const pl::Error&) { answered.set(); });
            answered.wait();
            {
                std::lock_guard<std::mutex> hold(mutex_);
                waits_.push_back({sent, seconds(Clock::now() - sent)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Wait> waits_;
    std::thread thread_;
};

// The stored, signed-in user 7 of <api>, as a sign-in leaves it.
void storeProfile(MockApi& api) {
    pl::ref::StorageStrategy storage(getDataFolder());
    JSONNode user = JSONWorker::parse(
        R"({"user_id":7,"first_name":"Ada","last_name":"Lovelace","country_code":"GB","authenticated":"true"})");
    user.set("refresh_token", JSONNode("refresh_token", api.refreshToken()));
    user.set("__pl_type__", JSONNode("__pl_type__", "user"));
    storage.saveObject(user);
}

void BM_LargeLockerSignIn(benchmark::State& state) {
    constexpr long long kLocker = 50000;
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    TlsMock tls;
    MockService& mock = tls.mock();
    MockApi api(mock);
    std::mutex timesMutex;
    Clock::time_point lastPage{};
    addLargeLockerRoute(mock, kLocker, [&] {
        std::lock_guard<std::mutex> hold(timesMutex);
        lastPage = Clock::now();
    });
    setBrightCrateHostsForTests({mock.host(), mock.host(), mock.host()});
    storeProfile(api);
    std::atomic<int> parts{0};
    MvBrightCrateGlue::setLockerStoreHookForTests([&] { ++parts; });
    LogCapture log;
    double storeWait = 0, listWait = 0, store = 0, quitAfter = 0, quitDuring = 0;
    int storeSearches = 0, storedParts = 0;
    for (auto _ : state) {
        log.clear();
        parts = 0;
        auto glue = std::make_unique<MvBrightCrateGlue>(nullptr, nullptr);
        Searcher searcher;
        while (!log.contains("updateLocker2(1)")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto stored = Clock::now();
        searcher.stop();
        storedParts = parts.load();
        Clock::time_point pagesEnd;
        {
            std::lock_guard<std::mutex> hold(timesMutex);
            pagesEnd = lastPage;
        }
        store = seconds(stored - pagesEnd);
        for (const Searcher::Wait& w : searcher.waits()) {
            const auto answered = w.sent + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(w.seconds));
            if (answered <= pagesEnd) {
                listWait = std::max(listWait, w.seconds);
            } else if (w.sent < stored) {
                storeWait = std::max(storeWait, w.seconds);
                ++storeSearches;
            }
        }
        auto t0 = Clock::now();
        glue.reset();
        quitAfter = seconds(Clock::now() - t0);

        // A second sign-in, quit while its locker is being stored.
        log.clear();
        parts = 0;
        glue = std::make_unique<MvBrightCrateGlue>(nullptr, nullptr);
        while (parts.load() < std::max(1, storedParts / 2)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t0 = Clock::now();
        glue.reset();
        quitDuring = seconds(Clock::now() - t0);
        state.SetIterationTime(store);
    }
    MvBrightCrateGlue::setLockerStoreHookForTests(nullptr);
    setBrightCrateHostsForTests({});
    mock.stop();
    state.counters["store_search_wait_s"] = storeWait;
    state.counters["store_searches"] = storeSearches;
    state.counters["list_search_wait_s"] = listWait;
    state.counters["store_s"] = store;
    state.counters["parts"] = storedParts;
    state.counters["quit_after_s"] = quitAfter;
    state.counters["quit_during_s"] = quitDuring;
}
BENCHMARK(BM_LargeLockerSignIn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

long long fileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

void BM_NeverWholeLocker(benchmark::State& state) {
    constexpr int kListings = 10;
    const long long cap = (long long)pl::api::kMaxListItems;
    TlsMock tls;
    MockService& mock = tls.mock();
    MockApi api(mock);
    // "total" past every list: each is cut at the cap, never whole.
    api.setHostilePages({INT32_MAX, false, false});
    auto newSongs = [&](int listing) {
        std::vector<std::string> items;
        items.reserve(size_t(cap));
        for (long long i = 1; i <= cap; ++i) items.push_back(MockApi::songJson(1000000LL * (listing + 1) + i));
        api.setLocker(std::move(items));
    };
    mv_pl::NetStrategy net;
    pl::ref::StorageStrategy storage(tls.folder());
    pl::Root root("0123456789abcdef0123456789abcdef", "key", "3.5.5.0");
    root.hosts().setEnvironment(pl::api::HostManager::Production, mock.host(), "", "");
    root.networkStrategy = &net;
    root.storageStrategy = &storage;
    root.init();
    pl::Singleton<pl::api::CurrentUser>::create(7, 1, api.authToken(), api.refreshToken());
    const std::string cache = tls.folder() + "/Brightcrate/";
    double lockerRows = 0, songRows = 0, contentMb = 0, rssMb = 0, fallbackSongs = 0, fallbackS = 0, fallbackRssMb = 0;
    for (auto _ : state) {
        const long before = statusKb("VmRSS");
        Signal signal;
        // The sign-in's listing: stored up to the cap.
        newSongs(0);
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) {
            pl::SongConnectors added;
            std::vector<int64_t> removed, leftOut;
            pl::api::diffCachedLocker(7, *list, added, removed, &leftOut);
            const std::unordered_set<int64_t> dropped(leftOut.begin(), leftOut.end());
            list->remove_if([&](const pl::SongConnector& c) { return dropped.count(c.item.id) > 0; });
            pl::api::saveLockerItems(*list);
            pl::api::removeUnusedSongs({});
            signal.set();
        });
        signal.wait();
        // The timer's listings: new songs are stored only up to the cap, none removed.
        for (int listing = 1; listing <= kListings; ++listing) {
            newSongs(listing);
            pl::api::fetchLockerForSync(
                7,
                [&](std::shared_ptr<pl::api::PagedSongs> list) {
                    pl::SongConnectors added;
                    std::vector<int64_t> removed, leftOut;
                    pl::api::diffCachedLocker(7, *list, added, removed, &leftOut);
                    pl::api::saveLockerItems(added);
                    for (int64_t id : removed) pl::api::removeLockerItem(7, id);
                    if (!removed.empty()) pl::api::removeUnusedSongs({});
                    signal.set();
                },
                [&](const pl::Error&) { signal.set(); });
            signal.wait();
        }
        {
            pl::ref::sql::Database user(cache + "user.db");
            pl::ref::sql::Database content(cache + "content.db");
            lockerRows = user.queryInt("SELECT count(*) FROM locker_songs");
            songRows = content.queryInt("SELECT count(*) FROM songs");
        }
        contentMb = double(fileBytes(cache + "content.db")) / double(1 << 20);
        rssMb = double(statusKb("VmRSS") - before) / 1024.0;

        // A sign-in whose listing fails: the cached locker stands in.
        MockApi::Settings failing;
        failing.failing = {"/my/locker"};
        api.configure(failing);
        api.setLocker({});
        const auto t0 = Clock::now();
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) {
            fallbackS = seconds(Clock::now() - t0);
            fallbackSongs = double(list->size());
            fallbackRssMb = double(statusKb("VmRSS") - before) / 1024.0;
            signal.set();
        });
        signal.wait();
        state.SetIterationTime(fallbackS);
    }
    state.counters["locker_rows"] = lockerRows;
    state.counters["song_rows"] = songRows;
    state.counters["content_mb"] = contentMb;
    state.counters["rss_mb"] = rssMb;
    state.counters["fallback_songs"] = fallbackSongs;
    state.counters["fallback_s"] = fallbackS;
    state.counters["fallback_rss_mb"] = fallbackRssMb;
    mock.stop();
    root.shutdown();
}
BENCHMARK(BM_NeverWholeLocker)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
