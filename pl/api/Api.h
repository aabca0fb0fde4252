#pragma once
// Talking to the streaming service's API: requests, answers, the signed-in user, the host
// table and the dispatcher every API call passes through.
//
// Conventions of this client (the mock service of the tests checks them):
// - Headers: the session id travels in "X-Session-Id", the auth token in "X-Auth-Token"
//   (the same names in answers; an answer carrying "X-Auth-Token" renews the user's token).
// - A Request becomes an HTTP request for the API host: a GET carries its parameters in the
//   query string, a POST URL-encoded in the body; JSON null parameters give no data. String
//   members travel as they are, numbers in decimal, booleans as "true"/"false", nested
//   values as their JSON text. A request's own token goes only into the auth-token header.
// - Hosts: "name[:port]" is reached over HTTPS; "http://name[:port]" over plain HTTP, and
//   only for 127.0.0.1, ::1 and localhost (any other is refused with a log line).
// - Response::assertOkay: 2xx is a success; 401 raises RemoteAuthorizationError with the
//   answer's member "code" (4116 expired token, 4113 rejected token); any other status raises
//   APIError with the status as its code.
// - Token renewal: GET /my/token with the refresh token as the request's own token; the
//   answer's member "token" becomes the user's auth token, then the held request is sent
//   again through _send (its send count goes on, so it is sent at most three times). An
//   answer to /my/token is never renewed itself; it reaches its error handler.
// - Query (catalogue search): GET /search with "type", "q", "offset" and "limit".
// Tokens, header values and request data are never logged nor put into error texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "pl/Http.h"
#include "pl/JSONNode.h"
#include "pl/PlError.h"
#include "pl/Singleton.h"
#include "pl/Strategies.h"

namespace pl::api {

namespace _details {
inline const std::string sessionIdHeaderName = "X-Session-Id";
inline const std::string authTokenHeaderName = "X-Auth-Token";
inline const std::string tokenRoute = "/my/token";
// The value of header <name> (any case), nullptr when absent.
const std::string* findHeader(const http::Headers& headers, const std::string& name);
}  // namespace _details

PL_DECLARE_ERROR(RemoteAuthorizationError, APIError, 0x03211000u);

// The service's environments and their hosts (names without scheme, "http://" for loopback).
class HostManager {
public:
    enum Environment : int32_t { Development = 0, Test = 1, Partner = 2, Production = 3 };
    HostManager();
    ~HostManager();
    HostManager(const HostManager&) = delete;
    HostManager& operator=(const HostManager&) = delete;
    // Raises SingletonError "No singleton instance created yet." while none lives.
    static HostManager& getInstance();

    void setEnvironment(Environment environment, std::string api, std::string login, std::string message);
    std::string apiHost() const;
    std::string loginHost() const;
    std::string messageHost() const;
    Environment environment() const;

private:
    mutable std::mutex mutex_;
    std::string apiHost_, loginHost_, messageHost_;
    Environment environment_ = Development;
};

struct Request {
    int32_t method = http::Request::Get;
    std::string route;
    JSONNode parameters{JSONNode(char(JSON_NULL))};
    std::string token;

    Request() = default;
    Request(int32_t m, std::string r, JSONNode p, std::string t = std::string())
        : method(m), route(std::move(r)), parameters(std::move(p)), token(std::move(t)) {}

    // The HTTP request for the current API host. Raises RequestError for a host that is
    // refused (plain HTTP to another machine) or when no host table lives.
    http::Request toHTTPRequest() const;
    // The parameters URL-encoded ("" for null).
    std::string encodedParameters() const;
};

// A catalogue query.
struct Query {
    int32_t type = 9;
    std::string text;
    int32_t limit = 100;
    int32_t offset = 0;
    Request toRequest() const;
};

struct Response {
    int status = 0;
    http::Headers headers;
    JSONNode body{JSONNode(char(JSON_NULL))};

    // A success status needs a JSON body (empty: null); a failure's body is kept when it
    // parses. Raises json::JSONError for a success whose body does not parse.
    static Response fromHTTPResponse(const http::Response& response);
    void assertOkay() const;
};

// The signed-in user. Its tokens are guarded: the network thread renews them while other
// threads send.
class CurrentUser {
public:
    CurrentUser(int64_t userId, int64_t sessionId, std::string authToken, std::string refreshToken,
                JSONNode profile = JSONNode());
    int64_t userId() const { return userId_; }
    int64_t sessionId() const { return sessionId_; }
    std::string authToken() const;
    std::string refreshToken() const;
    void setAuthToken(std::string token);
    void setRefreshToken(std::string token);
    bool holdsCredentials() const;
    const JSONNode& profile() const { return profile_; }
    // Signs the user out here: the stored profile (and its refresh token) is deleted, so
    // the next start does not sign the user in again, and the user is forgotten.
    void logOut();

private:
    const int64_t userId_;
    const int64_t sessionId_;
    mutable std::mutex mutex_;
    std::string authToken_;
    std::string refreshToken_;
    const JSONNode profile_;
};

// Every API call passes through here: it stamps the user's headers, bounds the sends of a
// request to three, hands it to the network strategy, judges the answer and renews the
// token on a rejected authorisation. Each send ends in exactly one call of a handler (or a
// renewal that continues the same chain).
class Dispatch {
public:
    static constexpr int kMaxAttempts = 3;
    explicit Dispatch(NetworkStrategy* network) : network_(network) {}
    static std::shared_ptr<Dispatch> getInstance() { return Singleton<Dispatch>::getInstance(); }

    // Converts and sends <request>; a conversion failure reaches onError at once.
    template <typename OnResponse, typename OnError>
    void send(const Request& request, OnResponse onResponse, OnError onError) {
        http::Request converted;
        try {
            converted = request.toHTTPRequest();
        } catch (const Error& e) {
            onError(e);
            return;
        }
        _send(std::move(converted), std::move(onResponse), std::move(onError));
    }

    // Converts <request> and sends it, stamped with the user's headers, for a streamed
    // answer (any status reaches onStream; the caller judges it). No renewal, no resend.
    void sendForStream(const Request& request, const NetworkStrategy::StreamFunction& onStream,
                       const NetworkStrategy::ErrorFunction& onError);
    template <typename OnResponse, typename OnError>
    void _send(http::Request request, OnResponse onResponse, OnError onError);

    template <typename OnResponse, typename OnError>
    void _success(const http::Request& request, const http::Response& response, OnResponse& onResponse,
                  OnError& onError);

    void _refreshAndResend(const http::Request& request, const std::function<void(const Response&)>& onResponse,
                           const std::function<void(const Error&)>& onError);

private:
    void stamp(http::Request& request);
    static bool isTokenRequest(const http::Request& request);
    static void takeOverToken(const http::Response& response);
    NetworkStrategy* network_;
};

template <typename OnResponse, typename OnError>
void Dispatch::_send(http::Request request, OnResponse onResponse, OnError onError) {
    stamp(request);
    try {
        request.attempts += 1;
        if (request.attempts > kMaxAttempts)
            PL_THROW(RequestError, 3, "Request attempted too many times.", "pl::api::Dispatch::_send");
        std::function<void(const Error&)> networkError = [onError](const Error& e) mutable { onError(e); };
        std::function<void(const http::Response&)> answered = [request, onResponse,
                                                               onError](const http::Response& response) mutable {
            std::shared_ptr<Dispatch> dispatch;
            try {
                dispatch = Dispatch::getInstance();
            } catch (const Error& e) {
                onError(e);
                return;
            }
            dispatch->_success(request, response, onResponse, onError);
        };
        network_->send(request, answered, networkError);
    } catch (const Error& e) {
        onError(e);
    }
}

template <typename OnResponse, typename OnError>
void Dispatch::_success(const http::Request& request, const http::Response& response, OnResponse& onResponse,
                        OnError& onError) {
    takeOverToken(response);
    try {
        const Response answer = Response::fromHTTPResponse(response);
        answer.assertOkay();
        onResponse(answer);
    } catch (const RemoteAuthorizationError& e) {
        const int32_t code = e.getInstanceCode();
        bool renew = false;
        if (!isTokenRequest(request)) {
            if (code == 4116) {
                renew = true;
            } else if (code == 4113 && Singleton<CurrentUser>::exists()) {
                try {
                    renew = Singleton<CurrentUser>::getInstance()->holdsCredentials();
                } catch (const Error&) {
                    renew = false;
                }
            }
        }
        if (renew)
            _refreshAndResend(request, std::function<void(const Response&)>(onResponse),
                              std::function<void(const Error&)>(onError));
        else
            onError(e);
    } catch (const Error& e) {
        onError(e);
    } catch (const std::exception& e) {
        onError(ResponseError(1, std::string("Unknown error: ") + e.what(), __FILE__, __LINE__,
                              "pl::api::Dispatch::_success"));
    } catch (...) {
        onError(ResponseError(2, "Unknown error while processing API response.", __FILE__, __LINE__,
                              "pl::api::Dispatch::_success"));
    }
}

}  // namespace pl::api
