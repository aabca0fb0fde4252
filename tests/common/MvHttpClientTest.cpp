/*
 * Tests the HTTP layer against a TestHttpServer on loopback and, for TLS, an openssl s_server
 * child process. It covers header-line parsing, the counted global initCurl and cleanupCurl,
 * MvHttpClient::perform with its methods, headers, limits, time-outs and abort, and
 * MvCurlStreambuf, which opens a request and then serves the body through an std::istream. Many
 * servers hold the connection with waitForClientToLeave and count when the client hangs up, which
 * shows that a result came from the client's own time-out or abort and not from the server
 * closing. Results are checked as the numeric codes returned by perform, open and
 * getTransferResult, and logged text through LogCapture.
 */
#include "common/MvHttpClient.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp so the openssl child gets this process's environment.
extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Polls done every 10 ms until it holds; false when it still does not after limit.
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit) {
    // The deadline is checked only after a failed poll, so done is tried at least once and a true
    // result returns without sleeping.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Puts the method, the target with any query, and the body into the reply, so one string
// comparison shows how the client shaped its request.
std::string echoTarget(const TestHttpRequest& r) { return r.method + " " + r.target + " [" + r.body + "]"; }

void echoHandler(const TestHttpRequest& r, TestHttpResponder& out) {
    out.send(TestHttpServer::response(200, echoTarget(r), "text/plain; charset=utf-8"));
}

// Reads a whole stream through an istream.
std::string readAll(MvCurlStreambuf& buf) {
    // The istreambuf_iterator pair pulls from the stream buffer until it reports end of file.
    std::istream in(&buf);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the calling thread's processor time is counted, so time spent by the server's threads is
// left out.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A chunked body of many small pieces, written to the socket in one go.
std::string chunkedBurst(int pieces, std::string* expected) {
    // Connection: close with chunked coding: the zero-size chunk ends the body.
    std::string wire =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n";
    for (int i = 0; i < pieces; ++i) {
        // For example i = 14 gives "14:" plus 14 % 13 = 1 copy of 'a' + 14 = 'o', then ";", so the
        // piece is "14:o;" of 5 bytes.
        std::string piece = std::to_string(i) + ":" + std::string(size_t(i % 13), char('a' + i % 26)) + ";";
        *expected += piece;
        char size[16];
        // Chunk sizes are written in hex, as chunked coding requires.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        wire += size + piece + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Header parsing and global state

TEST(HttpHeaders, ParseLines) {
    // The status line and the blank line that ends the headers are both kept as keys.
    auto map = parseHeaderLines({"HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n", "X-Flag\r\n",
                                 "Set-Cookie: a=1\r\n", "  Set-Cookie: b=2  \r\n", "X-Colon:no-space\r\n",
                                 "X-Two: a: b\r\n", "\r\n"});
    EXPECT_EQ(map["Content-Type"], "text/html");
    EXPECT_EQ(map.count("X-Flag"), 1u);
    EXPECT_EQ(map["X-Flag"], "");
    // For a repeated name the last value wins, with leading and trailing spaces and the line
    // ending trimmed.
    EXPECT_EQ(map["Set-Cookie"], "b=2");
    EXPECT_EQ(map.count("X-Colon:no-space"), 1u);  // split only at ": "
    // Split at the first ": " only, so the rest of the value may contain more.
    EXPECT_EQ(map["X-Two"], "a: b");
    EXPECT_EQ(map.count("HTTP/1.1 200 OK"), 1u);
    EXPECT_EQ(map.count(""), 1u);  // the empty line that ends the headers
}

// The count starts from whatever earlier tests left, so every check is relative to base.
TEST(HttpGlobal, InitAndCleanupAreCounted) {
    const int base = getCurlInitCount();
    initCurl();
    initCurl();
    EXPECT_EQ(getCurlInitCount(), base + 2);
    cleanupCurl();
    EXPECT_EQ(getCurlInitCount(), base + 1);  // still initialised
    {
        TestHttpServer server(echoHandler);
        MvHttpClient client;
        // A request still works while the count is above zero after one cleanup.
        EXPECT_EQ(client.perform(server.url("/"), nullptr, kHttpGet, "", false), 0);
    }
    cleanupCurl();
    EXPECT_EQ(getCurlInitCount(), base);
    LogCapture log;
    // Only testable when nothing else holds an initialisation.
    if (base == 0) {
        cleanupCurl();  // one too many: refused, not counted below zero
        EXPECT_EQ(getCurlInitCount(), 0);
        EXPECT_TRUE(log.contains("cleanupCurl without initCurl"));
    }
}

// ---------------------------------------------------------------------------
// MvHttpClient

TEST(MvHttpClient, MethodsUrlsAndBodies) {
    initCurl();
    TestHttpServer server(echoHandler);
    MvHttpClient client;
    struct Case {
        int method;
        std::string data;
        std::string expected;
    } cases[] = {
        {kHttpGet, "x=1", "GET /api/v1?x=1 []"},
        {kHttpGet, "", "GET /api/v1 []"},
        {kHttpPost, "x=1&y=2", "POST /api/v1 [x=1&y=2]"},
        {kHttpPut, "{\"a\":1}", "PUT /api/v1 [{\"a\":1}]"},
        {kHttpPost, "", "POST /api/v1 []"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(client.perform(server.url("/api/v1"), nullptr, c.method, c.data, false), 0) << c.expected;
        EXPECT_EQ(client.getBody(), c.expected);
        EXPECT_EQ(client.getResponseCode(), 200);
        EXPECT_EQ(client.getContentType(), "text/plain; charset=utf-8");
        // copyBody writes exactly getBodyLength bytes into the caller's buffer.
        std::string copy(client.getBodyLength(), '\0');
        client.copyBody(copy.data());
        EXPECT_EQ(copy, c.expected);
    }
    // Every request carries the client's fixed User-Agent.
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), "mivra-agent/1.0");
    cleanupCurl();
}

TEST(MvHttpClient, DeleteIsRefusedWithoutTraffic) {
    TestHttpServer server(echoHandler);
    MvHttpClient client;
    LogCapture log;
    // DELETE is refused before any connection with 55 and a log line; an unknown method number
    // gives 43.
    EXPECT_EQ(client.perform(server.url("/x"), nullptr, kHttpDelete, "", false), 55);
    EXPECT_TRUE(log.contains("error: we don't support http DELETE as yet!"));
    EXPECT_EQ(client.perform(server.url("/x"), nullptr, 9, "", false), 43);
    // Gives the server time to notice any connection before the count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(client.getResponseCode(), 0);
}

TEST(MvHttpClient, CustomHeadersAndResponseHeaders) {
    TestHttpServer server([](const TestHttpRequest& r, TestHttpResponder& out) {
        out.send(TestHttpServer::response(404, "missing", "text/html",
                                          "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Echo: " + r.header("X-Token") +
                                              "\r\n"));
    });
    MvHttpClient client;
    // The X-Evil value holds CR LF; the whole header is dropped, so neither it nor the line it
    // carries reaches the server.
    const MvHttpHeaders headers = {{"X-Token", "abc 123"},
                                   {"Accept", "application/json"},
                                   {"X-Evil", "1\r\nX-Injected: yes"},
                                   {"Bad:Name", "v"}};
    LogCapture log;
    // An HTTP error status is not a transfer failure.
    ASSERT_EQ(client.perform(server.url("/h"), &headers, kHttpGet, "", false), 0);
    EXPECT_EQ(client.getResponseCode(), 404);
    EXPECT_EQ(client.getBody(), "missing");
    auto map = client.getResponseHeaders();
    // The response map keeps the last of the repeated Set-Cookie lines.
    EXPECT_EQ(map["Set-Cookie"], "b=2");
    EXPECT_EQ(map["Content-Type"], "text/html");
    EXPECT_EQ(map["X-Echo"], "abc 123");
    ASSERT_FALSE(client.getHeaderLines().empty());
    // getHeaderLines keeps the raw lines, status line first and with their line endings.
    EXPECT_EQ(client.getHeaderLines()[0].substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(client.getHeaderLines()[1].back(), '\n');

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].headerCount("X-Injected"), 0);
    EXPECT_EQ(reqs[0].headerCount("X-Evil"), 0);
    EXPECT_TRUE(log.contains("header 'X-Evil'"));
}

TEST(MvHttpClient, ConnectionRefusedAndReuse) {
    int port;
    {
        TestHttpServer gone(echoHandler);
        port = gone.port();
    }
    MvHttpClient client;
    // The port came from a server that has shut down, so nothing is expected to listen there.
    int rc = client.perform("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, kHttpGet, "", false);
    EXPECT_EQ(rc, 7);  // could not connect
    EXPECT_EQ(client.getResponseCode(), 0);
    // The same client serves later requests.
    TestHttpServer server(echoHandler);
    EXPECT_EQ(client.perform(server.url("/again"), nullptr, kHttpGet, "", false), 0);
    EXPECT_EQ(client.getBody(), "GET /again []");
    // Only http and https.
    EXPECT_NE(client.perform("file:///etc/passwd", nullptr, kHttpGet, "", false), 0);
    EXPECT_TRUE(client.getBody().empty());
}

TEST(MvHttpClient, StalledServerTimesOut) {
    // The server holds the connection far beyond the client's limits and notes whether
    // the client hung up while it still held it.
    std::atomic<int> clientLeft{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx");
        if (out.waitForClientToLeave(300000)) ++clientLeft;  // never sends the rest
    });
    MvHttpClient client;
    // With these limits the stall ends the request long before the server's wait would have.
    client.setTimeouts(5, 1);
    EXPECT_EQ(client.perform(server.url("/stall"), nullptr, kHttpGet, "", false), 28);
    // The client's time-out ended it, not the server letting go.
    EXPECT_TRUE(waitFor([&] { return clientLeft.load() == 1; }, 60s));
    EXPECT_EQ(client.getBody(), "x");  // what arrived stays readable
}

TEST(MvHttpClient, AbortFromAnotherThreadEndsARequest) {
    std::atomic<int> served{0}, clientLeft{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx");
        ++served;
        if (out.waitForClientToLeave(300000)) ++clientLeft;
    });
    MvHttpClient client;
    std::atomic<int> rc{-1};
    // perform blocks, so it runs on a worker while this thread aborts.
    std::thread worker([&] { rc = client.perform(server.url("/"), nullptr, kHttpGet, "", false); });
    // Aborted while the server holds the request (its first byte has gone out).
    ASSERT_TRUE(waitFor([&] { return served.load() == 1; }, 60s));
    client.abort();
    worker.join();
    EXPECT_EQ(rc.load(), 42);
    // The abort ended the request while the server still held it.
    EXPECT_TRUE(waitFor([&] { return clientLeft.load() == 1; }, 60s));
    EXPECT_EQ(client.perform(server.url("/"), nullptr, kHttpGet, "", false), 42);  // until reset
    client.resetAbort();
}

TEST(MvHttpClient, TricklingServerEndsAtTheDeadline) {
    // 1 byte every 200 ms keeps above the stall limit: only the deadline ends it.
    TestHttpServer server(TestHttpServer::trickleHandler(1, 200));
    MvHttpClient client;
    client.setTimeouts(5, 5);
    // A two-second deadline; the test's time bounds around 2 s show that it, not the stall limit,
    // ended the request.
    client.setLimits(2, 0);
    LogCapture log;
    auto start = Clock::now();
    EXPECT_EQ(client.perform(server.url("/trickle"), nullptr, kHttpGet, "", false), 28);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 30s);
    EXPECT_GT(client.getBodyLength(), 1u);  // it did trickle
    EXPECT_TRUE(log.contains("timed out"));
}

TEST(MvHttpClient, EndlessBodyStopsAtTheCap) {
    std::atomic<long long> sent{0};
    TestHttpServer server(TestHttpServer::endlessBodyHandler(&sent));
    MvHttpClient client;
    // A 1 MiB body cap against a body that never ends: the transfer stops with 63, keeps at most
    // the cap and logs the limit.
    client.setLimits(0, size_t(1) << 20);
    LogCapture log;
    EXPECT_EQ(client.perform(server.url("/endless"), nullptr, kHttpGet, "", false), 63);
    EXPECT_LE(client.getBodyLength(), size_t(1) << 20);
    // More than half the cap must have arrived, so the stop was not early.
    EXPECT_GT(client.getBodyLength(), size_t(512) << 10);
    EXPECT_TRUE(log.contains("is larger than 1048576 bytes; transfer stopped"));

    // An announced length above the cap is refused before the body comes.
    TestHttpServer announced([](const TestHttpRequest&, TestHttpResponder& out) {
        // response sets a Content-Length of 4096, which is above the 1000-byte cap, so the request
        // fails with no body bytes.
        out.send(TestHttpServer::response(200, std::string(4096, 'a')));
    });
    client.setLimits(0, 1000);
    EXPECT_EQ(client.perform(announced.url("/big"), nullptr, kHttpGet, "", false), 63);
    EXPECT_EQ(client.getBodyLength(), 0u);
    client.setLimits(0, 0);  // the defaults again
    EXPECT_EQ(client.perform(announced.url("/big"), nullptr, kHttpGet, "", false), 0);
    EXPECT_EQ(client.getBodyLength(), 4096u);
}

// ---------------------------------------------------------------------------
// MvCurlStreambuf

TEST(MvCurlStreambuf, TricklingServerEndsAtTheDeadline) {
    // The same deadline through the stream: open still succeeds, and reading runs until the
    // deadline ends the transfer.
    TestHttpServer server(TestHttpServer::trickleHandler(1, 200));
    MvCurlStreambuf buf(server.url("/trickle"), nullptr, kHttpGet, "", false);
    buf.setTimeouts(5, 5);
    buf.setDeadline(2);
    auto start = Clock::now();
    ASSERT_EQ(buf.open(), 0);
    const std::string body = readAll(buf);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 30s);
    EXPECT_FALSE(body.empty());
    // The time-out appears only in getTransferResult once the stream has ended.
    EXPECT_EQ(buf.getTransferResult(), 28);
}

namespace {
// A stream buffer whose destruction, once begun, waits for the other thread's aborts.
struct Dying : MvCurlStreambuf {
    using MvCurlStreambuf::MvCurlStreambuf;
    static constexpr int kCalls = 50;
    // Null until the test sets it after open, so destruction before that does not wait.
    std::atomic<int>* done = nullptr;
    ~Dying() override {
        while (done && done->load() < kCalls) {
        }
    }
};
}  // namespace

TEST(MvCurlStreambuf, AbortWhileBeingDestroyedIsSafe) {
    // Another thread aborts an open transfer while its owner destroys the stream
    // buffer: the destruction begins (the derived part here) while the calls go on,
    // and none reaches the buffer after its destructor, as the owner must see to.
    TestHttpServer server(TestHttpServer::trickleHandler(1, 20));
    // Twenty rounds with a delay growing by 50 µs vary where the aborts fall in relation to the
    // reset.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> done{0};
        auto buf = std::make_unique<Dying>(server.url("/"), nullptr, kHttpGet, "", false);
        ASSERT_EQ(buf->open(), 0);
        Dying* target = buf.get();
        std::atomic<bool> go{false};
        // Spins on go so the aborts start together with the reset below.
        std::thread aborter([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < Dying::kCalls; ++i) {
                target->abort();
                done.fetch_add(1);
            }
        });
        // Set before go, so the destructor sees the counter from the first abort on.
        buf->done = &done;
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        // Runs ~Dying, which waits until all the aborts are done before the base destructor
        // starts.
        buf.reset();
        aborter.join();
        EXPECT_EQ(done.load(), Dying::kCalls);
    }
}

TEST(MvCurlStreambuf, GetQueryAndWholeBody) {
    TestHttpServer server(echoHandler);
    MvCurlStreambuf buf(server.url("/s"), nullptr, kHttpGet, "x=1", false);
    ASSERT_EQ(buf.open(), 0);
    // Status and headers are known after open, before any body is read.
    EXPECT_EQ(buf.getResponseCode(), 200);
    EXPECT_EQ(buf.getContentType(), "text/plain; charset=utf-8");
    EXPECT_EQ(buf.getResponseHeaders()["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(readAll(buf), "GET /s?x=1 []");
    EXPECT_EQ(buf.getTransferResult(), 0);

    // POST data goes in the body with no query.
    MvCurlStreambuf post(server.url("/p"), nullptr, kHttpPost, "a=b", false);
    ASSERT_EQ(post.open(), 0);
    EXPECT_EQ(readAll(post), "POST /p [a=b]");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "mivra-agent/1.0");
}

TEST(MvCurlStreambuf, EmptyBodyIsEndOfFileAtOnce) {
    TestHttpServer server([](const TestHttpRequest&, TestHttpResponder& out) {
        // A 204 with no body: open returns 56 and logs "EOF 1", yet the status and headers are
        // still kept, and the stream is at end of file at once.
        out.send(TestHttpServer::response(204, "", "", "X-Flag: 1\r\n"));
    });
    MvCurlStreambuf buf(server.url("/empty"), nullptr, kHttpGet, "", false);
    LogCapture log;
    EXPECT_EQ(buf.open(), 56);
    EXPECT_TRUE(log.contains("EOF 1"));
    EXPECT_EQ(buf.getResponseCode(), 204);
    EXPECT_EQ(buf.getResponseHeaders()["X-Flag"], "1");
    std::istream in(&buf);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(MvCurlStreambuf, DeleteAndRefusedConnection) {
    TestHttpServer server(echoHandler);
    MvCurlStreambuf del(server.url("/"), nullptr, kHttpDelete, "", false);
    // DELETE is refused by the stream too, without a connection.
    EXPECT_EQ(del.open(), 55);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connectionCount(), 0);

    int port;
    {
        TestHttpServer gone(echoHandler);
        port = gone.port();
    }
    MvCurlStreambuf refused("http://127.0.0.1:" + std::to_string(port) + "/", nullptr, kHttpGet, "", false);
    // open reports the general failure 56, while getTransferResult keeps the transfer's own code
    // 7.
    EXPECT_EQ(refused.open(), 56);
    EXPECT_EQ(refused.getTransferResult(), 7);
    std::istream in(&refused);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(MvCurlStreambuf, BurstOfSmallChunksArrivesWholeAndInOrder) {
    std::string expected;
    // 3000 pieces sent in a single write, so many chunks arrive in one read.
    const std::string wire = chunkedBurst(3000, &expected);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) { out.send(wire); });
    MvCurlStreambuf buf(server.url("/burst"), nullptr, kHttpGet, "", false);
    ASSERT_EQ(buf.open(), 0);
    const std::string got = readAll(buf);
    EXPECT_EQ(got.size(), expected.size());
    // Compared with == so a failure does not print both very long strings.
    EXPECT_TRUE(got == expected);
}

TEST(MvCurlStreambuf, LargeBodyInSlowPieces) {
    std::string body;
    // 200000 bytes sent as four 50000-byte writes 20 ms apart.
    for (int i = 0; i < 200000; ++i) body += char('A' + (i * 7) % 26);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (size_t at = 0; at < body.size(); at += 50000) {
            out.send(body.substr(at, 50000));
            out.waitMs(20);
        }
    });
    MvCurlStreambuf buf(server.url("/big"), nullptr, kHttpGet, "", false);
    ASSERT_EQ(buf.open(), 0);
    std::istream in(&buf);
    std::string got;
    // 777 does not divide 50000, so reads straddle the server's writes.
    char block[777];
    while (in.read(block, sizeof block) || in.gcount() > 0) got.append(block, size_t(in.gcount()));
    EXPECT_TRUE(got == body);
}

TEST(MvCurlStreambuf, WaitingCostsNoProcessorTime) {
    TestHttpServer server([](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
        // waitMs returning false ends the handler early.
        if (!out.waitMs(800)) return;  // headers known, body late
        out.send("abc");
        if (!out.waitMs(800)) return;
        out.send("def");
    });
    MvCurlStreambuf buf(server.url("/slow"), nullptr, kHttpGet, "", false);
    const double cpu0 = threadCpuSeconds();
    auto start = Clock::now();
    ASSERT_EQ(buf.open(), 0);
    EXPECT_EQ(readAll(buf), "abcdef");
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds() - cpu0;
    // Two 800 ms gaps make the wall time above 1.5 s; staying under 0.15 s of this thread's
    // processor time shows that the read blocks instead of spinning.
    EXPECT_GT(wall, 1.5);
    EXPECT_LT(cpu, 0.15) << "busy waiting: " << cpu << " s of processor time in " << wall << " s";
}

TEST(MvCurlStreambuf, StalledServerEndsWithATimeOut) {
    std::atomic<int> clientLeft{0};
    TestHttpServer server([&](const TestHttpRequest& r, TestHttpResponder& out) {
        // With one body byte the stall comes after open; with headers only it comes inside open.
        if (r.target == "/headers-only") {
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        } else {
            out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\np");
        }
        if (out.waitForClientToLeave(300000)) ++clientLeft;
    });
    MvCurlStreambuf buf(server.url("/stall"), nullptr, kHttpGet, "", false);
    buf.setTimeouts(5, 1);
    ASSERT_EQ(buf.open(), 0);
    // The byte that arrived is still delivered before the time-out ends the stream.
    EXPECT_EQ(readAll(buf), "p");
    EXPECT_EQ(buf.getTransferResult(), 28);
    // The stream's time-out ended it while the server still held the connection.
    EXPECT_TRUE(waitFor([&] { return clientLeft.load() == 1; }, 60s));

    // Stalled before the first body byte: open itself gives up.
    MvCurlStreambuf early(server.url("/headers-only"), nullptr, kHttpGet, "", false);
    early.setTimeouts(5, 1);
    // open gives 56 while getTransferResult has the time-out code, and the status line already
    // received is kept.
    EXPECT_EQ(early.open(), 56);
    EXPECT_EQ(early.getTransferResult(), 28);
    // clientLeft counts both hang-ups, so two means the second connection was also dropped by the
    // client.
    EXPECT_TRUE(waitFor([&] { return clientLeft.load() == 2; }, 60s));
    EXPECT_EQ(early.getResponseCode(), 200);
}

TEST(MvCurlStreambuf, AbortEndsTheStream) {
    std::atomic<int> clientLeft{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpResponder& out) {
        out.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome");
        if (out.waitForClientToLeave(300000)) ++clientLeft;
    });
    MvCurlStreambuf buf(server.url("/"), nullptr, kHttpGet, "", false);
    ASSERT_EQ(buf.open(), 0);
    std::thread stopper([&] {
        // The delay lets the reader block on the stalled body before the abort.
        std::this_thread::sleep_for(200ms);
        buf.abort();
    });
    // The data that arrived before the abort is still read, then the stream ends.
    EXPECT_EQ(readAll(buf), "some");
    stopper.join();
    EXPECT_EQ(buf.getTransferResult(), 42);
    // The abort ended the stream while the server still held the connection.
    EXPECT_TRUE(waitFor([&] { return clientLeft.load() == 1; }, 60s));
}

// ---------------------------------------------------------------------------
// TLS against `openssl s_server` with a certificate made for the test

namespace {

// Runs through the shell; true when openssl is on PATH.
bool haveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

int freePort() {
    // Binding to port 0 makes the system choose a free loopback port, read back with getsockname;
    // the socket is closed so openssl can take the port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Used to poll until s_server accepts connections.
bool canConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Makes a self-signed EC certificate for the name localhost in the given folder, starts openssl
// s_server on a free loopback port with its stdio sent to /dev/null, and polls until it accepts.
// ready stays false when the certificate or the spawn fails; the destructor stops and reaps the
// child.
class TlsServer {
public:
    TlsServer(const TempDir& dir) {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                dir.file("key.pem") + "' -out '" + dir.file("cert.pem") +
                                "' -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
        // On failure pid stays -1 and ready stays false, which the test reports.
        if (std::system(cmd.c_str()) != 0) return;
        port = freePort();
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        // The strings are kept alive here because argv points into them until posix_spawnp
        // returns.
        const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
        const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
                              "-key", key.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid > 0 && i < 600 && !ready; ++i) {  // up to 30 s
            ready = canConnect(port);
            if (!ready) std::this_thread::sleep_for(50ms);
        }
        certPath = cert;
    }
    ~TlsServer() {
        // SIGTERM ends s_server and waitpid reaps it, so no child outlives the test.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status;
            ::waitpid(pid, &status, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
    bool ready = false;
    std::string certPath;
};

}  // namespace

TEST(HttpTls, PeersAreVerified) {
    // Fails rather than skips when openssl is not available.
    if (!haveOpenssl()) FAIL() << "openssl not installed";
    TempDir dir;
    TlsServer tls(dir);
    if (!tls.ready) FAIL() << "could not start openssl s_server";
    const std::string url = "https://localhost:" + std::to_string(tls.port) + "/";

    MvHttpClient client;
    // The test's own certificate is not among the system's authorities.
    EXPECT_EQ(client.perform(url, nullptr, kHttpGet, "", false), 60);

    // A process-wide setting that later clients and streams also use.
    setHttpCaBundle(tls.certPath);
    EXPECT_EQ(client.perform(url, nullptr, kHttpGet, "", false), 0);
    EXPECT_EQ(client.getResponseCode(), 200);
    // The name must match too: the certificate is for "localhost" only.
    EXPECT_EQ(client.perform("https://127.0.0.1:" + std::to_string(tls.port) + "/", nullptr, kHttpGet, "", false), 60);

    // The stream buffer uses the same bundle, so its open succeeds.
    MvCurlStreambuf buf(url, nullptr, kHttpGet, "", false);
    EXPECT_EQ(buf.open(), 0);
    EXPECT_EQ(buf.getResponseCode(), 200);
    // Cleared so the bundle does not carry over into other tests.
    setHttpCaBundle("");
}
