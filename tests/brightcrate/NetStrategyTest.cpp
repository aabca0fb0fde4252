// The network strategy against the mock service on 127.0.0.1, over plain HTTP
// (suite NetStrategy) and over TLS with a test authority (suite NetStrategyTls).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brightcrate/PlNetStrategy.h"
#include "common/MvHttpClient.h"
#include "support/HangWatch.h"
#include "support/MockService.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 60s;
// Generous upper bound for waitFor and pollFor; a passing test returns as soon as its condition
// holds, so this only limits how long a failing test waits.
constexpr long kConnectTimeout = 10;
// Passed with kConnectTimeout to the strategy's constructor; the /stall cases end only through
// this stall time-out, which has to be far below kDeadline for those waits to succeed.
constexpr long kStallTimeout = 2;

// What the callbacks of one or more requests reported, in order.
class Outcomes {
public:
    // Appends under the lock and notifies after releasing it; waiters recheck the size predicate,
    // so a wake-up before their wait starts is not lost.
    void add(std::string event) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            events_.push_back(std::move(event));
        }
        cv_.notify_all();
    }
    // Waits (up to a generous deadline) for <n> events; returns what there is.
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        // wait_for with a predicate also returns at the deadline, so a missing event shows up as a
        // shorter vector in the EXPECT rather than a hang.
        cv_.wait_for(hold, kDeadline, [&] { return events_.size() >= n; });
        return events_;
    }
    // Snapshot without waiting, for checks made after the strategy is gone and no further event
    // can arrive.
    std::vector<std::string> now() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    pl::NetworkStrategy::ResponseFunction onResponse(const std::string& tag) {
        // Captures this, so the callback must not run after this Outcomes is destroyed; TearDown
        // resets the strategy before the fixture's members go. Records "tag response <status>
        // <body>", e.g. "second response 200 two".
        return [this, tag](const pl::http::Response& r) {
            add(tag + " response " + std::to_string(r.status) + " " + r.body);
        };
    }
    pl::NetworkStrategy::ErrorFunction onError(const std::string& tag) {
        // Records "tag <class> <message>", e.g. "r OfflineError network error offline (buffered)".
        return [this, tag](const pl::Error& e) { add(tag + " " + e.getClassName() + " " + e.getMessage()); };
    }
    // Reads the whole body; records status and the number of bytes read.
    pl::NetworkStrategy::StreamFunction onStream(const std::string& tag, std::string* body = nullptr) {
        return [this, tag, body](const pl::http::StreamResponse& r) {
            // Drains r.body to end of stream; the extra parentheses keep the declaration from
            // being parsed as a function declaration.
            std::string all((std::istreambuf_iterator<char>(*r.body)), std::istreambuf_iterator<char>());
            // Size taken before the body may be moved out on the next step, since a moved-from
            // string's size is unspecified.
            const size_t size = all.size();
            // Kept before the event is posted: the waiter reads it next.
            if (body) *body = std::move(all);
            add(tag + " stream " + std::to_string(r.status) + " " + std::to_string(size));
        };
    }

    // Reads the whole body; records status, bytes read and how the transfer ended.
    pl::NetworkStrategy::StreamFunction onStreamEnd(const std::string& tag) {
        return [this, tag](const pl::http::StreamResponse& r) {
            const std::string all((std::istreambuf_iterator<char>(*r.body)), std::istreambuf_iterator<char>());
            // r.complete is tested for being set before it is called: unset gives "unknown", true
            // "whole", false "incomplete".
            const char* end = !r.complete ? "unknown" : r.complete() ? "whole" : "incomplete";
            add(tag + " stream " + std::to_string(r.status) + " " + std::to_string(all.size()) + " " + end);
        };
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Rechecks done every 5 ms until it holds or kDeadline passes; false on time-out lets ASSERT_TRUE
// stop the test instead of letting it go on in a wrong state.
template <typename Predicate>
bool pollFor(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class NetFixture : public ::testing::Test {
protected:
    // One fixture serves both suites; tls picks the scheme, the service kind and the authority
    // bundle.
    explicit NetFixture(bool tls) : tls_(tls) {}

    void SetUp() override {
        initCurl();
        if (tls_) {
            // Test authority and server files go into the temporary folder; the client's CA bundle
            // points at them before the service and the strategy are created.
            files_ = makeTestTlsFiles(dir_.path());
            setHttpCaBundle(files_.caPem);
            mock = std::make_unique<MockService>(files_);
        } else {
            mock = std::make_unique<MockService>();
        }
        net = std::make_unique<mv_pl::NetStrategy>(kConnectTimeout, kStallTimeout);
    }
    void TearDown() override {
        // The strategy goes first so none of its requests still uses the service or libcurl; the
        // bundle is cleared so the next test starts plain, and curl cleanup comes last, matching
        // initCurl.
        net.reset();
        mock.reset();
        setHttpCaBundle("");
        cleanupCurl();
    }

    // The protocol field selects the scheme by these values, not the port;
    // thePortFieldIsNotInTheAddress shows the port field is not used in the address.
    int32_t protocol() const { return tls_ ? 443 : 80; }
    pl::http::Request request(const std::string& route, int32_t method = pl::http::Request::Get) const {
        pl::http::Request r;
        r.protocol = protocol();
        r.method = method;
        r.host = mock->host();
        r.route = route;
        return r;
    }
    bool sawRequestTo(const std::string& path) {
        // rfind(path, 0) == 0 is a prefix test, so "/slow" also matches a target with a query.
        for (const TestHttpRequest& r : mock->requests())
            if (r.target.rfind(path, 0) == 0) return true;
        return false;
    }

    // The shared cases.
    void twoSendsRunInOrder();
    void requestHeadersWin();
    void thePortFieldIsNotInTheAddress();
    void anUnknownMethodIsSentAsGet();
    void aRefusedPortIsOffline();
    void anHttpErrorIsAnAnswer();
    void anEmptyStreamIsAnError();
    void destructionDropsTheQueue();
    void anUnknownProtocolSendsNothing();
    void aStalledAnswerEnds();
    void destructionEndsASlowDownload();
    void secretsStayOutOfTheLog();
    void emptyCallbacksAreRefused();
    void aStreamReadsTheWholeBody();
    void aCutConnection();
    void endedStreamThreadsAreJoined();
    void aThrowingCallbackDoesNotStopTheThread();

    // Destroyed last of the members, after the service that may use the files in it.
    TempDir dir_;
    bool tls_;
    TestTlsFiles files_;
    std::unique_ptr<MockService> mock;
    std::unique_ptr<mv_pl::NetStrategy> net;
    // Declared after net, so it is destroyed before it; TearDown has already reset net by then.
    Outcomes out;
};

class NetStrategy : public NetFixture {
public:
    NetStrategy() : NetFixture(false) {}
};
class NetStrategyTls : public NetFixture {
public:
    NetStrategyTls() : NetFixture(true) {}
};

// Registers the same shared method under one test name in the plain and the TLS suite.
#define BOTH_SUITES(Name, method)        \
    TEST_F(NetStrategy, Name) { method(); } \
    TEST_F(NetStrategyTls, Name) { method(); }

void NetFixture::twoSendsRunInOrder() {
    // The /first answer is held 200 ms and its callback sleeps 100 ms; if /second reached the
    // service before that callback returned, the strategy would have overlapped the two sends.
    std::atomic<bool> firstCallbackReturned{false};
    std::atomic<bool> secondArrivedEarly{false};
    mock->route("GET", "/first", [](const TestHttpRequest&, TestHttpResponder& r) {
        r.waitMs(200);
        r.send(TestHttpServer::response(200, "one"));
    });
    // Runs on the service's thread, hence the atomics shared with the test thread.
    mock->route("GET", "/second", [&](const TestHttpRequest&, TestHttpResponder& r) {
        if (!firstCallbackReturned.load()) secondArrivedEarly = true;
        r.send(TestHttpServer::response(200, "two"));
    });
    net->send(
        request("/first"),
        [&](const pl::http::Response& r) {
            std::this_thread::sleep_for(100ms);
            out.add("first " + r.body);
            firstCallbackReturned = true;
        },
        out.onError("first"));
    net->send(request("/second"), out.onResponse("second"), out.onError("second"));
    EXPECT_EQ(out.waitFor(2), (std::vector<std::string>{"first one", "second response 200 two"}));
    EXPECT_FALSE(secondArrivedEarly.load());
}
BOTH_SUITES(TwoSendsRunOneAfterTheOtherInOrder, twoSendsRunInOrder)

void NetFixture::requestHeadersWin() {
    // Defaults from setHeader apply to every request; the request's own X-Session must replace the
    // default and be sent once, while X-Kept still goes out.
    net->setHeader("X-Session", "default-session");
    net->setHeader("X-Kept", "kept");
    pl::http::Request r = request("/echo");
    r.headers["X-Session"] = "own-session";
    net->send(r, out.onResponse("h"), out.onError("h"));
    ASSERT_EQ(out.waitFor(1).size(), 1u);
    const TestHttpRequest seen = mock->requests().at(0);
    EXPECT_EQ(seen.headerCount("X-Session"), 1);
    EXPECT_EQ(seen.header("X-Session"), "own-session");
    EXPECT_EQ(seen.header("X-Kept"), "kept");
}
BOTH_SUITES(ARequestHeaderOverridesTheDefaultOnce, requestHeadersWin)

void NetFixture::thePortFieldIsNotInTheAddress() {
    pl::http::Request r = request("/echo");
    // An unrelated port, yet the echo still arrives from the mock, and loggableUrl is built from
    // scheme, host and route alone.
    r.port = tls_ ? 8443 : 8080;
    net->send(r, out.onResponse("p"), out.onError("p"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"p response 200 echo GET /echo"}));
    EXPECT_EQ(mv_pl::NetStrategy::loggableUrl(r), std::string(tls_ ? "https://" : "http://") + mock->host() + "/echo");
}
BOTH_SUITES(ThePortFieldDoesNotChangeTheAddress, thePortFieldIsNotInTheAddress)

void NetFixture::anUnknownMethodIsSentAsGet() {
    pl::http::Request r = request("/echo");
    // 7 is neither Get nor Post: it goes out as GET with the data in the query ("?a=1"), while a
    // POST carries its data "b=2" in the body and not in the target.
    r.method = 7;
    r.data = "a=1";
    net->send(r, out.onResponse("m"), out.onError("m"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"m response 200 echo GET /echo?a=1"}));
    pl::http::Request post = request("/echo", pl::http::Request::Post);
    post.data = "b=2";
    net->send(post, out.onResponse("post"), out.onError("post"));
    EXPECT_EQ(out.waitFor(2).back(), "post response 200 echo POST /echo");
    EXPECT_EQ(mock->requests().back().body, "b=2");
}
BOTH_SUITES(MethodSevenIsSentAsGet, anUnknownMethodIsSentAsGet)

void NetFixture::aRefusedPortIsOffline() {
    pl::http::Request r = request("/echo");
    // Buffered sends report a refused connection as OfflineError; a stream reports the plain
    // NetError.
    r.host = "127.0.0.1:" + std::to_string(MockService::refusedPort());
    net->send(r, out.onResponse("r"), out.onError("r"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"r OfflineError network error offline (buffered)"}));
    // A refused stream has no offline kind.
    net->sendForStream(r, out.onStream("s"), out.onError("s"));
    EXPECT_EQ(out.waitFor(2).back(), "s NetError network error (stream)");
}
BOTH_SUITES(ARefusedPortIsOffline, aRefusedPortIsOffline)

void NetFixture::anHttpErrorIsAnAnswer() {
    // Error statuses come back as answers, not errors; the 404 stream reads 10 bytes, the length
    // of "status 404".
    net->send(request("/status/500"), out.onResponse("e"), out.onError("e"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"e response 500 status 500"}));
    net->sendForStream(request("/status/404"), out.onStream("s"), out.onError("s"));
    EXPECT_EQ(out.waitFor(2).back(), "s stream 404 10");
}
BOTH_SUITES(AnHttpErrorStatusIsAnAnswer, anHttpErrorIsAnAnswer)

void NetFixture::anEmptyStreamIsAnError() {
    // An empty streamed body ends in the error function, while the buffered send of the same route
    // answers 200 with an empty body, hence the trailing space.
    net->sendForStream(request("/empty"), out.onStream("s"), out.onError("s"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"s NetError network error (stream)"}));
    net->send(request("/empty"), out.onResponse("b"), out.onError("b"));
    EXPECT_EQ(out.waitFor(2).back(), "b response 200 ");
}
BOTH_SUITES(AnEmptyStreamedBodyIsAnError, anEmptyStreamIsAnError)

void NetFixture::destructionDropsTheQueue() {
    LogCapture log;
    // Holds /slow up to 60 s, so the request is still running when the strategy is destroyed.
    mock->route("GET", "/slow", [](const TestHttpRequest&, TestHttpResponder& r) {
        if (r.waitMs(60000)) r.send(TestHttpServer::response(200, "late"));
    });
    std::atomic<int> listened{0};
    // The listener counts any message or error; listened staying 0 shows destruction fires
    // neither.
    net->listen(
        pl::MessageRequest{"news"}, [&](const pl::Message&) { return bool(++listened); },
        [&](const pl::Error&) { ++listened; });
    net->send(request("/slow"), out.onResponse("running"), out.onError("running"));
    for (int i = 0; i < 3; ++i)
        net->send(request("/echo"), out.onResponse("queued"), out.onError("queued"));
    // Waits until the service has /slow, so destruction meets one running request and three queued
    // ones.
    ASSERT_TRUE(pollFor([&] { return sawRequestTo("/slow"); }));
    {
        HangWatch watch("destroying the network strategy", 60s);
        net.reset();
    }
    // Only the running request reports, through its error function; the three queued sends get no
    // callback at all.
    EXPECT_EQ(out.now(), (std::vector<std::string>{"running NetError network error (buffered)"}));
    // The queued /echo requests never reached the service.
    EXPECT_EQ(mock->requests().size(), 1u);
    EXPECT_EQ(listened.load(), 0);
    std::vector<std::string> marks;
    for (const std::string& line : log.lines())
        if (line.find("*net ~NetStrategy") != std::string::npos) marks.push_back(line);
    // The queued requests leave exactly these three log marks and no others.
    EXPECT_EQ(marks, (std::vector<std::string>{"*net ~NetStrategy (3)", "*net ~NetStrategy (4)",
                                               "*net ~NetStrategy (5)"}));
}
BOTH_SUITES(DestructionAbortsTheRunningRequestAndDropsTheQueue, destructionDropsTheQueue)

void NetFixture::anUnknownProtocolSendsNothing() {
    LogCapture log;
    pl::http::Request r = request("/echo?token=SECRET-IN-QUERY");
    // 7 is neither 80 nor 443: both kinds fail without any connection, and the log names the
    // protocol without the secret in the query.
    r.protocol = 7;
    net->send(r, out.onResponse("b"), out.onError("b"));
    net->sendForStream(r, out.onStream("s"), out.onError("s"));
    const auto events = out.waitFor(2);
    // Counted rather than compared in order, so the test does not depend on which of the two
    // reports first.
    EXPECT_EQ(std::count(events.begin(), events.end(), "b NetError network error (buffered)"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "s NetError network error (stream)"), 1);
    EXPECT_EQ(mock->connectionCount(), 0);
    EXPECT_TRUE(log.contains("unknown protocol"));
    EXPECT_FALSE(log.contains("SECRET"));
}
BOTH_SUITES(AnUnknownProtocolSendsNothing, anUnknownProtocolSendsNothing)

void NetFixture::aStalledAnswerEnds() {
    // /stall never answers, so the buffered and the streamed request both end in NetError.
    net->send(request("/stall"), out.onResponse("b"), out.onError("b"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"b NetError network error (buffered)"}));
    net->sendForStream(request("/stall"), out.onStream("s"), out.onError("s"));
    EXPECT_EQ(out.waitFor(2).back(), "s NetError network error (stream)");
    // The service is still stalling: the ends came from the client's stall time-out.
    EXPECT_EQ(mock->requests().size(), 2u);
}
BOTH_SUITES(AStalledAnswerEndsAtTheStallTimeOut, aStalledAnswerEnds)

void NetFixture::destructionEndsASlowDownload() {
    // 10 << 20 is 10485760 bytes; at 200000 bytes per second that is about 52 seconds.
    constexpr size_t kSize = size_t(10) << 20;
    std::atomic<bool> reading{false};
    std::atomic<size_t> got{0};
    // 10 MB at 200 kB/s would take almost a minute.
    net->sendForStream(
        request("/bytes?size=" + std::to_string(kSize) + "&chunk=16384&rate=200000"),
        [&](const pl::http::StreamResponse& r) {
            char buffer[4096];
            // The last short read sets failbit yet leaves gcount above zero, so the loop counts
            // those bytes before stopping on the next empty read.
            while (r.body->read(buffer, sizeof buffer) || r.body->gcount() > 0) {
                got += size_t(r.body->gcount());
                reading = true;
            }
            out.add("stream " + std::to_string(r.status));
        },
        out.onError("s"));
    // Waits until bytes flow, so destruction lands in the middle of the transfer.
    ASSERT_TRUE(pollFor([&] { return reading.load(); }));
    const auto start = std::chrono::steady_clock::now();
    {
        HangWatch watch("destroying the network strategy during a download", 60s);
        net.reset();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Records the time destruction took in the test's output properties.
    RecordProperty("destruction_seconds", std::to_string(seconds));
    // One call back (the end of the stream), and the download did not run to its end.
    EXPECT_EQ(out.now(), (std::vector<std::string>{"stream 200"}));
    EXPECT_LT(got.load(), kSize);
}
BOTH_SUITES(DestructionEndsASlowDownloadWithOneCallback, destructionEndsASlowDownload)

void NetFixture::secretsStayOutOfTheLog() {
    LogCapture log;
    net->setHeader("X-Auth-Token", "SECRET-HEADER");
    // Secrets sit in queries, bodies and a default header across a refused POST, a stalled
    // buffered and streamed GET, and an empty stream: four events.
    pl::http::Request refused = request("/my/token?code=SECRET-QUERY-1", pl::http::Request::Post);
    refused.host = "127.0.0.1:" + std::to_string(MockService::refusedPort());
    refused.data = "refresh_token=SECRET-DATA-1";
    net->send(refused, out.onResponse("1"), out.onError("1"));
    pl::http::Request stalled = request("/stall?sig=SECRET-QUERY-2");
    stalled.data = "code=SECRET-DATA-2";
    net->send(stalled, out.onResponse("2"), out.onError("2"));
    net->sendForStream(stalled, out.onStream("3"), out.onError("3"));
    pl::http::Request empty = request("/empty?sig=SECRET-QUERY-3");
    empty.data = "token=SECRET-DATA-3";
    net->sendForStream(empty, out.onStream("4"), out.onError("4"));
    ASSERT_EQ(out.waitFor(4).size(), 4u);
    const auto lines = log.lines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_TRUE(log.contains("route='/my/token'"));
    // Only the data length is logged: "refresh_token=SECRET-DATA-1" is 13 + 1 + 13 = 27
    // characters, and the route appears without its query.
    EXPECT_TRUE(log.contains("getURLEncodedData().len=27"));
}
BOTH_SUITES(SecretsInDataQueriesAndHeadersAreNeverLogged, secretsStayOutOfTheLog)

void NetFixture::emptyCallbacksAreRefused() {
    LogCapture log;
    // An empty response or stream function is refused with the error function and no request is
    // sent.
    net->send(request("/echo"), pl::NetworkStrategy::ResponseFunction(), out.onError("b"));
    net->sendForStream(request("/echo"), pl::NetworkStrategy::StreamFunction(), out.onError("s"));
    const auto events = out.waitFor(2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "b NetError network error (buffered)"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "s NetError network error (stream)"), 1);
    // Without any function: only a log line; the thread goes on.
    net->send(request("/echo"), pl::NetworkStrategy::ResponseFunction(), pl::NetworkStrategy::ErrorFunction());
    net->send(request("/echo"), out.onResponse("after"), out.onError("after"));
    EXPECT_EQ(out.waitFor(3).back(), "after response 200 echo GET /echo");
    EXPECT_TRUE(log.contains("without an error function"));
    // Only the "after" request reached the service; none of the refused ones did.
    EXPECT_EQ(mock->requests().size(), 1u);
}
BOTH_SUITES(EmptyCallbacksAreRefusedWhenQueued, emptyCallbacksAreRefused)

void NetFixture::aStreamReadsTheWholeBody() {
    constexpr size_t kSize = 3000000;
    std::string body;
    // 3000000 bytes in 10000-byte chunks; the body is kept so each byte can be checked against the
    // mock's pattern by position.
    net->sendForStream(request("/bytes?size=" + std::to_string(kSize) + "&chunk=10000"), out.onStream("s", &body),
                       out.onError("s"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"s stream 200 " + std::to_string(kSize)}));
    ASSERT_EQ(body.size(), kSize);
    size_t wrong = 0;
    for (size_t i = 0; i < kSize; ++i) wrong += body[i] != MockService::bytePattern(i);
    EXPECT_EQ(wrong, 0u);
}
BOTH_SUITES(AStreamDeliversTheWholeBodyInOrder, aStreamReadsTheWholeBody)

void NetFixture::aCutConnection() {
    net->send(request("/cut"), out.onResponse("b"), out.onError("b"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"b NetError network error (buffered)"}));
    // The stream had its first bytes: its body ends early, and the reader is told the
    // transfer failed, whether the length was announced or not, and for a stalled body.
    const std::string body(300000, 'm');
    // Cuts a chunked body after 100000 of its 300000 bytes; the stalling route stops after 50000.
    mock->route("GET", "/chunked-cut", TestHttpServer::chunkedCutHandler(body, 100000));
    mock->route("GET", "/stalling", TestHttpServer::stallingHandler(body, 50000));
    struct Case {
        const char* route;
        const char* want;
    } cases[] = {
        {"/cut", "s stream 200 1000 incomplete"},
        {"/chunked-cut", "s stream 200 100000 incomplete"},
        {"/stalling", "s stream 200 50000 incomplete"},
        {"/bytes?size=200000", "s stream 200 200000 whole"},
    };
    // Starts at 1 because the buffered /cut event is already recorded; each case waits for one
    // more.
    size_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // The plain /bytes case must read as whole, so an incomplete report is tied to the cut and
        // not to every stream.
        net->sendForStream(request(c.route), out.onStreamEnd("s"), out.onError("s"));
        EXPECT_EQ(out.waitFor(++n).back(), c.want);
    }
}
BOTH_SUITES(AConnectionCutMidBody, aCutConnection)

void NetFixture::endedStreamThreadsAreJoined() {
    // Each stream is awaited before the next, so six threads end one after another.
    for (int i = 0; i < 6; ++i) {
        net->sendForStream(request("/echo"), out.onStream("s"), out.onError("s"));
        ASSERT_EQ(out.waitFor(size_t(i) + 1).size(), size_t(i) + 1);
    }
    ASSERT_TRUE(pollFor([&] { return net->runningStreamCount() == 0; }));
    // Ended threads may already be joined, so at most six remain.
    EXPECT_LE(net->streamThreadCount(), 6u);
    net->sendForStream(request("/echo"), out.onStream("s"), out.onError("s"));
    // Starting a stream joins the ended threads first, leaving only the new one.
    EXPECT_EQ(net->streamThreadCount(), 1u);
    EXPECT_EQ(out.waitFor(7).size(), 7u);
}
BOTH_SUITES(EndedStreamThreadsAreJoinedAtTheNextStream, endedStreamThreadsAreJoined)

void NetFixture::aThrowingCallbackDoesNotStopTheThread() {
    LogCapture log;
    // The throw is logged, the error function is not called (no "x" event), and the same thread
    // serves the next send.
    net->send(request("/echo"), [](const pl::http::Response&) { throw std::runtime_error("handler broke"); },
              out.onError("x"));
    net->send(request("/echo"), out.onResponse("next"), out.onError("next"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"next response 200 echo GET /echo"}));
    EXPECT_TRUE(log.contains("handler broke"));
}
BOTH_SUITES(AThrowingCallbackIsLoggedAndTheThreadGoesOn, aThrowingCallbackDoesNotStopTheThread)

// TLS only: the peer must be one the trusted authority vouches for, under the name asked.
TEST_F(NetStrategyTls, AnotherAuthorityOrAnotherNameIsRefused) {
    struct Case {
        const char* what;
        const char* folder;
        const char* altNames;
    };
    // Both peers fail the handshake, so the service records no request.
    const Case cases[] = {
        {"a certificate of another authority", "other-ca", "DNS:localhost,IP:127.0.0.1"},
        {"a certificate for another host", "other-name", "DNS:elsewhere.example"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_.file(c.folder);
        std::filesystem::create_directory(folder);
        MockService other(makeTestTlsFiles(folder, c.altNames));
        pl::http::Request r = request("/echo");
        r.host = other.host();
        net->send(r, out.onResponse("b"), out.onError("b"));
        net->sendForStream(r, out.onStream("s"), out.onError("s"));
        n += 2;
        const auto events = out.waitFor(size_t(n));
        ASSERT_EQ(events.size(), size_t(n));
        // Only the last two events belong to this case; they are counted because the buffered and
        // the stream report in either order.
        EXPECT_EQ(std::count(events.end() - 2, events.end(), "b NetError network error (buffered)"), 1);
        EXPECT_EQ(std::count(events.end() - 2, events.end(), "s NetError network error (stream)"), 1);
        EXPECT_TRUE(other.requests().empty());
    }
    // The right certificate still passes.
    net->send(request("/echo"), out.onResponse("ok"), out.onError("ok"));
    // The trusted service still answers after the refused peers.
    EXPECT_EQ(out.waitFor(size_t(n) + 1).back(), "ok response 200 echo GET /echo");
}

// Plain only: a request for https goes nowhere else but over TLS.
TEST_F(NetStrategy, HttpsToAPlainServerFails) {
    pl::http::Request r = request("/echo");
    // A TLS handshake with a plain server fails, and nothing falls back to plain HTTP.
    r.protocol = 443;
    net->send(r, out.onResponse("b"), out.onError("b"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"b NetError network error (buffered)"}));
}

}  // namespace

namespace {

// A stream whose set-up fails inside libcurl (an address longer than it takes) raises in the
// stream buffer: the strategy reports it to the error function instead of ending the program.
TEST_F(NetStrategy, AStreamSetUpFailureIsAnError) {
    LogCapture log;
    // The route is 9 << 20 = 9437184 characters, longer than libcurl accepts, so set-up fails
    // before any connection.
    const pl::http::Request r = request("/" + std::string(size_t(9) << 20, 'a'));
    net->sendForStream(r, out.onStream("s"), out.onError("s"));
    EXPECT_EQ(out.waitFor(1), (std::vector<std::string>{"s NetError network error (stream)"}));
    net->send(r, out.onResponse("b"), out.onError("b"));
    EXPECT_EQ(out.waitFor(2).back(), "b NetError network error (buffered)");
    EXPECT_EQ(mock->connectionCount(), 0);
    // The stream failure is logged with this prefix before the error function runs.
    EXPECT_TRUE(log.contains("NET sendForStream error url="));
}

}  // namespace
