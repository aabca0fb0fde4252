/*
 * Serves HTTP, or HTTPS when a certificate is loaded, on a loopback port the kernel picks, one
 * request per connection. start binds and launches an accept thread that polls the listening
 * socket and a wake pipe. Each accepted connection gets a worker thread that does the TLS
 * handshake, reads one request, records a copy and hands it with a TestHttpResponder to the
 * handler. stop sets stopping_, wakes waiters on stopEvent_ and the accept thread through the
 * pipe, then joins every thread. The canned handlers script slow, endless, chunked, cut and
 * stalled answers, and makeTestTlsFiles builds a CA and server certificate with the openssl tool.
 */
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <strings.h>

#include "support/TestCommands.h"

namespace {

// Each wait for request bytes gives up after this long; serve also uses it, in whole seconds, as
// the receive time-out during the TLS handshake.
constexpr int kReadTimeoutMs = 5000;
// 1 MiB bounds the head and the announced Content-Length, so a client that never ends its head
// cannot grow the buffer without limit.
constexpr size_t kMaxRequestBytes = 1 << 20;

std::string lowerCase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads more bytes into buf; false on time-out, error or end of stream.
bool readMore(int fd, SSL* ssl, std::string& buf) {
    // Bytes OpenSSL has already decrypted sit in its own buffer, not the socket, so polling first
    // would wait for data already here; poll only when none are pending.
    if (!ssl || SSL_pending(ssl) <= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    }
    char chunk[4096];
    const long n = ssl ? long(SSL_read(ssl, chunk, int(sizeof chunk))) : long(::recv(fd, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    return true;
}

// Reads until the blank line that ends the head, parses the request line and headers, then reads
// exactly Content-Length bytes of body; bytes past it are dropped. Example: 'POST /x HTTP/1.1'
// gives method POST and target /x. A missing Content-Length parses as 0, giving an empty body.
bool readRequest(int fd, SSL* ssl, TestHttpRequest* req) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxRequestBytes || !readMore(fd, ssl, buf)) return false;
    }
    const std::string head = buf.substr(0, end);
    std::string rest = buf.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    size_t s2 = requestLine.find(' ', s1 + 1);
    // A request line without two spaces is refused.
    if (s1 == std::string::npos || s2 == std::string::npos) return false;
    req->method = requestLine.substr(0, s1);
    req->target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    // Header lines start after the request line; a head of only a request line has none.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Headers keep their order and duplicates, which headerCount counts; lines without a
            // colon are skipped.
            req->headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    size_t length = size_t(std::strtoul(req->header("Content-Length").c_str(), nullptr, 10));
    if (length > kMaxRequestBytes) return false;
    // Part of the body may have arrived with the head and sits in rest already; read until all of
    // it is here.
    while (rest.size() < length)
        if (!readMore(fd, ssl, rest)) return false;
    req->body = rest.substr(0, length);
    return true;
}

// Throws on a non-zero exit, so makeTestTlsFiles stops at the first openssl step that fails.
std::string run(const std::string& line) {
    CommandResult r = runCommand(line + " 2>/dev/null");
    if (r.status != 0) throw std::runtime_error("openssl failed: " + line);
    return r.output;
}

}  // namespace

// Makes a self-signed CA valid two days, then a server key and signing request, and signs the
// request with the CA. Every key is a P-256 EC key without a passphrase (-nodes). altNames goes
// into subjectAltName as written, for example IP:127.0.0.1.
TestTlsFiles makeTestTlsFiles(const std::string& folder, const std::string& altNames) {
    TestTlsFiles files{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string caKey = folder + "/ca.key", csr = folder + "/server.csr", ext = folder + "/server.ext";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + shellQuote(caKey) + " -out " + shellQuote(files.caPem) +
        " -days 2 -subj '/CN=Qova Test Authority' -addext 'basicConstraints=critical,CA:TRUE'"
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    run("openssl req" + ec + " -keyout " + shellQuote(files.keyPem) + " -out " + shellQuote(csr) +
        " -subj '/CN=Qova Test Server'");
    {
        // CA:FALSE and serverAuth make the signed certificate a leaf for server use.
        std::string text = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                           "extendedKeyUsage=serverAuth\nsubjectAltName=" + altNames + "\n";
        FILE* f = std::fopen(ext.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + ext);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // -CAcreateserial creates the CA's serial-number file in the folder when none exists.
    run("openssl x509 -req -in " + shellQuote(csr) + " -CA " + shellQuote(files.caPem) + " -CAkey " +
        shellQuote(caKey) + " -CAcreateserial -days 2 -out " + shellQuote(files.certPem) + " -extfile " +
        shellQuote(ext));
    return files;
}

// Names compare without regard to case; the first match wins and an absent header yields an empty
// string.
std::string TestHttpRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

// Counts every header of that name in any case, so a repeated header counts more than once.
int TestHttpRequest::headerCount(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers)
        if (lowerCase(h.first) == lowerCase(name)) ++n;
    return n;
}

// Writes all of bytes in steps of at most 1 MiB, so a step fits SSL_write's int count. False after
// cut or once a write fails, as when the client has left; MSG_NOSIGNAL keeps a plain socket's
// broken pipe from raising SIGPIPE.
bool TestHttpResponder::send(const std::string& bytes) {
    if (cut_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t step = std::min<size_t>(bytes.size() - done, size_t(1) << 20);
        const long n = ssl_ ? long(SSL_write(ssl_, bytes.data() + done, int(step)))
                            : long(::send(fd_, bytes.data() + done, step, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Polls every 20 ms for up to ms for the client to close or reset; false on time-out, after cut,
// or when the server stops.
bool TestHttpResponder::waitForClientToLeave(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cut_) return false;
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0) {
            if (pfd.revents & (POLLHUP | POLLERR)) return true;
            if (pfd.revents & POLLIN) {
                // Readable: the end of the stream (0) or a reset means the client left;
                // anything else it sent (a TLS alert, stray bytes) is read and ignored.
                char bytes[512];
                const long n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // waitMs both sleeps and notices a stop, returning false at once when the server is
        // stopping.
        if (!waitMs(int(std::min<long long>(left.count(), 20)))) return false;
    }
}

// Shuts the socket both ways so the client sees the connection end without a TLS close; serve then
// skips SSL_shutdown.
void TestHttpResponder::cut() {
    if (cut_) return;
    cut_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

// True when the time ran out, false as soon as the server is stopping; waitMs(0) only checks for a
// stop.
bool TestHttpResponder::waitMs(int ms) {
    std::unique_lock<std::mutex> lock(server_->mutex_);
    return !server_->stopEvent_.wait_for(lock, std::chrono::milliseconds(ms),
                                         [&] { return server_->stopping_.load(); });
}

TestHttpServer::TestHttpServer(TestHttpHandler handler) : handler_(std::move(handler)) { start(); }

TestHttpServer::TestHttpServer(TestHttpHandler handler, const TestTlsFiles& tls) : handler_(std::move(handler)) {
    // A client that goes away mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // The chain file may hold intermediates after the server certificate. A failure frees the
    // context before throwing, since no destructor runs for a constructor that throws.
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, tls.certPem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls.keyPem.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (tls_) SSL_CTX_free(tls_);
        throw std::runtime_error("cannot load the test server's certificate " + tls.certPem);
    }
    start();
}

// Binding port 0 lets the kernel pick a free port, read back by getsockname into port_. The wake
// pipe must exist before the accept thread polls it.
void TestHttpServer::start() {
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

// The flag is set under mutex_ so a waitMs checking its predicate cannot miss the notify; the pipe
// byte wakes the accept thread from its endless poll.
void TestHttpServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopEvent_.notify_all();
    char c = 1;
    ssize_t r = ::write(wakePipe_[1], &c, 1);
    (void)r;
    if (acceptThread_.joinable()) acceptThread_.join();
    // The accept thread has ended: nothing else touches the workers now.
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

// stop runs first so no thread still uses a descriptor as it closes.
TestHttpServer::~TestHttpServer() {
    stop();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    if (tls_) SSL_CTX_free(tls_);
}

std::string TestHttpServer::url(const std::string& pathAndQuery) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

// Joins and drops workers whose serve has returned; acceptLoop calls it before adding each worker,
// keeping workers_ from growing with every finished connection.
void TestHttpServer::reapEnded() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Returns a copy under the lock, since workers append concurrently.
std::vector<TestHttpRequest> TestHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Builds a whole answer: Content-Length from the body, Connection: close, and the reason phrase
// always Status; extraHeaderLines is inserted verbatim, each line ending in CRLF. Example: code
// 404 starts 'HTTP/1.1 404 Status'.
std::string TestHttpServer::response(int code, const std::string& body, const std::string& contentType,
                                     const std::string& extraHeaderLines) {
    std::string r = "HTTP/1.1 " + std::to_string(code) + " Status\r\n";
    if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += extraHeaderLines;
    r += "Connection: close\r\n\r\n";
    return r + body;
}

// Announces a million bytes, then sends bytesPerStep bytes of 't' every intervalMs until a send
// fails or the server stops; a step below 1 becomes 1.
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

// Sends 64 KiB pieces of 'e' with no length, adding each to *sent when given, until a send fails
// or the server stops.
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

namespace {
// Frames bytes as one chunk: hex size, CRLF, data, CRLF; 20 bytes start with 14 and CRLF.
std::string chunkOf(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}
constexpr char kChunkedHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

// Sends body[0, n) as chunks of at most 16 KiB; false once the client has gone.
bool sendChunks(TestHttpResponder& out, const std::string& body, size_t n, std::atomic<long long>* sent) {
    // A cut point past the body sends the whole body.
    n = std::min(n, body.size());
    for (size_t at = 0; at < n;) {
        const size_t step = std::min<size_t>(16 << 10, n - at);
        if (!out.send(chunkOf(body.substr(at, step)))) return false;
        if (sent) *sent += (long long)step;
        at += step;
    }
    return true;
}
}  // namespace

// Sends the chunked head and the first cutAfter body bytes, never the closing zero chunk, then
// cuts the socket, so the body ends mid-stream.
TestHttpHandler TestHttpServer::chunkedCutHandler(std::string body, size_t cutAfter, std::atomic<long long>* sent) {
    return [body = std::move(body), cutAfter, sent](const TestHttpRequest&, TestHttpResponder& out) {
        if (out.send(kChunkedHead)) sendChunks(out, body, cutAfter, sent);
        out.cut();
    };
}

// After the first stallAfter bytes nothing more is sent; the connection stays open until the
// client leaves or the server stops.
TestHttpHandler TestHttpServer::stallingHandler(std::string body, size_t stallAfter, std::atomic<long long>* sent) {
    return [body = std::move(body), stallAfter, sent](const TestHttpRequest&, TestHttpResponder& out) {
        if (!out.send(kChunkedHead) || !sendChunks(out, body, stallAfter, sent)) return;
        // Each round waits up to a second for the client to go, then checks for a stop.
        while (!out.waitForClientToLeave(1000) && out.waitMs(0)) {
        }
    };
}

// Announces announced bytes and sends 64 KiB pieces of 'h' until a send fails or the server stops,
// without regard to the announced count.
TestHttpHandler TestHttpServer::hugeLengthHandler(unsigned long long announced, std::atomic<long long>* sent) {
    return [announced, sent](const TestHttpRequest&, TestHttpResponder& out) {
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(announced) +
                      "\r\nConnection: close\r\n\r\n"))
            return;
        const std::string piece(size_t(64) << 10, 'h');
        while (out.send(piece)) {
            if (sent) *sent += (long long)piece.size();
            if (!out.waitMs(0)) return;
        }
    };
}

// poll waits with no time-out on the listening socket and the wake pipe; a stop or a pipe byte
// ends the loop, while a failed poll or accept is retried.
void TestHttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counts every accepted connection, including ones whose request never parses.
        ++connections_;
        reapEnded();
        // The flag, shared with the worker's lambda, lets reapEnded see that serve returned
        // without blocking on a join.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::thread([this, fd, ended] {
                                      serve(fd);
                                      ended->store(true);
                                  }),
                                  ended});
    }
}

// Handles one connection: optional TLS handshake, one request, the handler, then close. Only a
// request that parses is recorded and handled; any other just closes the connection.
void TestHttpServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        // A client that never finishes its handshake must not hold the thread for ever.
        timeval limit{kReadTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl = SSL_new(tls_);
        if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
            // A refused handshake (a client that does not trust us) ends here.
            ERR_clear_error();
            if (ssl) SSL_free(ssl);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
    }
    TestHttpRequest req;
    // The responder borrows fd and ssl; both stay open until the handler returns.
    TestHttpResponder responder(this, fd, ssl);
    if (readRequest(fd, ssl, &req)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        handler_(req, responder);
    }
    // The TLS close alert is sent only when the handler did not cut the socket, which is already
    // shut after a cut; ERR_clear_error empties this thread's OpenSSL error queue.
    if (ssl) {
        if (!responder.cut_) SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
