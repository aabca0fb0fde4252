#include "control/MvScriptTimeWindow.h"

#include <atomic>
#include <chrono>

#include <time.h>

void MvScriptTimeWindow::reset() {
    windowMs_ = 0;
    lastSlot_ = 0;
    for (int i = 0; i < kSlots; ++i) {
        slot_[i] = 0;
        usedUs_[i] = 0;
    }
    lastTotalUs_ = 0;
}

bool MvScriptTimeWindow::add(int64_t nowMs, int64_t usedUs, int windowMs) {
    if (windowMs < kSlots) windowMs = kSlots;
    const int64_t slotMs = windowMs / kSlots;
    // Floor division: the clock may start below zero.
    const int64_t slot = nowMs >= 0 ? nowMs / slotMs : -((-nowMs + slotMs - 1) / slotMs);
    if (windowMs != windowMs_ || slot < lastSlot_) {
        reset();
        windowMs_ = windowMs;
    }
    lastSlot_ = slot;
    const int at = int(((slot % kSlots) + kSlots) % kSlots);
    if (slot_[at] != slot || usedUs_[at] == 0) {
        slot_[at] = slot;
        usedUs_[at] = 0;
    }
    if (usedUs > 0) usedUs_[at] += usedUs;
    int64_t total = 0;
    for (int i = 0; i < kSlots; ++i)
        if (slot_[i] > slot - kSlots && slot_[i] <= slot) total += usedUs_[i];
    lastTotalUs_ = total;
    return total > int64_t(windowMs) * 1000 / 2;
}

namespace {

std::atomic<MvScriptClock> g_steadyClock{nullptr};
std::atomic<MvScriptClock> g_cpuClock{nullptr};

}  // namespace

void setScriptClocks(MvScriptClock steadyUs, MvScriptClock threadCpuUs) {
    g_steadyClock.store(steadyUs);
    g_cpuClock.store(threadCpuUs);
}

int64_t scriptSteadyUs() {
    if (MvScriptClock clock = g_steadyClock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t scriptThreadCpuUs() {
    if (MvScriptClock clock = g_cpuClock.load()) return clock();
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
