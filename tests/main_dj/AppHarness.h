// The real start-up and shutdown in-process, for the tests of the shell and of the
// handlers: a temporary home, runtime folder and installation copy; the toolkit of the
// test program; dialogs answered by setDialogAnswerer. One start per test process: a
// second start in the same process is refused (the caller skips).
#pragma once

#include "support/TestSupport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class MvMainFrame;
class ScopedEnv;

class AppHarness {
public:
    // Starts the program (the whole start-up, up to "dbg13"); check ok().
    AppHarness();
    // The same, after prepare(home) ran on the fresh home folder (files a test puts
    // there before the program starts).
    explicit AppHarness(const std::function<void(const std::string& home)>& prepare);
    // Shuts down when the test did not.
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    bool ok() const { return ok_; }
    // True when this process had started the program before (a test program run by
    // hand with several of these tests; ctest runs each test in a process of its own).
    bool secondStart() const { return secondStart_; }
    // Why it did not start.
    const std::string& reason() const { return reason_; }
    MvMainFrame* frame() const { return frame_; }
    const std::string& home() const { return home_; }
    const std::string& install() const { return install_; }
    std::string dataFolder() const { return home_ + "/Documents/Qova-RUX3"; }
    LogCapture& log() { return *log_; }

    // Runs the toolkit's events until the condition holds; false on timeout.
    bool pumpUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void pumpFor(std::chrono::milliseconds time);
    // The close that cannot be vetoed and the end of the application; returns after
    // the shutdown ran (the close is not asked again when the program closed itself).
    void shutDown();

    // Prepares the folders without starting (for tests that change them first).
    static bool startedInThisProcess();

private:
    bool ok_ = false;
    bool shutDown_ = false;
    bool secondStart_ = false;
    std::string reason_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<LogCapture> log_;
    std::string home_, runtime_, install_, oldCwd_;
    std::unique_ptr<ScopedEnv> envHome_, envRuntime_, envConfig_, envBus_;
    MvMainFrame* frame_ = nullptr;
};
