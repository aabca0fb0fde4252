/*
 * Turns a request's method code into its HTTP verb. It also splits address text into a lower-case
 * scheme, a host, a path and query parameters, percent-decoding the parameters when asked. The
 * fragment is cut off first and the scheme second, and an authority is taken only after "//".
 * loggableUrl rebuilds an address from these parts without its query, fragment or user
 * information.
 */
#include "pl/Http.h"

#include <cctype>

namespace pl::http {

// Only Delete, Post and Put get a verb of their own; any other code, Get included, falls to the
// default.
std::string Request::getMethodString() const {
    switch (method) {
        case Delete: return "DELETE";
        case Post: return "POST";
        case Put: return "PUT";
        default: return "GET";
    }
}

}  // namespace pl::http

namespace pl::http {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns '+' into a blank and "%XY" with two hex digits into one byte; for example "%2F" gives
// 2*16+15 = 47, '/'. A '%' without two hex digits after it is copied as it stands.
std::string decodeComponent(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Url Url::fromString(const std::string& text, bool decode) {
    Url url;
    std::string rest = text.substr(0, text.find('#'));
    const size_t colon = rest.find(':');
    const size_t firstSpecial = rest.find_first_of("/?");
    // A colon ends a scheme only when it comes before any '/' or '?', so "/a:b" stays a path.
    if (colon != std::string::npos && (firstSpecial == std::string::npos || colon < firstSpecial)) {
        url.scheme = rest.substr(0, colon);
        for (char& c : url.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(colon + 1);
    }
    std::string query;
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.compare(0, 2, "//") == 0) {
        url.hasAuthority = true;
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        url.host = rest.substr(0, slash);
        const size_t at = url.host.rfind('@');
        // The last '@' ends any user information, which is dropped from the host.
        if (at != std::string::npos) url.host = url.host.substr(at + 1);
        url.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else {
        url.path = rest;
    }
    size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string name = pair.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            if (decode) {
                name = decodeComponent(name);
                value = decodeComponent(value);
            }
            // std::map::emplace keeps an existing entry: with "a=1&a=2", a stays "1". Empty pairs
            // from "&&" or a trailing '&' were skipped above.
            url.parameters.emplace(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return url;
}

// Without a scheme only the path is returned, so "//host/p" gives "/p".
std::string Url::withoutQuery() const {
    if (scheme.empty()) return path;
    return scheme + (hasAuthority ? "://" : ":") + host + path;
}

std::string loggableUrl(const std::string& text) { return Url::fromString(text, false).withoutQuery(); }

}  // namespace pl::http
