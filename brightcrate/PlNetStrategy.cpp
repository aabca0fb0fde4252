/*
 * Carries out the platform's HTTP requests. Buffered requests go into one queue, which a single
 * network thread drains one at a time on a shared client. Each streamed request gets a thread of
 * its own. Callbacks run on the thread that performed the request, and any exception they throw is
 * caught and logged. The destructor stops the queue thread, aborts the client's transfer, aborts
 * and joins every stream thread through its StreamControl, and finally drops queued requests
 * without calling them back.
 */
#include "brightcrate/PlNetStrategy.h"

#include <exception>
#include <istream>
#include <utility>

#include "common/MvLog.h"

namespace mv_pl {

// The stream buffer of a running streamed request, reachable by the destructor's abort.
struct NetStrategy::StreamControl {
    // Guards buffer and aborted, so an abort cannot race the stream thread as it registers or
    // unregisters its buffer.
    std::mutex mutex;
    MvCurlStreambuf* buffer = nullptr;  // while the transfer is open
    // Remembers an abort that came before the buffer existed; performStream applies it when it
    // registers the buffer.
    bool aborted = false;
    // Set by the stream thread once performStream has returned; joinEndedStreams and
    // runningStreamCount read it.
    std::atomic<bool> ended{false};

    void abort() {
        std::lock_guard<std::mutex> hold(mutex);
        aborted = true;
        if (buffer) buffer->abort();
    }
};

namespace {

constexpr const char* kBufferedError = "network error (buffered)";
constexpr const char* kOfflineError = "network error offline (buffered)";
constexpr const char* kStreamError = "network error (stream)";
// The largest API answer kept: far above any the service sends, small enough that no answer
// holds the network thread for long (media downloads are streamed, without this limit).
constexpr size_t kMaxAnswerBytes = size_t(8) << 20;

bool knownProtocol(int32_t protocol) { return protocol == pl::http::Request::Http || protocol == pl::http::Request::Https; }

std::string schemeOf(int32_t protocol) { return protocol == pl::http::Request::Http ? "http://" : "https://"; }

// Codes 0 to 3 pass; any other is sent as a GET.
int methodOf(int32_t method) { return method >= kHttpDelete && method <= kHttpPut ? int(method) : int(kHttpGet); }

// The host without user information ("user:secret@").
std::string plainHost(const std::string& host) {
    // The last '@' counts, so "u:p@h" gives "h".
    const size_t at = host.rfind('@');
    return at == std::string::npos ? host : host.substr(at + 1);
}

// When neither character occurs, find_first_of returns npos and substr(0, npos) keeps the whole
// route.
std::string routeWithoutQuery(const std::string& route) { return route.substr(0, route.find_first_of("?#")); }

// Callback exceptions are logged and swallowed so they never unwind out of the network loop or a
// stream thread, where an uncaught exception would call std::terminate.
template <typename Function, typename... Args>
void invokeCallback(const char* what, const Function& function, Args&&... args) {
    try {
        function(std::forward<Args>(args)...);
    } catch (const pl::Error& e) {
        debugLog("error: network %s callback failed '%s'", what, e.toString().c_str());
    } catch (const std::exception& e) {
        debugLog("error: network %s callback failed '%s'", what, e.what());
    } catch (...) {
        debugLog("error: network %s callback failed", what);
    }
}

// A missing error function leaves only a log line.
void reportError(const NetStrategy::ErrorFunction& onError, const pl::Error& error) {
    if (onError)
        invokeCallback("error", onError, error);
    else
        debugLog("error: network request failed without an error function '%s'", error.getMessage().c_str());
}

}  // namespace

// A zero or negative timeout selects the default.
NetStrategy::NetStrategy(long connectTimeoutSeconds, long stallTimeoutSeconds)
    : connectTimeout_(connectTimeoutSeconds > 0 ? connectTimeoutSeconds : kHttpConnectTimeoutSeconds),
      stallTimeout_(stallTimeoutSeconds > 0 ? stallTimeoutSeconds : kHttpStallTimeoutSeconds),
      httpClient_(std::make_unique<MvHttpClient>()) {
    httpClient_->setTimeouts(connectTimeout_, stallTimeout_);
    // The cap applies to the buffered client only; streamed requests use their own buffers.
    httpClient_->setLimits(0, kMaxAnswerBytes);
    // The thread starts last, after every member it uses has been built.
    networkThread_ = std::thread([this] { threadFunction(); });
}

NetStrategy::~NetStrategy() {
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        // Set under queueMutex_, so the network thread cannot miss it between its check and its
        // wait.
        stopping_.exchange(true);
    }
    queueCondition_.notify_all();
    // A transfer in progress ends now and calls back with its error.
    httpClient_->abort();
    if (networkThread_.joinable()) networkThread_.join();
    debugLog("*net ~NetStrategy (3)");

    // Taken under stateMutex_ after stopping_ is set, so sendForStream can add no more threads.
    // Every stream is aborted before any is joined, so no join waits on a transfer still running.
    std::list<StreamThread> streams;
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        streams.swap(streamThreads_);
    }
    for (StreamThread& stream : streams) stream.control->abort();
    for (StreamThread& stream : streams)
        if (stream.thread.joinable()) stream.thread.join();
    debugLog("*net ~NetStrategy (4)");
    streams.clear();
    debugLog("*net ~NetStrategy (5)");

    // Requests still queued are destroyed here, outside the lock, and none of their callbacks
    // runs.
    std::deque<PendingRequest> dropped;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        dropped.swap(pendingRequests_);
    }
}

std::string NetStrategy::loggableUrl(const pl::http::Request& request) {
    if (!knownProtocol(request.protocol)) return "<unknown protocol>";
    return schemeOf(request.protocol) + plainHost(request.host) + routeWithoutQuery(request.route);
}

void NetStrategy::send(const pl::http::Request& request, const ResponseFunction& onResponse,
                       const ErrorFunction& onError) {
    // A request with a missing callback is still queued, marked refused, so its error comes on the
    // network thread.
    PendingRequest pending{request, onResponse, StreamFunction(), onError, false, false};
    if (!onResponse || !onError) pending.refused = true;
    queueRequest(std::move(pending));
}

void NetStrategy::sendForStream(const pl::http::Request& request, const StreamFunction& onStream,
                                const ErrorFunction& onError) {
    // Each new stream first reaps the threads that have ended, which keeps the list from growing.
    joinEndedStreams();
    if (!onStream || !onError) {
        // Refused on the network thread, so that the error function runs where all do.
        queueRequest(PendingRequest{request, ResponseFunction(), onStream, onError, true, true});
        return;
    }
    auto control = std::make_shared<StreamControl>();
    std::lock_guard<std::mutex> hold(stateMutex_);
    // The destructor sets stopping_ before it takes the thread list under this mutex.
    if (stopping_.load()) {
        debugLog("error: NET sendForStream after shutdown began: dropped '%s'", loggableUrl(request).c_str());
        return;
    }
    // The slot is added under stateMutex_ before the thread starts, so the destructor always finds
    // the thread and joins it.
    StreamThread& slot = streamThreads_.emplace_back();
    slot.control = control;
    // The thread copies the request and callbacks; control is shared, so the slot and the thread
    // keep it alive together.
    slot.thread = std::thread([this, request, onStream, onError, control] {
        performStream(request, onStream, onError, *control);
        control->ended.store(true);
    });
}

void NetStrategy::setHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(stateMutex_);
    // A later value replaces an earlier one of the same name; a request's own headers still
    // override it.
    defaultHeaders_[name] = value;
}

void NetStrategy::listen(const pl::MessageRequest& request, const MessageFunction& onMessage,
                         const ErrorFunction& onError) {
    std::lock_guard<std::mutex> hold(stateMutex_);
    // Only stored here; a later call replaces the earlier request and callbacks.
    listenRequest_ = std::make_shared<pl::MessageRequest>(request);
    messageCallback_ = onMessage;
    messageErrorCallback_ = onError;
}

size_t NetStrategy::streamThreadCount() {
    std::lock_guard<std::mutex> hold(stateMutex_);
    return streamThreads_.size();
}

size_t NetStrategy::runningStreamCount() {
    std::lock_guard<std::mutex> hold(stateMutex_);
    size_t n = 0;
    for (const StreamThread& stream : streamThreads_) n += stream.control->ended.load() ? 0 : 1;
    return n;
}

// Ended threads are spliced into a local list under the mutex, then joined outside it, so a join
// never blocks other users of stateMutex_.
void NetStrategy::joinEndedStreams() {
    std::list<StreamThread> ended;
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        for (auto it = streamThreads_.begin(); it != streamThreads_.end();) {
            // next is taken first because splice moves it out of streamThreads_.
            auto next = std::next(it);
            if (it->control->ended.load()) ended.splice(ended.end(), streamThreads_, it);
            it = next;
        }
    }
    for (StreamThread& stream : ended)
        if (stream.thread.joinable()) stream.thread.join();
}

void NetStrategy::queueRequest(PendingRequest pending) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        wasEmpty = pendingRequests_.empty();
        pendingRequests_.push_back(std::move(pending));
    }
    // Only a push onto an empty queue notifies; the network thread checks the queue again after
    // every request, so items added while it works are still taken.
    if (wasEmpty) queueCondition_.notify_one();
}

void NetStrategy::threadFunction() {
    // A thread started after shutdown began does nothing.
    if (stopping_.load()) {
        debugLog("* * * *  ! ! ! net threadFunction FATAL ERROR ! ! ! * * * *");
        return;
    }
    for (;;) {
        PendingRequest pending;
        {
            std::unique_lock<std::mutex> hold(queueMutex_);
            // The predicate guards against spurious wakeups. Stopping wins over a non-empty queue,
            // and the destructor drops whatever is left.
            queueCondition_.wait(hold, [this] { return stopping_.load() || !pendingRequests_.empty(); });
            if (stopping_.load()) return;
            pending = std::move(pendingRequests_.front());
            pendingRequests_.pop_front();
        }
        if (pending.refused) {
            debugLog("error: NET %s '%s' refused: an empty callback", pending.isStream ? "sendForStream" : "send",
                     loggableUrl(pending.request).c_str());
            reportError(pending.onError, pl::net::NetError(0, pending.isStream ? kStreamError : kBufferedError,
                                                           __FILE__, __LINE__, "mv_pl::NetStrategy::send"));
            continue;
        }
        performBuffered(pending);
    }
}

MvHttpHeaders NetStrategy::requestHeaders(const pl::http::Request& request) {
    MvHttpHeaders headers;
    {
        std::lock_guard<std::mutex> hold(stateMutex_);
        headers = defaultHeaders_;
    }
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return headers;
}

void NetStrategy::performBuffered(const PendingRequest& pending) {
    const pl::http::Request& request = pending.request;
    if (!knownProtocol(request.protocol)) {
        debugLog("NET send: error: unknown protocol %d for '%s%s'; not sent", int(request.protocol),
                 plainHost(request.host).c_str(), routeWithoutQuery(request.route).c_str());
        reportError(pending.onError,
                    pl::net::NetError(0, kBufferedError, __FILE__, __LINE__, "mv_pl::NetStrategy::performRequest"));
        return;
    }
    // The full address, with user information and query, is sent; only the logs use the shortened
    // form.
    const std::string url = schemeOf(request.protocol) + request.host + request.route;
    const MvHttpHeaders headers = requestHeaders(request);
    const int result = httpClient_->perform(url, &headers, methodOf(request.method), request.data, false);
    // Only a transport result of 0 reaches onResponse. Any HTTP status, error codes included,
    // counts as a response.
    if (result == 0) {
        pl::http::Response response;
        response.status = int(httpClient_->getResponseCode());
        response.headers = httpClient_->getResponseHeaders();
        response.body = httpClient_->getBody();
        invokeCallback("response", pending.onResponse, response);
        return;
    }
    debugLog("NET send: error ---->\n isStream=%d,\n host='%s',\n route='%s',\n method='%s',\n URLenc=<%zu bytes>,\n "
             "port='%d',\n protocol='%d'",
             0, plainHost(request.host).c_str(), routeWithoutQuery(request.route).c_str(),
             request.getMethodString().c_str(), request.data.size(),
             int(request.port != 0 ? request.port : request.protocol), int(request.protocol));
    debugLog("<---- NET send: error (getURLEncodedData().len=%d, curlErr=%d)", int(request.data.size()), result);
    // Could not resolve the proxy or the host, could not connect, no interface: offline.
    if (result == 5 || result == 6 || result == 7 || result == 45)
        reportError(pending.onError,
                    pl::net::OfflineError(0, kOfflineError, __FILE__, __LINE__, "mv_pl::NetStrategy::performRequest"));
    else
        reportError(pending.onError,
                    pl::net::NetError(0, kBufferedError, __FILE__, __LINE__, "mv_pl::NetStrategy::performRequest"));
}

// The buffer lives in this thread's stack frame. It is registered with control under its mutex and
// unregistered before it is destroyed, and an abort raised before registration is applied at once.
void NetStrategy::performStream(const pl::http::Request& request, const StreamFunction& onStream,
                                const ErrorFunction& onError, StreamControl& control) {
    const char* const kFunction = "mv_pl::NetStrategy::performRequest";
    if (!knownProtocol(request.protocol)) {
        debugLog("NET send: error: unknown protocol %d for '%s%s'; not sent", int(request.protocol),
                 plainHost(request.host).c_str(), routeWithoutQuery(request.route).c_str());
        reportError(onError, pl::net::NetError(0, kStreamError, __FILE__, __LINE__, kFunction));
        return;
    }
    const std::string url = schemeOf(request.protocol) + request.host + request.route;
    const MvHttpHeaders headers = requestHeaders(request);
    bool delivered = false;
    try {
        MvCurlStreambuf buffer(url, &headers, methodOf(request.method), request.data, false);
        buffer.setTimeouts(connectTimeout_, stallTimeout_);
        {
            std::lock_guard<std::mutex> hold(control.mutex);
            control.buffer = &buffer;
            if (control.aborted) buffer.abort();
        }
        // Unregisters the buffer before it is destroyed, on every way out.
        struct Unregister {
            StreamControl& control;
            // Runs before buffer's destructor because unregister is declared after buffer.
            ~Unregister() {
                std::lock_guard<std::mutex> hold(control.mutex);
                control.buffer = nullptr;
            }
        } unregister{control};

        const int result = buffer.open();
        if (result != 0) {
            debugLog("NET sendForStream error url='%s' (curlErr=%d)", loggableUrl(request).c_str(), result);
            reportError(onError, pl::net::NetError(0, kStreamError, __FILE__, __LINE__, kFunction));
            return;
        }
        // body and complete both refer to buffer, so they can be used only during onStream.
        std::istream body(&buffer);
        pl::http::StreamResponse response;
        response.status = int(buffer.getResponseCode());
        response.headers = buffer.getResponseHeaders();
        response.body = &body;
        // complete reports whether the whole transfer succeeded, not just the open.
        response.complete = [&buffer] { return buffer.getTransferResult() == 0; };
        // From here on an exception is only logged, so the caller never gets both a response and
        // an error.
        delivered = true;
        invokeCallback("stream", onStream, response);
    } catch (const std::exception& e) {
        // The stream could not be set up (libcurl, memory).
        if (delivered) {
            debugLog("error: NET sendForStream url='%s' failed after its answer: '%s'", loggableUrl(request).c_str(),
                     e.what());
            return;
        }
        debugLog("NET sendForStream error url='%s' ('%s')", loggableUrl(request).c_str(), e.what());
        reportError(onError, pl::net::NetError(0, kStreamError, __FILE__, __LINE__, kFunction));
    }
}

}  // namespace mv_pl
