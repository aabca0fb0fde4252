// What scripts compute on the threads that run them. Every script runs under the one
// engine lock, so whatever a script computes, the render thread waits for: it runs the
// controllers' ticks and messages and the skin's notifications and clicks. A call is
// charged the CPU time its script computed (MvJavaScript::runMicroseconds): not the
// time it waited in a native (a lock, a USB transfer, a disk) nor the time its thread
// was pre-empted. Besides the engine's own limit of a call (2 s on the wall clock), two
// bounds:
//
// - A stall: a call that computes more than kScriptStallMs holds the display for a dozen
//   frames. A script's kScriptStallCalls-th such call within kScriptStallHorizonMs sets
//   it aside, so one long call now and then (tables built at the first tick, a track
//   loaded) is kept and a callback that stalls again and again is not. One pass of the
//   render thread calls a script many times (a slice of a full send, the reports of a
//   jog turned, the entries of a refresh): what the script computes in all its calls of
//   one pass (MvScriptPassScope) counts as one call here. Calls made outside a pass (the
//   GUI thread, start-up) count one by one.
// - The limit of a call, for a pass: what a script computes in all its calls of one pass
//   holds the display as one call does, so once that passes the limit of a call
//   (scriptCallLimitMs) the script is set aside at once, as a call past its limit is.
//   (A single call is held to that limit by its engine.)
// - The share: all scripts together may compute at most kScriptSharePercent of any
//   kScriptShareHorizonMs. Past it the script that computed the most in that time is set
//   aside, then the next while the others are still over.
//
// An initialisation (a controller's first controllerInit, skinInit) runs once when a
// device or a skin comes and is bounded by the limit of a call alone: it counts for
// none of these.
//
// One window per script (a controller script, the skin script); every window is known
// to one ledger, whose lock guards them all, so any thread may add to its own.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kScriptStallMs = 200;
constexpr int kScriptStallCalls = 3;
constexpr int kScriptStallHorizonMs = 30000;
constexpr int kScriptSharePercent = 60;
constexpr int kScriptShareHorizonMs = 10000;

class MvScriptTimeWindow {
public:
    enum Verdict {
        kKeep,
        kStalls,         // its third stall within the horizon: set it aside
        kOverShare,      // the scripts went over their share and it computed the most
        kPassPastLimit,  // its calls of one pass computed more than the limit of a call
    };

    MvScriptTimeWindow();
    ~MvScriptTimeWindow();
    MvScriptTimeWindow(const MvScriptTimeWindow&) = delete;
    MvScriptTimeWindow& operator=(const MvScriptTimeWindow&) = delete;

    // Adds a call that ended at nowUs (the scripts' steady clock) and computed cpuUs, in
    // the pass open on the calling thread (if any). A clock that went back starts every
    // window afresh.
    Verdict add(int64_t nowUs, int64_t cpuUs, bool initialisation);
    // True once the ledger chose this script as the heaviest over the share, on its own
    // call or another script's: its owner sets it aside before its next call.
    bool overShare() const { return overShare_.load(); }
    // What it had computed in the share's horizon when it was chosen, in microseconds.
    int64_t overShareUs() const { return overShareUs_.load(); }
    // Forgets what the script computed and that it was chosen (a new engine).
    void reset();

    static constexpr int kSlots = 20;  // of the share's horizon

    // The ledger's view of a window (under its lock).
    struct Slots {
        int64_t slot[kSlots] = {};  // which slot of time each entry holds
        int64_t us[kSlots] = {};
    };

private:
    friend struct MvScriptLedger;
    friend void resetScriptTimeWindows();
    void forgetPass() {
        pass_ = 0;
        passUs_ = 0;
        passStalled_ = false;
    }
    Slots slots_;
    int64_t stallsUs_[kScriptStallCalls] = {};  // when its last stalls ended
    int stalls_ = 0;
    // The pass of its last call: what its calls computed in it, and whether that was
    // counted as a stall.
    uint64_t pass_ = 0;
    int64_t passUs_ = 0;
    bool passStalled_ = false;
    std::atomic<bool> overShare_{false};
    std::atomic<int64_t> overShareUs_{0};
};

// Forgets what every script computed (tests that start afresh).
void resetScriptTimeWindows();

// One pass of the thread that serves the controllers and the skin (the per-frame tick),
// on the thread that makes it: the scripts' calls made there while it lives are one pass
// for the stall rule. Passes nest: an inner one is part of the outer.
class MvScriptPassScope {
public:
    MvScriptPassScope();
    ~MvScriptPassScope();
    MvScriptPassScope(const MvScriptPassScope&) = delete;
    MvScriptPassScope& operator=(const MvScriptPassScope&) = delete;

private:
    bool opened_ = false;
};
// The pass open on the calling thread, 0 outside any.
uint64_t currentScriptPass();

// The clocks the scripts' time is measured with, in microseconds: a steady clock (when a
// call ends) and the CPU time the calling thread has used. Tests install their own
// (null: the system's).
using MvScriptClock = int64_t (*)();
void setScriptClocks(MvScriptClock steadyUs, MvScriptClock threadCpuUs);
int64_t scriptSteadyUs();
int64_t scriptThreadCpuUs();
