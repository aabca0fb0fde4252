#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {

constexpr int kReadTimeoutMs = 5000;
constexpr size_t kMaxRequestBytes = 1 << 20;

std::string lowerCase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads more bytes into buf; false on time-out, error or end of stream.
bool readMore(int fd, std::string& buf) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    return true;
}

bool readRequest(int fd, TestHttpRequest* req) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxRequestBytes || !readMore(fd, buf)) return false;
    }
    const std::string head = buf.substr(0, end);
    std::string rest = buf.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    size_t s2 = requestLine.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return false;
    req->method = requestLine.substr(0, s1);
    req->target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req->headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    size_t length = size_t(std::strtoul(req->header("Content-Length").c_str(), nullptr, 10));
    if (length > kMaxRequestBytes) return false;
    while (rest.size() < length)
        if (!readMore(fd, rest)) return false;
    req->body = rest.substr(0, length);
    return true;
}

}  // namespace

std::string TestHttpRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

int TestHttpRequest::headerCount(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers)
        if (lowerCase(h.first) == lowerCase(name)) ++n;
    return n;
}

bool TestHttpResponder::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool TestHttpResponder::waitMs(int ms) {
    std::unique_lock<std::mutex> lock(server_->mutex_);
    return !server_->stopEvent_.wait_for(lock, std::chrono::milliseconds(ms),
                                         [&] { return server_->stopping_.load(); });
}

TestHttpServer::TestHttpServer(TestHttpHandler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopEvent_.notify_all();
    char c = 1;
    ssize_t r = ::write(wakePipe_[1], &c, 1);
    (void)r;
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& w : workers_) w.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string TestHttpServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<TestHttpRequest> TestHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string TestHttpServer::response(int code, const std::string& body, const std::string& contentType,
                                     const std::string& extraHeaderLines) {
    std::string r = "HTTP/1.1 " + std::to_string(code) + " Status\r\n";
    if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += extraHeaderLines;
    r += "Connection: close\r\n\r\n";
    return r + body;
}

TestHttpHandler TestHttpServer::trickleHandler(int bytesPerStep, int intervalMs) {
    return [bytesPerStep, intervalMs](const TestHttpRequest&, TestHttpResponder& out) {
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n"
                      "Connection: close\r\n\r\n"))
            return;
        const std::string step(size_t(bytesPerStep > 0 ? bytesPerStep : 1), 't');
        while (out.waitMs(intervalMs) && out.send(step)) {
        }
    };
}

TestHttpHandler TestHttpServer::endlessBodyHandler(std::atomic<long long>* sent) {
    return [sent](const TestHttpRequest&, TestHttpResponder& out) {
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"))
            return;
        const std::string piece(size_t(64) << 10, 'e');
        while (out.send(piece)) {
            if (sent) *sent += (long long)piece.size();
            if (!out.waitMs(0)) return;
        }
    };
}

void TestHttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd) {
    TestHttpRequest req;
    if (readRequest(fd, &req)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        TestHttpResponder responder(this, fd);
        handler_(req, responder);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
