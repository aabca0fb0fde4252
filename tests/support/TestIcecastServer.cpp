/*
 * Runs a real icecast2 process for tests and talks to it with small HTTP/1.0 clients over plain
 * loopback sockets. The constructor picks a free port, writes icecast.xml into the temporary
 * folder and launches the server. The server counts as up once its admin stats page answers 200,
 * and kill, restart and the destructor manage that same child process. testHttpGet and
 * TestStreamReader share the helpers below: connectTo, request, readAll, which reads until the
 * server closes, and splitHead, which strips the response head and yields its status.
 */
#include "support/TestIcecastServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {
// Binding port 0 lets the kernel choose a free loopback port, read back with getsockname; 0 comes
// back when bind or getsockname fails. The socket is closed at once so the server can bind the
// port.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Base64 of whole 3-byte groups, then padding for the 1 or 2 bytes left: "ab" gives v = 0x616200,
// the indexes 24, 22 and 8, and "YWI=".
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += t[v >> 18 & 63]; out += t[v >> 12 & 63]; out += t[v >> 6 & 63]; out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += t[v >> 18 & 63]; out += t[v >> 12 & 63]; out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += t[v >> 18 & 63]; out += t[v >> 12 & 63]; out += t[v >> 6 & 63]; out += '=';
    }
    return out;
}

// Reads until the peer closes, the deadline passes or maxBytes arrived.
bool readAll(int fd, std::string& into, steady_clock::time_point deadline, size_t maxBytes) {
    char buf[16384];
    while (into.size() < maxBytes) {
        // Polls in slices of at most 100 ms so the deadline is checked even when nothing arrives.
        // The result is true only when recv reports the end or an error; time running out or
        // reaching maxBytes gives false, and up to one buffer more than maxBytes may be kept.
        int left = int(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, std::min(left, 100));
        if (r <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        into.append(buf, size_t(n));
    }
    return false;
}

// HTTP/1.0, so the server closes the connection after its answer, which is the end readAll waits
// for; an empty user sends no Authorization header.
std::string request(const std::string& path, const std::string& user, const std::string& password) {
    std::string r = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: qova-test\r\n";
    if (!user.empty()) r += "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
    return r + "\r\n";
}

// The status is the number after the first space, so "HTTP/1.0 200 OK" gives 200. Without a blank
// line ending the head, status is 0 and raw is left as it is.
void splitHead(std::string& raw, int& status) {
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        status = 0;
        return;
    }
    status = 0;
    size_t sp = raw.find(' ');
    if (sp != std::string::npos && sp < end) status = std::atoi(raw.c_str() + sp + 1);
    raw.erase(0, end + 4);
}
}  // namespace

bool TestIcecastServer::available() { return access("/usr/bin/icecast2", X_OK) == 0; }

TestIcecastServer::TestIcecastServer(const std::string& sourcePassword) : password_(sourcePassword) {
    // The server drops its rights to nobody when started as root: it must still
    // write its logs.
    chmod(dir_.path().c_str(), 0777);
    // The free port is released before the server binds it, so another program may take
    // it first; the server then ends at once, and another port is tried.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = freePort();
        writeConfig();
        launch();
    }
}

// The admin and relay passwords derive from the source one, so for "pw" they are admin-pw and
// relay-pw; stats() logs in by the same rule.
void TestIcecastServer::writeConfig() {
    std::string config =
        "<icecast>\n"
        " <location>test</location><admin>test@localhost</admin>\n"
        " <limits><clients>20</clients><sources>4</sources><queue-size>4194304</queue-size>"
        "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
        "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>\n"
        " <authentication><source-password>" + password_ + "</source-password>"
        "<relay-password>relay-" + password_ + "</relay-password>"
        "<admin-user>admin</admin-user><admin-password>admin-" + password_ + "</admin-password></authentication>\n"
        " <hostname>127.0.0.1</hostname>\n"
        " <listen-socket><port>" + std::to_string(port_) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
        " <paths><basedir>/usr/share/icecast2</basedir><logdir>" + dir_.path() + "</logdir>"
        "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
        " <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>\n"
        " <security><chroot>0</chroot>" +
        std::string(geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "") +
        "</security>\n</icecast>\n";
    writeFileBytes(dir_.file("icecast.xml"), config);
    chmod(dir_.file("icecast.xml").c_str(), 0644);
}

bool TestIcecastServer::launch() {
    if (!available() || port_ <= 0) return false;
    std::string configPath = dir_.file("icecast.xml");
    pid_t pid = fork();
    // The child sends its standard streams to /dev/null and becomes icecast2; _exit(127) ends it
    // if execl fails, without running the parent's exit handlers.
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/usr/bin/icecast2", "icecast2", "-c", configPath.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (pid < 0) return false;
    pid_ = pid;
    // Ready once the status page answers.
    auto deadline = steady_clock::now() + seconds(15);
    while (steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited, for instance because the port was taken, is reaped here
        // and reported as a failed launch, so the constructor tries a new port.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (!stats().empty()) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    kill();
    return false;
}

void TestIcecastServer::kill() {
    // The blocking waitpid reaps the process, so no zombie remains; with pid_ at -1 a second call
    // does nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// port_ is kept, so up to 20 launches 250 ms apart give the old socket time to be released.
bool TestIcecastServer::restart() {
    kill();
    // The port may linger for a moment after the kill.
    for (int i = 0; i < 20; ++i) {
        if (launch()) return true;
        std::this_thread::sleep_for(milliseconds(250));
    }
    return false;
}

TestIcecastServer::~TestIcecastServer() {
    // SIGTERM first, polled every 20 ms for up to 5 seconds, then SIGKILL through kill() if the
    // process is still there.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto deadline = steady_clock::now() + seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(20));
        if (waitpid(pid_, &status, WNOHANG) == 0) kill();
        pid_ = -1;
    }
}

std::string TestIcecastServer::stats() {
    return testHttpGet(port_, "/admin/stats", "admin", "admin-" + password_, 2.0);
}

int TestIcecastServer::sourceCount() {
    std::string s = stats();
    int n = 0;
    for (size_t at = s.find("<source mount="); at != std::string::npos; at = s.find("<source mount=", at + 1)) ++n;
    return n;
}

std::string TestIcecastServer::sourceStat(const std::string& mount, const std::string& name) {
    std::string s = stats();
    size_t at = s.find("<source mount=\"" + mount + "\"");
    if (at == std::string::npos) return {};
    size_t end = s.find("</source>", at);
    size_t b = s.find("<" + name + ">", at);
    // A match beyond this mount's closing tag belongs to a later mount and is ignored. For
    // "listeners" the value starts name.size() + 2 = 11 characters in, just past "<listeners>".
    if (b == std::string::npos || b > end) return {};
    b += name.size() + 2;
    size_t e = s.find("</" + name + ">", b);
    return e == std::string::npos ? std::string() : s.substr(b, e - b);
}

std::string testHttpGet(int port, const std::string& path, const std::string& user, const std::string& password,
                        double secondsLimit) {
    int fd = connectTo(port);
    if (fd < 0) return {};
    std::string r = request(path, user, password);
    std::string raw;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. The
    // response is capped at secondsLimit and 16 MiB.
    if (send(fd, r.data(), r.size(), MSG_NOSIGNAL) == ssize_t(r.size()))
        readAll(fd, raw, steady_clock::now() + milliseconds(int(secondsLimit * 1000)), 16u << 20);
    close(fd);
    int status = 0;
    splitHead(raw, status);
    // Any status but 200, a missing head included, gives an empty string.
    return status == 200 ? raw : std::string();
}

// Written only by the reading thread and read only after it has been joined.
struct TestStreamReader::Impl {
    std::thread thread;
    std::string raw;
    bool closed = false;
    int status = 0;
    bool done = false;
};

TestStreamReader::TestStreamReader(int port, const std::string& path, double secondsLimit, size_t maxBytes)
    : impl_(new Impl) {
    // A failed connect leaves raw empty, closed false and status 0.
    impl_->thread = std::thread([this, port, path, secondsLimit, maxBytes] {
        int fd = connectTo(port);
        if (fd < 0) return;
        std::string r = request(path, "", "");
        if (send(fd, r.data(), r.size(), MSG_NOSIGNAL) == ssize_t(r.size()))
            impl_->closed = readAll(fd, impl_->raw, steady_clock::now() + milliseconds(int(secondsLimit * 1000)),
                                    maxBytes);
        close(fd);
    });
}

TestStreamReader::~TestStreamReader() {
    if (impl_->thread.joinable()) impl_->thread.join();
    delete impl_;
}

std::string TestStreamReader::body() {
    if (impl_->thread.joinable()) impl_->thread.join();
    // splitHead erases the head from raw, so done makes it run once across body, closedByServer
    // and status.
    if (!impl_->done) {
        splitHead(impl_->raw, impl_->status);
        impl_->done = true;
    }
    return impl_->raw;
}

bool TestStreamReader::closedByServer() {
    body();
    return impl_->closed;
}

int TestStreamReader::status() {
    body();
    return impl_->status;
}
