#pragma once
// What the program and the sign-in module (a shared library beside the program, loaded at
// the first sign-in) know of each other. The module holds the window with the service's
// sign-in page in a web view (WebKitGTK), so the program itself loads no web engine; the
// program keeps the sign-in's logic. Everything crosses as virtual calls on these two
// classes and one factory function: the module needs no symbol of the program.
//
// Threads: a page is made, shown, closed and deleted on the GUI thread; loadLater and
// finishLater may be called from any thread while the page lives. The host's calls come
// on the GUI thread; pageAskedFor comes from the window's event queue, never from inside a
// call of the web engine, so the host may show a message box there.
#include <string>

class wxDialog;
class wxWebView;
class wxWindow;

namespace mvsignin {

// Raised whenever a class below changes shape; a module of another version is refused.
constexpr int kInterfaceVersion = 1;
// The module's file name (found in the program's folder) and its factory's symbol.
constexpr const char* kModuleFile = "libqova_signin.so";
constexpr const char* kFactorySymbol = "qovaMakeSignInPage";

// The program's side of a page.
class PageHost {
public:
    // An address of the sign-in scheme the page asked for, as a request or as a navigation
    // (the navigation is vetoed). The same address may come both ways.
    virtual void pageAskedFor(const std::string& url) = 0;
    // The web view is told to load <url> (GUI thread).
    virtual void pageLoading(const std::string& url) = 0;
    // The window is being closed (its close event).
    virtual void pageClosing() = 0;
    // A line for the diagnostics log.
    virtual void pageLog(const std::string& line) = 0;

protected:
    ~PageHost() = default;
};

// The window with the web view. Deleting it destroys the window.
class Page {
public:
    virtual ~Page() = default;
    // The web view was made (a page without one shows an empty window).
    virtual bool hasView() const = 0;
    // Loads <url> (UTF-8) in the web view later, on the GUI thread.
    virtual void loadLater(const std::string& url) = 0;
    // Ends the window with OK later, on the GUI thread (its modal loop, or a close).
    virtual void finishLater() = 0;
    // Centres the window on its parent and runs its modal loop; the loop's result.
    virtual int showModal() = 0;
    virtual wxDialog* dialog() = 0;
    virtual wxWebView* webView() = 0;
};

// The factory: a page for <host> over <parent> with <title> (UTF-8), whose web view hands
// the addresses of <scheme> to the host. Null when <version> is not the module's.
using MakePage = Page* (*)(int version, PageHost* host, wxWindow* parent, const char* title, const char* scheme);

}  // namespace mvsignin
