// MvWakeRelay: wakes worker threads on behalf of a thread that must not take a lock
// (the audio thread). request() sets a flag and posts a semaphore, which never
// blocks; the relay's own thread then calls MvWorkerThread::wake.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <thread>

class MvWorkerThread;

class MvWakeRelay {
public:
    static constexpr int kMaxTargets = 4;

    MvWakeRelay();
    // Stops and joins the relay thread.
    ~MvWakeRelay();
    MvWakeRelay(const MvWakeRelay&) = delete;
    MvWakeRelay& operator=(const MvWakeRelay&) = delete;

    // Sets the worker of a target slot (0..kMaxTargets-1). The owner destroys the
    // relay before the workers it wakes.
    void setTarget(int slot, MvWorkerThread* worker);
    // Asks for a wake of the slot's worker. Lock-free; never waits or allocates.
    void request(int slot);

private:
    void run();

    sem_t semaphore;
    std::atomic<MvWorkerThread*> targets[kMaxTargets] = {};
    std::atomic<int> pending[kMaxTargets] = {};
    std::atomic<bool> stopping{false};
    std::thread thread;
};
