#pragma once
// The HTTP shapes the streaming client hands to its network strategy and gets back from it.
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

namespace pl::http {

using Headers = std::map<std::string, std::string>;

// One request before it is sent. The host carries no scheme (it may carry ":port"); the
// protocol picks the scheme: 80 plain HTTP, 443 HTTPS. The route is appended to the host
// unchanged. The port field is informative only (it never goes into the address).
struct Request {
    enum Protocol : int32_t { Http = 80, Https = 443 };
    enum Method : int32_t { Delete = 0, Get = 1, Post = 2, Put = 3 };

    int32_t protocol = Https;
    int32_t method = Get;
    int32_t port = 0;
    std::string host;
    std::string route;
    Headers headers;
    // The parameters, URL-encoded: the query of a GET, the body of the others.
    std::string data;
    // How often the dispatcher has sent this request (0 when fresh from a conversion).
    int32_t attempts = 0;

    const std::string& getURLEncodedData() const { return data; }
    // "DELETE", "GET", "POST", "PUT"; "GET" for any other code (it is sent as a GET).
    std::string getMethodString() const;
};

// A whole answer: any HTTP status is an answer; the caller judges it.
struct Response {
    int status = 0;
    Headers headers;
    std::string body;
};

// An answer whose body is read from the network while the callback runs; the stream is
// valid only during the callback.
struct StreamResponse {
    int status = 0;
    Headers headers;
    std::istream* body = nullptr;
    // Once the body has been read to its end: true when the transfer ended as it should.
    // A transfer that was cut, stalled, timed out or aborted ends its body early, like a
    // whole one; only this tells the two apart. False while the transfer still runs; empty
    // when the network cannot tell (the body is then taken as whole at its end).
    std::function<bool()> complete;
};

// A parsed address: "scheme://host/path?query#fragment". Parameters of the query in a map;
// with decode set, their names and values are percent-decoded ('+' becomes a blank).
struct Url {
    std::string scheme;  // lower case, without "://"
    std::string host;    // with ":port" when given, without user information
    std::string path;    // from the first '/' after the host ("" when none)
    std::map<std::string, std::string> parameters;
    bool hasAuthority = false;  // "//" followed the scheme

    static Url fromString(const std::string& text, bool decode);
    // "scheme://host/path": what may be logged of an address (no query, no fragment, no
    // user information).
    std::string withoutQuery() const;
};

// What may be logged of an address text (see Url::withoutQuery).
std::string loggableUrl(const std::string& text);

}  // namespace pl::http
