// HTTP and HTTPS over libcurl: a blocking client that keeps the whole response, and
// a stream buffer that hands out a response body while it downloads.
//
// Both send the user agent "mivra-agent/1.0" and the caller's headers, verify TLS
// peers and host names, give up on a connection that cannot be made within the
// connect time-out, a transfer that stalls (below 1 byte/s for the stall time-out)
// and a request that has not ended by its total deadline (so a server that trickles
// a byte now and then cannot hold a thread for ever), and can be aborted from another
// thread. The client, which keeps the whole answer in memory, also stops an answer
// larger than its body limit. Neither lets an exception cross libcurl's C frames.
//
// An owner whose worker thread may be inside a request calls abort() before it stops
// that worker.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

using MvHttpHeaders = std::map<std::string, std::string>;

// Method codes of MvHttpClient::perform and MvCurlStreambuf.
enum MvHttpMethod {
    kHttpDelete = 0,  // refused: returns 55 without sending anything
    kHttpGet = 1,     // data, when not empty, is appended to the url after '?'
    kHttpPost = 2,    // data is the body
    kHttpPut = 3,     // data is the body
};

// Reference-counted start and stop of libcurl's global state (GUI thread, at
// start-up and shutdown).
void initCurl();
void cleanupCurl();
int getCurlInitCount();

// The certificate authorities every request trusts: a PEM file, or empty for the
// system's bundle (the default).
void setHttpCaBundle(const std::string& pemPath);

constexpr long kHttpConnectTimeoutSeconds = 20;
constexpr long kHttpStallTimeoutSeconds = 30;
// Total deadlines: an answer kept in memory (a JSON request, a small file) and a
// stream (a track or a video played while it downloads).
constexpr long kHttpRequestDeadlineSeconds = 120;
constexpr long kHttpStreamDeadlineSeconds = 4 * 3600;
// The largest answer MvHttpClient keeps in memory.
constexpr size_t kHttpMaxBodyBytes = size_t(64) << 20;

// Header lines (as received, with their line ends) as a map: each line trimmed,
// split at the first ": "; a line without one is a name with an empty value; a
// later line with the same name replaces the earlier value.
std::map<std::string, std::string> parseHeaderLines(const std::vector<std::string>& lines);

class MvHttpClient {
public:
    MvHttpClient();
    ~MvHttpClient();
    MvHttpClient(const MvHttpClient&) = delete;
    MvHttpClient& operator=(const MvHttpClient&) = delete;

    // One blocking request; replaces the previous response. Returns libcurl's
    // result: 0 when the transfer completed, whatever the HTTP status (read
    // getResponseCode); 55 for DELETE (nothing is sent); 28 after a time-out or at
    // the deadline; 42 after abort; 27 when the response did not fit in memory; 63
    // when the body grew past the body limit (logged). On a failure the body and
    // header lines hold what had arrived (at most the body limit).
    int perform(const std::string& url, const MvHttpHeaders* headers, int method, const std::string& data,
                bool verbose);

    size_t getBodyLength() const { return body_.size(); }
    void copyBody(void* destination) const;
    const std::string& getBody() const { return body_; }
    const std::string& getContentType() const { return contentType_; }
    const std::vector<std::string>& getHeaderLines() const { return headerLines_; }
    std::map<std::string, std::string> getResponseHeaders() const { return parseHeaderLines(headerLines_); }
    long getResponseCode() const { return responseCode_; }

    void setTimeouts(long connectSeconds, long stallSeconds);
    // The total deadline of each later request and the largest body kept; 0 or less
    // restores the defaults (kHttpRequestDeadlineSeconds, kHttpMaxBodyBytes).
    void setLimits(long deadlineSeconds, size_t maxBodyBytes);
    // From any thread: ends the running request (result 42) and every later one
    // until resetAbort, so that the thread that performs can be joined.
    void abort();
    void resetAbort() { abort_.store(false); }

private:
    friend struct MvHttpCallbackAccess;  // the fuzz target feeds the callbacks directly
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);

    std::string body_;
    std::string contentType_;
    std::vector<std::string> headerLines_;
    long responseCode_ = 0;
    CURL* handle_ = nullptr;
    bool outOfMemory_ = false;
    bool tooLarge_ = false;
    long connectTimeout_ = kHttpConnectTimeoutSeconds;
    long stallTimeout_ = kHttpStallTimeoutSeconds;
    long deadline_ = kHttpRequestDeadlineSeconds;
    size_t maxBody_ = kHttpMaxBodyBytes;
    std::atomic<bool> abort_{false};
};

// A standard stream buffer over one running request: put a std::istream over it,
// call open, then read. Holds only the pieces of the body that libcurl has
// delivered and the reader has not consumed yet; waits on the socket (no busy
// polling) while nothing has arrived.
class MvCurlStreambuf : public std::streambuf {
public:
    // Throws std::runtime_error("out of memory") when the first buffer cannot be had.
    MvCurlStreambuf(const std::string& url, const MvHttpHeaders* headers, int method, const std::string& data,
                    bool verbose);
    ~MvCurlStreambuf() override;
    MvCurlStreambuf(const MvCurlStreambuf&) = delete;
    MvCurlStreambuf& operator=(const MvCurlStreambuf&) = delete;

    // Starts the request and waits for the first piece of the body: 0 when it has
    // arrived (status and headers are then known), 56 when the transfer ended
    // without any body byte (logged "EOF 1"), 55 for DELETE. Set-up failures throw
    // std::runtime_error ("::curl_easy_init failed", "curl_multi_init failed", or
    // libcurl's text of the failing option or call), as does running out of memory.
    int open();

    std::map<std::string, std::string> getResponseHeaders() const { return parseHeaderLines(headerLines_); }
    long getResponseCode() const { return responseCode_; }
    const std::string& getContentType() const { return contentType_; }
    // libcurl's result of the ended transfer (0: the whole body arrived); -1 while it runs
    // or before open. The reader sees end-of-file however the transfer ended: a body cut,
    // stalled or aborted midway ends early, and only this result tells it from a whole one.
    int getTransferResult() const { return result_; }

    void setTimeouts(long connectSeconds, long stallSeconds);
    // The total deadline of the transfer (before open); 0 or less restores
    // kHttpStreamDeadlineSeconds. At the deadline the reader sees end-of-file and
    // getTransferResult() is 28.
    void setDeadline(long seconds);
    // From any thread: ends the transfer; the reader sees end-of-file. Safe while
    // another thread destroys the stream buffer, up to the end of its destructor.
    void abort();

protected:
    int_type underflow() override;

private:
    friend struct MvHttpCallbackAccess;
    static size_t onData(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    // Drives the transfer until a piece is queued (true) or it has ended (false).
    bool pump();
    void takePiece();
    void updateResponseInfo();

    std::string url_;
    const MvHttpHeaders* headers_;
    int method_;
    std::string data_;
    bool verbose_;
    std::string contentType_;
    std::vector<std::string> headerLines_;
    long responseCode_ = 0;
    int state_ = 0;  // 1 after open, -1 once the transfer has ended
    CURL* easy_ = nullptr;
    std::atomic<CURLM*> multi_{nullptr};
    curl_slist* headerList_ = nullptr;
    std::string current_;             // the piece the get area spans
    std::deque<std::string> pieces_;  // delivered, not yet handed out
    int running_ = 0;
    int result_ = -1;
    bool outOfMemory_ = false;
    long connectTimeout_ = kHttpConnectTimeoutSeconds;
    long stallTimeout_ = kHttpStallTimeoutSeconds;
    long deadline_ = kHttpStreamDeadlineSeconds;
    std::atomic<bool> abort_{false};
    std::mutex multiMutex_;  // abort's wake-up against the destructor's clean-up
};
