// What a script's calls take of the thread that runs them, over a sliding window as
// long as the call limit (2 s): a script whose calls took more than half of it (a
// second of any two seconds) is to be stopped as a call past its limit is. Each call
// stays under its own limit, yet a callback that runs 1.9 s at every tick or message
// would otherwise hold the display for as long as the program runs.
//
// Calls are counted by when they ended, in twenty slots of a twentieth of the window
// each. Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>

class MvScriptTimeWindow {
public:
    // Adds a call that ended at nowMs (a steady clock) and ran usedUs; true when the calls
    // of the window that ends now took more than half of windowMs. A window of another
    // length, or a clock that went back, starts afresh.
    bool add(int64_t nowMs, int64_t usedUs, int windowMs);
    // The time the calls of the window took, as of the last add.
    int64_t lastTotalUs() const { return lastTotalUs_; }
    void reset();

    static constexpr int kSlots = 20;

private:
    int windowMs_ = 0;
    int64_t lastSlot_ = 0;
    int64_t slot_[kSlots] = {};  // which slot of time each entry holds
    int64_t usedUs_[kSlots] = {};
    int64_t lastTotalUs_ = 0;
};

// The clocks the scripts' time is measured with, in microseconds: a steady clock (when a
// call ends) and the CPU time the calling thread has used. Tests install their own
// (null: the system's).
using MvScriptClock = int64_t (*)();
void setScriptClocks(MvScriptClock steadyUs, MvScriptClock threadCpuUs);
int64_t scriptSteadyUs();
int64_t scriptThreadCpuUs();
