// A tiny threaded HTTP/1.1 server on 127.0.0.1 for tests: every connection gets its
// own thread, which reads one request and hands it to the test's handler; the
// handler writes the raw response bytes (and may pause between them). The
// connection is closed when the handler returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TestHttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of the first header of that name (any case); empty when absent.
    std::string header(const std::string& name) const;
    int headerCount(const std::string& name) const;
};

class TestHttpServer;

class TestHttpResponder {
public:
    // Writes raw bytes; false once the client has gone.
    bool send(const std::string& bytes);
    // Waits; returns false at once when the server is being stopped.
    bool waitMs(int ms);

private:
    friend class TestHttpServer;
    TestHttpResponder(TestHttpServer* server, int fd) : server_(server), fd_(fd) {}
    TestHttpServer* server_;
    int fd_;
};

using TestHttpHandler = std::function<void(const TestHttpRequest&, TestHttpResponder&)>;

class TestHttpServer {
public:
    explicit TestHttpServer(TestHttpHandler handler);
    ~TestHttpServer();  // stops waiting handlers and joins every thread
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const;
    int connectionCount() const { return connections_.load(); }
    std::vector<TestHttpRequest> requests();

    // A complete response with Content-Length and "Connection: close".
    static std::string response(int code, const std::string& body, const std::string& contentType = "text/plain",
                                const std::string& extraHeaderLines = "");

    // Handlers of hostile servers, for the client's limits:
    // a 200 answer that announces a large body, then sends bytesPerStep bytes every
    // intervalMs until the client goes away (or the server stops);
    static TestHttpHandler trickleHandler(int bytesPerStep, int intervalMs);
    // a 200 answer without a length whose body never ends: 64 KiB pieces as fast as
    // the client takes them, until it goes away. The bytes sent are added to *sent
    // when given.
    static TestHttpHandler endlessBodyHandler(std::atomic<long long>* sent = nullptr);

private:
    friend class TestHttpResponder;
    void acceptLoop();
    void serve(int fd);

    TestHttpHandler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stopEvent_;
    std::vector<TestHttpRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptThread_;
};
