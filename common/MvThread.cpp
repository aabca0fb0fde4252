/*
 * Wraps std::thread in two ways: MvWorkerThread calls its callback again and again, each time
 * after its period in milliseconds or an earlier wake(), until stop(), while MvThread calls its
 * callback once. Each thread records its kernel thread id and applies its priority first, and at
 * the end sets finished under the mutex and notifies finishedEvent. stop() and join() wait for
 * that, log one warning after 30 seconds, keep waiting, then join. The destructors call them, so
 * destroying either object blocks until the callback returns.
 */
#include "common/MvThread.h"

#include "common/MvLog.h"
#include "platform/MvThreadPriority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace {
constexpr auto kJoinWarning = std::chrono::seconds(30);

uint32_t currentThreadId() { return uint32_t(::syscall(SYS_gettid)); }
}  // namespace

// Codes 1 to 5 map to -2 through 2 (code 3 gives 0), code 6 to 15, and any other code, such as 0
// or 7, to -15.
int threadPriorityFromCode(int code) {
    switch (code) {
        case 1: return -2;
        case 2: return -1;
        case 3: return 0;
        case 4: return 1;
        case 5: return 2;
        case 6: return 15;
        default: return -15;
    }
}

MvWorkerThread::MvWorkerThread(MvThreadCallback cb, void* user, int priorityCode, int period)
    : callback(cb), userData(user), periodMs(period) {
    thread = std::thread([this, priorityCode] { run(priorityCode); });
}

MvWorkerThread::~MvWorkerThread() {
    if (!stopped) stop();
}

void MvWorkerThread::run(int priorityCode) {
    threadId = currentThreadId();
    applyCurrentThreadPriority(priorityCode);
    if (callback) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                const int period = periodMs.load(std::memory_order_relaxed);
                // A negative period counts as 0, so the callback runs again at once; a wake() made
                // before the wait starts is still seen through wakeSignalled.
                wakeEvent.wait_for(lock, std::chrono::milliseconds(period < 0 ? 0 : period),
                                   [this] { return wakeSignalled; });
                // Several wake() calls between two waits thus give only one extra run.
                wakeSignalled = false;  // auto-reset
            }
            if (stopFlag.load(std::memory_order_acquire)) break;
            callback(userData);
            // Checking after the callback as well means stop() never waits for a further call.
            if (stopFlag.load(std::memory_order_acquire)) break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    finishedEvent.notify_all();
}

void MvWorkerThread::wake() {
    std::lock_guard<std::mutex> lock(mutex);
    wakeSignalled = true;
    wakeEvent.notify_one();
}

void MvWorkerThread::stop() {
    // Repeat calls, including the destructor's after an explicit stop(), return here.
    if (stopped) return;
    stopped = true;
    stopFlag.store(1, std::memory_order_release);
    wake();
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finishedEvent.wait_for(lock, kJoinWarning, [this] { return finished; })) {
            debugLog("warning: worker thread %u still running after 30 s, waiting for it to end",
                     unsigned(threadId.load()));
            finishedEvent.wait(lock, [this] { return finished; });
        }
    }
    if (thread.joinable()) thread.join();
}

MvThread::MvThread(MvThreadCallback cb, void* user, int priorityCode) : callback(cb), userData(user) {
    thread = std::thread([this, priorityCode] {
        threadId = currentThreadId();
        applyCurrentThreadPriority(priorityCode);
        if (callback) callback(userData);
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        finishedEvent.notify_all();
    });
}

MvThread::~MvThread() { join(); }

bool MvThread::isFinished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

void MvThread::join() {
    // After an earlier join the thread is not joinable, so a second join or the destructor returns
    // at once.
    if (!thread.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finishedEvent.wait_for(lock, kJoinWarning, [this] { return finished; })) {
            debugLog("warning: thread %u still running after 30 s, waiting for it to end", unsigned(threadId.load()));
            finishedEvent.wait(lock, [this] { return finished; });
        }
    }
    thread.join();
}
