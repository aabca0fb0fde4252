// The sign-in module: the window with the streaming service's sign-in page in a web view.
// Built as a shared library of its own, so that the web engine and its libraries are loaded
// only when the user first signs in; it uses nothing of the program but the two classes of
// MvSignInPage.h.
#include <wx/dialog.h>
#include <wx/webview.h>

#include <cctype>
#include <mutex>
#include <string>

#include "brightcrate/MvSignInPage.h"

namespace {

class WebPage;

std::mutex g_openMutex;
WebPage* g_openPage = nullptr;  // the page the scheme's requests go to

class WebPage : public wxDialog, public mvsignin::Page {
public:
    WebPage(mvsignin::PageHost* host, wxWindow* parent, const wxString& title, const std::string& scheme);
    ~WebPage() override;

    bool hasView() const override { return view_ != nullptr; }
    void loadLater(const std::string& url) override;
    void finishLater() override;
    int showModal() override {
        CentreOnParent();
        return ShowModal();
    }
    wxDialog* dialog() override { return this; }
    wxWebView* webView() override { return view_; }

    // An address the web engine asked for (GUI thread): the host gets it from the window's
    // event queue, once the engine's call has returned. The host may show a message box, and
    // the engine's request or decision must not wait under that box's loop (the page may
    // load another address meanwhile, which ends them). Dropped with the window.
    void askedFor(const std::string& url) {
        CallAfter([this, url] { host_->pageAskedFor(url); });
    }

private:
    void onClose(wxCloseEvent& event);
    void onNavigating(wxWebViewEvent& event);
    bool isSchemeUrl(const std::string& url) const;

    mvsignin::PageHost* host_;
    std::string prefix_;  // "<scheme>:"
    wxWebView* view_ = nullptr;
};

// The scheme's handler: hands every address it is asked for to the open page and returns
// no file. The web engine keeps the first handler for the whole process, so it looks the
// page up itself.
class SchemeHandler : public wxWebViewHandler {
public:
    explicit SchemeHandler(const wxString& scheme) : wxWebViewHandler(scheme) {}
    wxFSFile* GetFile(const wxString& uri) override {
        // Only queued here: no host code runs under the lock (a message box's loop would
        // serve the page's next request here again).
        std::lock_guard<std::mutex> hold(g_openMutex);
        if (g_openPage) g_openPage->askedFor(std::string(uri.utf8_str()));
        return nullptr;
    }
};

// The web view the scheme's handler is registered on. The web engine registers a scheme
// once per process and calls the handler through the web view it was first registered on,
// for as long as the process runs: that is a view of its own, made at the first sign-in,
// never shown and never destroyed (a page's view is destroyed with its window).
void registerSchemeOnce(const std::string& scheme) {
    static wxWebView* keeper = nullptr;  // GUI thread
    if (keeper) return;
    keeper = wxWebView::New(wxWebViewBackendWebKit);
    if (keeper) keeper->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new SchemeHandler(wxString::FromUTF8(scheme))));
}

WebPage::WebPage(mvsignin::PageHost* host, wxWindow* parent, const wxString& title, const std::string& scheme)
    : wxDialog(parent, wxID_ANY, title, wxPoint(100, 100), wxSize(350, 590), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               "dialog"),
      host_(host),
      prefix_(scheme + ":") {
    const double scale = GetContentScaleFactor();
    SetClientSize(int(900 * scale), int(590 * scale));
    Bind(wxEVT_CLOSE_WINDOW, &WebPage::onClose, this);
    {
        std::lock_guard<std::mutex> hold(g_openMutex);
        g_openPage = this;
    }
    // The scheme's handler is in place before the first page loads.
    registerSchemeOnce(scheme);
    view_ = wxWebView::New(wxWebViewBackendWebKit);
    if (!view_) {
        host_->pageLog("error: no web view back end for the sign-in page");
        return;
    }
    if (!view_->Create(this, wxID_ANY, "about:blank", wxPoint(0, 0), GetClientSize(), 0, "wxWebView")) {
        host_->pageLog("error: the sign-in web view could not be made");
        return;
    }
    view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &WebPage::onNavigating, this);
}

WebPage::~WebPage() {
    std::lock_guard<std::mutex> hold(g_openMutex);
    if (g_openPage == this) g_openPage = nullptr;
}

void WebPage::loadLater(const std::string& url) {
    CallAfter([this, url] {
        if (url.empty() || !view_) return;
        view_->LoadURL(wxString::FromUTF8(url));
        host_->pageLoading(url);
    });
}

void WebPage::finishLater() {
    CallAfter([this] {
        if (IsModal())
            EndModal(wxID_OK);
        else
            Close(true);
    });
}

bool WebPage::isSchemeUrl(const std::string& url) const {
    if (url.size() < prefix_.size()) return false;
    for (size_t i = 0; i < prefix_.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix_[i]) return false;
    return true;
}

void WebPage::onNavigating(wxWebViewEvent& event) {
    const std::string url(event.GetURL().utf8_str());
    if (!isSchemeUrl(url)) {
        event.Skip();
        return;
    }
    // A server's redirect to the scheme arrives here only, not at the handler.
    event.Veto();
    askedFor(url);
}

void WebPage::onClose(wxCloseEvent& event) {
    host_->pageClosing();
    event.Skip();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) mvsignin::Page* qovaMakeSignInPage(int version,
                                                                                      mvsignin::PageHost* host,
                                                                                      wxWindow* parent,
                                                                                      const char* title,
                                                                                      const char* scheme) {
    if (version != mvsignin::kInterfaceVersion || !host || !scheme) return nullptr;
    return new WebPage(host, parent, wxString::FromUTF8(title ? title : ""), scheme);
}
