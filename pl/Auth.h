#pragma once
// Signing in through the service's web page (OAuth 2.0 authorisation-code grant). The
// begin answer's client auth token makes an Auth; its sign-in page address leads the user's
// browser to the login host, whose last redirect goes to the redirect address carrying the
// parameter "code". The code is redeemed for the user's tokens.
#include <string>
#include <utility>

#include "pl/api/Api.h"

namespace pl {

class Auth {
public:
    // Where the sign-in page sends the browser at its end.
    static constexpr const char* kRedirectURL = "brightcrate://oauth/redirect";

    explicit Auth(std::string clientAuthToken) : clientAuthToken_(std::move(clientAuthToken)) {}
    const std::string& clientAuthToken() const { return clientAuthToken_; }

    // The sign-in page on the login host: its client auth token, the scope and the redirect
    // address as query parameters. A login host given as "http://" is reached over plain HTTP
    // only on the loopback interface; any other over HTTPS.
    std::string getOAuthURL(const std::string& scope) const;
    // True for the redirect address (followed by nothing, a query or a fragment).
    static bool urlIsRedirectURL(const std::string& url);

    // The client auth token of a begin answer; json::ShapeError "Malformed OAuth begin
    // response." when its member "client_auth_token" is not a string.
    static std::string _begin(const api::Response& answer);
    // The token and the refresh token of a redeem answer; json::ShapeError (code 2)
    // "Malformed OAuth redeem response." unless both are strings.
    static std::pair<std::string, std::string> _redeem(const api::Response& answer);
    // The redeem request for <code>.
    api::Request redeemRequest(const std::string& code) const;
    // The profile request carrying the redeemed token.
    static api::Request profileRequest(const std::string& token);

private:
    std::string clientAuthToken_;
};

}  // namespace pl
