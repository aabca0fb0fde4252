/*
 * Api.cpp turns API requests into HTTP requests and HTTP answers into JSON responses or errors. A
 * Request takes the current API host from the one live HostManager, its parameters become the
 * URL-encoded data, and its own token becomes the auth header. The dispatcher then stamps the
 * signed-in CurrentUser's session id and auth token into any header the request left unset. It
 * takes over a token a response sends back, and it can renew the token with the refresh token and
 * send a held request again. The host table and the user's tokens are each read and written under
 * a mutex.
 */
#include "pl/api/Api.h"

#include <cctype>
#include <cstdio>
#include <strings.h>

#include "common/MvLog.h"
#include "pl/Content.h"

namespace pl::api {

namespace _details {
// Tries the exact name first with a map lookup, then scans every header ignoring case, comparing
// lengths before strcasecmp. For example, a wanted name "x-auth" finds a stored "X-Auth". The
// pointer is into <headers> and lives only as long as that entry does.
const std::string* findHeader(const http::Headers& headers, const std::string& name) {
    auto exact = headers.find(name);
    if (exact != headers.end()) return &exact->second;
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
    return nullptr;
}
}  // namespace _details

namespace {

// The live HostManager, set by its constructor and cleared by its destructor. It is guarded by
// g_hostManagerMutex, apart from each manager's own mutex_, which guards its hosts.
HostManager* g_hostManager = nullptr;
std::mutex g_hostManagerMutex;

// Keeps letters, digits and - _ . ~ and writes every other byte as %XX in upper-case hex: a space
// (0x20) becomes "%20", and each byte of a multi-byte UTF-8 character is encoded on its own.
void appendEncoded(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// A string goes out without quotes, a boolean as true/false and null as nothing. Anything else is
// compact JSON with invalid UTF-8 replaced, so 5 gives "5" and [1,2] gives "[1,2]".
std::string valueText(const JSONNode::Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return std::string();
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Strips the port before comparing: "[::1]:8080" gives "::1" and "localhost:3000" gives
// "localhost". A text with two or more colons is a bare IPv6 address and stays whole, so "::1"
// matches. An unclosed '[' keeps the bracket and matches nothing.
bool isLoopback(const std::string& hostAndPort) {
    std::string host = hostAndPort;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? host : host.substr(1, close - 1);
    } else if (host.find(':') != std::string::npos && host.find(':') == host.rfind(':')) {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

// The check and the registration share one lock, so two constructors racing cannot both register.
HostManager::HostManager() {
    std::lock_guard<std::mutex> hold(g_hostManagerMutex);
    if (g_hostManager)
        PL_THROW(SingletonError, 1, "Singleton already exists for this type.",
                 "pl::Singleton<class pl::api::HostManager>::Singleton");
    // The development hosts; the glue selects the production environment before use.
    apiHost_ = "api.dev.brightcrate.example";
    loginHost_ = "login.dev.brightcrate.example/login";
    messageHost_ = "messages.dev.brightcrate.example";
    g_hostManager = this;
}

// Clears the slot only when it still points at this manager.
HostManager::~HostManager() {
    std::lock_guard<std::mutex> hold(g_hostManagerMutex);
    if (g_hostManager == this) g_hostManager = nullptr;
}

// Returns a reference that holds nothing alive: it is valid only while the registered manager
// exists.
HostManager& HostManager::getInstance() {
    std::lock_guard<std::mutex> hold(g_hostManagerMutex);
    if (!g_hostManager)
        PL_THROW(SingletonError, 1, "No singleton instance created yet.", "pl::Singleton::getInstance");
    return *g_hostManager;
}

// All four fields change under one lock. Each getter returns a copy, so a host already read stays
// usable after a later change.
void HostManager::setEnvironment(Environment environment, std::string api, std::string login, std::string message) {
    std::lock_guard<std::mutex> hold(mutex_);
    environment_ = environment;
    apiHost_ = std::move(api);
    loginHost_ = std::move(login);
    messageHost_ = std::move(message);
}
std::string HostManager::apiHost() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return apiHost_;
}
std::string HostManager::loginHost() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return loginHost_;
}
std::string HostManager::messageHost() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messageHost_;
}
HostManager::Environment HostManager::environment() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return environment_;
}

// Gives empty data when the parameters are not an object. Pairs keep the parameters' key order, so
// {"offset":0,"limit":100} becomes "offset=0&limit=100".
std::string Request::encodedParameters() const {
    std::string out;
    const JSONNode::Value& p = parameters.raw();
    if (!p.is_object()) return out;
    for (auto it = p.begin(); it != p.end(); ++it) {
        if (!out.empty()) out += '&';
        appendEncoded(out, it.key());
        out += '=';
        appendEncoded(out, valueText(it.value()));
    }
    return out;
}

http::Request Request::toHTTPRequest() const {
    http::Request out;
    std::string host = HostManager::getInstance().apiHost();
    out.protocol = http::Request::Https;
    if (host.rfind("http://", 0) == 0) {
        host = host.substr(7);
        if (!isLoopback(host)) {
            debugLog("error: plain HTTP refused for the API host '%s'", host.c_str());
            PL_THROW(RequestError, 4, "Plain HTTP is refused for this host.", "pl::api::Request::toHTTPRequest");
        }
        out.protocol = http::Request::Http;
    } else if (host.rfind("https://", 0) == 0) {
        host = host.substr(8);
    }
    out.port = out.protocol;
    out.method = method;
    out.host = std::move(host);
    out.route = route;
    out.data = encodedParameters();
    if (!token.empty()) out.headers[_details::authTokenHeaderName] = token;
    return out;
}

// Always a GET to /search, with type, q, offset and limit in that order.
Request Query::toRequest() const {
    JSONNode p;
    p.push_back(JSONNode("type", Object::typeToString(type)));
    p.push_back(JSONNode("q", text));
    p.push_back(JSONNode("offset", offset));
    p.push_back(JSONNode("limit", limit));
    return Request(http::Request::Get, "/search", std::move(p));
}

// An empty body leaves the default body. A 2xx body that does not parse raises the parser's error,
// while an unparsable failure body is dropped so the status still reaches assertOkay.
Response Response::fromHTTPResponse(const http::Response& response) {
    Response out;
    out.status = response.status;
    out.headers = response.headers;
    const bool success = response.status >= 200 && response.status < 300;
    if (response.body.empty()) return out;
    if (success) {
        out.body = JSONWorker::parse(response.body);
    } else {
        try {
            out.body = JSONWorker::parse(response.body);
        } catch (const Error&) {
            // A failure's body is informative only.
        }
    }
    return out;
}

// Reads "message" and "code" only from an object body. A 401 raises RemoteAuthorizationError with
// the body's code; any other non-2xx raises APIError with the HTTP status as its code. A bare 404
// therefore gives APIError(404, "HTTP status 404").
void Response::assertOkay() const {
    if (status >= 200 && status < 300) return;
    std::string message;
    int32_t code = 0;
    if (body.type() == JSON_NODE) {
        const JSONNode::Value& v = body.raw();
        auto m = v.find("message");
        if (m != v.end() && m->is_string()) message = m->get<std::string>();
        auto c = v.find("code");
        if (c != v.end() && c->is_number_integer()) code = int32_t(c->get<int64_t>());
    }
    if (status == 401) {
        throw RemoteAuthorizationError(code, message.empty() ? "Authorization rejected." : message, __FILE__,
                                       __LINE__, "pl::api::Response::assertOkay");
    }
    throw APIError(status, message.empty() ? "HTTP status " + std::to_string(status) : message, __FILE__, __LINE__,
                   "pl::api::Response::assertOkay");
}

CurrentUser::CurrentUser(int64_t userId, int64_t sessionId, std::string authToken, std::string refreshToken,
                         JSONNode profile)
    : userId_(userId),
      sessionId_(sessionId),
      authToken_(std::move(authToken)),
      refreshToken_(std::move(refreshToken)),
      profile_(std::move(profile)) {}

std::string CurrentUser::authToken() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return authToken_;
}
std::string CurrentUser::refreshToken() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return refreshToken_;
}
void CurrentUser::setAuthToken(std::string token) {
    std::lock_guard<std::mutex> hold(mutex_);
    authToken_ = std::move(token);
}
void CurrentUser::setRefreshToken(std::string token) {
    std::lock_guard<std::mutex> hold(mutex_);
    refreshToken_ = std::move(token);
}
bool CurrentUser::holdsCredentials() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return !authToken_.empty() || !refreshToken_.empty();
}

// A request that cannot be converted reaches onError without touching the network. Stamping comes
// after conversion, so a token the request carried is kept. The stream is tried once.
void Dispatch::sendForStream(const Request& request, const NetworkStrategy::StreamFunction& onStream,
                             const NetworkStrategy::ErrorFunction& onError) {
    http::Request converted;
    try {
        converted = request.toHTTPRequest();
    } catch (const Error& e) {
        onError(e);
        return;
    }
    stamp(converted);
    converted.attempts = 1;
    network_->sendForStream(converted, onStream, onError);
}

// exists() and getInstance() lock separately, so the user can vanish between them: that case
// returns without stamping. Headers the request already set, in any case, are left alone. 32 bytes
// hold any 64-bit id.
void Dispatch::stamp(http::Request& request) {
    if (!Singleton<CurrentUser>::exists()) return;
    std::shared_ptr<CurrentUser> user;
    try {
        user = Singleton<CurrentUser>::getInstance();
    } catch (const Error&) {
        return;
    }
    if (!_details::findHeader(request.headers, _details::sessionIdHeaderName)) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(user->sessionId()));
        request.headers[_details::sessionIdHeaderName] = text;
    }
    // A user holding only a refresh token still gets this header, carrying the empty auth token.
    if (!_details::findHeader(request.headers, _details::authTokenHeaderName) && user->holdsCredentials())
        request.headers[_details::authTokenHeaderName] = user->authToken();
}

// Matches the token route alone or followed by a query: tokenRoute+"?a=1" matches, tokenRoute+"s"
// does not.
bool Dispatch::isTokenRequest(const http::Request& request) {
    const std::string& r = request.route;
    return r.compare(0, _details::tokenRoute.size(), _details::tokenRoute) == 0 &&
           (r.size() == _details::tokenRoute.size() || r[_details::tokenRoute.size()] == '?');
}

// A response's auth header, in any case, replaces the signed-in user's token. Without a user, or
// when the user went in between, nothing changes.
void Dispatch::takeOverToken(const http::Response& response) {
    const std::string* token = _details::findHeader(response.headers, _details::authTokenHeaderName);
    if (!token || !Singleton<CurrentUser>::exists()) return;
    try {
        Singleton<CurrentUser>::getInstance()->setAuthToken(*token);
    } catch (const Error&) {
    }
}

// Without a signed-in user the error goes to onError and nothing is sent. The renewal carries the
// refresh token as its token. Its answer's "token" replaces the auth token, and the held request
// goes out again through _send.
void Dispatch::_refreshAndResend(const http::Request& request, const std::function<void(const Response&)>& onResponse,
                                 const std::function<void(const Error&)>& onError) {
    std::string refreshToken;
    try {
        refreshToken = Singleton<CurrentUser>::getInstance()->refreshToken();
    } catch (const Error& e) {
        onError(e);
        return;
    }
    // The held request goes out again with the renewed token, stamped by _send.
    http::Request held = request;
    // The old token is erased so that stamping in _send adds the renewed one. The erase matches
    // the exact header name only.
    held.headers.erase(_details::authTokenHeaderName);
    Request renewal(http::Request::Get, _details::tokenRoute, JSONNode(), refreshToken);
    send(
        renewal,
        [held, onResponse, onError](const Response& answer) {
            const std::string token = answer.body.getString("token");
            Singleton<CurrentUser>::getInstance()->setAuthToken(token);
            Dispatch::getInstance()->_send(held, onResponse, onError);
        },
        onError);
}

}  // namespace pl::api
