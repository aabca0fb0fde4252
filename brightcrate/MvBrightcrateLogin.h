#pragma once
// The modal window in which a user signs in to the streaming service: the service's own
// sign-in page in a web view (WebKitGTK). The page's last redirect goes to a "brightcrate:"
// address; its code is redeemed for the user's tokens, the profile is fetched, the client's
// user is built, the glue is told and the window closes with OK.
//
// The window itself comes from the sign-in module (MvSignInPage.h), loaded at the first
// sign-in; without the module there is no window and the sign-in is refused with a
// diagnostics line.
//
// Threads: the window, its web view and its events live on the GUI thread. The glue hands
// the begin answer to doAuth on the network thread; the redeem and profile answers arrive
// there too. Addresses and the end of the sign-in reach the window through its event queue;
// error boxes are posted to the GUI thread. Answers that arrive after the window closed are
// dropped.
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "brightcrate/MvSignInPage.h"

class MvBrightCrateGlue;
class MvString;
namespace pl {
class Auth;
class Error;
}  // namespace pl

class MvBrightcrateLogin final : private mvsignin::PageHost {
public:
    static constexpr const char* kScheme = "brightcrate";

    // Makes the window, registers with the glue and starts the sign-in (glue null: neither;
    // no sign-in module: nothing is made and nothing started).
    MvBrightcrateLogin(MvBrightCrateGlue* glue, wxWindow* parent, const wxString& title);
    ~MvBrightcrateLogin();
    MvBrightcrateLogin(const MvBrightcrateLogin&) = delete;
    MvBrightcrateLogin& operator=(const MvBrightcrateLogin&) = delete;

    // The window was made (the sign-in module is there).
    bool hasWindow() const { return page_ != nullptr; }
    // Centres the window on its parent and runs its modal loop (wxID_CANCEL without one).
    int showModal();

    // The begin answer (any thread): keeps the auth object and loads its sign-in page.
    void doAuth(std::shared_ptr<pl::Auth> auth);
    // Lets the web view load <url> (UTF-8) later, on the GUI thread; any thread.
    void changeUrlAsync(const std::string& url);
    // A "brightcrate:" address the web view asked for (GUI thread). Each address is taken
    // once, whether it came as a request or as a navigation; the page that says why a sign-in
    // could not start asks for kRetryUrl, which starts it again.
    void urlCalled(const std::string& url);
    // The sign-in could not start (any thread): the window shows why (the service cannot be
    // reached, it failed, or its answer cannot be read) with a button to try again.
    void signInFailed(const pl::Error& error);
    static constexpr const char* kRetryUrl = "brightcrate://signin/retry";

    // The window and its web view (null without the module or the view).
    wxDialog* dialog() const;
    wxWebView* webView() const;
    // Use count of the held auth object (0: none).
    long authUseCount();
    // The open window that the scheme's addresses go to (null: none).
    static MvBrightcrateLogin* openWindow();

private:
    struct Session;

    void pageAskedFor(const std::string& url) override { urlCalled(url); }
    void pageLoading(const std::string& url) override;
    void pageClosing() override;
    void pageLog(const std::string& line) override;
    void detach();
    // Asks the glue to start signing in.
    void startSignIn();

    static void redeemCode(const std::shared_ptr<Session>& session, const std::shared_ptr<pl::Auth>& auth,
                           const std::string& code);
    static void requestProfile(const std::shared_ptr<Session>& session, const std::string& token,
                               const std::string& refreshToken);
    static void completeSignIn(const std::shared_ptr<Session>& session, const std::string& token,
                               const std::string& refreshToken, const std::string& profileText);
    static void reportSignInError(const std::shared_ptr<Session>& session, const pl::Error& error);

    MvBrightCrateGlue* brightCrate_ = nullptr;
    std::shared_ptr<Session> session_;
    std::mutex authMutex_;
    std::shared_ptr<pl::Auth> auth_;
    std::set<std::string> takenUrls_;  // GUI thread
    std::unique_ptr<mvsignin::Page> page_;
};

// Makes the window for the glue over <parent> with <title>, centred, modal, then destroyed.
// Returns the modal loop's result (wxID_CANCEL without a glue or without the sign-in module:
// nothing shown).
int runBrightcrateLoginWindow(MvBrightCrateGlue* glue, wxWindow* parent, const MvString& title);
