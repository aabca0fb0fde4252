// Worker threads, one-shot threads and the reader/writer lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/MvScreenSaver.h"

using MvThreadCallback = void (*)(void* userData);

// The level of a priority code on the scale the thread settings and logs use:
// 1 lowest (-2), 2 below normal (-1), 3 normal (0), 4 above normal (1),
// 5 highest (2), 6 time critical (15), any other code idle (-15).
int threadPriorityFromCode(int code);

// A periodic worker: waits on its wake event for at most periodMs, then calls the
// callback, until stop. A wake during the wait starts the callback at once; wakes
// during a callback leave one pending wake (at most one is remembered).
class MvWorkerThread {
public:
    MvWorkerThread(MvThreadCallback callback, void* userData, int priorityCode, int periodMs);
    ~MvWorkerThread();
    MvWorkerThread(const MvWorkerThread&) = delete;
    MvWorkerThread& operator=(const MvWorkerThread&) = delete;

    void wake();
    // Sets the stop flag, wakes the worker and returns once the thread has ended.
    // A callback still running after 30 s is logged and waited for: the owner frees
    // what the callback uses only after stop returns. Call once.
    void stop();
    // True once stop was called; long callbacks check it to end early.
    bool isStopping() const { return stopFlag.load(std::memory_order_acquire) != 0; }
    uint32_t getThreadId() const { return threadId.load(); }

    MvThreadCallback callback;
    void* userData;
    // Read at the start of every wait: a change applies from the next period on.
    std::atomic<int> periodMs;
    std::atomic<int> stopFlag{0};

private:
    void run(int priorityCode);

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wakeEvent;
    bool wakeSignalled = false;  // auto-reset event state, guarded by mutex
    bool finished = false;       // guarded by mutex
    std::condition_variable finishedEvent;
    std::atomic<uint32_t> threadId{0};
    bool stopped = false;
};

// A thread that runs one callback once.
class MvThread {
public:
    MvThread(MvThreadCallback callback, void* userData, int priorityCode);
    ~MvThread();
    MvThread(const MvThread&) = delete;
    MvThread& operator=(const MvThread&) = delete;

    // Returns once the callback has returned (logged when that takes over 30 s).
    void join();
    bool isFinished();
    uint32_t getThreadId() const { return threadId.load(); }

    MvThreadCallback callback;
    void* userData;

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable finishedEvent;
    bool finished = false;
    std::atomic<uint32_t> threadId{0};
};

// Reader/writer lock; not re-entrant.
class MvLock {
public:
    MvLock() = default;
    void lock() {
        m.lock();
        ++exclusiveHolds;
    }
    void unlock() { m.unlock(); }
    // The exclusive hold if it is free now (false may also come while it is free; for
    // checks, never for waiting).
    bool tryLock() {
        if (!m.try_lock()) return false;
        ++exclusiveHolds;
        return true;
    }
    void lockShared() { m.lock_shared(); }
    void unlockShared() { m.unlock_shared(); }
    // Moves with every exclusive hold: read under a shared hold, then again under an
    // exclusive one, it tells whether anyone could have changed the guarded data in
    // between (the second reading is one more exactly when nobody held it). Read it
    // with the lock held, either way.
    uint64_t getExclusiveHolds() const { return exclusiveHolds; }

private:
    std::shared_mutex m;
    uint64_t exclusiveHolds = 0;  // written under the exclusive hold only
};

// Scope guards for MvLock; a null lock means no locking.
class MvLockExclusive {
public:
    explicit MvLockExclusive(MvLock* l) : l_(l) { if (l_) l_->lock(); }
    ~MvLockExclusive() { if (l_) l_->unlock(); }
    MvLockExclusive(const MvLockExclusive&) = delete;
    MvLockExclusive& operator=(const MvLockExclusive&) = delete;

private:
    MvLock* l_;
};

class MvLockShared {
public:
    explicit MvLockShared(MvLock* l) : l_(l) { if (l_) l_->lockShared(); }
    ~MvLockShared() { if (l_) l_->unlockShared(); }
    MvLockShared(const MvLockShared&) = delete;
    MvLockShared& operator=(const MvLockShared&) = delete;

private:
    MvLock* l_;
};
