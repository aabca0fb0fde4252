#pragma once
// The streaming client's HTTP transport. Buffered requests (API calls) are served one after
// another, in the order sent, by one network thread with its own MvHttpClient; each streamed
// request (a media download) gets a thread of its own, joined at the next sendForStream once
// it has ended. Every request calls back exactly once, on the strategy's thread, with no
// strategy lock held: onResponse / onStream on an answer (any HTTP status), onError with
// pl::net::OfflineError "network error offline (buffered)" when the host cannot be reached,
// else pl::net::NetError "network error (buffered)" or "network error (stream)". A buffered
// answer is kept up to 8 MiB; a longer one is a NetError.
//
// Requests travel over HTTP (protocol 80) or verified HTTPS (443) only. Log lines name the
// host, the route without its query, the method and the data's length, never the data, the
// query or a header value.
//
// Destruction aborts the running transfers (each still calls back once, with an error or the
// end of its stream), drops the queued requests without calling them back and joins every
// thread; it does not wait for a slow server.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/MvHttpClient.h"
#include "pl/Strategies.h"

namespace mv_pl {

class NetStrategy : public pl::NetworkStrategy {
public:
    explicit NetStrategy(long connectTimeoutSeconds = kHttpConnectTimeoutSeconds,
                         long stallTimeoutSeconds = kHttpStallTimeoutSeconds);
    ~NetStrategy() override;
    NetStrategy(const NetStrategy&) = delete;
    NetStrategy& operator=(const NetStrategy&) = delete;

    void send(const pl::http::Request& request, const ResponseFunction& onResponse,
              const ErrorFunction& onError) override;
    void sendForStream(const pl::http::Request& request, const StreamFunction& onStream,
                       const ErrorFunction& onError) override;
    void setHeader(const std::string& name, const std::string& value) override;
    // Keeps the request and functions; no message is ever delivered.
    void listen(const pl::MessageRequest& request, const MessageFunction& onMessage,
                const ErrorFunction& onError) override;

    // Stream threads not joined yet (running, or ended since the last sendForStream).
    size_t streamThreadCount();
    // Stream threads whose request has not ended yet.
    size_t runningStreamCount();

    // "http://host/route" or "https://host/route" without the route's query and without
    // user information; "<unknown protocol>" for a protocol other than 80 and 443.
    static std::string loggableUrl(const pl::http::Request& request);

private:
    struct StreamControl;
    struct PendingRequest {
        pl::http::Request request;
        ResponseFunction onResponse;
        StreamFunction onStream;
        ErrorFunction onError;
        bool isStream = false;
        bool refused = false;  // an empty function: only onError runs (when it exists)
    };
    struct StreamThread {
        std::thread thread;
        std::shared_ptr<StreamControl> control;
    };

    void threadFunction();
    void queueRequest(PendingRequest pending);
    void performBuffered(const PendingRequest& pending);
    void performStream(const pl::http::Request& request, const StreamFunction& onStream,
                       const ErrorFunction& onError, StreamControl& control);
    MvHttpHeaders requestHeaders(const pl::http::Request& request);
    void joinEndedStreams();

    const long connectTimeout_;
    const long stallTimeout_;

    std::mutex stateMutex_;  // defaultHeaders_, streamThreads_, the listen values
    std::shared_ptr<pl::MessageRequest> listenRequest_;
    MessageFunction messageCallback_;
    ErrorFunction messageErrorCallback_;
    MvHttpHeaders defaultHeaders_;
    std::list<StreamThread> streamThreads_;

    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::deque<PendingRequest> pendingRequests_;
    std::atomic<bool> stopping_{false};

    // Used by the network thread only; abort() may come from any thread.
    std::unique_ptr<MvHttpClient> httpClient_;
    std::thread networkThread_;
};

}  // namespace mv_pl
