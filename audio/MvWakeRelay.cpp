/*
 * Runs one thread that wakes registered worker threads on behalf of callers, so a caller only
 * marks a slot as pending and posts a semaphore. The relay thread waits on the semaphore and wakes
 * each worker whose flag it clears.
 */
#include "audio/MvWakeRelay.h"

#include <cerrno>

#include "common/MvThread.h"

MvWakeRelay::MvWakeRelay() {
    sem_init(&semaphore, 0, 0);
    thread = std::thread([this] { run(); });
}

MvWakeRelay::~MvWakeRelay() {
    stopping.store(true, std::memory_order_release);
    sem_post(&semaphore);
    if (thread.joinable()) thread.join();
    sem_destroy(&semaphore);
}

void MvWakeRelay::setTarget(int slot, MvWorkerThread* worker) {
    if (slot < 0 || slot >= kMaxTargets) return;
    targets[slot].store(worker, std::memory_order_release);
}

void MvWakeRelay::request(int slot) {
    if (slot < 0 || slot >= kMaxTargets) return;
    // One post per burst of requests: only the first request since the relay last
    // looked posts the semaphore.
    if (pending[slot].exchange(1, std::memory_order_acq_rel) == 0) sem_post(&semaphore);
}

void MvWakeRelay::run() {
    for (;;) {
        // Retries after a signal interrupts the wait; any other failure falls through to the scan.
        while (sem_wait(&semaphore) != 0 && errno == EINTR) {
        }
        if (stopping.load(std::memory_order_acquire)) return;
        for (int i = 0; i < kMaxTargets; ++i) {
            // The flag is cleared before the wake, so a request that comes in afterwards posts
            // again.
            if (pending[i].exchange(0, std::memory_order_acq_rel) == 0) continue;
            if (MvWorkerThread* w = targets[i].load(std::memory_order_acquire)) w->wake();
        }
    }
}
