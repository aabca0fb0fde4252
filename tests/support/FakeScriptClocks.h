// The scripts' clocks under the test's control: a steady clock and a CPU clock of the
// running thread that move only when the test or its scripts move them, so what a
// script is charged does not depend on how fast or busy the machine is (the engine's
// own limit of a call still runs on the wall clock, far away from what these tests do).
//
//   FakeScriptClocks clocks;              // installed while it lives
//   clocks.pass(20);                      // 20 ms go by outside every script
//   engine->registerFunction("compute", &FakeScriptClocks::compute);
//   // in the script: compute(950) computes 950 ms, blocked(1100) waits 1100 ms in a
//   // native (or is pre-empted that long): the steady clock moves, the CPU clock not.
//
// The steady clock only ever goes forward, from one test to the next too: each new
// installation starts an hour after the last reading, and what the scripts computed
// before is forgotten.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "control/MvJavaScript.h"
#include "control/MvScriptTimeWindow.h"

class FakeScriptClocks {
public:
    FakeScriptClocks() {
        nowUs() += int64_t(3600) * 1000000;
        setScriptClocks(&readNow, &readCpu);
        resetScriptTimeWindows();
    }
    ~FakeScriptClocks() { setScriptClocks(nullptr, nullptr); }
    FakeScriptClocks(const FakeScriptClocks&) = delete;
    FakeScriptClocks& operator=(const FakeScriptClocks&) = delete;

    // ms go by with no script running.
    static void pass(double ms) { nowUs() += int64_t(std::llround(ms * 1000.0)); }
    // The running thread computes ms: both clocks move.
    static void computeMs(double ms) {
        const int64_t us = int64_t(std::llround(ms * 1000.0));
        cpuUs() += us;
        nowUs() += us;
    }
    static int64_t nowMs() { return nowUs().load() / 1000; }

    // Natives: compute(ms), blocked(ms), now() in ms of the steady clock.
    static bool compute(int argc, TScriptValue* argv, TScriptValue&) {
        if (argc > 0) computeMs(double(argv[0].floatValue));
        return true;
    }
    static bool blocked(int argc, TScriptValue* argv, TScriptValue&) {
        if (argc > 0) pass(double(argv[0].floatValue));
        return true;
    }
    static bool now(int, TScriptValue*, TScriptValue& result) {
        result.type = 0;
        result.intValue = int32_t(nowMs() % 1000000000);
        return true;
    }
    static void registerNatives(MvJavaScript* engine) {
        engine->registerFunction("compute", &compute);
        engine->registerFunction("blocked", &blocked);
        engine->registerFunction("now", &now);
    }

private:
    static std::atomic<int64_t>& nowUs() {
        static std::atomic<int64_t> us{int64_t(1) << 40};
        return us;
    }
    static std::atomic<int64_t>& cpuUs() {
        static std::atomic<int64_t> us{0};
        return us;
    }
    static int64_t readNow() { return nowUs().load(); }
    static int64_t readCpu() { return cpuUs().load(); }
};
