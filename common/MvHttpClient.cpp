/*
 * Runs HTTP and HTTPS requests through libcurl in two ways: MvHttpClient drives one blocking easy
 * handle per request and gathers the body and header lines in memory, while MvCurlStreambuf drives
 * its easy handle through a multi handle and hands the body to a std::istream piece by piece. Both
 * build their header list with buildHeaderList and take their security, time-out and abort
 * settings from setCommonOptions. An abort flag is read by onProgress during the transfer, so
 * another thread can end a request. The global libcurl state is reference-counted under
 * g_curlMutex, which also guards the CA bundle path that every request reads when its options are
 * set.
 */
#include "common/MvHttpClient.h"
#include "platform/MvText.h"

#include "common/MvLog.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

constexpr char kUserAgent[] = "mivra-agent/1.0";
// Used as curl_multi_poll's time-out in pump, so a stream that receives nothing still returns to
// libcurl at least this often; abort cuts the wait short with curl_multi_wakeup.
constexpr int kPollMs = 1000;  // at most this long between checks of time-outs and aborts

// Guards g_curlCount and g_caBundle; initCurl, cleanupCurl, getCurlInitCount, setHttpCaBundle and
// caBundle all lock it.
std::mutex g_curlMutex;
int g_curlCount = 0;
std::string g_caBundle;  // guarded by g_curlMutex

// A URL as it may be logged: without user information, query or fragment, which can
// carry passwords, signatures and tokens.
std::string loggableUrl(const std::string& url) {
    std::string out = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = out.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = out.find('/', hostStart);
    const size_t at = out.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
    return out;
}

// Returns a copy, so a later setHttpCaBundle cannot change the text while setCommonOptions is
// still using it.
std::string caBundle() {
    std::lock_guard<std::mutex> lock(g_curlMutex);
    return g_caBundle;
}

// A header goes out only when it cannot break the request: no line breaks or NULs,
// a non-empty name without ':'.
bool isSafeHeader(const std::string& name, const std::string& value) {
    // A ':' in the name or a CR or LF in either part would let the line be read as a different
    // header or as extra header lines.
    if (name.empty() || name.find_first_of(":\r\n", 0) != std::string::npos) return false;
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return false;
    return value.find_first_of("\r\n") == std::string::npos;
}

// The request's header list; null when there are no headers (or none could be added).
curl_slist* buildHeaderList(const MvHttpHeaders* headers) {
    if (!headers) return nullptr;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : *headers) {
        if (!isSafeHeader(name, value)) {
            debugLog("error: header '%s' holds a line break or a bad name; not sent", name.c_str());
            continue;
        }
        // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append returns null on failure and leaves the existing list as it was, so the
        // headers built so far are still returned and later freed.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            debugLog("error setting custom headers");
            break;
        }
        list = next;
    }
    return list;
}

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK (42), so an
// abort takes effect at the next progress call.
int onProgress(void* abortFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(abortFlag)->load() ? 1 : 0;
}

// The options every request carries. Returns the first failing option's code.
CURLcode setCommonOptions(CURL* easy, bool verbose, long connectTimeout, long stallTimeout, long deadline,
                          std::atomic<bool>* abortFlag) {
    const std::string ca = caBundle();
    CURLcode rc = CURLE_OK;
    // Once one option fails, the following ones are skipped, so rc keeps the first failing code.
    auto set = [&](auto option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Left unset for an empty path, so libcurl uses its default bundle. libcurl copies string
    // options, so the local copy may go out of scope after this call.
    if (!ca.empty()) set(CURLOPT_CAINFO, ca.c_str());
    set(CURLOPT_CONNECTTIMEOUT, connectTimeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stallTimeout);
    set(CURLOPT_TIMEOUT, deadline);
    set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(abortFlag));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_VERBOSE, verbose ? 1L : 0L);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------

void initCurl() {
    std::lock_guard<std::mutex> lock(g_curlMutex);
    // Only the first call initialises libcurl; later calls just count.
    if (g_curlCount++ == 0) {
        CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) debugLog("error: curl_global_init failed: %s", curl_easy_strerror(rc));
    }
}

void cleanupCurl() {
    std::lock_guard<std::mutex> lock(g_curlMutex);
    // Guards the count against going below zero when cleanup calls outnumber init calls.
    if (g_curlCount <= 0) {
        debugLog("error: cleanupCurl without initCurl");
        return;
    }
    // The global state is torn down only when the last user has called cleanupCurl.
    if (--g_curlCount == 0) curl_global_cleanup();
}

int getCurlInitCount() {
    std::lock_guard<std::mutex> lock(g_curlMutex);
    return g_curlCount;
}

void setHttpCaBundle(const std::string& pemPath) {
    std::lock_guard<std::mutex> lock(g_curlMutex);
    g_caBundle = pemPath;
}

std::map<std::string, std::string> parseHeaderLines(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> result;
    for (const std::string& raw : lines) {
        // Example: "Content-Type: text/html\r\n" becomes key "Content-Type" and value "text/html";
        // a status line such as "HTTP/1.1 200 OK" has no ": " and is stored as a key with an empty
        // value.
        const std::string line(trimmedText(raw));
        const size_t sep = line.find(": ");
        if (sep == std::string::npos)
            result[line] = std::string();
        else
            result[line.substr(0, sep)] = line.substr(sep + 2);
    }
    return result;
}

// ---------------------------------------------------------------------------
// MvHttpClient

MvHttpClient::MvHttpClient() {
    // A null handle is kept; every later perform then returns CURLE_FAILED_INIT.
    handle_ = curl_easy_init();
    if (!handle_) debugLog("error: ::curl_easy_init failed");
}

MvHttpClient::~MvHttpClient() {
    if (handle_) curl_easy_cleanup(handle_);
}

void MvHttpClient::setTimeouts(long connectSeconds, long stallSeconds) {
    // A value of 0 or less restores the default. For example, setTimeouts(0, 10) gives a 20 s
    // connect time-out and a 10 s stall time-out.
    connectTimeout_ = connectSeconds > 0 ? connectSeconds : kHttpConnectTimeoutSeconds;
    stallTimeout_ = stallSeconds > 0 ? stallSeconds : kHttpStallTimeoutSeconds;
}

void MvHttpClient::setLimits(long deadlineSeconds, size_t maxBodyBytes) {
    deadline_ = deadlineSeconds > 0 ? deadlineSeconds : kHttpRequestDeadlineSeconds;
    maxBody_ = maxBodyBytes > 0 ? maxBodyBytes : kHttpMaxBodyBytes;
}

void MvHttpClient::abort() { abort_.store(true); }

void MvHttpClient::copyBody(void* destination) const {
    // The destination must hold at least getBodyLength() bytes; nothing is written when the body
    // is empty.
    if (destination && !body_.empty()) std::memcpy(destination, body_.data(), body_.size());
}

size_t MvHttpClient::onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<MvHttpClient*>(user);
    const size_t bytes = size * count;
    // Written as a subtraction so that the size plus the chunk cannot overflow. With a limit of
    // 1000 and 950 bytes kept, a 60-byte chunk exceeds the 50 bytes left and ends the transfer.
    if (bytes > self->maxBody_ - self->body_.size()) {
        self->tooLarge_ = true;
        return 0;  // ends the transfer; reported after it
    }
    try {
        self->body_.append(data, bytes);
    } catch (...) {
        self->outOfMemory_ = true;
        return 0;  // ends the transfer; reported after it
    }
    // Returning fewer bytes than libcurl handed over makes libcurl stop with a write error, which
    // perform turns into 27 or 63 using the flags set above.
    return bytes;
}

size_t MvHttpClient::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<MvHttpClient*>(user);
    const size_t bytes = size * count;
    try {
        self->headerLines_.emplace_back(data, bytes);
    } catch (...) {
        self->outOfMemory_ = true;
        return 0;
    }
    return bytes;
}

int MvHttpClient::perform(const std::string& url, const MvHttpHeaders* headers, int method,
                          const std::string& data, bool verbose) {
    // A refused method returns before the previous response is cleared, so that response can still
    // be read.
    if (method == kHttpDelete) {
        debugLog("error: we don't support http DELETE as yet!");
        return CURLE_SEND_ERROR;  // 55
    }
    if (method != kHttpGet && method != kHttpPost && method != kHttpPut) {
        debugLog("error: unknown http method %d", method);
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    responseCode_ = 0;
    body_.clear();
    contentType_.clear();
    headerLines_.clear();
    outOfMemory_ = false;
    tooLarge_ = false;
    if (!handle_) return CURLE_FAILED_INIT;
    // curl_easy_reset removes the previous request's options and callbacks, while libcurl keeps
    // its open connections and caches for reuse.
    curl_easy_reset(handle_);

    std::string fullUrl = url;
    // For GET the data becomes the query string: url x with data a=1 is sent as x?a=1.
    if (method == kHttpGet && !data.empty()) fullUrl += "?" + data;

    curl_slist* headerList = buildHeaderList(headers);
    CURLcode rc = CURLE_OK;
    // A failure here is only logged; the request goes out without the custom headers.
    if (headerList && curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headerList) != CURLE_OK)
        debugLog("error setting custom headers");

    auto set = [&](auto option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(handle_, option, value);
    };
    set(CURLOPT_WRITEFUNCTION, &MvHttpClient::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &MvHttpClient::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Skipped when a callback option has already failed, so rc still reports that first failure.
    if (rc == CURLE_OK) rc = setCommonOptions(handle_, verbose, connectTimeout_, stallTimeout_, deadline_, &abort_);
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody_));  // refused at once when the length is announced
    set(CURLOPT_URL, fullUrl.c_str());
    // libcurl does not copy POSTFIELDS, so data must stay alive until curl_easy_perform returns,
    // which it does because data is the caller's argument.
    if (method == kHttpPost) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
        set(CURLOPT_POSTFIELDS, data.c_str());
    } else if (method == kHttpPut) {
        set(CURLOPT_CUSTOMREQUEST, "PUT");
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
        set(CURLOPT_POSTFIELDS, data.c_str());
    }

    if (rc == CURLE_OK) {
        rc = curl_easy_perform(handle_);
        // Both callbacks return 0 on a failure, which libcurl reports as a plain write error; the
        // flags are checked first so the real cause replaces that code, with running out of memory
        // taking precedence over the size limit.
        if (outOfMemory_) {
            debugLog("error: out of memory while receiving '%s'", loggableUrl(url).c_str());
            rc = CURLE_OUT_OF_MEMORY;
        } else if (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED) {
            debugLog("error: the answer from '%s' is larger than %zu bytes; transfer stopped", loggableUrl(url).c_str(),
                     maxBody_);
            rc = CURLE_FILESIZE_EXCEEDED;
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            debugLog("error: '%s' timed out (connect %ld s, stall %ld s, deadline %ld s)", loggableUrl(url).c_str(),
                     connectTimeout_, stallTimeout_, deadline_);
        }
        // Content type and status are read only after a transfer that completed; otherwise the
        // response code stays 0.
        if (rc == CURLE_OK) {
            char* type = nullptr;
            if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType_ = type;
            long code = 0;
            if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) responseCode_ = code;
        }
    } else {
        debugLog("! ! ! error: CURLcode * * * %s", curl_easy_strerror(rc));
    }
    // Nothing may point at this call's header list or data after it returns.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // Freed only after the handle's CURLOPT_HTTPHEADER has been set to null, so the handle keeps
    // no pointer to freed memory.
    curl_slist_free_all(headerList);
    return int(rc);
}

// ---------------------------------------------------------------------------
// MvCurlStreambuf

MvCurlStreambuf::MvCurlStreambuf(const std::string& url, const MvHttpHeaders* headers, int method,
                                 const std::string& data, bool verbose)
    : url_(url), headers_(headers), method_(method), data_(data), verbose_(verbose) {
    try {
        // Throwing runtime_error gives callers the same exception type that open uses.
        current_.reserve(512);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("out of memory");
    }
    // An empty get area makes the first read call underflow.
    setg(nullptr, nullptr, nullptr);
}

MvCurlStreambuf::~MvCurlStreambuf() {
    CURLM* multi = nullptr;
    {
        // After this no abort() can reach the multi handle any more.
        std::lock_guard<std::mutex> lock(multiMutex_);
        // The multi handle is taken under the mutex, so an abort running at the same time either
        // wakes it before this point or finds null, and never touches it after curl_multi_cleanup.
        multi = multi_.exchange(nullptr);
    }
    // The easy handle is detached from the multi handle before either is cleaned up.
    if (multi && easy_) curl_multi_remove_handle(multi, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headerList_);
}

void MvCurlStreambuf::setTimeouts(long connectSeconds, long stallSeconds) {
    connectTimeout_ = connectSeconds > 0 ? connectSeconds : kHttpConnectTimeoutSeconds;
    stallTimeout_ = stallSeconds > 0 ? stallSeconds : kHttpStallTimeoutSeconds;
}

void MvCurlStreambuf::setDeadline(long seconds) { deadline_ = seconds > 0 ? seconds : kHttpStreamDeadlineSeconds; }

void MvCurlStreambuf::abort() {
    // The flag is set before the wake-up, so the next progress call ends the transfer even when
    // the multi handle is already gone.
    abort_.store(true);
    std::lock_guard<std::mutex> lock(multiMutex_);
    if (CURLM* multi = multi_.load()) curl_multi_wakeup(multi);
}

size_t MvCurlStreambuf::onData(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<MvCurlStreambuf*>(user);
    const size_t bytes = size * count;
    // Zero-byte calls queue nothing, so every queued piece holds at least one byte and underflow
    // can always read *gptr().
    if (bytes == 0) return 0;
    // libcurl may deliver several pieces in one perform call: all are kept, in order.
    try {
        self->pieces_.emplace_back(data, bytes);
    } catch (...) {
        self->outOfMemory_ = true;
        return 0;
    }
    return bytes;
}

size_t MvCurlStreambuf::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<MvCurlStreambuf*>(user);
    const size_t bytes = size * count;
    try {
        self->headerLines_.emplace_back(data, bytes);
    } catch (...) {
        self->outOfMemory_ = true;
        return 0;
    }
    return bytes;
}

void MvCurlStreambuf::updateResponseInfo() {
    if (!easy_) return;
    char* type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType_ = type;
    long code = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) responseCode_ = code;
}

int MvCurlStreambuf::open() {
    if (method_ == kHttpDelete) {
        debugLog("error: we don't support http DELETE as yet!");
        return CURLE_SEND_ERROR;
    }
    if (method_ != kHttpGet && method_ != kHttpPost && method_ != kHttpPut) {
        debugLog("error: unknown http method %d", method_);
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (easy_) {
        debugLog("error: stream already opened");
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    // Set before any step that can throw, so a reader that carries on after a failed open goes
    // through pump, which finds no multi handle and reports end-of-file.
    state_ = 1;
    pieces_.clear();
    current_.clear();
    setg(nullptr, nullptr, nullptr);
    easy_ = curl_easy_init();
    // Unlike the client's constructor, a failed easy init throws here.
    if (!easy_) throw std::runtime_error("::curl_easy_init failed");
    responseCode_ = 0;
    contentType_.clear();
    headerLines_.clear();

    // url_ is changed in place; this happens only once because a second open is refused above.
    if (method_ == kHttpGet && !data_.empty()) url_ += "?" + data_;

    headerList_ = buildHeaderList(headers_);
    if (headerList_ && curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_) != CURLE_OK)
        debugLog("error setting custom headers");

    CURLcode rc = CURLE_OK;
    auto set = [&](auto option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_WRITEFUNCTION, &MvCurlStreambuf::onData);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &MvCurlStreambuf::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    if (rc == CURLE_OK) rc = setCommonOptions(easy_, verbose_, connectTimeout_, stallTimeout_, deadline_, &abort_);
    set(CURLOPT_URL, url_.c_str());
    if (method_ == kHttpGet) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        if (method_ == kHttpPost)
            set(CURLOPT_POST, 1L);
        else
            set(CURLOPT_CUSTOMREQUEST, "PUT");
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data_.size()));
        set(CURLOPT_POSTFIELDS, data_.c_str());
    }
    if (rc != CURLE_OK) {
        debugLog("! ! ! error: CURLcode * * *");
        throw std::runtime_error(curl_easy_strerror(rc));
    }

    // On this and the later throws easy_ (and multi_, once it is stored) stay set, so the
    // destructor releases them.
    CURLM* multi = curl_multi_init();
    if (!multi) {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        throw std::runtime_error("curl_multi_init failed");
    }
    // Stored before curl_multi_add_handle, so that a failing add still leaves the handle for the
    // destructor and for abort's wake-up.
    multi_.store(multi);
    CURLMcode mc = curl_multi_add_handle(multi, easy_);
    if (mc != CURLM_OK) {
        debugLog("! ! ! error: CURLMcode * * *");
        throw std::runtime_error(curl_multi_strerror(mc));
    }

    const bool arrived = pump();
    // Headers come before the body, so once a piece has arrived the status and content type can be
    // read.
    updateResponseInfo();
    if (arrived) return 0;
    debugLog("EOF 1");
    state_ = -1;
    return CURLE_RECV_ERROR;  // 56
}

bool MvCurlStreambuf::pump() {
    CURLM* multi = multi_.load();
    if (!multi || !easy_) return false;
    for (;;) {
        // curl_multi_perform does whatever work is ready without blocking; running_ drops to 0
        // once the transfer has ended.
        CURLMcode mc = curl_multi_perform(multi, &running_);
        if (outOfMemory_) {
            state_ = -1;
            // Thrown here, outside libcurl's callback, because the callback itself only sets the
            // flag.
            throw std::runtime_error("out of memory");
        }
        if (mc != CURLM_OK) {
            debugLog("! ! ! error: CURLMcode * * * %s", curl_multi_strerror(mc));
            state_ = -1;
            result_ = CURLE_RECV_ERROR;  // ended, and not as it should
            return !pieces_.empty();
        }
        if (running_ == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) result_ = int(msg->data.result);
            // No CURLMSG_DONE was read, so the ended transfer counts as completed (0).
            if (result_ < 0) result_ = CURLE_OK;
            // The reader sees an end of file either way; getTransferResult tells a cut from an end.
            if (result_ == CURLE_OPERATION_TIMEDOUT)
                debugLog("error: '%s' timed out (connect %ld s, stall %ld s, deadline %ld s)", loggableUrl(url_).c_str(),
                         connectTimeout_, stallTimeout_, deadline_);
            else if (result_ != CURLE_OK)
                debugLog("error: '%s' ended early: %s", loggableUrl(url_).c_str(),
                         curl_easy_strerror(CURLcode(result_)));
            updateResponseInfo();
            state_ = -1;
        }
        // Checked after the end is handled, so pieces queued in the final perform are still handed
        // out before the reader sees end-of-file.
        if (!pieces_.empty()) return true;
        if (running_ == 0) return false;
        // Sleep until the socket has something or libcurl's next timer is due.
        mc = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        if (mc != CURLM_OK) {
            debugLog("! ! ! error: CURLMcode * * * %s", curl_multi_strerror(mc));
            state_ = -1;
            result_ = CURLE_RECV_ERROR;
            return false;
        }
    }
}

void MvCurlStreambuf::takePiece() {
    // Swapping gives the queued string's buffer to current_ without copying; the old buffer leaves
    // with the popped element. current_ must not change while the get area points into it.
    current_.swap(pieces_.front());
    pieces_.pop_front();
    char* begin = current_.data();
    setg(begin, begin, begin + current_.size());
}

MvCurlStreambuf::int_type MvCurlStreambuf::underflow() {
    // Reached only when underflow is called directly while bytes remain; the current byte is
    // returned without consuming it.
    if (gptr() && gptr() < egptr()) {
        debugLog(" * * * buffer not exhausted, return current byte ");
        return traits_type::to_int_type(*gptr());
    }
    // Queued pieces are served before the state is checked, so data that arrived before the end is
    // never lost.
    if (!pieces_.empty()) {
        takePiece();
        return traits_type::to_int_type(*gptr());
    }
    if (state_ != 1) {
        debugLog("underflow2 - EOF 2");
        return traits_type::eof();
    }
    if (pump()) {
        takePiece();
        return traits_type::to_int_type(*gptr());
    }
    debugLog("underflow2 - EOF 3");
    // pump returned false, so the transfer has ended without another piece; later reads stop at
    // the check above without polling again.
    state_ = -1;
    return traits_type::eof();
}
