#include "gui/MvGuiThread.h"

#include "gui/MvDialogs.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

bool isGuiThread() { return !wxTheApp || wxThread::IsMain(); }

void runOnGuiThread(std::function<void()> work) {
    if (!work) return;
    if (isGuiThread()) {
        work();
        return;
    }
    wxTheApp->CallAfter(std::move(work));
}

bool runOnGuiThreadAndWait(const std::function<void()>& work) {
    if (!work) return false;
    if (isGuiThread()) {
        work();
        return true;
    }
    if (!wxApp::IsMainLoopRunning() || dialogWaitsRefused()) return false;
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    wxTheApp->CallAfter([pending, work]() {
        work();
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->finished = true;
        pending->done.notify_all();
    });
    // The loop may stop while the work waits in its queue (the window closes): the
    // caller then gives up rather than wait for ever.
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->finished) {
        pending->done.wait_for(lock, std::chrono::milliseconds(100));
        if (!pending->finished && (!wxApp::IsMainLoopRunning() || dialogWaitsRefused())) return false;
    }
    return true;
}
