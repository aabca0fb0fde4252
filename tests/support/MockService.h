// A mock of the streaming service for tests: an HTTP or HTTPS server on 127.0.0.1 with
// routes the test adds, over a few fixed routes that misbehave on purpose:
//   GET  /echo            200, body "echo <method> <target>" (any method)
//   GET  /status/<code>   that status, body "status <code>"
//   GET  /empty           200 with an empty body
//   GET  /stall           reads the request and never answers (until the service stops)
//   GET  /cut             200 announcing 100000 bytes, sends 1000, then cuts the connection
//   GET  /bytes?size=N&chunk=C&rate=R
//                         200 with N bytes of bytePattern (Content-Length N), written in
//                         pieces of C bytes (default 64 KiB), at most R bytes a second
//                         (0 or none: as fast as the client reads)
// Every request is recorded (requests()), with its headers and body.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TestHttpServer.h"

class MockService {
public:
    using Route = std::function<void(const TestHttpRequest&, TestHttpResponder&)>;

    // Plain HTTP.
    MockService();
    // HTTPS with the certificate of <tls>.
    explicit MockService(const TestTlsFiles& tls);
    ~MockService();
    MockService(const MockService&) = delete;
    MockService& operator=(const MockService&) = delete;

    // Answers <method> <path> (the target without its query) with <route>; replaces an
    // earlier route of the same method and path. An empty method matches every method.
    void route(const std::string& method, const std::string& path, Route handler);
    // Stops taking and handling requests (the ones being handled finish first); what
    // was recorded stays readable.
    void stop() { server_->stop(); }

    int port() const { return server_->port(); }
    bool isTls() const { return server_->isTls(); }
    // The host as the client names it: "127.0.0.1:<port>".
    std::string host() const;
    std::string url(const std::string& pathAndQuery) const { return server_->url(pathAndQuery); }
    std::vector<TestHttpRequest> requests() { return server_->requests(); }
    int connectionCount() const { return server_->connectionCount(); }

    // Byte i of the /bytes answers.
    static char bytePattern(size_t i) { return char('a' + (i * 7 + i / 251) % 26); }
    // A port on 127.0.0.1 where nothing listens (it was bound and released).
    static int refusedPort();
    // The value of <name> in a target's query ("" when absent).
    static std::string queryValue(const std::string& target, const std::string& name);

private:
    void handle(const TestHttpRequest& request, TestHttpResponder& out);
    bool builtIn(const std::string& path, const TestHttpRequest& request, TestHttpResponder& out);

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::unique_ptr<TestHttpServer> server_;  // last: stopped first
};
