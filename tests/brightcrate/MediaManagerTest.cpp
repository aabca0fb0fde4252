// Song media against the mock service over TLS: downloads into the cache's areas (progress,
// cancelling, joined requests, bad answers, stored media), play reports to /my/plays, the
// locker's offline copies and its diff, and object locations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/PlTaskStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "brightcrate/pl-ref/sql/Sql.h"
#include "common/MvHttpClient.h"
#include "pl/Media.h"
#include "pl/Root.h"
#include "support/MockApi.h"
#include "support/MockService.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using pl::api::CurrentUser;
constexpr auto kDeadline = 60s;
constexpr int64_t kUser = 7;
constexpr long kStallSeconds = 3;

// Polls <done> until it holds or the generous deadline passes.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What one loadSongMedia reported.
struct Outcome {
    std::mutex mutex;
    std::vector<std::string> calls;  // "started", "progress a b c", "done", "error <class> <message>"
    std::shared_ptr<pl::SongMedia> media;
    uint32_t errorClass = 0;
    bool ended = false;

    pl::MediaManager::StartedFunction started() {
        return [this](const std::shared_ptr<pl::SongMedia>& m) {
            std::lock_guard<std::mutex> hold(mutex);
            media = m;
            calls.push_back("started");
        };
    }
    pl::MediaManager::ProgressFunction progress() {
        return [this](uint64_t a, uint64_t b, uint64_t c) {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back("progress " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
        };
    }
    pl::MediaManager::DoneFunction done() {
        return [this] {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back("done");
            ended = true;
        };
    }
    pl::MediaManager::ErrorFunction error() {
        return [this](const pl::Error& e) {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back(std::string("error ") + e.getClassName() + " " + e.getMessage());
            errorClass = e.getClassCode();
            ended = true;
        };
    }
    bool waitEnd() {
        return eventually([this] {
            std::lock_guard<std::mutex> hold(mutex);
            return ended;
        });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return calls;
    }
    std::string data() {
        std::lock_guard<std::mutex> hold(mutex);
        if (!media || !media->data()) return std::string();
        std::ostringstream out;
        out << media->data()->rdbuf();
        return out.str();
    }
};

std::string bytesOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = MockService::bytePattern(i);
    return s;
}

// What the files of <folder> that are gone from it but still open in this process hold, each
// counted once: a disk gives their room back only when the last of them closes.
uint64_t openDeletedBytes(const std::string& folder) {
    const std::string deleted = " (deleted)";
    std::set<ino_t> seen;
    uint64_t held = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        const std::string target = std::filesystem::read_symlink(fd.path(), link).string();
        if (link || target.rfind(folder + "/", 0) != 0 || target.size() < deleted.size() ||
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
            continue;
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && seen.insert(st.st_ino).second) held += uint64_t(st.st_size);
    }
    return held;
}

// The cache, noting the threads that store play events.
class RecordingStorage : public pl::ref::StorageStrategy {
public:
    using pl::ref::StorageStrategy::StorageStrategy;
    void saveObject(const JSONNode& object) override {
        if (object.getString("__pl_type__") == "playEvent") {
            std::lock_guard<std::mutex> hold(threadsMutex);
            playEventThreads.push_back(std::this_thread::get_id());
        }
        pl::ref::StorageStrategy::saveObject(object);
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> hold(threadsMutex);
        return playEventThreads;
    }
    // Looking up the media file <name> waits until let go, as a lookup does while another
    // connection holds a lock on the cache.
    void holdLookupsOf(const std::string& name) {
        std::lock_guard<std::mutex> hold(lookupMutex);
        heldName = name;
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(lookupMutex);
            heldName.clear();
        }
        lookupReleased.notify_all();
    }
    bool lookupWaiting() {
        std::lock_guard<std::mutex> hold(lookupMutex);
        return waiting > 0;
    }
    // The free space the areas' disks report (kDisk: what the disk says; UINT64_MAX: a disk
    // that cannot say); each look at the permanent area's counts.
    static constexpr uint64_t kDisk = UINT64_MAX - 1;
    std::atomic<uint64_t> freePermanent{UINT64_MAX};
    std::atomic<uint64_t> freeTemporary{UINT64_MAX};
    std::atomic<int> freeLooks{0};
    // The files stored in an area take their size off its free space, as they would off a disk,
    // and so do those removed while a stream still reads them; with partialsTakeRoom the
    // downloads being written take theirs too.
    std::atomic<bool> copiesTakeRoom{false};
    std::atomic<bool> temporaryFilesTakeRoom{false};
    std::atomic<bool> partialsTakeRoom{false};
    uint64_t _freeBytes(Permanence permanence) override {
        if (permanence != Temporary) ++freeLooks;
        const uint64_t free = (permanence == Temporary ? freeTemporary : freePermanent).load();
        if (free == kDisk) return pl::ref::StorageStrategy::_freeBytes(permanence);
        if (!(permanence == Temporary ? temporaryFilesTakeRoom : copiesTakeRoom)) return free;
        uint64_t held = openDeletedBytes(areaFolder(permanence));
        std::vector<std::string> folders = {areaFolder(permanence)};
        if (partialsTakeRoom) folders.push_back(partialFolder());
        for (const std::string& folder : folders) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
                std::error_code size;
                held += entry.file_size(size);
            }
        }
        return held < free ? free - held : 0;
    }
    std::shared_ptr<std::istream> _openStream(const std::string& name, Permanence permanence) override {
        {
            std::unique_lock<std::mutex> hold(lookupMutex);
            if (!heldName.empty() && name == heldName) {
                ++waiting;
                lookupReleased.wait(hold, [&] { return heldName.empty(); });
                --waiting;
            }
        }
        return pl::ref::StorageStrategy::_openStream(name, permanence);
    }

private:
    std::mutex threadsMutex;
    std::vector<std::thread::id> playEventThreads;
    std::mutex lookupMutex;
    std::condition_variable lookupReleased;
    std::string heldName;
    int waiting = 0;
};

class SongMediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        initCurl();
        files_ = makeTestTlsFiles(dir_.path());
        setHttpCaBundle(files_.caPem);
        mock = std::make_unique<MockService>(files_);
        api = std::make_unique<MockApi>(*mock);
        // A body that stalls this long fails.
        net = std::make_unique<mv_pl::NetStrategy>(10, kStallSeconds);
        tasks = std::make_unique<mv_pl::TaskStrategy>();
        storage = std::make_unique<RecordingStorage>(dir_.path());
        root = std::make_unique<pl::Root>("0123456789abcdef0123456789abcdef", "key", "3.5.5.0");
        root->hosts().setEnvironment(pl::api::HostManager::Production, mock->host(), mock->host(), mock->host());
        root->networkStrategy = net.get();
        root->storageStrategy = storage.get();
        root->taskStrategy = tasks.get();
        root->init();
        JSONNode user = JSONWorker::parse(
            R"({"user_id":7,"refresh_token":"","first_name":"A","last_name":"B","country_code":"GB","authenticated":"true"})");
        pl::content::Cache::getInstance()->save(user, pl::Object::User);
        pl::Singleton<CurrentUser>::create(kUser, 1, api->authToken(), api->refreshToken());
    }
    void TearDown() override {
        net.reset();
        tasks.reset();
        root.reset();
        storage.reset();
        if (mock) mock->stop();  // the api's routes may still be answering
        api.reset();
        mock.reset();
        setHttpCaBundle("");
        cleanupCurl();
    }

    static pl::SongPartial song(int64_t id) {
        return pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(id)));
    }
    std::string areaFile(int64_t id, pl::StorageStrategy::Permanence p) {
        return storage->areaFolder(p) + "/" + std::to_string(kUser) + "_" + std::to_string(id) + "_song";
    }
    pl::Cancel load(int64_t id, Outcome& o, pl::StorageStrategy::Permanence p = pl::StorageStrategy::Temporary,
                    pl::Cancel cancel = pl::Cancel()) {
        return pl::MediaManager::getInstance()->loadSongMedia(p, song(id), false, o.started(), o.progress(), o.done(),
                                                             o.error(), cancel);
    }

    TempDir dir_;
    TestTlsFiles files_;
    LogCapture log;
    std::unique_ptr<MockService> mock;
    std::unique_ptr<MockApi> api;
    std::unique_ptr<mv_pl::NetStrategy> net;
    std::unique_ptr<mv_pl::TaskStrategy> tasks;
    std::unique_ptr<RecordingStorage> storage;
    std::unique_ptr<pl::Root> root;
};

using MediaManager = SongMediaFixture;

TEST_F(MediaManager, DownloadReportsProgressAndDeliversTheServedBytes) {
    const std::string bytes = bytesOf(300000);
    api->setSongMedia(12, bytes);
    Outcome o;
    load(12, o);
    ASSERT_TRUE(o.waitEnd());
    const auto calls = o.snapshot();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "started");
    EXPECT_EQ(calls.back(), "done");
    EXPECT_EQ(calls[calls.size() - 2], "progress 300000 300000 300000");
    // Progress rises.
    uint64_t last = 0;
    for (const std::string& c : calls) {
        if (c.rfind("progress ", 0) != 0) continue;
        const uint64_t got = std::stoull(c.substr(9));
        EXPECT_GE(got, last);
        last = got;
    }
    EXPECT_EQ(o.data(), bytes);
    EXPECT_TRUE(std::filesystem::exists(areaFile(12, pl::StorageStrategy::Temporary)));
    EXPECT_EQ(mock->requests().back().target, "/songs/12/media");
    EXPECT_EQ(mock->requests().back().header("X-Auth-Token"), api->authToken());
}

TEST_F(MediaManager, AFailureStatusIsAnErrorAndStoresNothing) {
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        api->setSongMedia(13, "whatever", 0, status);
        Outcome o;
        load(13, o);
        ASSERT_TRUE(o.waitEnd());
        const auto calls = o.snapshot();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "error APIError The song's media was answered with status " + std::to_string(status) + ".");
        EXPECT_FALSE(std::filesystem::exists(areaFile(13, pl::StorageStrategy::Temporary)));
    }
}

TEST_F(MediaManager, StoredMediaIsDeliveredWithoutARequest) {
    api->setSongMedia(14, bytesOf(5000));
    {
        Outcome first;
        load(14, first);
        ASSERT_TRUE(first.waitEnd());
    }
    const int before = api->mediaRequests(14);
    Outcome o;
    load(14, o);
    ASSERT_TRUE(o.waitEnd());
    EXPECT_EQ(o.snapshot(), (std::vector<std::string>{"started", "progress 5000 5000 5000", "done"}));
    EXPECT_EQ(o.data(), bytesOf(5000));
    EXPECT_EQ(api->mediaRequests(14), before);

    // Cancelled before the task delivers it: the local load's cancel error.
    Outcome c;
    pl::Cancel token;
    token.cancel();
    load(14, c, pl::StorageStrategy::Temporary, token);
    ASSERT_TRUE(c.waitEnd());
    EXPECT_EQ(c.snapshot().back(), "error CancellationError Request cancelled after local load.");
    EXPECT_EQ(c.errorClass, 0x01040000u);
}

TEST_F(MediaManager, TwoCallersOfOneSongShareOneDownload) {
    api->setSongMedia(15, bytesOf(400000), 400000);  // about a second
    Outcome a, b;
    load(15, a);
    load(15, b);
    ASSERT_TRUE(a.waitEnd());
    ASSERT_TRUE(b.waitEnd());
    EXPECT_EQ(api->mediaRequests(15), 1);
    EXPECT_EQ(a.snapshot().back(), "done");
    EXPECT_EQ(b.snapshot().back(), "done");
    EXPECT_EQ(a.data(), bytesOf(400000));  // each reads a stream of its own
    EXPECT_EQ(b.data(), bytesOf(400000));
}

TEST_F(MediaManager, ACancelledCallerLeavesAndTheLastOneStopsTheDownload) {
    api->setSongMedia(16, bytesOf(2000000), 200000);  // ten seconds
    Outcome a, b;
    pl::Cancel ta = load(16, a);
    pl::Cancel tb = load(16, b);
    ASSERT_TRUE(eventually([&] { return a.snapshot().size() >= 2; }));  // started and some progress
    ta.cancel();
    ASSERT_TRUE(a.waitEnd());
    EXPECT_EQ(a.errorClass, 0x01040000u);
    EXPECT_EQ(a.snapshot().back(), "error CancellationError Request cancelled.");
    EXPECT_NE(b.snapshot().back(), "done");
    tb.cancel();
    ASSERT_TRUE(b.waitEnd());
    EXPECT_EQ(b.errorClass, 0x01040000u);
    EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
    // The partial file is gone; a new load downloads again.
    EXPECT_FALSE(std::filesystem::exists(areaFile(16, pl::StorageStrategy::Temporary)));
}

// A deck's load that waits for the cache (another connection's lock on it, up to the cache's
// busy time-out) holds up nobody else: a running download goes on piece by piece, and another
// caller of that song joins it at once.
TEST_F(MediaManager, ALoadWaitingForTheCacheHoldsUpNoOneElse) {
    api->setSongMedia(18, bytesOf(5000000), 100000);  // fifty seconds: it runs while the test looks
    Outcome running;
    const pl::Cancel runningToken = load(18, running);
    ASSERT_TRUE(eventually([&] { return running.snapshot().size() >= 2; }));  // started and under way
    storage->holdLookupsOf(std::to_string(kUser) + "_19_song");
    Outcome waiting;
    std::thread deck([&] { load(19, waiting); });
    ASSERT_TRUE(eventually([&] { return storage->lookupWaiting(); }));

    const size_t progressed = running.snapshot().size();
    EXPECT_TRUE(eventually([&] { return running.snapshot().size() > progressed + 2; }));
    std::atomic<bool> joined{false};
    Outcome other;
    pl::Cancel otherToken;
    std::thread second([&] {
        otherToken = load(18, other);
        joined = true;
    });
    EXPECT_TRUE(eventually([&] { return joined.load(); }));
    EXPECT_TRUE(storage->lookupWaiting());

    storage->letGo();
    deck.join();
    second.join();
    ASSERT_TRUE(waiting.waitEnd());
    EXPECT_EQ(api->mediaRequests(18), 1);  // the second caller joined the running download
    runningToken.cancel();
    otherToken.cancel();
    ASSERT_TRUE(running.waitEnd());
    ASSERT_TRUE(other.waitEnd());
}

TEST_F(MediaManager, ABodyShorterThanItsLengthIsAnError) {
    mock->route("GET", "/songs/17/media", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(1000, 'x'));
        out.cut();
    });
    Outcome o;
    load(17, o);
    ASSERT_TRUE(o.waitEnd());
    EXPECT_NE(o.snapshot().back().find("error "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(areaFile(17, pl::StorageStrategy::Temporary)));
}

// A transfer that fails after its first bytes is an error and stores nothing, in either area,
// whether the body had a length or not; the next load asks the service again.
TEST_F(MediaManager, ATransferThatFailsMidBodyIsAnErrorAndStoresNothing) {
    const std::string whole = bytesOf(300000);
    struct Case {
        const char* what;
        int64_t id;
        pl::StorageStrategy::Permanence area;
        TestHttpHandler answer;
    } cases[] = {
        {"chunked body cut", 21, pl::StorageStrategy::Temporary, TestHttpServer::chunkedCutHandler(whole, 100000)},
        {"chunked body cut, locker", 22, pl::StorageStrategy::Permanent,
         TestHttpServer::chunkedCutHandler(whole, 100000)},
        {"stalled body", 23, pl::StorageStrategy::Temporary, TestHttpServer::stallingHandler(whole, 100000)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->setSongMediaAnswer(c.id, c.answer);
        Outcome o;
        load(c.id, o, c.area);
        ASSERT_TRUE(o.waitEnd());
        EXPECT_EQ(o.snapshot().back().rfind("error NetError ", 0), 0u) << o.snapshot().back();
        EXPECT_FALSE(std::filesystem::exists(areaFile(c.id, c.area)));
        EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));

        api->setSongMedia(c.id, whole);
        Outcome again;
        load(c.id, again, c.area);
        ASSERT_TRUE(again.waitEnd());
        EXPECT_EQ(again.snapshot().back(), "done");
        EXPECT_TRUE(again.data() == whole);
        EXPECT_EQ(api->mediaRequests(c.id), 2);
    }
}

// A download is stored only once whole: while it runs no load finds its file, in either
// area, and a deck load during the locker's download of the same song gets the whole song.
TEST_F(MediaManager, ALoadNeverTakesAFileBeingWritten) {
    const std::string whole = bytesOf(600000);
    api->setSongMedia(24, whole, 300000);  // about two seconds
    Outcome locker;
    load(24, locker, pl::StorageStrategy::Permanent);
    // The first pieces have reached the client.
    ASSERT_TRUE(eventually([&] { return api->mediaBytesSent(24) >= 3 * 16384; }));
    const std::string name = std::to_string(kUser) + "_24_song";
    for (auto area : {pl::StorageStrategy::Temporary, pl::StorageStrategy::Permanent}) {
        try {
            storage->_openStream(name, area);
            ADD_FAILURE() << "a file being written was found in area " << int(area);
        } catch (const pl::storage::NotFoundError& e) {
            EXPECT_EQ(e.getInstanceCode(), 2);
        }
        EXPECT_FALSE(std::filesystem::exists(areaFile(24, area)));
    }
    Outcome deck;
    load(24, deck, pl::StorageStrategy::Temporary);
    ASSERT_TRUE(deck.waitEnd());
    ASSERT_TRUE(locker.waitEnd());
    EXPECT_EQ(deck.snapshot().back(), "done");
    EXPECT_EQ(locker.snapshot().back(), "done");
    // The size the deck was handed when it was told the song was there.
    const auto calls = deck.snapshot();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "progress 600000 600000 600000");
    EXPECT_TRUE(deck.data() == whole) << deck.data().size();
    EXPECT_TRUE(locker.data() == whole) << locker.data().size();
    EXPECT_EQ(api->mediaRequests(24), 1);  // the deck joined the locker's download
    EXPECT_EQ(std::filesystem::file_size(areaFile(24, pl::StorageStrategy::Permanent)), whole.size());
}

// A media larger than the limit is refused: an announced length above it before anything is
// written, an endless body when it reaches it. Nothing stays on disk; a body of exactly the
// limit is a song.
TEST_F(MediaManager, AMediaLargerThanTheLimitIsRefused) {
    constexpr uint64_t kLimit = 1 << 20;
    pl::MediaManager::getInstance()->setMaxMediaBytes(kLimit);
    static std::atomic<long long> endlessSent{0};
    api->setSongMediaAnswer(25, TestHttpServer::hugeLengthHandler(100ull << 30));
    api->setSongMediaAnswer(26, TestHttpServer::endlessBodyHandler(&endlessSent));
    api->setSongMedia(27, bytesOf(kLimit));
    struct Case {
        int64_t id;
        const char* error;  // null: a song
    } cases[] = {
        {25, "error NetError The song's media is announced as 107374182400 bytes, more than 1048576."},
        {26, "error NetError The song's media is larger than 1048576 bytes."},
        {27, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Outcome o;
        load(c.id, o);
        ASSERT_TRUE(o.waitEnd());
        EXPECT_EQ(o.snapshot().back(), c.error ? c.error : "done");
        EXPECT_EQ(std::filesystem::exists(areaFile(c.id, pl::StorageStrategy::Temporary)), c.error == nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(storage->partialFolder()));
    }
    // The endless body was left near the limit (the rest of what was sent sat in buffers).
    EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
    EXPECT_LT(endlessSent.load(), 64ll << 20);
}

TEST_F(MediaManager, WithoutContentLengthProgressHasTotalZero) {
    mock->route("GET", "/songs/18/media", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3000, 'y'));
    });
    Outcome o;
    load(18, o);
    ASSERT_TRUE(o.waitEnd());
    const auto calls = o.snapshot();
    EXPECT_EQ(calls.back(), "done");
    EXPECT_EQ(calls[calls.size() - 2], "progress 3000 3000 0");
}

TEST_F(MediaManager, AnOpenMediaSurvivesEvictionOfItsFile) {
    api->setSongMedia(19, bytesOf(8000));
    Outcome o;
    load(19, o);
    ASSERT_TRUE(o.waitEnd());
    storage->_removeStream(std::to_string(kUser) + "_19_song", pl::StorageStrategy::Temporary);
    EXPECT_FALSE(std::filesystem::exists(areaFile(19, pl::StorageStrategy::Temporary)));
    EXPECT_EQ(o.data(), bytesOf(8000));
}

TEST_F(MediaManager, BufferedMediaIsInMemory) {
    api->setSongMedia(20, bytesOf(7000));
    Outcome o;
    pl::MediaManager::getInstance()->loadSongMedia(pl::StorageStrategy::Temporary, song(20), true, o.started(),
                                                   o.progress(), o.done(), o.error());
    ASSERT_TRUE(o.waitEnd());
    storage->_removeStream(std::to_string(kUser) + "_20_song", pl::StorageStrategy::Temporary);
    EXPECT_EQ(o.data(), bytesOf(7000));
}

using PlayEvents = SongMediaFixture;

std::vector<nlohmann::json> parsed(const std::vector<std::string>& texts) {
    std::vector<nlohmann::json> out;
    for (const std::string& t : texts) out.push_back(nlohmann::json::parse(t));
    return out;
}

TEST_F(PlayEvents, EachReportReachesTheServiceOnceAndIsRemoved) {
    api->setSongMedia(30, bytesOf(1000));
    Outcome o;
    load(30, o);
    ASSERT_TRUE(o.waitEnd());
    auto media = o.media;
    media->playAt(pl::time::Ticks(0));
    media->pauseAt(pl::time::Ticks(50000000));
    media->seek(pl::time::Ticks(100000000), pl::time::Ticks(102500000));
    media->ejectAt(pl::time::Ticks(120000000));
    ASSERT_TRUE(eventually([&] { return api->plays().size() >= 4; }));
    const auto events = parsed(api->plays());
    ASSERT_EQ(events.size(), 4u);
    const char* actions[] = {"play", "pause", "seek", "eject"};
    const int64_t from[] = {0, 50000000, 100000000, 120000000};
    const int64_t to[] = {0, 50000000, 102500000, 120000000};
    std::set<std::string> guids;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["play_action"], actions[i]);
        EXPECT_EQ(events[i]["play_from"], from[i]);
        EXPECT_EQ(events[i]["play_to"], to[i]);
        EXPECT_EQ(events[i]["song_id"], 30);
        EXPECT_EQ(events[i]["user_id"], kUser);
        EXPECT_EQ(events[i]["play_guid"].get<std::string>().size(), 36u);
        EXPECT_GT(events[i]["play_when"].get<int64_t>(), 0);
        guids.insert(events[i]["play_guid"].get<std::string>());
    }
    EXPECT_EQ(guids.size(), 4u);
    EXPECT_TRUE(eventually([&] { return storage->findObjects(pl::Object::PlayEvent, "user_id", kUser).empty(); }));
}

// A deck reports from its decoder thread: the report is stored by a task, never on the
// caller's thread (where the cache's lock and its disk writes would hold the deck).
TEST_F(PlayEvents, AReportIsStoredByATaskNotByTheCaller) {
    api->setSongMedia(33, bytesOf(1000));
    Outcome o;
    load(33, o);
    ASSERT_TRUE(o.waitEnd());
    for (int i = 0; i < 5; ++i) o.media->playAt(pl::time::Ticks(int64_t(i) * 10000));
    ASSERT_TRUE(eventually([&] { return api->plays().size() >= 5; }));
    const auto threads = storage->threads();
    EXPECT_EQ(threads.size(), 5u);
    for (const std::thread::id& t : threads) EXPECT_NE(t, std::this_thread::get_id());
    const auto events = parsed(api->plays());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["play_from"], int64_t(i) * 10000) << i;
    EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->playReportsIdle(); }));
}

TEST_F(PlayEvents, ARefusedReportGoesWithTheNext) {
    api->setSongMedia(31, bytesOf(1000));
    Outcome o;
    load(31, o);
    ASSERT_TRUE(o.waitEnd());
    api->refusePlays(1);
    o.media->playAt(pl::time::Ticks(10000));
    ASSERT_TRUE(eventually([&] {
        for (const TestHttpRequest& r : mock->requests())
            if (r.target == "/my/plays") return true;
        return false;
    }));
    // Still stored after the refusal.
    ASSERT_TRUE(eventually([&] { return api->plays().empty(); }));
    o.media->pauseAt(pl::time::Ticks(20000));
    ASSERT_TRUE(eventually([&] { return api->plays().size() >= 2; }));
    const auto events = parsed(api->plays());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["play_action"], "play");
    EXPECT_EQ(events[1]["play_action"], "pause");
    EXPECT_TRUE(eventually([&] { return storage->findObjects(pl::Object::PlayEvent, "user_id", kUser).empty(); }));
}

using LockerSync = SongMediaFixture;

TEST_F(LockerSync, DiffYieldsAddedAndRemovedSongs) {
    auto list = [](std::vector<int64_t> ids) {
        std::list<pl::SongPartial> out;
        for (int64_t id : ids) out.push_back(song(id));
        return out;
    };
    auto ids = [](const std::list<pl::SongPartial>& l) {
        std::vector<int64_t> out;
        for (const auto& s : l) out.push_back(s.id);
        return out;
    };
    struct Case {
        std::vector<int64_t> local, remote, added, removed;
    } cases[] = {
        {{}, {}, {}, {}},
        {{1, 2, 3}, {1, 2, 3}, {}, {}},
        {{}, {3, 1}, {3, 1}, {}},
        {{1, 2}, {}, {}, {1, 2}},
        {{1, 2, 3}, {4, 2, 5}, {4, 5}, {1, 3}},
        {{1, 1}, {2, 2}, {2}, {1}},
    };
    for (const Case& c : cases) {
        std::list<pl::SongPartial> added, removed;
        pl::Locker::_diffSongs(list(c.local), list(c.remote), added, removed);
        EXPECT_EQ(ids(added), c.added);
        EXPECT_EQ(ids(removed), c.removed);
        // The same for the connectors the service sent: the new songs' own connectors.
        pl::Locker::SongConnectors remote, addedConnectors;
        uint64_t rank = 0;
        for (int64_t id : c.remote) {
            pl::Locker::SongConnectors::value_type connector;
            connector.ownerKey = "user_id";
            connector.ownerId = kUser;
            connector.item = song(id);
            connector.rank = ++rank;
            remote.push_back(connector);
        }
        std::list<pl::SongPartial> removedToo;
        pl::Locker::_diffConnectors(list(c.local), remote, addedConnectors, removedToo);
        std::vector<int64_t> addedIds;
        for (const auto& connector : addedConnectors) {
            addedIds.push_back(connector.item.id);
            EXPECT_EQ(connector.ownerId, kUser);
            // The first connector of its song, with its rank.
            size_t at = 0;
            while (c.remote[at] != connector.item.id) ++at;
            EXPECT_EQ(connector.rank, uint64_t(at + 1));
        }
        EXPECT_EQ(addedIds, c.added);
        EXPECT_EQ(ids(removedToo), c.removed);
    }
}

struct SyncRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
    bool ended = false;
    pl::Locker::ProgressFunction progress() {
        return [this](const pl::SyncCursor&, unsigned done, unsigned total) {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back(std::to_string(done) + "/" + std::to_string(total));
        };
    }
    std::function<void()> done() {
        return [this] {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back("done");
            ended = true;
        };
    }
    std::function<void(const pl::Error&)> error() {
        return [this](const pl::Error& e) {
            std::lock_guard<std::mutex> hold(mutex);
            calls.push_back(std::string("error ") + e.getMessage());
            ended = true;
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return calls;
    }
};

TEST_F(LockerSync, OfflineCopiesGoToThePermanentArea) {
    for (int64_t id : {41, 42, 43}) {
        api->setSongMedia(id, bytesOf(size_t(1000 * id)));
        pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), 0});
    }
    SyncRecord r;
    pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return r.snapshot().size() >= 5; }));
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3", "done"}));
    for (int64_t id : {41, 42, 43}) {
        EXPECT_TRUE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Permanent)));
        EXPECT_EQ(std::filesystem::file_size(areaFile(id, pl::StorageStrategy::Permanent)), uintmax_t(1000 * id));
    }
    // A second run finds them stored.
    SyncRecord again;
    pl::api::downloadLocker(kUser, again.progress(), again.done(), again.error());
    ASSERT_TRUE(eventually([&] { return again.snapshot().size() >= 5; }));
    EXPECT_EQ(again.snapshot().back(), "done");
    for (int64_t id : {41, 42, 43}) EXPECT_EQ(api->mediaRequests(id), 1);

    // A temporary load of a locker song is served from its offline copy.
    Outcome o;
    load(42, o);
    ASSERT_TRUE(o.waitEnd());
    EXPECT_EQ(o.data(), bytesOf(42000));
    EXPECT_EQ(api->mediaRequests(42), 1);
}

// Offline copies leave room on their disk for the library and the recordings: while less than
// the margin is free, the synchronisation copies nothing (it lists every song all the same and
// ends as done), says so once in the log, and copies again once there is room.
TEST_F(LockerSync, OfflineCopiesPauseWhileTheDiskIsNearlyFull) {
    for (int64_t id : {51, 52, 53}) {
        api->setSongMedia(id, bytesOf(size_t(1000 * id)));
        pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), 0});
    }
    storage->freePermanent = pl::MediaManager::kOfflineFreeMargin - 1;
    for (int run = 0; run < 2; ++run) {
        SyncRecord r;
        pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
        ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
        EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3", "done"}));
    }
    for (int64_t id : {51, 52, 53}) {
        EXPECT_EQ(api->mediaRequests(id), 0);
        EXPECT_FALSE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Permanent)));
    }
    int told = 0;
    for (const std::string& line : log.lines()) told += line.rfind("offline copies paused: ", 0) == 0;
    EXPECT_EQ(told, 1);

    // Room again: the next run copies them.
    storage->freePermanent = UINT64_MAX;
    SyncRecord r;
    pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
    for (int64_t id : {51, 52, 53}) EXPECT_TRUE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Permanent)));
}

// A copy whose download would take the disk below the margin is not written: refused when its
// length is announced, stopped when the disk fills while it arrives; the file is removed.
TEST_F(LockerSync, ACopyThatWouldFillTheDiskIsNotWritten) {
    api->setSongMedia(54, bytesOf(2000000), 200000);  // ten seconds: it arrives while the test looks
    pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(54), 0});
    struct Case {
        const char* name;
        uint64_t freeAtStart;  // over the margin
        bool fillsWhileArriving;
    };
    const Case cases[] = {{"announced too long", pl::MediaManager::kOfflineFreeMargin + 1000, false},
                          {"the disk fills meanwhile", UINT64_MAX, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        storage->freePermanent = c.freeAtStart;
        const int requests = api->mediaRequests(54);
        SyncRecord r;
        pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
        if (c.fillsWhileArriving) {
            ASSERT_TRUE(eventually([&] { return api->mediaRequests(54) > requests; }));
            storage->freePermanent = pl::MediaManager::kOfflineFreeMargin - 1;
        }
        ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
        EXPECT_FALSE(std::filesystem::exists(areaFile(54, pl::StorageStrategy::Permanent)));
        EXPECT_TRUE(std::filesystem::is_empty(storage->partialFolder()));
        EXPECT_TRUE(log.contains("offline copies paused: "));
    }
}

// The commits made to a database file so far (its header's file change counter).
uint32_t commitsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char b[28] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    return uint32_t(b[24]) << 24 | uint32_t(b[25]) << 16 | uint32_t(b[26]) << 8 | uint32_t(b[27]);
}

// Every run of the locker's synchronisation opens each stored offline copy: their access
// dates are written together, not with a commit each.
TEST_F(LockerSync, TheAccessDatesOfStoredCopiesAreWrittenTogether) {
    constexpr int kSongs = 40;
    for (int64_t id = 100; id < 100 + kSongs; ++id) {
        api->setSongMedia(id, bytesOf(200));
        pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), 0});
    }
    SyncRecord first;
    pl::api::downloadLocker(kUser, first.progress(), first.done(), first.error());
    ASSERT_TRUE(eventually([&] { return !first.snapshot().empty() && first.snapshot().back() == "done"; }));
    const std::string register_ = storage->rootFolder() + "/storage.db";
    {
        pl::ref::sql::Database db(register_);
        db.execute("UPDATE files SET last_accessed_date = '2001-01-01 00:00:00'");
    }
    auto datesLeft = [&] {
        pl::ref::sql::Database db(register_);
        return db.queryInt("SELECT count(*) FROM files WHERE last_accessed_date LIKE '2001-%'");
    };
    ASSERT_EQ(datesLeft(), kSongs);
    const uint32_t before = commitsOf(register_);
    SyncRecord again;
    pl::api::downloadLocker(kUser, again.progress(), again.done(), again.error());
    ASSERT_TRUE(eventually([&] { return !again.snapshot().empty() && again.snapshot().back() == "done"; }));
    for (int64_t id = 100; id < 100 + kSongs; ++id) EXPECT_EQ(api->mediaRequests(id), 1);
    // Written once the run has ended.
    EXPECT_TRUE(eventually([&] { return datesLeft() == 0; }));
    EXPECT_LE(commitsOf(register_) - before, 2u);
}

TEST_F(LockerSync, AFailedSongIsSkippedAndReportedAtTheEnd) {
    api->setSongMedia(51, bytesOf(100));
    api->setSongMedia(52, "", 0, 404);
    api->setSongMedia(53, bytesOf(300));
    for (int64_t id : {51, 52, 53}) pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), 0});
    SyncRecord r;
    pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return r.snapshot().size() >= 5; }));
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3",
                                                      "error The song's media was answered with status 404."}));
    EXPECT_TRUE(std::filesystem::exists(areaFile(53, pl::StorageStrategy::Permanent)));
    EXPECT_FALSE(std::filesystem::exists(areaFile(52, pl::StorageStrategy::Permanent)));
}

TEST_F(LockerSync, ACancelStopsTheDownload) {
    api->setSongMedia(61, bytesOf(2000000), 200000);  // ten seconds
    api->setSongMedia(62, bytesOf(100));
    for (int64_t id : {61, 62}) pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), 0});
    SyncRecord r;
    pl::SyncCancel token = pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return api->mediaRequests(61) == 1; }));
    token.cancel();
    EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"0/2"}));
    EXPECT_EQ(api->mediaRequests(62), 0);
    EXPECT_FALSE(std::filesystem::exists(areaFile(61, pl::StorageStrategy::Permanent)));
}

// The lines of <log> that say offline copies are paused.
int pausedLines(LogCapture& log) {
    int told = 0;
    for (const std::string& line : log.lines()) told += line.rfind("offline copies paused: ", 0) == 0;
    return told;
}

// Room above the margin for fewer songs than the locker holds (a large locker on a laptop): a
// pass copies what fits and ends its copying at the first song refused for room; later passes
// open no transfer for a song whose size is known not to fit. It is said once, and copying goes
// on once the room grows.
TEST_F(LockerSync, ARoomSmallerThanTheNextSongEndsThePassesCopying) {
    constexpr size_t kSong = 100000;
    const std::vector<int64_t> ids = {71, 72, 73, 74, 75};
    uint64_t rank = 0;
    for (int64_t id : ids) {
        api->setSongMedia(id, bytesOf(kSong));
        pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(id), ++rank});
    }
    storage->copiesTakeRoom = true;
    storage->freePermanent = pl::MediaManager::kOfflineFreeMargin + kSong + kSong / 2;  // one song and a half
    const std::vector<std::string> listed = {"0/5", "1/5", "2/5", "3/5", "4/5", "5/5", "done"};
    auto requests = [&] {
        int n = 0;
        for (int64_t id : ids) n += api->mediaRequests(id);
        return n;
    };
    auto copies = [&] {
        int n = 0;
        for (int64_t id : ids) n += std::filesystem::exists(areaFile(id, pl::StorageStrategy::Permanent));
        return n;
    };
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        SyncRecord r;
        pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
        ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
        EXPECT_EQ(r.snapshot(), listed);
        EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
        // The copy that fit and the one refused at its head: nothing more, in any pass.
        EXPECT_EQ(copies(), 1);
        EXPECT_EQ(requests(), 2);
    }
    EXPECT_TRUE(std::filesystem::is_empty(storage->partialFolder()));
    EXPECT_EQ(pausedLines(log), 1);

    // The room grows: the next pass copies the others.
    storage->freePermanent = pl::MediaManager::kOfflineFreeMargin + 10 * kSong;
    SyncRecord r;
    pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
    EXPECT_EQ(r.snapshot(), listed);
    EXPECT_EQ(copies(), 5);
    EXPECT_EQ(requests(), 6);
    EXPECT_EQ(pausedLines(log), 1);
}

// A song the service sends without a length, refused for room while it arrives: the bytes
// that had come are the least it takes, so the passes that follow ask for it again only once
// the room has grown past that (not at every pass, each receiving it up to the refusal and
// saying "paused" anew).
TEST_F(LockerSync, ACopySentWithoutALengthIsNotAskedForAgainUntilTheRoomGrows) {
    constexpr size_t kSong = 600000;
    const std::string bytes = bytesOf(kSong);
    api->setSongMediaAnswer(91, [bytes](const TestHttpRequest&, TestHttpResponder& out) {
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n")) return;
        for (size_t sent = 0; sent < bytes.size(); sent += 16384)
            if (!out.send(bytes.substr(sent, 16384))) return;
    });
    pl::api::saveLockerItem(pl::SongConnector{"user_id", kUser, song(91), 1});
    storage->copiesTakeRoom = true;
    storage->partialsTakeRoom = true;
    storage->freePermanent = pl::MediaManager::kOfflineFreeMargin + kSong / 3;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        SyncRecord r;
        pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
        ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
        EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
        EXPECT_EQ(api->mediaRequests(91), 1);
        EXPECT_FALSE(std::filesystem::exists(areaFile(91, pl::StorageStrategy::Permanent)));
    }
    EXPECT_EQ(pausedLines(log), 1);
    EXPECT_TRUE(std::filesystem::is_empty(storage->partialFolder()));

    // The room grows past the song: the next pass copies it.
    storage->freePermanent = pl::MediaManager::kOfflineFreeMargin + 4 * kSong;
    SyncRecord r;
    pl::api::downloadLocker(kUser, r.progress(), r.done(), r.error());
    ASSERT_TRUE(eventually([&] { return !r.snapshot().empty() && r.snapshot().back() == "done"; }));
    EXPECT_EQ(api->mediaRequests(91), 2);
    EXPECT_TRUE(std::filesystem::exists(areaFile(91, pl::StorageStrategy::Permanent)));
    EXPECT_EQ(pausedLines(log), 1);
}

// An answer to GET /songs/{id}/media held back until let go, then the whole of <bytes>.
struct HeldMedia {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    TestHttpHandler handler(std::string bytes) {
        return [this, bytes](const TestHttpRequest&, TestHttpResponder& out) {
            {
                std::unique_lock<std::mutex> hold(mutex);
                cv.wait_for(hold, kDeadline, [&] { return released; });
            }
            out.send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(bytes.size()) +
                     "\r\nConnection: close\r\n\r\n" + bytes);
        };
    }
    void release() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
        }
        cv.notify_all();
    }
};

// A deck's load of a song whose offline copy is on its way joins the copy; when the copy is
// refused for room, on its head or while it arrives, the deck's load goes on as a download of
// its own into the temporary area.
TEST_F(LockerSync, ADeckLoadJoiningACopyRefusedForRoomDownloadsItsOwn) {
    for (bool whileArriving : {false, true}) {
        SCOPED_TRACE(whileArriving ? "refused while it arrives" : "refused at its head");
        const int64_t id = whileArriving ? 82 : 81;
        const std::string bytes = bytesOf(600000);
        HeldMedia held;
        if (whileArriving) {
            api->setSongMedia(id, bytes, 300000);  // two seconds
            storage->freePermanent = UINT64_MAX;
        } else {
            api->setSongMediaAnswer(id, held.handler(bytes));
            storage->freePermanent = pl::MediaManager::kOfflineFreeMargin + bytes.size() / 2;
        }
        Outcome copy, deck;
        load(id, copy, pl::StorageStrategy::Permanent);
        ASSERT_TRUE(eventually([&] { return api->mediaRequests(id) == 1; }));
        if (whileArriving) {
            ASSERT_TRUE(eventually([&] { return copy.snapshot().size() >= 2; }));
        }
        load(id, deck);  // joins the copy
        if (whileArriving) {
            ASSERT_TRUE(eventually([&] { return !deck.snapshot().empty(); }));  // started with the copy
            storage->freePermanent = pl::MediaManager::kOfflineFreeMargin - 1;
        } else {
            held.release();
        }
        ASSERT_TRUE(copy.waitEnd());
        EXPECT_EQ(copy.errorClass, 0x05120000u);
        ASSERT_TRUE(deck.waitEnd());
        const std::vector<std::string> calls = deck.snapshot();
        EXPECT_EQ(calls.back(), "done");
        EXPECT_TRUE(deck.data() == bytes);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "started"), 1);
        EXPECT_EQ(api->mediaRequests(id), 2);
        EXPECT_TRUE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Temporary)));
        EXPECT_FALSE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Permanent)));
    }
}

// A deck's load keeps the same margin free as the offline copies: one announced too long for it
// is refused, one that arrives while the disk fills is stopped, nothing is kept, and the deck is
// told why.
TEST_F(MediaManager, ADeckLoadThatCannotFitSaysSo) {
    api->setSongMedia(27, bytesOf(2000000), 200000);  // ten seconds: it arrives while the test looks
    for (bool fillsWhileArriving : {false, true}) {
        SCOPED_TRACE(fillsWhileArriving ? "the disk fills meanwhile" : "announced too long");
        storage->freeTemporary = fillsWhileArriving ? UINT64_MAX : pl::MediaManager::kOfflineFreeMargin + 1000;
        const int requests = api->mediaRequests(27);
        Outcome o;
        load(27, o);
        if (fillsWhileArriving) {
            ASSERT_TRUE(eventually([&] { return api->mediaRequests(27) > requests; }));
            storage->freeTemporary = pl::MediaManager::kOfflineFreeMargin - 1;
        }
        ASSERT_TRUE(o.waitEnd());
        EXPECT_EQ(o.errorClass, 0x05120000u);
        EXPECT_EQ(o.snapshot().back(), "error NoRoomError Too little free disk space to load the song.");
        EXPECT_FALSE(std::filesystem::exists(areaFile(27, pl::StorageStrategy::Temporary)));
        EXPECT_TRUE(std::filesystem::is_empty(storage->partialFolder()));
        EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
    }
}

// The temporary area is a cache of deck loads: on a nearly full disk its least recently used
// files make way for a new load before the load is refused.
TEST_F(MediaManager, OlderDeckLoadsMakeWayForANewOne) {
    constexpr size_t kSong = 100000;
    for (int64_t id : {28, 29, 30}) api->setSongMedia(id, bytesOf(kSong));
    storage->temporaryFilesTakeRoom = true;
    storage->freeTemporary = pl::MediaManager::kOfflineFreeMargin + 2 * kSong + kSong / 2;  // two songs and a half
    for (int64_t id : {28, 29, 30}) {
        Outcome o;
        load(id, o);
        ASSERT_TRUE(o.waitEnd());
        EXPECT_EQ(o.snapshot().back(), "done") << id;
        EXPECT_TRUE(o.data() == bytesOf(kSong)) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(areaFile(28, pl::StorageStrategy::Temporary)));
    EXPECT_TRUE(std::filesystem::exists(areaFile(29, pl::StorageStrategy::Temporary)));
    EXPECT_TRUE(std::filesystem::exists(areaFile(30, pl::StorageStrategy::Temporary)));
}

// A deck still playing a song of the temporary area holds its file: removing it would give
// no room back until the deck lets go, and the deck could not load the song again without
// the network. A later load makes its room from the files no one reads.
TEST_F(MediaManager, ADeckLoadPassesOverTheFileADeckStillPlays) {
    constexpr size_t kSong = 100000;
    for (int64_t id : {31, 32, 33}) api->setSongMedia(id, bytesOf(kSong));
    storage->temporaryFilesTakeRoom = true;
    storage->freeTemporary = pl::MediaManager::kOfflineFreeMargin + 2 * kSong + kSong / 2;  // two songs and a half
    Outcome playing;  // deck A keeps its song
    load(31, playing);
    ASSERT_TRUE(playing.waitEnd());
    ASSERT_EQ(playing.snapshot().back(), "done");
    for (int64_t id : {32, 33}) {
        Outcome o;
        load(id, o);
        ASSERT_TRUE(o.waitEnd());
        EXPECT_EQ(o.snapshot().back(), "done") << id;
        EXPECT_TRUE(o.data() == bytesOf(kSong)) << id;
    }
    EXPECT_TRUE(std::filesystem::exists(areaFile(31, pl::StorageStrategy::Temporary)));
    EXPECT_FALSE(std::filesystem::exists(areaFile(32, pl::StorageStrategy::Temporary)));
    EXPECT_TRUE(std::filesystem::exists(areaFile(33, pl::StorageStrategy::Temporary)));
    EXPECT_TRUE(playing.data() == bytesOf(kSong));
    // Once deck A lets go, its file makes way like any other.
    playing.media.reset();
    Outcome next;
    api->setSongMedia(34, bytesOf(kSong));
    load(34, next);
    ASSERT_TRUE(next.waitEnd());
    EXPECT_EQ(next.snapshot().back(), "done");
    EXPECT_FALSE(std::filesystem::exists(areaFile(31, pl::StorageStrategy::Temporary)));
    EXPECT_TRUE(std::filesystem::exists(areaFile(33, pl::StorageStrategy::Temporary)));
}

// A load announced larger than the temporary area could make room for, however many of its
// files went, removes none of them before it is refused.
TEST_F(MediaManager, ALoadThatCanNeverFitRemovesNoFile) {
    constexpr size_t kSong = 100000;
    const std::vector<int64_t> ids = {41, 42, 43, 44, 45, 46};
    for (int64_t id : ids) api->setSongMedia(id, bytesOf(kSong));
    storage->temporaryFilesTakeRoom = true;
    storage->freeTemporary = pl::MediaManager::kOfflineFreeMargin + 7 * kSong;
    for (int64_t id : ids) {
        Outcome o;
        load(id, o);
        ASSERT_TRUE(o.waitEnd());
        ASSERT_EQ(o.snapshot().back(), "done") << id;
    }
    api->setSongMediaAnswer(47, TestHttpServer::hugeLengthHandler(200ull << 20));
    Outcome huge;
    load(47, huge);
    ASSERT_TRUE(huge.waitEnd());
    EXPECT_EQ(huge.snapshot().back(), "error NoRoomError Too little free disk space to load the song.");
    for (int64_t id : ids) EXPECT_TRUE(std::filesystem::exists(areaFile(id, pl::StorageStrategy::Temporary))) << id;
    EXPECT_TRUE(log.contains("temporary media files kept: "));
}

// The area's folder name taken by a file while a copy arrives: the copy ends with an error and
// leaves nothing running, and a later load of the song downloads it afresh.
TEST_F(LockerSync, ACopyWhoseFolderIsTakenEndsWithAnError) {
    storage->freePermanent = RecordingStorage::kDisk;
    api->setSongMedia(63, bytesOf(1000000), 500000);  // two seconds: it arrives while the test looks
    const std::string locker = storage->areaFolder(pl::StorageStrategy::Permanent);
    Outcome o;
    load(63, o, pl::StorageStrategy::Permanent);
    ASSERT_TRUE(eventually([&] { return o.snapshot().size() >= 2; }));  // started and under way
    std::filesystem::remove_all(locker);
    writeFileBytes(locker, "not a folder");
    ASSERT_TRUE(o.waitEnd());
    EXPECT_EQ(o.errorClass, 0x05100000u);
    EXPECT_TRUE(eventually([&] { return pl::MediaManager::getInstance()->activeCount() == 0; }));
    EXPECT_TRUE(std::filesystem::is_regular_file(locker));

    std::filesystem::remove(locker);
    Outcome again;
    load(63, again, pl::StorageStrategy::Permanent);
    ASSERT_TRUE(again.waitEnd());
    EXPECT_EQ(again.snapshot().back(), "done");
    EXPECT_TRUE(again.data() == bytesOf(1000000));
    EXPECT_EQ(api->mediaRequests(63), 2);
}

TEST(ObjectLocation, TypeAndDecimalId) {
    pl::SongPartial s;
    s.id = 12;
    EXPECT_EQ(s.getLocation(), "brightcrate://song/12");
    s.id = INT64_MAX;
    EXPECT_EQ(s.getLocation(), "brightcrate://song/9223372036854775807");
    pl::PlaylistPartial p;
    p.id = 0;
    EXPECT_EQ(p.getLocation(), "brightcrate://playlist/0");
    pl::ReleasePartial r;
    r.id = -3;
    EXPECT_EQ(r.getLocation(), "brightcrate://release/-3");
    EXPECT_EQ(pl::mediaName(7, s), "7_9223372036854775807_song");
}

}  // namespace
