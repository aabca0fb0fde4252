// libFuzzer target: the HTTP client's and the stream buffer's own receiving code,
// fed straight through their libcurl callbacks (no socket, no libcurl): header lines
// as libcurl hands them over, and bodies in pieces the way a plain, a chunked or a
// streamed answer arrives. The input is a raw answer; its first byte picks the body
// limit and how the body is cut.
#include "common/MvHttpClient.h"
#include "common/MvLog.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct MvHttpCallbackAccess {
    static size_t header(MvHttpClient& c, std::string& line) {
        return MvHttpClient::onHeader(line.data(), 1, line.size(), &c);
    }
    static size_t body(MvHttpClient& c, std::string& piece) {
        return MvHttpClient::onBody(piece.data(), 1, piece.size(), &c);
    }
    static size_t header(MvCurlStreambuf& b, std::string& line) {
        return MvCurlStreambuf::onHeader(line.data(), 1, line.size(), &b);
    }
    static size_t data(MvCurlStreambuf& b, std::string& piece) {
        return MvCurlStreambuf::onData(piece.data(), 1, piece.size(), &b);
    }
    static const std::string& body(const MvHttpClient& c) { return c.body_; }
    // The state a new request starts from (perform clears the same).
    static void clear(MvHttpClient& c) {
        c.body_.clear();
        c.headerLines_.clear();
        c.tooLarge_ = false;
        c.outOfMemory_ = false;
    }
    static bool tooLarge(const MvHttpClient& c) { return c.tooLarge_; }
};

namespace {

void quiet(const char*, int, void*) {}

// The pieces of a chunked body ("<hex size>[;ext]\r\n<data>\r\n" ... "0\r\n\r\n") as
// libcurl would deliver them; what does not parse ends the body.
std::vector<std::string> dechunk(const std::string& body) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find("\r\n", at);
        if (end == std::string::npos) break;
        size_t n = 0;
        size_t i = at;
        for (; i < end && n < (size_t(1) << 24); ++i) {
            const char c = body[i];
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) break;
            n = n * 16 + size_t(v);
        }
        if (i == at || n == 0) break;
        at = end + 2;
        if (n > body.size() - at) n = body.size() - at;
        out.push_back(body.substr(at, n));
        at += n + 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    // Header lines with their line ends, as libcurl hands them over (the blank line
    // that ends the head included); the rest is the body.
    std::vector<std::string> lines;
    size_t at = 0;
    size_t bodyStart = answer.size();
    while (at < answer.size()) {
        size_t end = answer.find('\n', at);
        end = end == std::string::npos ? answer.size() : end + 1;
        lines.push_back(answer.substr(at, end - at));
        const std::string& l = lines.back();
        at = end;
        if (l == "\r\n" || l == "\n") {
            bodyStart = at;
            break;
        }
    }
    const std::string body = answer.substr(bodyStart < answer.size() ? bodyStart : answer.size());
    std::vector<std::string> pieces;
    if (mode & 1) {
        pieces = dechunk(body);
    } else {
        const size_t step = size_t(1) + (mode >> 1) * 7u;  // 1 .. 890 bytes a piece
        for (size_t p = 0; p < body.size(); p += step) pieces.push_back(body.substr(p, step));
    }

    static MvHttpClient client;  // one libcurl handle for the run
    MvHttpCallbackAccess::clear(client);
    const size_t limit = (mode & 2) ? 64 : size_t(1) << 16;
    client.setLimits(5, limit);
    size_t kept = 0;
    for (std::string& l : lines)
        if (MvHttpCallbackAccess::header(client, l) != l.size()) __builtin_trap();
    for (std::string& p : pieces) {
        const size_t taken = MvHttpCallbackAccess::body(client, p);
        if (taken == 0 && !p.empty()) break;  // the limit ends the transfer
        if (taken != p.size()) __builtin_trap();
        kept += taken;
    }
    if (MvHttpCallbackAccess::body(client).size() != kept || kept > limit) __builtin_trap();
    (void)client.getResponseHeaders();

    MvCurlStreambuf buf("http://127.0.0.1/", nullptr, kHttpGet, "", false);
    for (std::string& l : lines)
        if (MvHttpCallbackAccess::header(buf, l) != l.size()) __builtin_trap();
    size_t delivered = 0;
    for (std::string& p : pieces) delivered += MvHttpCallbackAccess::data(buf, p);
    std::istream in(&buf);
    size_t read = 0;
    char piece[777];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) read += size_t(in.gcount());
    if (read != delivered) __builtin_trap();
    const auto headers = buf.getResponseHeaders();
    for (const auto& [name, value] : headers)
        if (!name.empty() && (name.front() == ' ' || name.back() == '\n')) __builtin_trap();
    return 0;
}
