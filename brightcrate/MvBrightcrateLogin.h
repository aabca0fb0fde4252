#pragma once
// The modal window in which a user signs in to the streaming service: the service's own
// sign-in page in a web view (WebKitGTK). The page's last redirect goes to a "brightcrate:"
// address; its code is redeemed for the user's tokens, the profile is fetched, the client's
// user is built, the glue is told and the window closes with OK.
//
// Threads: the window, its web view and its events live on the GUI thread. The glue hands
// the begin answer to doAuth on the network thread; the redeem and profile answers arrive
// there too. Addresses and the end of the sign-in reach the window through its event queue;
// error boxes are posted to the GUI thread. Answers that arrive after the window closed are
// dropped.
#include <wx/dialog.h>
#include <wx/webview.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

class MvBrightCrateGlue;
class MvString;
namespace pl {
class Auth;
class Error;
}  // namespace pl

wxDECLARE_EVENT(MV_EVT_BRIGHTCRATE_CHANGE_URL, wxCommandEvent);
wxDECLARE_EVENT(MV_EVT_BRIGHTCRATE_SIGNED_IN, wxCommandEvent);

class MvBrightcrateLogin : public wxDialog {
public:
    static constexpr int kSignedInId = 101;
    static constexpr int kChangeUrlId = 102;
    static constexpr const char* kScheme = "brightcrate";

    // Registers with the glue and starts the sign-in (glue null: neither).
    MvBrightcrateLogin(MvBrightCrateGlue* glue, wxWindow* parent, const wxString& title);
    ~MvBrightcrateLogin() override;

    // The begin answer (any thread): keeps the auth object and loads its sign-in page.
    void doAuth(std::shared_ptr<pl::Auth> auth);
    // Lets the web view load <url> (UTF-8) later, on the GUI thread; any thread.
    void changeUrlAsync(const std::string& url);
    // A "brightcrate:" address the web view asked for (GUI thread). Each address is taken
    // once, whether it came as a request or as a navigation.
    void urlCalled(const std::string& url);

    wxWebView* webView() const { return webView_; }
    // Use count of the held auth object (0: none).
    long authUseCount();
    // The open window that the scheme's addresses go to (null: none).
    static MvBrightcrateLogin* openWindow();

private:
    struct Session;

    void onClose(wxCloseEvent& event);
    void OnDoChangeURL(wxCommandEvent& event);
    void onSignedIn(wxCommandEvent& event);
    void onNavigating(wxWebViewEvent& event);
    void detach();

    static void redeemCode(const std::shared_ptr<Session>& session, const std::shared_ptr<pl::Auth>& auth,
                           const std::string& code);
    static void requestProfile(const std::shared_ptr<Session>& session, const std::string& token,
                               const std::string& refreshToken);
    static void completeSignIn(const std::shared_ptr<Session>& session, const std::string& token,
                               const std::string& refreshToken, const std::string& profileText);
    static void reportSignInError(const std::shared_ptr<Session>& session, const pl::Error& error);

    wxWebView* webView_ = nullptr;
    MvBrightCrateGlue* brightCrate_ = nullptr;
    std::shared_ptr<Session> session_;
    std::mutex authMutex_;
    std::shared_ptr<pl::Auth> auth_;
    std::set<std::string> takenUrls_;  // GUI thread

    wxDECLARE_EVENT_TABLE();
};

// The scheme's handler: hands every address it is asked for to the open login window and
// returns no file.
class MvBrightcrateWebViewHandler : public wxWebViewHandler {
public:
    explicit MvBrightcrateWebViewHandler(MvBrightcrateLogin* login)
        : wxWebViewHandler(MvBrightcrateLogin::kScheme), login(login) {}
    wxFSFile* GetFile(const wxString& uri) override;
    MvBrightcrateLogin* login;
};

// Makes the window for the glue over <parent> with <title>, centred, modal, then destroyed.
// Returns the modal loop's result (wxID_CANCEL without a glue: nothing shown).
int runBrightcrateLoginWindow(MvBrightCrateGlue* glue, wxWindow* parent, const MvString& title);
