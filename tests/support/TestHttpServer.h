// A tiny threaded HTTP/1.1 server on 127.0.0.1 for tests: every connection gets its
// own thread, which reads one request and hands it to the test's handler; the
// handler writes the raw response bytes (and may pause between them). The
// connection is closed when the handler returns. With TLS files it speaks HTTPS
// (libssl), presenting the given certificate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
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

struct ssl_st;
struct ssl_ctx_st;

// A server's certificate and key (PEM files) and the authority that signed it.
struct TestTlsFiles {
    std::string caPem;
    std::string certPem;
    std::string keyPem;
};

// Makes, with the openssl tool, a test authority and a server certificate it signs for
// <altNames> (subjectAltName syntax), all in <folder>. Throws std::runtime_error when the
// tool fails.
TestTlsFiles makeTestTlsFiles(const std::string& folder, const std::string& altNames = "DNS:localhost,IP:127.0.0.1");

class TestHttpServer;

class TestHttpResponder {
public:
    // Writes raw bytes; false once the client has gone.
    bool send(const std::string& bytes);
    // Waits; returns false at once when the server is being stopped.
    bool waitMs(int ms);
    // Holds the connection up to ms: true as soon as the client has closed it (or
    // reset it), false when the time passed or the server is being stopped. A handler
    // that records the answer shows whether the client gave up on its own.
    bool waitForClientToLeave(int ms);
    // Ends the connection at once, without an orderly TLS close (a cut connection).
    void cut();

private:
    friend class TestHttpServer;
    TestHttpResponder(TestHttpServer* server, int fd, ssl_st* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
    TestHttpServer* server_;
    int fd_;
    ssl_st* ssl_;
    bool cut_ = false;
};

using TestHttpHandler = std::function<void(const TestHttpRequest&, TestHttpResponder&)>;

class TestHttpServer {
public:
    explicit TestHttpServer(TestHttpHandler handler);
    // HTTPS with the certificate and key of <tls>.
    TestHttpServer(TestHttpHandler handler, const TestTlsFiles& tls);
    ~TestHttpServer();  // stops waiting handlers and joins every thread
    // The same, keeping what was recorded: no request is taken or handled after it.
    void stop();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    bool isTls() const { return tls_ != nullptr; }
    // "http://127.0.0.1:<port>" or "https://..." followed by pathAndQuery.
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
    // Broken media bodies. Each answers 200 and sends bodyBytes of <body> (bytePattern-like
    // text the caller chose), then misbehaves; *sent (when given) counts the body bytes sent:
    // a chunked body cut off after <cutAfter> bytes, without its last chunk;
    static TestHttpHandler chunkedCutHandler(std::string body, size_t cutAfter,
                                             std::atomic<long long>* sent = nullptr);
    // a chunked body that stops after <stallAfter> bytes and holds the connection, sending
    // nothing more, until the client goes away (or the server stops);
    static TestHttpHandler stallingHandler(std::string body, size_t stallAfter,
                                           std::atomic<long long>* sent = nullptr);
    // a body announced as <announced> bytes (Content-Length) that never ends: 64 KiB pieces
    // as fast as the client takes them, until it goes away.
    static TestHttpHandler hugeLengthHandler(unsigned long long announced, std::atomic<long long>* sent = nullptr);

private:
    friend class TestHttpResponder;
    void start();
    void acceptLoop();
    void serve(int fd);
    void reapEnded();

    TestHttpHandler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stopEvent_;
    std::vector<TestHttpRequest> requests_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Worker> workers_;  // used by the accept thread, then the destructor
    ssl_ctx_st* tls_ = nullptr;
    std::thread acceptThread_;
};
