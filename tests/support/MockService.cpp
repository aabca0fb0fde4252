/*
 * Runs a TestHttpServer whose one handler sends each request either to a Route the test registered
 * or to a fixed set of built-in paths. Routes live in a map keyed by method and path and guarded
 * by mutex_. route() writes that map from the test thread, and handle() reads it on server
 * threads. handle() strips the query, then tries an exact method match, then an empty-method
 * wildcard, then the built-ins, and last a 404. The built-ins write raw bytes through
 * TestHttpResponder, so they can send partial, slow or broken replies.
 */
#include "support/MockService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

// The server's handler captures this, so every request comes back into handle() on whatever thread
// the server uses.
MockService::MockService()
    : server_(std::make_unique<TestHttpServer>(
          [this](const TestHttpRequest& request, TestHttpResponder& out) { handle(request, out); })) {}

MockService::MockService(const TestTlsFiles& tls)
    : server_(std::make_unique<TestHttpServer>(
          [this](const TestHttpRequest& request, TestHttpResponder& out) { handle(request, out); }, tls)) {}

// Resets the server before any member is destroyed, so a handler still running can reach routes_
// and mutex_ while they exist.
MockService::~MockService() { server_.reset(); }

std::string MockService::host() const { return "127.0.0.1:" + std::to_string(port()); }

// Takes the lock because handle() may be reading the map on a server thread at the same time.
void MockService::route(const std::string& method, const std::string& path, Route handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    routes_[{method, path}] = std::move(handler);
}

// Binds to port 0 so the kernel picks a free loopback port, reads that port back, then closes the
// socket without listening. If socket, bind or getsockname fails, 0 is returned.
int MockService::refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Example: for "/bytes?size=10&chunk=4" and name "chunk" this returns "4". A pair with no '=', as
// in "?flag", gives "" for "flag". The first matching pair wins.
std::string MockService::queryValue(const std::string& target, const std::string& name) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return std::string();
    size_t pos = q + 1;
    // Uses <= so that a final empty pair is also visited, as after a trailing '&'. Each step moves
    // pos past the '&', and the loop ends once pos passes the end.
    while (pos <= target.size()) {
        size_t end = target.find('&', pos);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

void MockService::handle(const TestHttpRequest& request, TestHttpResponder& out) {
    // find returns npos when there is no '?', and substr then keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    Route route;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // An exact method match is preferred, and the empty-method wildcard is the fallback.
        auto it = routes_.find({request.method, path});
        if (it == routes_.end()) it = routes_.find({std::string(), path});
        // The Route is copied out under the lock and called after the lock is released. A slow
        // route then does not block other requests, and a route may call route() without
        // deadlocking.
        if (it != routes_.end()) route = it->second;
    }
    if (route) {
        route(request, out);
        return;
    }
    if (!builtIn(path, request, out)) out.send(TestHttpServer::response(404, "not found " + path));
}

bool MockService::builtIn(const std::string& path, const TestHttpRequest& request, TestHttpResponder& out) {
    if (path == "/echo") {
        out.send(TestHttpServer::response(200, "echo " + request.method + " " + request.target));
    } else if (path.rfind("/status/", 0) == 0) {
        // Parses the digits after "/status/" (8 characters). Example: "/status/abc" gives 0, which
        // becomes status 500 with body "status 0".
        const int code = std::atoi(path.c_str() + 8);
        out.send(TestHttpServer::response(code > 0 ? code : 500, "status " + std::to_string(code)));
    } else if (path == "/empty") {
        out.send(TestHttpServer::response(200, std::string(), "application/octet-stream"));
    } else if (path == "/stall") {
        // Loops until waitMs reports false, which ends the request without sending any answer.
        while (out.waitMs(1000)) {
        }
    } else if (path == "/cut") {
        // The body is sent only when the header went out. The connection is cut in either case, so
        // the client sees fewer bytes than Content-Length says.
        if (out.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n"
                     "Connection: close\r\n\r\n"))
            out.send(std::string(1000, 'c'));
        out.cut();
    } else if (path == "/bytes") {
        const size_t size = size_t(std::strtoull(queryValue(request.target, "size").c_str(), nullptr, 10));
        size_t chunk = size_t(std::strtoull(queryValue(request.target, "chunk").c_str(), nullptr, 10));
        const double rate = std::strtod(queryValue(request.target, "rate").c_str(), nullptr);
        // A missing or zero chunk falls back to 64 KiB (65536 bytes).
        if (chunk == 0) chunk = size_t(64) << 10;
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(size) + "\r\nConnection: close\r\n\r\n"))
            return true;
        std::string piece;
        // Each piece holds pattern bytes at their absolute offset, so a client can check any byte
        // against bytePattern(offset).
        for (size_t sent = 0; sent < size;) {
            const size_t n = std::min(chunk, size - sent);
            piece.resize(n);
            for (size_t i = 0; i < n; ++i) piece[i] = bytePattern(sent + i);
            if (!out.send(piece)) return true;
            sent += n;
            // Pauses n*1000/rate ms after each piece except the last. Example: 65536-byte pieces
            // at rate 32768 wait 2000 ms each.
            if (rate > 0 && sent < size && !out.waitMs(int(double(n) * 1000.0 / rate))) return true;
        }
    } else {
        // Unknown paths return false so that handle() answers 404.
        return false;
    }
    return true;
}
