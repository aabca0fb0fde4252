/*
 * Runs the sign-in window's side of the service sign-in. The constructor gets a page from the
 * sign-in module, records itself as the open window and asks the glue to start. The glue's begin
 * answer reaches doAuth, which keeps the auth object and loads its address. The page hands
 * "brightcrate:" addresses back to urlCalled, whose code is redeemed; the profile is then fetched,
 * and completeSignIn builds the user and ends the window. Network callbacks hold only the shared
 * Session, check its window pointer under its mutex, and drop their answers once pageClosing or
 * the destructor has cleared it.
 */
#include "brightcrate/MvBrightcrateLogin.h"

#include <wx/defs.h>

#include <cctype>
#include <cstdint>
#include <utility>

#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/MvSignInModule.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvDialogs.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "pl/Auth.h"
#include "pl/Root.h"

// The state a running sign-in shares with the window: answers that arrive once the window
// has closed find no window and are dropped.
struct MvBrightcrateLogin::Session {
    // Guards window. completeSignIn holds it for its whole run, so detach, and with it the
    // destructor, waits until a sign-in being completed is done.
    std::mutex mutex;
    // Null until the constructor has a page, and null again once the window closes or is
    // destroyed; every callback checks it before touching the window.
    MvBrightcrateLogin* window = nullptr;
    MvBrightCrateGlue* glue = nullptr;
};

namespace {

// The window that openWindow reports. It is set by the constructor once a page exists and cleared
// only by the destructor of that same window.
std::mutex g_openMutex;
MvBrightcrateLogin* g_openWindow = nullptr;

// A page of the program's own ("data:") is logged by its kind only.
std::string loggable(const std::string& url) {
    // rfind at position 0 tests only the prefix, so a data: page, which would otherwise log its
    // whole escaped HTML, becomes a fixed label.
    return url.rfind("data:", 0) == 0 ? std::string("data:<sign-in message>") : pl::http::loggableUrl(url);
}

// The text id of why a sign-in could not start, by the error's class.
const char* reasonOf(const pl::Error& error) {
    // The mask keeps the high twelve bits, which select a family of classes; the offline case also
    // matches one exact class. Checks run in order, and the first match wins.
    const uint32_t kind = error.getClassCode();
    if (kind == 0x07010000u || (kind & 0xfff00000u) == 0x02100000u) return "txt_pl_signin_offline";
    // The program's own cache (its storage or its databases) cannot be used.
    if ((kind & 0xfff00000u) == 0x05100000u || (kind & 0xfff00000u) == 0x0F100000u) return "txt_pl_signin_local";
    // A malformed answer: JSON that does not parse or has another shape, or that the
    // answer's handling could not take.
    if ((kind & 0xfff00000u) == 0x04100000u || kind == 0x03200000u) return "txt_pl_signin_malformed";
    // Any class not matched above falls through to the generic service error.
    return "txt_pl_signin_service_error";
}

// Escapes the five characters that could end a text node or an attribute value, so a translated
// text cannot change the page's markup; all other bytes, UTF-8 included, are copied unchanged.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// A page of its own as a "data:" address, every byte but letters and digits escaped.
std::string dataUrl(const std::string& html) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "data:text/html;charset=utf-8,";
    // The byte is taken as unsigned because isalnum is undefined for negative char values. For
    // example, '<' (0x3C) becomes "%3C" and a UTF-8 byte 0xC3 becomes "%C3".
    for (unsigned char c : html) {
        if (std::isalnum(c)) {
            out += char(c);
        } else {
            out += '%';
            // c >> 4 picks the high nibble and c & 15 the low one.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The page that says why the sign-in could not start, in the user's language.
std::string failurePage(const char* reasonId) {
    // Both texts are escaped before they go into the markup. The link's address is kRetryUrl,
    // which the web view hands back to urlCalled.
    const std::string reason = htmlEscaped(browserText(reasonId).toStdString());
    const std::string retry = htmlEscaped(browserText("txt_retry").toStdString());
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
           "<body style=\"font-family:sans-serif;font-size:18px;margin:48px;color:#202020;background:#ffffff\">"
           "<p id=\"reason\">" + reason + "</p>"
           "<p><a id=\"retry\" href=\"" + std::string(MvBrightcrateLogin::kRetryUrl) + "\" "
           "style=\"display:inline-block;padding:10px 28px;border-radius:4px;background:#1e5bc6;"
           "color:#ffffff;text-decoration:none\">" + retry + "</a></p></body></html>";
}

}  // namespace

MvBrightcrateLogin::MvBrightcrateLogin(MvBrightCrateGlue* glue, wxWindow* parent, const wxString& title)
    : brightCrate_(glue), session_(std::make_shared<Session>()) {
    // Without the module's factory, or when the factory refuses kInterfaceVersion, page_ stays
    // null. The window is then never registered, nothing starts, and showModal returns
    // wxID_CANCEL.
    const mvsignin::MakePage makePage = mvsignin::pageFactory();
    if (makePage) page_.reset(makePage(mvsignin::kInterfaceVersion, this, parent, title.utf8_str(), kScheme));
    if (!page_) {
        debugLog("error: no sign-in window: the sign-in is refused");
        return;
    }
    session_->window = this;
    session_->glue = glue;
    {
        std::lock_guard<std::mutex> hold(g_openMutex);
        g_openWindow = this;
    }
    // With a null glue the window can still be shown, but it is never registered with the glue and
    // no sign-in starts.
    if (brightCrate_) {
        brightCrate_->setLoginDialog(this);
        startSignIn();
    }
}

void MvBrightcrateLogin::startSignIn() {
    // A start that fails is shown by signInFailed (the glue tells the window why); a user
    // signed in meanwhile (the stored one, reloaded) has nothing left to do here.
    if (!brightCrate_->tryToAuth() && brightCrate_->isLoggedIn()) {
        debugLog("sign-in window: a user is signed in already");
        // The end is queued, so it can be asked for from the constructor before showModal has
        // started the loop.
        if (page_) page_->finishLater();
    }
}

// Detaches first, so no network callback reaches this window while it is torn down. The page is
// destroyed last, once nothing can reach the window.
MvBrightcrateLogin::~MvBrightcrateLogin() {
    detach();
    {
        std::lock_guard<std::mutex> hold(g_openMutex);
        if (g_openWindow == this) g_openWindow = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(authMutex_);
        auth_.reset();
    }
    page_.reset();
}

int MvBrightcrateLogin::showModal() { return page_ ? page_->showModal() : wxID_CANCEL; }

wxDialog* MvBrightcrateLogin::dialog() const { return page_ ? page_->dialog() : nullptr; }

wxWebView* MvBrightcrateLogin::webView() const { return page_ ? page_->webView() : nullptr; }

// The caller gets a raw pointer, which this call does not keep alive once the window is destroyed.
MvBrightcrateLogin* MvBrightcrateLogin::openWindow() {
    std::lock_guard<std::mutex> hold(g_openMutex);
    return g_openWindow;
}

// Clears the session's window before the glue forgets this window, so any late answer that checks
// the session finds nothing.
void MvBrightcrateLogin::detach() {
    {
        std::lock_guard<std::mutex> hold(session_->mutex);
        session_->window = nullptr;
    }
    // Waits for a glue call into this window that is running.
    if (brightCrate_) brightCrate_->clearLoginDialog(this);
}

long MvBrightcrateLogin::authUseCount() {
    std::lock_guard<std::mutex> hold(authMutex_);
    return auth_.use_count();
}

// Runs on the network thread. A closed window drops the answer without storing the auth object.
// Otherwise the object is stored under authMutex_ before its address is asked for, so urlCalled on
// the GUI thread finds it. If getOAuthURL throws, the error is only logged and no page is loaded.
void MvBrightcrateLogin::doAuth(std::shared_ptr<pl::Auth> auth) {
    debugLog("doAuth1 authPtr#=%d", int(auth.use_count()));
    {
        std::lock_guard<std::mutex> hold(session_->mutex);
        if (!session_->window) {
            debugLog("doAuth: the sign-in window is closed; the answer is dropped");
            return;
        }
    }
    std::string url;
    {
        std::lock_guard<std::mutex> hold(authMutex_);
        auth_ = auth;
        debugLog("doAuth2 authPtr#=%d, this->authPtr#=%d", int(auth.use_count()), int(auth_.use_count()));
    }
    try {
        url = auth->getOAuthURL("all");
    } catch (const pl::Error& e) {
        debugLog("beginAuth error '%s'", e.toString().c_str());
        return;
    }
    debugLog("beginAuth OK url='%s'", loggable(url).c_str());
    changeUrlAsync(url);
}

void MvBrightcrateLogin::changeUrlAsync(const std::string& url) {
    // Without a page the address is only logged.
    if (page_) page_->loadLater(url);
    debugLog("changeUrlAsync '%s'", loggable(url).c_str());
}

void MvBrightcrateLogin::pageLoading(const std::string& url) {
    debugLog("OnDoChangeURL '%s'", loggable(url).c_str());
}

void MvBrightcrateLogin::pageLog(const std::string& line) { debugLog("%s", line.c_str()); }

// For example, an error of an offline class loads a page with the text of txt_pl_signin_offline
// and a retry link.
void MvBrightcrateLogin::signInFailed(const pl::Error& error) {
    {
        std::lock_guard<std::mutex> hold(session_->mutex);
        if (!session_->window) return;
    }
    const char* reason = reasonOf(error);
    debugLog("sign-in could not start: shown as '%s'", reason);
    if (page_) page_->loadLater(dataUrl(failurePage(reason)));
}

void MvBrightcrateLogin::urlCalled(const std::string& url) {
    // The retry link returns before takenUrls_ is consulted, so every click starts the sign-in
    // again.
    if (url == kRetryUrl) {
        debugLog("sign-in started again");
        changeUrlAsync("about:blank");
        if (brightCrate_) startSignIn();
        return;
    }
    std::shared_ptr<pl::Auth> auth;
    {
        std::lock_guard<std::mutex> hold(authMutex_);
        auth = auth_;
        debugLog("urlCalled1 authPtr#=%d", int(auth_.use_count()));
    }
    // Addresses that are not the sign-in redirect are logged and ignored.
    if (!pl::Auth::urlIsRedirectURL(url)) {
        debugLog("urlCalled error ('%s')", loggable(url).c_str());
        return;
    }
    if (!takenUrls_.insert(url).second) return;  // the same address as request and navigation
    debugLog("urlCalled OK ('%s')", loggable(url).c_str());
    // The redirect page is replaced by a blank one even when no auth object is held.
    changeUrlAsync("about:blank");
    if (!auth) {
        debugLog("urlCalled error: no sign-in is running");
        return;
    }
    const pl::http::Url parsed = pl::http::Url::fromString(url, true);
    auto code = parsed.parameters.find("code");
    // A missing or empty code ends as an error box instead of being redeemed.
    if (code == parsed.parameters.end() || code->second.empty()) {
        reportSignInError(session_, pl::Error(3, "The sign-in redirect carries no code.", "brightcrate/MvBrightcrateLogin",
                                              __LINE__, "MvBrightcrateLogin::urlCalled"));
        return;
    }
    // The minus one leaves out the local copy taken above.
    debugLog("urlCalled2 authPtr#=%d", int(auth.use_count()) - 1);
    redeemCode(session_, auth, code->second);
}

// Static so that its callbacks capture only the session, never the window. pl::Auth::_redeem turns
// the answer into a token and a refresh token; its failure, like a failed send, ends in
// reportSignInError.
void MvBrightcrateLogin::redeemCode(const std::shared_ptr<Session>& session, const std::shared_ptr<pl::Auth>& auth,
                                    const std::string& code) {
    std::shared_ptr<pl::api::Dispatch> dispatch;
    try {
        dispatch = pl::api::Dispatch::getInstance();
    } catch (const pl::Error& e) {
        reportSignInError(session, e);
        return;
    }
    dispatch->send(
        auth->redeemRequest(code),
        [session](const pl::api::Response& answer) {
            std::pair<std::string, std::string> tokens;
            try {
                tokens = pl::Auth::_redeem(answer);
            } catch (const pl::Error& e) {
                reportSignInError(session, e);
                return;
            }
            requestProfile(session, tokens.first, tokens.second);
        },
        [session](const pl::Error& e) { reportSignInError(session, e); });
}

// Checks the window again because the redeem answer may arrive after the window has closed. The
// profile answer's body is written back to text and passed on with both tokens.
void MvBrightcrateLogin::requestProfile(const std::shared_ptr<Session>& session, const std::string& token,
                                        const std::string& refreshToken) {
    {
        std::lock_guard<std::mutex> hold(session->mutex);
        if (!session->window) return;  // closed: nothing more is asked
    }
    std::shared_ptr<pl::api::Dispatch> dispatch;
    try {
        dispatch = pl::api::Dispatch::getInstance();
    } catch (const pl::Error& e) {
        reportSignInError(session, e);
        return;
    }
    dispatch->send(
        pl::Auth::profileRequest(token),
        [session, token, refreshToken](const pl::api::Response& answer) {
            completeSignIn(session, token, refreshToken, answer.body.write());
        },
        [session](const pl::Error& e) { reportSignInError(session, e); });
}

// Holds the session mutex while it builds the user and ends the window, so session->window stays
// valid throughout. A failed build shows the error and leaves the window open; on success the glue
// is told before the window is asked to finish.
void MvBrightcrateLogin::completeSignIn(const std::shared_ptr<Session>& session, const std::string& token,
                                        const std::string& refreshToken, const std::string& profileText) {
    std::lock_guard<std::mutex> hold(session->mutex);
    if (!session->window) {
        debugLog("sign-in answer of a closed window dropped");
        return;
    }
    try {
        pl::Root::getInstance().buildCurrentUser(token, refreshToken, JSONWorker::parse(profileText));
    } catch (const pl::Error& e) {
        const std::string text = e.toString();
        debugLog("redemption error '%s'", text.c_str());
        showMessage(MvString(text.c_str()), MvString("Message"), nullptr);
        return;
    }
    debugLog("user is now signed in!");
    if (session->glue) session->glue->setLoggedIn(true);
    if (session->window->page_) session->window->page_->finishLater();
}

// Every error is logged, but a box is shown only while the window is open.
void MvBrightcrateLogin::reportSignInError(const std::shared_ptr<Session>& session, const pl::Error& error) {
    const std::string text = error.toString();
    debugLog("redemption error '%s'", text.c_str());
    {
        std::lock_guard<std::mutex> hold(session->mutex);
        if (!session->window) return;
    }
    // Shown on the GUI thread: the answering thread never waits for the user.
    showMessage(MvString(text.c_str()), MvString("Message"), nullptr);
}

// Dropping auth_ makes any later redirect in urlCalled find no running sign-in. Clearing the
// session's window drops every later network answer.
void MvBrightcrateLogin::pageClosing() {
    {
        std::lock_guard<std::mutex> hold(authMutex_);
        debugLog("doAuth before authPtr#=%d", int(auth_.use_count()));
        auth_.reset();
        debugLog("doAuth after  authPtr#=%d", int(auth_.use_count()));
    }
    {
        std::lock_guard<std::mutex> hold(session_->mutex);
        session_->window = nullptr;
    }
}

// The window lives in this stack frame, so it is destroyed, and detached from the glue, as soon as
// the modal loop returns.
int runBrightcrateLoginWindow(MvBrightCrateGlue* glue, wxWindow* parent, const MvString& title) {
    if (!glue) return wxID_CANCEL;
    MvBrightcrateLogin window(glue, parent, title.toWxString());
    return window.showModal();
}
