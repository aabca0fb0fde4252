// The API layer against the mock service over TLS on 127.0.0.1: the dispatcher (headers,
// token renewal, errors), paged lists, the cached fall-backs, the request routes, the reload
// of the stored user and the client's singletons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvHttpClient.h"
#include "pl/Root.h"
#include "pl/api/Api.h"
#include "support/MockApi.h"
#include "support/MockService.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using pl::api::CurrentUser;
constexpr auto kDeadline = 60s;

// A value delivered once on another thread.
template <typename T>
class Delivery {
public:
    // The waiter may return and destroy this as soon as it sees the value: it is told
    // while the lock is still held, so nothing here is touched after that.
    void set(T value) {
        std::lock_guard<std::mutex> hold(mutex_);
        value_ = std::move(value);
        thread_ = std::this_thread::get_id();
        ++calls_;
        cv_.notify_all();
    }
    // The value, once it came (up to a generous deadline).
    std::optional<T> wait(std::chrono::milliseconds deadline = kDeadline) {
        std::unique_lock<std::mutex> hold(mutex_);
        cv_.wait_for(hold, deadline, [&] { return value_.has_value(); });
        return value_;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> hold(mutex_);
        return thread_;
    }
    int calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    std::thread::id thread_;
    int calls_ = 0;
};

struct Failure {
    std::string className;
    int32_t code = 0;
    std::string message;
};
Failure failureOf(const pl::Error& e) { return Failure{e.getClassName(), e.getInstanceCode(), e.getMessage()}; }

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        initCurl();
        files_ = makeTestTlsFiles(dir_.path());
        setHttpCaBundle(files_.caPem);
        mock = std::make_unique<MockService>(files_);
        api = std::make_unique<MockApi>(*mock);
        net = std::make_unique<mv_pl::NetStrategy>(10, 5);
        storage = std::make_unique<pl::ref::StorageStrategy>(dir_.path());
        root = std::make_unique<pl::Root>("0123456789abcdef0123456789abcdef", "key", "3.5.5.0");
        root->hosts().setEnvironment(pl::api::HostManager::Production, mock->host(), mock->host() + "/login",
                                     mock->host());
        root->networkStrategy = net.get();
        root->storageStrategy = storage.get();
        root->init();
    }
    void TearDown() override {
        std::vector<std::string> tokens = api ? api->allTokens() : std::vector<std::string>();
        net.reset();
        root.reset();
        storage.reset();
        if (mock) mock->stop();  // the api's routes may still be answering
        api.reset();
        mock.reset();
        setHttpCaBundle("");
        cleanupCurl();
        for (const std::string& line : log.lines())
            for (const std::string& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
    }

    void signIn(int64_t sessionId = 1234) {
        pl::Singleton<CurrentUser>::create(7, sessionId, api->authToken(), api->refreshToken());
    }
    std::vector<TestHttpRequest> requestsTo(const std::string& path) {
        std::vector<TestHttpRequest> out;
        for (const TestHttpRequest& r : mock->requests())
            if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
        return out;
    }
    // Sends GET <route> and waits for its outcome: "ok <body>" or the error.
    std::string roundTrip(const std::string& route) {
        Delivery<std::string> d;
        pl::api::Dispatch::getInstance()->send(
            pl::api::Request(1, route, JSONNode()), [&](const pl::api::Response& r) { d.set("ok " + r.body.write()); },
            [&](const pl::Error& e) { d.set(std::string("error ") + e.getClassName() + " " + e.getMessage()); });
        return d.wait().value_or("timeout");
    }

    int logCount(const std::string& text) {
        int n = 0;
        for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    LogCapture log;
    TempDir dir_;
    TestTlsFiles files_;
    std::unique_ptr<MockService> mock;
    std::unique_ptr<MockApi> api;
    std::unique_ptr<mv_pl::NetStrategy> net;
    std::unique_ptr<pl::ref::StorageStrategy> storage;
    std::unique_ptr<pl::Root> root;
};

std::vector<std::string> songs(int n, int first = 1) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(MockApi::songJson(first + i));
    return out;
}

}  // namespace

// The suites; "Dispatch" names the suite, pl::api::Dispatch the dispatcher.
class Dispatch : public ServiceApi {};
class PagedLists : public ServiceApi {};
class CachedFallbacks : public ServiceApi {};
class ApiRoutes : public ServiceApi {};
class ReloadUser : public ServiceApi {};
class HostileAnswers : public ServiceApi {};

TEST_F(Dispatch, HeadersOfTheSignedInUser) {
    mock->route("GET", "/hdr", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, "{}", "application/json"));
    });
    struct Case {
        const char* name;
        bool user;
        int64_t session;
        std::string auth, refresh, own;
        const char* sessionHeader;  // nullptr: absent
        const char* authHeader;
    };
    const Case cases[] = {
        {"own token kept", true, 5, "user-tok", "r", "own-tok", "5", "own-tok"},
        {"no current user", false, 0, "", "", "", nullptr, nullptr},
        {"empty token with a second token", true, 9, "", "r", "", "9", ""},
        {"no credentials", true, 9, "", "", "", "9", nullptr},
        {"negative session", true, -5, "a", "", "", "-5", "a"},
        {"session zero", true, 0, "a", "", "", "0", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pl::Singleton<CurrentUser>::destroy();
        if (c.user) pl::Singleton<CurrentUser>::create(7, c.session, c.auth, c.refresh);
        Delivery<bool> d;
        pl::api::Dispatch::getInstance()->send(pl::api::Request(1, "/hdr", JSONNode(), c.own),
                                      [&](const pl::api::Response&) { d.set(true); },
                                      [&](const pl::Error&) { d.set(false); });
        ASSERT_EQ(d.wait(), std::optional<bool>(true));
        const TestHttpRequest sent = requestsTo("/hdr").back();
        if (c.sessionHeader) {
            EXPECT_EQ(sent.headerCount("X-Session-Id"), 1);
            EXPECT_EQ(sent.header("X-Session-Id"), c.sessionHeader);
        } else {
            EXPECT_EQ(sent.headerCount("X-Session-Id"), 0);
        }
        if (c.authHeader) {
            EXPECT_EQ(sent.headerCount("X-Auth-Token"), 1);
            EXPECT_EQ(sent.header("X-Auth-Token"), c.authHeader);
        } else {
            EXPECT_EQ(sent.headerCount("X-Auth-Token"), 0);
        }
    }
}

TEST_F(Dispatch, AFailureCarryingATokenReplacesItFirst) {
    signIn();
    mock->route("GET", "/fails", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(503, R"({"message":"busy"})", "application/json", "X-Auth-Token: renewed\r\n"));
    });
    std::string tokenSeen;
    Delivery<Failure> d;
    pl::api::Dispatch::getInstance()->send(
        pl::api::Request(1, "/fails", JSONNode()), [&](const pl::api::Response&) { d.set(Failure{"ok", 0, ""}); },
        [&](const pl::Error& e) {
            tokenSeen = pl::Singleton<CurrentUser>::getInstance()->authToken();
            d.set(failureOf(e));
        });
    const auto f = d.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "APIError");
    EXPECT_EQ(f->code, 503);
    EXPECT_EQ(tokenSeen, "renewed");
}

TEST_F(Dispatch, AnAlwaysExpiredTokenEndsAtTheFourthSend) {
    signIn();
    MockApi::Settings s;
    s.expireAfter = -1;
    api->configure(s);
    Delivery<Failure> d;
    pl::api::Dispatch::getInstance()->send(
        pl::api::Request(1, "/my/profile", JSONNode()), [&](const pl::api::Response&) { d.set(Failure{"ok", 0, ""}); },
        [&](const pl::Error& e) { d.set(failureOf(e)); });
    const auto f = d.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "RequestError");
    EXPECT_EQ(f->code, 3);
    EXPECT_EQ(f->message, "Request attempted too many times.");
    EXPECT_NE(d.thread(), std::this_thread::get_id());
    EXPECT_EQ(requestsTo("/my/profile").size(), 3u);
    EXPECT_EQ(requestsTo("/my/token").size(), 3u);
    EXPECT_EQ(d.calls(), 1);
}

TEST_F(Dispatch, RejectionsThatAreNotRenewed) {
    // No credentials: 4113 goes to the error handler, nothing renewed.
    pl::Singleton<CurrentUser>::create(7, 1, "", "");
    Delivery<Failure> d1;
    pl::api::Dispatch::getInstance()->send(pl::api::Request(1, "/my/profile", JSONNode()),
                                  [&](const pl::api::Response&) { d1.set(Failure{"ok", 0, ""}); },
                                  [&](const pl::Error& e) { d1.set(failureOf(e)); });
    auto f = d1.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "RemoteAuthorizationError");
    EXPECT_EQ(f->code, 4113);
    EXPECT_TRUE(requestsTo("/my/token").empty());

    // A renewal answered 4113 or 4116 is never renewed itself.
    signIn();
    for (int code : {4113, 4116}) {
        SCOPED_TRACE(code);
        mock->route("GET", "/my/token", [code](const TestHttpRequest&, TestHttpResponder& out) {
            out.send(TestHttpServer::response(401, R"({"code":)" + std::to_string(code) + "}", "application/json"));
        });
        const size_t before = requestsTo("/my/token").size();
        Delivery<Failure> d;
        pl::api::renewToken(api->refreshToken(), 7, JSONNode(),
                            [&](const std::string&, int64_t, const JSONNode&) { d.set(Failure{"ok", 0, ""}); },
                            [&](const pl::Error& e) { d.set(failureOf(e)); });
        f = d.wait();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->code, code);
        EXPECT_EQ(requestsTo("/my/token").size(), before + 1);
        EXPECT_EQ(d.calls(), 1);
    }
}

TEST_F(Dispatch, HandlerExceptionsBecomeResponseErrors) {
    signIn();
    api->setSong(1, MockApi::songJson(1));
    Delivery<Failure> d;
    pl::api::Dispatch::getInstance()->send(
        pl::api::Request(1, "/songs/1", JSONNode()),
        [](const pl::api::Response&) { throw std::runtime_error("boom"); },
        [&](const pl::Error& e) { d.set(failureOf(e)); });
    auto f = d.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "ResponseError");
    EXPECT_EQ(f->code, 1);
    EXPECT_EQ(f->message, "Unknown error: boom");

    // Malformed JSON in a success, and a 500.
    mock->route("GET", "/bad", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, "{\"data\": [1, 2", "application/json"));
    });
    EXPECT_EQ(roundTrip("/bad").rfind("error JSONError", 0), 0u) << roundTrip("/bad");
    EXPECT_EQ(roundTrip("/status/500").rfind("error APIError", 0), 0u);
}

TEST_F(Dispatch, ATokenExpiringDuringALockerFetchIsRenewedOnce) {
    signIn();
    api->setLocker(songs(250));
    MockApi::Settings s;
    s.expireAfter = 2;
    api->configure(s);
    Delivery<std::shared_ptr<pl::SongConnectors>> d;
    pl::api::fetchLocker(7, [&](std::shared_ptr<pl::SongConnectors> list) { d.set(list); });
    const auto list = d.wait();
    ASSERT_TRUE(list);
    ASSERT_EQ((*list)->size(), 250u);
    EXPECT_EQ((*list)->back().item.id, 250);
    EXPECT_EQ(requestsTo("/my/token").size(), 1u);
    for (const TestHttpRequest& r : mock->requests()) {
        const bool isToken = r.target.rfind("/my/token", 0) == 0;
        EXPECT_EQ(r.header("X-Auth-Token") == api->refreshToken(), isToken) << r.target;
    }
}

// ---- PagedLists ----

TEST_F(PagedLists, OffsetsFollowTheItemsCarried) {
    signIn();
    api->setLocker(songs(250));
    struct Case {
        int cap;
        std::vector<int> offsets;
    };
    for (const Case& c : {Case{0, {0, 100, 200}}, Case{90, {0, 90, 180}}}) {
        SCOPED_TRACE(c.cap);
        MockApi::Settings s;
        s.pageCap = c.cap;
        api->configure(s);
        const size_t before = api->offsets("/my/locker").size();
        Delivery<std::shared_ptr<pl::SongConnectors>> d;
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::SongConnectors> list) { d.set(list); });
        const auto list = d.wait();
        ASSERT_TRUE(list);
        std::vector<int> offsets = api->offsets("/my/locker");
        offsets.erase(offsets.begin(), offsets.begin() + long(before));
        EXPECT_EQ(offsets, c.offsets);
        ASSERT_EQ((*list)->size(), 250u);
        int64_t expected = 1;
        for (const pl::SongConnector& connector : **list) {
            EXPECT_EQ(connector.item.id, expected++);
            EXPECT_EQ(connector.rank, 0u);
        }
    }
}

TEST_F(PagedLists, ChainsThatEnd) {
    signIn();
    // One full page of the whole list.
    api->setLocker(songs(100));
    using Ended = std::pair<size_t, bool>;  // items, whole
    Delivery<Ended> one;
    pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { one.set({list->size(), list->whole}); });
    EXPECT_EQ(one.wait(), std::optional<Ended>({100, true}));
    EXPECT_EQ(api->offsets("/my/locker"), std::vector<int>{0});

    // An empty page ends the chain with what was gathered, short of its total.
    mock->route("GET", "/my/playlists", [](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, R"({"total":500,"count":0,"data":[]})", "application/json"));
    });
    Delivery<Ended> empty;
    pl::api::fetchPlaylistPages(pl::api::Request(1, "/my/playlists", JSONNode()), 7,
                                [&](std::shared_ptr<pl::api::PagedPlaylists> list) {
                                    empty.set({list->size(), list->whole});
                                },
                                [&](const pl::Error&) { empty.set({999, true}); });
    EXPECT_EQ(empty.wait(), std::optional<Ended>({0, false}));
    EXPECT_EQ(requestsTo("/my/playlists").size(), 1u);

    // A total growing with every page ends, logged.
    api->setLocker(songs(200, 1000));
    MockApi::Settings s;
    s.totalGrowth = 100;
    api->configure(s);
    Delivery<Ended> growing;
    pl::api::fetchSongPages(pl::api::Request(1, "/my/locker", JSONNode()), 7,
                            [&](std::shared_ptr<pl::api::PagedSongs> list) { growing.set({list->size(), list->whole}); },
                            [&](const pl::Error&) { growing.set({0, true}); });
    // The first total is 400 (two pages were answered before); the list stops past 900.
    EXPECT_EQ(growing.wait(), std::optional<Ended>({1000, false}));
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.find("kept growing") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(PagedLists, NullItemsAndBadPages) {
    signIn();
    const std::string body = R"({"total":4,"count":4,"data":[null,)" + MockApi::playlistJson(11) + ",null," +
                             MockApi::playlistJson(12) + "]}";
    mock->route("GET", "/my/playlists", [body](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, body, "application/json"));
    });
    Delivery<std::shared_ptr<pl::PlaylistConnectors>> d;
    pl::api::fetchUserPlaylists(7, [&](std::shared_ptr<pl::PlaylistConnectors> list) { d.set(list); });
    const auto list = d.wait();
    ASSERT_TRUE(list);
    ASSERT_EQ((*list)->size(), 2u);
    const pl::PlaylistConnector& p1 = (*list)->front();
    const pl::PlaylistConnector& p2 = (*list)->back();
    EXPECT_EQ(p1.item.id, 11);
    EXPECT_EQ(p2.item.id, 12);
    EXPECT_EQ(p1.rank % 1000, 1u);
    EXPECT_EQ(p2.rank, p1.rank + 1);

    for (const char* bad : {R"({"total":4,"count":0})", R"({"total":"4","count":0,"data":[]})"}) {
        SCOPED_TRACE(bad);
        const std::string text = bad;
        mock->route("GET", "/odd", [text](const TestHttpRequest&, TestHttpResponder& out) {
            out.send(TestHttpServer::response(200, text, "application/json"));
        });
        Delivery<Failure> f;
        pl::api::fetchSongPages(pl::api::Request(1, "/odd", JSONNode()), 7,
                                [&](std::shared_ptr<pl::SongConnectors>) { f.set(Failure{"done", 0, ""}); },
                                [&](const pl::Error& e) { f.set(failureOf(e)); });
        const auto got = f.wait();
        ASSERT_TRUE(got);
        EXPECT_NE(got->className, "done");
    }
}

TEST_F(PagedLists, AMalformedItemIsSkippedAndTheRestKept) {
    signIn();
    std::vector<std::string> items = songs(5, 601);
    items[1] = MockApi::malformedSongJson(602);
    items[3] = R"({"song_id":"604"})";
    api->setLocker(items);
    Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
    pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); });
    const auto list = d.wait();
    ASSERT_TRUE(list);
    std::vector<int64_t> ids;
    for (const pl::SongConnector& c : **list) ids.push_back(c.item.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{601, 603, 605}));
    // One line for the page, with the count.
    EXPECT_EQ(logCount("skipped"), 1);
    EXPECT_EQ(logCount("warning: list items skipped at offset 0: 2, the first '"), 1);
    // The songs skipped are still listed at the service: the one whose id can be read is
    // named; the one whose id cannot be read leaves the list unable to say which song it
    // stands for, so the list is not the whole locker.
    EXPECT_EQ((*list)->unreadIds, std::vector<int64_t>{602});
    EXPECT_FALSE((*list)->whole);
    items[3] = MockApi::songJson(604);
    api->setLocker(items);
    Delivery<std::shared_ptr<pl::api::PagedSongs>> named;
    pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> l) { named.set(l); });
    const auto withNamed = named.wait();
    ASSERT_TRUE(withNamed);
    EXPECT_EQ((*withNamed)->size(), 4u);
    EXPECT_EQ((*withNamed)->unreadIds, std::vector<int64_t>{602});
    EXPECT_TRUE((*withNamed)->whole);

    // The same for the user's playlists: the bad one goes, the others keep their ranks.
    api->setPlaylists({MockApi::playlistJson(21), R"({"playlist_id":22,"playlist_name":7})", MockApi::playlistJson(23)});
    Delivery<std::shared_ptr<pl::PlaylistConnectors>> p;
    pl::api::fetchUserPlaylists(7, [&](std::shared_ptr<pl::PlaylistConnectors> l) { p.set(l); });
    const auto playlists = p.wait();
    ASSERT_TRUE(playlists);
    ASSERT_EQ((*playlists)->size(), 2u);
    EXPECT_EQ((*playlists)->front().item.id, 21);
    EXPECT_EQ((*playlists)->back().item.id, 23);
    EXPECT_EQ((*playlists)->back().rank, (*playlists)->front().rank + 1);
}

TEST_F(PagedLists, AHugeTotalOrARepeatedPageEndsTheList) {
    signIn();
    struct Case {
        const char* name;
        MockApi::HostilePages hostile;
        size_t items;      // in the list at the service
        size_t gathered;   // in the list delivered
        size_t requests;   // pages asked for
    };
    const Case cases[] = {
        // Every page is the first one: the second page repeats the first's ids.
        {"offset ignored", {INT32_MAX, true, false}, 100, 100, 2},
        // Distinct items without end: the list is cut at its cap.
        {"endless", {INT32_MAX, false, true}, 0, 50000, 500},
        // Items that cannot be read, or nulls, without end: they count towards the cap all the
        // same, so the pages end where readable ones would.
        {"unreadable items without end", {INT32_MAX, false, true, MockApi::kMalformed}, 0, 0, 500},
        {"nulls without end", {INT32_MAX, false, true, MockApi::kNull}, 0, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api->setHostilePages(c.hostile);
        std::vector<std::string> playlists;
        for (size_t i = 0; i < c.items; ++i) playlists.push_back(MockApi::playlistJson(int64_t(i) + 1));
        api->setPlaylists(playlists);
        const size_t before = requestsTo("/my/playlists").size();
        // However it ends, the list is short of the service's total: not whole.
        using Ended = std::pair<size_t, bool>;  // items, whole
        // Five hundred pages take a second here, about a minute under a sanitizer on a
        // loaded machine. The callbacks share the delivery: one that comes after a wait
        // that gave up reaches neither a finished case's stack nor the next case's delivery.
        auto d = std::make_shared<Delivery<Ended>>();
        pl::api::fetchPlaylistPages(pl::api::Request(1, "/my/playlists", JSONNode()), 7,
                                    [d](std::shared_ptr<pl::api::PagedPlaylists> list) {
                                        d->set({list->size(), list->whole});
                                    },
                                    [d](const pl::Error&) { d->set({0, true}); });
        EXPECT_EQ(d->wait(10min), std::optional<Ended>({c.gathered, false}));
        EXPECT_EQ(requestsTo("/my/playlists").size() - before, c.requests);
    }
    EXPECT_TRUE(log.contains("repeats the last page"));
    EXPECT_TRUE(log.contains("paged list cut at 50000 items"));
    EXPECT_TRUE(log.contains("paged list cut after 50000 items carried (0 read)"));
}

// Pages of one item each (a service that ignores the limit): a list ends after a bounded
// number of pages, not only at its item cap.
TEST_F(PagedLists, PagesOfOneItemEndAfterABoundedNumberOfPages) {
    signIn();
    MockApi::Settings s;
    s.pageCap = 1;
    api->configure(s);
    api->setHostilePages({INT32_MAX, false, true});
    Delivery<size_t> d;
    bool whole = true;
    pl::api::fetchPlaylistPages(pl::api::Request(1, "/my/playlists", JSONNode()), 7,
                                [&](std::shared_ptr<pl::api::PagedPlaylists> list) {
                                    whole = list->whole;
                                    d.set(list->size());
                                },
                                [&](const pl::Error&) { d.set(0); });
    const std::optional<size_t> gathered = d.wait();
    ASSERT_TRUE(gathered);
    EXPECT_FALSE(whole);
    EXPECT_EQ(*gathered, requestsTo("/my/playlists").size());
    EXPECT_LT(*gathered, size_t(50000));
    EXPECT_TRUE(log.contains("paged list cut after " + std::to_string(*gathered) + " pages"));
}

// The texts a list holds are bounded, and so are one item's: a song whose title takes
// 20 KB is skipped like any item that cannot be read, and a list of large songs ends once its
// texts reach the list's bound (lowered here to 1 MiB), with the songs read up to there.
TEST_F(PagedLists, TheTextsOfAListAndOfAnItemAreBounded) {
    signIn();
    struct Case {
        const char* name;
        size_t titleBytes;
        size_t expectedRequests;
    };
    const Case cases[] = {{"20 KB titles", 20000, 3}, {"8 KB titles", 8000, 2}};
    pl::api::setMaxListBytesForTests(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api->setHostilePages({300, false, true, MockApi::kReadable, c.titleBytes});
        const size_t before = requestsTo("/my/locker").size();
        Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
        pl::api::fetchSongPages(pl::api::Request(1, "/my/locker", JSONNode()), 7,
                                [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); },
                                [&](const pl::Error&) { d.set(nullptr); });
        const auto list = d.wait();
        ASSERT_TRUE(list && *list);
        EXPECT_EQ(requestsTo("/my/locker").size() - before, c.expectedRequests);
        size_t titles = 0;
        for (const pl::SongConnector& song : **list) titles += song.item.title.size();
        if (c.titleBytes > 16384) {
            // Every song was listed, none could be kept: the list is whole, its songs named.
            EXPECT_TRUE((*list)->empty());
            EXPECT_EQ((*list)->unreadIds.size(), 300u);
            EXPECT_TRUE((*list)->whole);
            // One line a page of 100 songs skipped, not one a song.
            EXPECT_EQ(logCount("skipped"), 3);
            for (int offset : {0, 100, 200})
                EXPECT_EQ(logCount("warning: list items skipped at offset " + std::to_string(offset) + ": 100, "), 1);
        } else {
            EXPECT_GE((*list)->size(), 100u);
            EXPECT_LT((*list)->size(), 200u);
            EXPECT_LE(titles, size_t(1) << 20);
            EXPECT_FALSE((*list)->whole);
            EXPECT_TRUE(log.contains("paged list cut at 1048576 bytes"));
        }
    }
    pl::api::setMaxListBytesForTests(0);
}

// A large locker of songs as the service lists them in full (four artists, and every artist,
// release and label with three 150-byte image addresses; 240 territories a song) is listed
// whole, stored and read back. What a list holds grows with its songs, so a tenth of such a
// locker is listed here against a tenth of the list's bound: the whole locker of 50,000 such
// songs fits the whole bound (the benchmark BM_LargeLocker lists, stores and reads back all
// of them).
TEST_F(PagedLists, ALargeLockerOfFullSongsIsListedWhole) {
    signIn();
    constexpr int kSongs = 5000;
    std::vector<std::string> territories;
    for (int i = 0; i < 240; ++i) territories.push_back(pl::util::_details::territoryList[i]);
    std::vector<std::string> items;
    for (int id = 1; id <= kSongs; ++id) items.push_back(MockApi::richSongJson(id, 4, 150, territories));
    api->setLocker(std::move(items));
    pl::api::setMaxListBytesForTests(pl::api::kMaxListBytes / 10);
    // Listing and storing the songs takes seconds here, minutes under a sanitizer on a
    // loaded machine. The callback shares the delivery: it may come after a wait that
    // gave up, when this test's stack is gone.
    auto d = std::make_shared<Delivery<std::shared_ptr<pl::api::PagedSongs>>>();
    pl::api::fetchLocker(7, [d](std::shared_ptr<pl::api::PagedSongs> list) {
        pl::api::saveLockerItems(*list);
        d->set(list);
    });
    const auto list = d->wait(10min);
    pl::api::setMaxListBytesForTests(0);
    ASSERT_TRUE(list && *list);
    EXPECT_TRUE((*list)->whole);
    ASSERT_EQ((*list)->size(), size_t(kSongs));
    EXPECT_FALSE(log.contains("paged list cut"));
    const std::shared_ptr<pl::SongConnectors> cached = pl::api::cachedLocker(7);
    ASSERT_EQ(cached->size(), size_t(kSongs));
    std::vector<int64_t> ids;
    for (const pl::SongConnector& c : *cached) ids.push_back(c.item.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), kSongs);
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // A song read back as it was listed.
    const pl::SongPartial& last = (*list)->back().item;
    const pl::SongPartial stored = pl::SongPartial::fromJSON(storage->fetchObject(pl::Object::Song, last.id));
    EXPECT_EQ(stored.toJSON().write(), last.toJSON().write());
    ASSERT_EQ(stored.artists.size(), 4u);
    EXPECT_EQ(stored.artists[3].images[2].size(), 150u);
    EXPECT_EQ(stored.release.albumArt[0].size(), 150u);
    EXPECT_EQ(stored.label.images[1].size(), 150u);
}

// A service that lists its territories (some 240) on every song, and songs of more artists
// than a song keeps: what the songs leave out is said once for the list, with counts, not
// once a song (a timer synchronisation of a large locker would log thousands of lines every
// two minutes).
TEST_F(PagedLists, WhatSongsLeaveOutIsToldOnceForTheList) {
    signIn();
    std::vector<std::string> territories;
    for (int i = 0; i < 240; ++i) territories.push_back(pl::util::_details::territoryList[i]);
    std::vector<std::string> items;
    for (int id = 1; id <= 250; ++id) items.push_back(MockApi::richSongJson(id, id == 7 ? 30 : 2, 60, territories));
    api->setLocker(items);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        log.clear();
        Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); });
        const auto list = d.wait();
        ASSERT_TRUE(list && *list);
        ASSERT_EQ((*list)->size(), 250u);
        EXPECT_EQ((*list)->front().item.territories.size(), pl::SongPartial::kMaxTerritories);
        EXPECT_EQ(logCount("keep"), 1);
        EXPECT_EQ(logCount("warning: 250 songs of the list keep only their first artists or territories: 6 artists and "
                           "52000 territories left out"),
                  1);
    }
}

// The timer synchronisation's comparison of the service's locker with the cached one: a song
// the service lists that could not be read is still listed, and a list that ended early
// names no cached song removed, whatever it lacks (the new songs it lists are still added).
TEST_F(PagedLists, TheLockerDiffRemovesNothingOnAListThatEndedEarly) {
    auto songOf = [](int64_t id) { return pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(id))); };
    pl::SongConnectors cached;
    for (int64_t id = 1; id <= 5; ++id) cached.push_back(pl::SongConnector{"user_id", 7, songOf(id), 0});
    pl::api::saveLockerItems(cached);
    struct Case {
        const char* name;
        std::vector<int64_t> listed, unread;
        bool whole;
        std::vector<int64_t> added, removed;
    };
    const Case cases[] = {
        {"whole", {1, 2, 6}, {}, true, {6}, {3, 4, 5}},
        {"whole, one song unread", {1, 2, 6}, {4}, true, {6}, {3, 5}},
        {"ended early", {1, 2, 6}, {}, false, {6}, {}},
        {"ended early, nothing listed", {}, {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pl::api::PagedSongs remote;
        for (int64_t id : c.listed) remote.push_back(pl::SongConnector{"user_id", 7, songOf(id), 0});
        remote.unreadIds = c.unread;
        remote.whole = c.whole;
        pl::SongConnectors added;
        std::vector<int64_t> removed;
        pl::api::diffCachedLocker(7, remote, added, removed);
        std::vector<int64_t> addedIds;
        for (const pl::SongConnector& a : added) addedIds.push_back(a.item.id);
        EXPECT_EQ(addedIds, c.added);
        EXPECT_EQ(removed, c.removed);
    }
}

// ---- CachedFallbacks ----

TEST_F(CachedFallbacks, TheCacheStandsInWhenTheServiceIsGone) {
    signIn();
    for (int64_t id : {21, 22}) {
        pl::PlaylistConnector c;
        c.ownerKey = "user_id";
        c.ownerId = 7;
        c.item = pl::PlaylistPartial::fromJSON(JSONWorker::parse(MockApi::playlistJson(id)));
        c.rank = 5;
        pl::api::saveUserPlaylist(c);
    }
    for (int64_t id : {31, 32, 33}) {
        pl::SongConnector c;
        c.ownerKey = "user_id";
        c.ownerId = 7;
        c.item = pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(id)));
        pl::api::saveLockerItem(c);
    }
    // A locker entry whose song is not stored.
    JSONNode link;
    link.set("user_id", JSONNode("user_id", int64_t(7)));
    link.set("song_id", JSONNode("song_id", int64_t(99)));
    pl::content::Cache::getInstance()->save(link, pl::Object::LockerSong);

    mock->stop();
    api.reset();
    mock.reset();

    Delivery<std::shared_ptr<pl::PlaylistConnectors>> playlists;
    pl::api::fetchUserPlaylists(7, [&](std::shared_ptr<pl::PlaylistConnectors> list) { playlists.set(list); });
    const auto p = playlists.wait();
    ASSERT_TRUE(p);
    ASSERT_EQ((*p)->size(), 2u);
    for (const pl::PlaylistConnector& c : **p) EXPECT_EQ(c.rank, 0u);

    Delivery<std::shared_ptr<pl::SongConnectors>> locker;
    pl::api::fetchLocker(7, [&](std::shared_ptr<pl::SongConnectors> list) { locker.set(list); });
    const auto l = locker.wait();
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)->size(), 3u);
    int skipped = 0;
    for (const std::string& line : log.lines()) skipped += line.find("warning: cached item 99 skipped") != std::string::npos;
    EXPECT_EQ(skipped, 1);
}

// ---- HostileAnswers ----

// An answer of one object with very many members is read at once, whatever their names: the
// members are found by name in a few index slots each, also when the names are chosen to
// collide under the standard library's fixed string hash, and the network thread goes on with
// the next request.
TEST_F(HostileAnswers, AWideObjectIsReadInTimeLinearInItsLength) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> names;  // empty: "m0", "m1", ...
        size_t members;
    };
    std::vector<Case> cases;
    cases.push_back({"sequential names", MockApi::wideObjectJson(500000), {}, 500000});
    cases.push_back({"names that collide", "", {}, 32768});
    cases.back().body = MockApi::collidingObjectJson(32768, 232, &cases.back().names);
    cases.push_back({"random names", "", {}, 32768});
    cases.back().body = MockApi::randomNamesObjectJson(32768, 232, &cases.back().names);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = std::make_shared<const std::string>(c.body);
        ASSERT_LT(body->size(), size_t(8) << 20);
        mock->route("GET", "/wide", [body](const TestHttpRequest&, TestHttpResponder& out) {
            out.send(TestHttpServer::response(200, *body, "application/json"));
        });
        const std::string last = c.names.empty() ? "m" + std::to_string(c.members - 1) : c.names.back();
        const std::string fourth = c.names.empty() ? "m3" : c.names[3];
        const uint64_t probesBefore = JSONWorker::memberProbes();
        Delivery<std::string> wide;
        pl::api::Dispatch::getInstance()->send(
            pl::api::Request(1, "/wide", JSONNode()),
            [&](const pl::api::Response& r) {
                wide.set(std::to_string(r.body.size()) + " " + std::to_string(r.body.getInt(last)) + " " +
                         std::to_string(r.body.at(size_t(3)).name() == fourth));
            },
            [&](const pl::Error& e) { wide.set(std::string("error ") + e.getMessage()); });
        EXPECT_EQ(wide.wait(), std::optional<std::string>(std::to_string(c.members) + " " +
                                                          std::to_string((c.members - 1) % 10) + " 1"));
        const uint64_t probes = JSONWorker::memberProbes() - probesBefore;
        EXPECT_LE(probes, 4 * c.members);
        EXPECT_EQ(roundTrip("/echo").rfind("error", 0), 0u);  // not JSON, but answered
    }
}

// An API answer is kept up to a few megabytes; a larger one is refused unread.
TEST_F(HostileAnswers, AnAnswerPastItsLimitIsRefused) {
    for (size_t mb : {size_t(7), size_t(9), size_t(40)}) {
        SCOPED_TRACE(mb);
        const auto body = std::make_shared<const std::string>(R"({"pad":")" + std::string(mb << 20, 'x') + R"("})");
        mock->route("GET", "/big", [body](const TestHttpRequest&, TestHttpResponder& out) {
            out.send(TestHttpServer::response(200, *body, "application/json"));
        });
        const std::string result = roundTrip("/big").substr(0, 48);
        if (mb < 8)
            EXPECT_EQ(result.substr(0, 12), R"(ok {"pad":"x)");
        else
            EXPECT_EQ(result, "error NetError network error (buffered)");
    }
}

// ---- ApiRoutes ----

TEST_F(ApiRoutes, SongsAndPlaylists) {
    signIn();
    EXPECT_EQ(pl::api::songRoute(0), "/songs");
    EXPECT_EQ(pl::api::songRoute(42), "/songs/42");
    EXPECT_EQ(pl::api::playlistRoute(7), "/playlists/7");

    api->setSong(42, MockApi::songJson(42));
    Delivery<int64_t> fetched;
    pl::api::fetchSong(42, [&](const pl::Song& s) { fetched.set(s.id); }, [&](const pl::Error&) { fetched.set(-1); });
    EXPECT_EQ(fetched.wait(), std::optional<int64_t>(42));
    EXPECT_EQ(requestsTo("/songs/42").size(), 1u);

    // Now stored: found on this thread, nothing sent.
    Delivery<int64_t> stored;
    pl::api::fetchSong(42, [&](const pl::Song& s) { stored.set(s.id); }, [&](const pl::Error&) { stored.set(-1); });
    EXPECT_EQ(stored.wait(), std::optional<int64_t>(42));
    EXPECT_EQ(stored.thread(), std::this_thread::get_id());
    EXPECT_EQ(requestsTo("/songs/42").size(), 1u);

    const std::string playlist =
        R"({"playlist_id":7,"playlist_name":"Seven","last_updated_date":"2021-01-01","created_date":"2020-01-01"})";
    api->setPlaylist(7, playlist, R"({"data":[)" + MockApi::songJson(1) + "," + MockApi::songJson(2) + "]}");
    Delivery<size_t> list;
    pl::api::fetchPlaylist(7, [&](const pl::Playlist& p) { list.set(p.songs.size()); },
                           [&](const pl::Error&) { list.set(999); });
    EXPECT_EQ(list.wait(), std::optional<size_t>(2));
    EXPECT_EQ(requestsTo("/playlists/7").size(), 1u);
    EXPECT_EQ(requestsTo("/playlists/7/songs").size(), 1u);

    // Its songs request failing: the stored playlist.
    MockApi::Settings s;
    s.failing.insert("/playlists/7/songs");
    api->configure(s);
    Delivery<size_t> cached;
    pl::api::fetchPlaylist(7, [&](const pl::Playlist& p) { cached.set(p.songs.size()); },
                           [&](const pl::Error&) { cached.set(999); });
    EXPECT_EQ(cached.wait(), std::optional<size_t>(2));
    EXPECT_EQ(requestsTo("/playlists/7/songs").size(), 2u);
}

// A store whose song 5 has lost its members.
class WrongShapeStore : public pl::ref::StorageStrategy {
public:
    using pl::ref::StorageStrategy::StorageStrategy;
    bool broken = true;
    JSONNode fetchObject(pl::Object::Type type, int64_t id) override {
        if (broken && type == pl::Object::Song && id == 5) return JSONWorker::parse(R"({"song_id":5})");
        return pl::ref::StorageStrategy::fetchObject(type, id);
    }
};

TEST_F(ApiRoutes, AStoredSongOfTheWrongShapeIsFetchedAndStoredAgain) {
    signIn();
    TempDir other;
    WrongShapeStore store(other.path());
    pl::Singleton<pl::content::Cache>::create(&store);
    api->setSong(5, MockApi::songJson(5));
    Delivery<int64_t> d;
    pl::api::fetchSong(5, [&](const pl::Song& s) { d.set(s.id); }, [&](const pl::Error&) { d.set(-1); });
    EXPECT_EQ(d.wait(), std::optional<int64_t>(5));
    EXPECT_EQ(requestsTo("/songs/5").size(), 1u);
    store.broken = false;
    EXPECT_EQ(pl::Song::fromJSON(store.fetchObject(pl::Object::Song, 5)).title, "Song 5");
    pl::Singleton<pl::content::Cache>::create(storage.get());
}

TEST_F(ApiRoutes, PlainHttpOnlyToLoopback) {
    signIn();
    const size_t before = mock->requests().size();
    root->hosts().setEnvironment(pl::api::HostManager::Production, "http://example.com", "", "");
    Delivery<Failure> d;
    pl::api::Dispatch::getInstance()->send(pl::api::Request(1, "/my/profile", JSONNode()),
                                  [&](const pl::api::Response&) { d.set(Failure{"ok", 0, ""}); },
                                  [&](const pl::Error& e) { d.set(failureOf(e)); });
    const auto f = d.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->className, "RequestError");
    EXPECT_EQ(mock->requests().size(), before);
    EXPECT_TRUE(log.contains("plain HTTP refused"));
}

TEST_F(ApiRoutes, SearchAndSignInBegin) {
    signIn();
    api->setSearch(R"({"total":1,"count":1,"data":[)" + MockApi::songJson(5) + "]}");
    Delivery<int64_t> d;
    root->search("deep house", 100, 0, [&](const pl::PagedResult& r) { d.set(r.answer.body.getInt("total")); },
                 [&](const pl::Error&) { d.set(-1); });
    EXPECT_EQ(d.wait(), std::optional<int64_t>(1));
    const TestHttpRequest sent = requestsTo("/search").back();
    EXPECT_EQ(MockService::queryValue(sent.target, "q"), "deep%20house");
    EXPECT_EQ(MockService::queryValue(sent.target, "limit"), "100");
    EXPECT_EQ(MockService::queryValue(sent.target, "offset"), "0");
    EXPECT_EQ(MockService::queryValue(sent.target, "type"), "song");

    Delivery<std::string> begin;
    pl::api::beginAuth([&](const pl::api::Response& r) { begin.set(r.body.getString("client_auth_token")); });
    ASSERT_TRUE(begin.wait());
    const TestHttpRequest post = requestsTo("/users/oauth/begin").back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_TRUE(post.body.empty());
}

// ---- ReloadUser ----

TEST_F(ReloadUser, NoProfileSendsNothing) {
    Delivery<Failure> d;
    root->reloadUser([&](const std::string&, int64_t, const JSONNode&) { d.set(Failure{"ok", 0, ""}); },
                     [&](const pl::Error& e) { d.set(failureOf(e)); });
    const auto f = d.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, 1);
    EXPECT_EQ(f->message, "No profiles available.");
    EXPECT_TRUE(mock->requests().empty());
}

TEST_F(ReloadUser, TheFirstProfileIsUsed) {
    for (int64_t id : {7, 8}) {
        JSONNode user = JSONWorker::parse(R"({"user_id":)" + std::to_string(id) +
                                          R"(,"first_name":"A","last_name":"B","country_code":"GB","authenticated":"true"})");
        user.set("refresh_token", JSONNode("refresh_token", id == 7 ? api->refreshToken() : std::string("other")));
        pl::content::Cache::getInstance()->save(user, pl::Object::User);
    }
    Delivery<std::pair<std::string, int64_t>> d;
    root->reloadUser([&](const std::string& token, int64_t id, const JSONNode&) { d.set({token, id}); },
                     [&](const pl::Error& e) { d.set({e.getMessage(), -1}); });
    const auto got = d.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, 7);
    EXPECT_EQ(got->first, api->authToken());
    for (const TestHttpRequest& r : mock->requests()) {
        EXPECT_EQ(r.target, "/my/token");
        EXPECT_EQ(r.header("X-Auth-Token"), api->refreshToken());
    }
    EXPECT_EQ(requestsTo("/my/token").size(), 1u);
}

// ---- Singletons ----

TEST(Singletons, OneRootAtATime) {
    try {
        pl::Root::getInstance();
        ADD_FAILURE() << "no error";
    } catch (const pl::SingletonError& e) {
        EXPECT_STREQ(e.what(), "No singleton instance created yet.");
    }
    {
        pl::Root first("k", "p", "3.5.5.0");
        try {
            pl::Root second("k", "p", "3.5.5.0");
            ADD_FAILURE() << "no error";
        } catch (const pl::SingletonError& e) {
            EXPECT_STREQ(e.what(), "Singleton already exists for this type.");
            EXPECT_EQ(e.getFunction(), "pl::Singleton<class pl::Root>::Singleton");
        }
        EXPECT_EQ(&pl::Root::getInstance(), &first);
        EXPECT_EQ(pl::api::HostManager::getInstance().environment(), pl::api::HostManager::Development);
    }
    EXPECT_THROW(pl::Root::getInstance(), pl::SingletonError);
    EXPECT_THROW(pl::api::HostManager::getInstance(), pl::SingletonError);
}

// ---- Lists that did not see one locker, and the bound of the cached locker ----

namespace {
// The item cap of a list lowered while it lives.
struct LoweredItemCap {
    explicit LoweredItemCap(size_t items) { pl::api::setMaxListItemsForTests(items); }
    ~LoweredItemCap() { pl::api::setMaxListItemsForTests(0); }
    LoweredItemCap(const LoweredItemCap&) = delete;
    LoweredItemCap& operator=(const LoweredItemCap&) = delete;
};

std::vector<int64_t> idsOf(const pl::SongConnectors& list) {
    std::vector<int64_t> ids;
    for (const pl::SongConnector& c : list) ids.push_back(c.item.id);
    return ids;
}

pl::SongConnector connectorOf(int64_t id) {
    return pl::SongConnector{"user_id", 7, pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(id))), 0};
}
}  // namespace

// A list whose pages give different totals was read from a locker that changed meanwhile (a
// song that moved across a page boundary is on no page), and a null item cannot say which
// song it stands for: either list is not whole. Pages of two songs.
TEST_F(PagedLists, PagesOfDifferentTotalsOrANullItemMakeAListNotWhole) {
    signIn();
    MockApi::Settings pagesOfTwo;
    pagesOfTwo.pageCap = 2;
    api->configure(pagesOfTwo);
    std::vector<std::string> withNull = songs(6, 1);
    withNull[2] = "null";
    std::vector<std::string> oneMore = songs(6, 1);
    oneMore.insert(oneMore.begin(), MockApi::songJson(100));
    struct Case {
        const char* name;
        std::vector<std::string> first, afterFirstPage;  // the locker, and after the first page
        std::vector<int64_t> ids;
        bool whole;
    };
    const Case cases[] = {
        {"one locker", songs(6, 1), songs(6, 1), {1, 2, 3, 4, 5, 6}, true},
        {"a song leaves after the first page", songs(6, 1), songs(5, 2), {1, 2, 4, 5, 6}, false},
        {"a song comes after the first page", songs(6, 1), oneMore, {1, 2, 2, 3, 4, 5, 6}, false},
        {"a null item", withNull, withNull, {1, 2, 4, 5, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        api->setLocker(c.first);
        const std::vector<std::string> after = c.afterFirstPage;
        api->onLockerPage([this, after](int offset) {
            if (offset == 0) api->setLocker(after);
        });
        Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); });
        const auto list = d.wait();
        api->onLockerPage(nullptr);
        ASSERT_TRUE(list && *list);
        EXPECT_EQ(idsOf(**list), c.ids);
        EXPECT_EQ((*list)->whole, c.whole);
        EXPECT_FALSE((*list)->cached);
        EXPECT_EQ(log.contains("the list changed while it was listed"), c.first.size() != c.afterFirstPage.size());
    }
}

// A list that is not whole removes nothing, so it adds no song past the item cap: what the
// cache holds plus what such a list adds stays within it. A whole list (never longer than the
// cap) adds all it lists. The bound, lowered to 5, then at its real size: a whole list of a
// locker of the cap's size is added whole, and a list that is not whole fills the cache
// exactly up to the cap.
TEST_F(PagedLists, AListThatIsNotWholeAddsNoCachedSongPastTheCap) {
    {
        LoweredItemCap cap(5);
        pl::SongConnectors cached;
        for (int64_t id = 1; id <= 3; ++id) cached.push_back(connectorOf(id));
        pl::api::saveLockerItems(cached);
        struct Case {
            const char* name;
            std::vector<int64_t> listed;
            bool whole;
            std::vector<int64_t> added, removed, leftOut;
        };
        const Case cases[] = {
            {"whole", {1, 6, 7, 8, 9}, true, {6, 7, 8, 9}, {2, 3}, {}},
            {"not whole, room for two", {1, 6, 7, 8, 9}, false, {6, 7}, {}, {8, 9}},
            {"not whole, nothing new", {3, 2}, false, {}, {}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            pl::api::PagedSongs remote;
            for (int64_t id : c.listed) remote.push_back(connectorOf(id));
            remote.whole = c.whole;
            pl::SongConnectors added;
            std::vector<int64_t> removed, leftOut;
            pl::api::diffCachedLocker(7, remote, added, removed, &leftOut);
            EXPECT_EQ(idsOf(added), c.added);
            EXPECT_EQ(removed, c.removed);
            EXPECT_EQ(leftOut, c.leftOut);
            EXPECT_EQ(pl::api::lockerSongsPastCap(7, remote), c.leftOut);
        }
        // A cache already holding more than the cap (a cap lowered since) takes nothing new.
        pl::api::setMaxListItemsForTests(2);
        pl::api::PagedSongs remote;
        remote.push_back(connectorOf(10));
        remote.whole = false;
        pl::SongConnectors added;
        std::vector<int64_t> removed, leftOut;
        pl::api::diffCachedLocker(7, remote, added, removed, &leftOut);
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(leftOut, std::vector<int64_t>{10});
    }

    // The real cap: user 8's cache holds one song short of it.
    const int64_t cap = int64_t(pl::api::kMaxListItems);
    std::list<JSONNode> links;
    for (int64_t id = 1; id < cap; ++id) {
        JSONNode link;
        link.set("user_id", JSONNode("user_id", int64_t(8)));
        link.set("song_id", JSONNode("song_id", id));
        link.set("__pl_type__", JSONNode("__pl_type__", "lockerSong"));
        links.push_back(std::move(link));
    }
    storage->saveObjects(links);
    links.clear();
    const pl::SongPartial song = connectorOf(1).item;
    auto listOf = [&](int64_t from, int64_t count, bool whole) {
        pl::api::PagedSongs remote;
        for (int64_t id = from; id < from + count; ++id) {
            pl::SongConnector c{"user_id", 8, song, 0};
            c.item.id = id;
            remote.push_back(std::move(c));
        }
        remote.whole = whole;
        return remote;
    };
    {
        pl::SongConnectors added;
        std::vector<int64_t> removed, leftOut;
        pl::api::diffCachedLocker(8, listOf(cap, 2, false), added, removed, &leftOut);
        EXPECT_EQ(idsOf(added), std::vector<int64_t>{cap});
        EXPECT_EQ(leftOut, std::vector<int64_t>{cap + 1});
        EXPECT_TRUE(removed.empty());
    }
    {
        pl::SongConnectors added;
        std::vector<int64_t> removed, leftOut;
        pl::api::diffCachedLocker(8, listOf(cap, cap, true), added, removed, &leftOut);
        EXPECT_EQ(added.size(), size_t(cap));
        EXPECT_EQ(removed.size(), size_t(cap - 1));
        EXPECT_TRUE(leftOut.empty());
    }
}

// When the service cannot give the locker, the cached one stands in, marked as the cache's,
// read up to the item cap: cut there, it is not whole.
TEST_F(CachedFallbacks, TheCachedLockerStandsInUpToTheCap) {
    signIn();
    pl::SongConnectors cached;
    for (int64_t id = 41; id <= 52; ++id) cached.push_back(connectorOf(id));
    pl::api::saveLockerItems(cached);
    mock->stop();
    api.reset();
    mock.reset();
    struct Case {
        size_t cap;
        size_t items;
        bool whole;
    };
    for (const Case& c : {Case{10, 10, false}, Case{12, 12, true}, Case{0, 12, true}}) {
        SCOPED_TRACE(c.cap);
        LoweredItemCap cap(c.cap);
        Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); });
        const auto list = d.wait();
        ASSERT_TRUE(list && *list);
        EXPECT_TRUE((*list)->cached);
        EXPECT_EQ((*list)->size(), c.items);
        EXPECT_EQ((*list)->whole, c.whole);
        EXPECT_EQ((*list)->front().item.id, 41);
        EXPECT_EQ(pl::api::cachedLocker(7)->size(), c.items);
    }
}

namespace {
// A cache that counts the locker rows it hands out.
class CountingStore : public pl::ref::StorageStrategy {
public:
    using pl::ref::StorageStrategy::StorageStrategy;
    std::atomic<size_t> lockerRows{0};
    std::list<JSONNode> findObjects(pl::Object::Type type, const std::string& column, const int64_t& value) override {
        std::list<JSONNode> rows = pl::ref::StorageStrategy::findObjects(type, column, value);
        if (type == pl::Object::LockerSong) lockerRows += rows.size();
        return rows;
    }
    std::list<JSONNode> findFirstObjects(pl::Object::Type type, const std::string& column, const int64_t& value,
                                         size_t limit) override {
        std::list<JSONNode> rows = pl::ref::StorageStrategy::findFirstObjects(type, column, value, limit);
        if (type == pl::Object::LockerSong) lockerRows += rows.size();
        return rows;
    }
};
}  // namespace

// The cached locker that stands in for a failed listing is read no further than the item cap
// (lowered here to 10), however many rows the cache holds past it: a cache that outgrew the
// cap costs what the cap does. A cache holding exactly the cap is read whole.
TEST_F(CachedFallbacks, TheCachedLockerIsReadNoFurtherThanTheCap) {
    signIn();
    TempDir other;
    CountingStore store(other.path());
    pl::Singleton<pl::content::Cache>::create(&store);
    pl::SongConnectors cached;
    for (int64_t id = 1; id <= 10; ++id) cached.push_back(connectorOf(id));
    pl::api::saveLockerItems(cached);
    mock->stop();
    api.reset();
    mock.reset();
    LoweredItemCap cap(10);
    auto fallback = [&] {
        store.lockerRows = 0;
        Delivery<std::shared_ptr<pl::api::PagedSongs>> d;
        pl::api::fetchLocker(7, [&](std::shared_ptr<pl::api::PagedSongs> list) { d.set(list); });
        const auto list = d.wait();
        return list && *list ? *list : nullptr;
    };
    {
        SCOPED_TRACE("exactly the cap");
        const auto list = fallback();
        ASSERT_TRUE(list);
        EXPECT_EQ(idsOf(*list), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_TRUE(list->whole);
        EXPECT_LE(store.lockerRows.load(), 11u);
    }
    // Rows past the cap (as a build without it left them): only their links, no song.
    std::list<JSONNode> links;
    for (int64_t id = 11; id <= 5000; ++id)
        links.push_back(JSONWorker::parse(R"({"user_id":7,"song_id":)" + std::to_string(id) +
                                          R"(,"__pl_type__":"lockerSong"})"));
    store.saveObjects(links);
    {
        SCOPED_TRACE("far past the cap");
        const auto list = fallback();
        ASSERT_TRUE(list);
        EXPECT_EQ(idsOf(*list), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_FALSE(list->whole);
        EXPECT_LE(store.lockerRows.load(), 11u);
    }
    pl::Singleton<pl::content::Cache>::create(storage.get());
}
