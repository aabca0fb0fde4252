#include "support/TestToolkit.h"

#include "support/TestXServer.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

// Xlib, declared here to keep its macros out.
extern "C" {
struct _XDisplay;
int XInitThreads(void);
_XDisplay* XOpenDisplay(const char*);
int XCloseDisplay(_XDisplay*);
}

namespace {

class TestGuiApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

class TestConsoleApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
};

class WxEnvironment : public ::testing::Environment {
public:
    static bool ensureStarted() {
        if (attempted) return started;
        attempted = true;
        const char* display = std::getenv("DISPLAY");
        gui = display && display[0];
        if (gui) {
            XInitThreads();  // before any other Xlib call
            // A virtual display started for the run may still be coming up, or be busy
            // with other test programs: wait until it takes a connection.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                if (_XDisplay* probe = XOpenDisplay(display)) {
                    XCloseDisplay(probe);
                    break;
                }
                if (std::chrono::steady_clock::now() > end) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            setenv("GDK_BACKEND", "x11", 1);
            // GDK's own opening of the display can still fail now and then when many
            // test programs connect to one busy server at once (seen as a silent false
            // from the toolkit's start). GDK tries the display again at each call until
            // it has one, so it is given the same deadline here; the toolkit's start then
            // finds the display open. (GDK alone: GTK's own start stays the toolkit's.)
            using GdkInitCheck = int (*)(int*, char***);
            if (auto initCheck = reinterpret_cast<GdkInitCheck>(dlsym(RTLD_DEFAULT, "gdk_init_check"))) {
                int attempts = 0;
                for (;;) {
                    static char name[] = "qova_test";
                    static char* names[] = {name, nullptr};
                    int gdkArgc = 1;
                    char** gdkArgv = names;
                    ++attempts;
                    if (initCheck(&gdkArgc, &gdkArgv)) break;
                    if (std::chrono::steady_clock::now() > end) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                if (attempts > 1) std::fprintf(stderr, "GDK opened display %s at attempt %d\n", display, attempts);
            }
            wxApp::SetInstance(new TestGuiApp);
        } else {
            wxApp::SetInstance(new TestConsoleApp);
        }
        static int argc = 1;
        static char arg0[] = "qova_test";
        static char* argv[] = {arg0, nullptr};
        started = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
        return started;
    }
    void TearDown() override {
        if (!started) return;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    static inline bool attempted = false;
    static inline bool gui = false;
    static inline bool started = false;
};

[[maybe_unused]] ::testing::Environment* const g_wxEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

bool startToolkitForTests() { return WxEnvironment::ensureStarted(); }

bool toolkitHasDisplay() { return WxEnvironment::started && WxEnvironment::gui; }

bool startToolkitOnOwnDisplayForTests() {
    // A program started in this process runs the toolkit already: its display stays.
    if (wxTheApp && !WxEnvironment::attempted) return true;
    if (!WxEnvironment::attempted) {
        // The toolkit keeps its connection until the program ends: so does the server.
        static std::unique_ptr<TestXServer> own = std::make_unique<TestXServer>(1280, 800);
        if (!own->ok()) {
            std::fprintf(stderr, "startToolkitOnOwnDisplayForTests: Xvfb could not be started\n");
            return false;
        }
        setenv("DISPLAY", own->display().c_str(), 1);
    }
    return startToolkitForTests() && toolkitHasDisplay();
}

bool focusTestWindow(wxTopLevelWindow* window, std::chrono::milliseconds timeout) {
    if (!window || !wxTheApp) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto focused = [window] {
        wxWindow* focus = wxWindow::FindFocus();
        return window->IsActive() && focus && wxGetTopLevelParent(focus) == window;
    };
    auto nextTry = std::chrono::steady_clock::now();
    while (!focused()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (std::chrono::steady_clock::now() >= nextTry) {
            // Asked again now and then: a display busy with other programs may drop a
            // request made while the window was still being mapped.
            window->Raise();
            window->SetFocus();
            nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pressTestKey(int wxKeyCode) {
    wxUIActionSimulator simulator;
    simulator.Char(wxKeyCode);
}
