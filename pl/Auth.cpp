/*
 * Builds the sign-in page address, recognises the redirect address the browser comes back to,
 * reads the begin and redeem answers, and builds the redeem and profile requests. The client auth
 * token that _begin pulls from a begin answer goes into getOAuthURL and redeemRequest. The token
 * that _redeem returns is what profileRequest carries.
 */
#include "pl/Auth.h"

#include <cctype>

namespace pl {

namespace {

// Every byte except letters, digits and - _ . ~ becomes '%' and two upper-case hex digits, high
// half first, so "a b/c" becomes "a%20b%2Fc". Bytes are read unsigned so that isalnum never gets a
// negative value.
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

bool isLoopbackHost(const std::string& hostAndPath) {
    // The host is all that comes before the first '/', '?' or '#'. It matches when it is a
    // loopback name alone or a loopback name followed by ':' and a port, so "localhost:8080/x"
    // matches but "localhost.example" does not.
    const std::string host = hostAndPath.substr(0, hostAndPath.find_first_of("/?#"));
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string n = name;
        if (host == n || host.compare(0, n.size() + 1, n + ":") == 0) return true;
    }
    return false;
}

// Gives false for a body that is not an object, that lacks the key or that holds a non-string
// there, so getString is only called on a string.
bool isStringMember(const JSONNode& body, const char* key) {
    const JSONNode::Value& v = body.raw();
    if (!v.is_object()) return false;
    auto it = v.find(key);
    return it != v.end() && it->is_string();
}

}  // namespace

std::string Auth::getOAuthURL(const std::string& scope) const {
    std::string host = api::HostManager::getInstance().loginHost();
    std::string url;
    if (host.rfind("http://", 0) == 0) {
        host = host.substr(7);
        url = isLoopbackHost(host) ? "http://" : "https://";
    } else {
        if (host.rfind("https://", 0) == 0) host = host.substr(8);
        url = "https://";
    }
    url += host;
    // Uses '&' when the host already has a query, so its own parameters stay in place.
    url += host.find('?') == std::string::npos ? '?' : '&';
    url += "client_auth_token=";
    appendEncoded(url, clientAuthToken_);
    url += "&scope=";
    appendEncoded(url, scope);
    url += "&redirect_uri=";
    appendEncoded(url, kRedirectURL);
    return url;
}

// The URL is lowered byte by byte and compared with the lower-case constant. After the prefix it
// may only end, or go on with '?' or '#', or have one '/' that either ends it or is followed by
// '?'. So "<redirect>x" and "<redirect>/x" are refused.
bool Auth::urlIsRedirectURL(const std::string& url) {
    const std::string prefix = kRedirectURL;
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return url.size() == prefix.size() || url[prefix.size()] == '?' || url[prefix.size()] == '#' ||
           (url[prefix.size()] == '/' && (url.size() == prefix.size() + 1 || url[prefix.size() + 1] == '?'));
}

std::string Auth::_begin(const api::Response& answer) {
    if (!isStringMember(answer.body, "client_auth_token"))
        throw json::ShapeError(1, "Malformed OAuth begin response.", "pl/auth/Auth", 28, "pl::Auth::_begin");
    return answer.body.getString("client_auth_token");
}

std::pair<std::string, std::string> Auth::_redeem(const api::Response& answer) {
    if (!isStringMember(answer.body, "token") || !isStringMember(answer.body, "refresh_token"))
        throw json::ShapeError(2, "Malformed OAuth redeem response.", "pl/auth/Auth", 40, "pl::Auth::_redeem");
    return {answer.body.getString("token"), answer.body.getString("refresh_token")};
}

api::Request Auth::redeemRequest(const std::string& code) const {
    JSONNode body;
    body.push_back(JSONNode("client_auth_token", clientAuthToken_));
    body.push_back(JSONNode("code", code));
    body.push_back(JSONNode("grant_type", "authorization_code"));
    // A POST whose JSON body carries the client auth token, the code and the grant type; no bearer
    // token is passed.
    return api::Request(http::Request::Post, "/users/oauth/redeem", std::move(body));
}

api::Request Auth::profileRequest(const std::string& token) {
    return api::Request(http::Request::Get, "/my/profile", JSONNode(), token);
}

}  // namespace pl
