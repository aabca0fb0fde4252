#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

extern "C" int XInitThreads(void);  // Xlib, declared here to keep its macros out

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
            setenv("GDK_BACKEND", "x11", 1);
            XInitThreads();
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
