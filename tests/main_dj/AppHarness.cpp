#include "main_dj/AppHarness.h"
#include "support/TestPaths.h"

#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/MvSolvaneApp.h"
#include "support/TestCommands.h"
#include "support/TestGLDriver.h"
#include "support/TestToolkit.h"

#include <wx/app.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {
bool g_started = false;
}

bool AppHarness::startedInThisProcess() { return g_started; }

AppHarness::AppHarness() : AppHarness(std::function<void(const std::string&)>()) {}

AppHarness::AppHarness(const std::function<void(const std::string& home)>& prepare) {
    if (g_started) {
        secondStart_ = true;
        reason_ = "the program was started once in this process already";
        return;
    }
    if (!startToolkitForTests() || !toolkitHasDisplay()) {
        reason_ = "no display";
        return;
    }
    g_started = true;
    dir_ = std::make_unique<TempDir>();
    home_ = dir_->file("home");
    runtime_ = dir_->file("run");
    install_ = dir_->file("install");
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    if (prepare) prepare(home_);
    const CommandResult made = runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) +
                                                     "/tests/app/make-test-install-folder") +
                                          " " + shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install_) + " " + shellQuote(QOVA_BINARY_DIR));
    if (made.status != 0) {
        reason_ = "installation folder could not be made";
        return;
    }
    envHome_ = std::make_unique<ScopedEnv>("HOME", home_.c_str());
    envRuntime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_.c_str());
    envConfig_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_ + "/.config").c_str());
    envBus_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", nullptr);
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof(cwd))) oldCwd_ = cwd;
    if (chdir(install_.c_str()) != 0) {
        reason_ = "cannot enter the installation folder";
        return;
    }
    log_ = std::make_unique<LogCapture>();
    // Nobody sits at the test's screen: a dialog no test answers (the Add files offer
    // of a first start with an empty list) is cancelled instead of waiting for ever.
    if (!dialogAnswererSet()) setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer(); });
    ok_ = startApplication(wxTheApp, &frame_) && frame_ && isStartupFinished();
    // The first start's Add files offer (an empty list) comes from the tick after the
    // start-up; a test that wants the dialog installs the runner again.
    setAddFilesDialogRunner([](const MvString&) { debugLog("the Add files dialog is offered"); });
    if (!ok_) reason_ = "the start-up did not finish";
    keepLoadedGLDriversLoaded();
}

AppHarness::~AppHarness() {
    if (ok_ && !shutDown_) shutDown();
    if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) {
    }
}

bool AppHarness::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void AppHarness::pumpFor(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

void AppHarness::shutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    // The render thread's driver stays for the leak check at the exit.
    keepLoadedGLDriversLoaded();
    // A close the program ran by itself (a signal's, during a test's main loop) has
    // destroyed the window already.
    if (frame_ && getMainFrame() == frame_ && !frame_->closing) frame_->Close(true);
    finishApplication(nullptr);
    pumpFor(std::chrono::milliseconds(50));
    setDialogAnswerer(nullptr);
    // The shutdown stopped the shell's task worker for good; the tests after this one in
    // the process hand their tasks to a worker as before the start.
    restartShellTasks();
}
