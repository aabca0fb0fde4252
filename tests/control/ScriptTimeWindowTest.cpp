// What scripts' calls compute over time: the calls of one or more scripts, each with the
// CPU time it computed and when it ended, against the stall bound of each script and
// the share of all of them together.
#include "control/MvScriptTimeWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Call {
    int script;
    int64_t endMs;
    double ms;  // computed
    bool initialisation = false;
    int pass = 0;  // the pass of the render thread it is made in (calls in a row with one number); 0: none
};

struct Outcome {
    int call = -1;    // the call after which a script was first set aside, -1 for none
    int script = -1;  // that script
    MvScriptTimeWindow::Verdict verdict = MvScriptTimeWindow::kKeep;
};

// Runs the calls through a window per script (the clock starts far from 0, as a steady
// clock does).
Outcome run(const std::vector<Call>& calls, int scripts) {
    constexpr int64_t kStartUs = int64_t(1) << 42;
    resetScriptTimeWindows();
    std::vector<std::unique_ptr<MvScriptTimeWindow>> windows;
    for (int i = 0; i < scripts; ++i) windows.push_back(std::make_unique<MvScriptTimeWindow>());
    std::optional<MvScriptPassScope> pass;
    int passNumber = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.pass != passNumber) {
            pass.reset();
            if (c.pass != 0) pass.emplace();
            passNumber = c.pass;
        }
        const auto verdict = windows[size_t(c.script)]->add(kStartUs + c.endMs * 1000, int64_t(c.ms * 1000.0),
                                                             c.initialisation);
        if (verdict != MvScriptTimeWindow::kKeep) return {int(i), c.script, verdict};
        for (int s = 0; s < scripts; ++s)
            if (windows[size_t(s)]->overShare()) return {int(i), s, MvScriptTimeWindow::kOverShare};
    }
    return {};
}

// Calls of ms, one every periodMs from startMs for totalMs, of one script.
std::vector<Call> steady(int script, int64_t startMs, double ms, int64_t periodMs, int64_t totalMs) {
    std::vector<Call> calls;
    for (int64_t t = startMs; t < startMs + totalMs; t += periodMs) calls.push_back({script, t + int64_t(ms), ms});
    return calls;
}

// count calls of ms one after the other in pass number, the first starting at startMs; 0
// for the pass: the same calls outside any pass.
std::vector<Call> inPass(int pass, int64_t startMs, int count, double ms, int script = 0) {
    std::vector<Call> calls;
    for (int i = 1; i <= count; ++i) calls.push_back({script, startMs + int64_t(ms * i), ms, false, pass});
    return calls;
}

std::vector<Call> both(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Call& x, const Call& y) { return x.endMs < y.endMs; });
    return a;
}

}  // namespace

TEST(ScriptTimeWindow, AScriptThatStallsAgainAndAgainIsSetAsideNotOneWithALongCallNowAndThen) {
    const struct {
        const char* what;
        std::vector<Call> calls;
        int expectedCall;
    } cases[] = {
        {"one call just under the limit of a call", {{0, 1990, 1990}}, -1},
        {"an initialisation of 1.99 s at every rescan", {{0, 1990, 1990, true}, {0, 4000, 1990, true},
                                                          {0, 6000, 1990, true}, {0, 8000, 1990, true}}, -1},
        {"two stalls within 30 s", both(steady(0, 0, 1, 20, 60000), {{0, 1000, 950}, {0, 3000, 950}}), -1},
        {"three stalls further apart than 30 s", {{0, 1000, 950}, {0, 16000, 950}, {0, 31001, 950}}, -1},
        {"calls of 200 ms, every 400 ms for a minute", steady(0, 0, 200, 400, 60000), -1},
        {"three stalls within 30 s", {{0, 1000, 950}, {0, 16000, 950}, {0, 30999, 950}}, 2},
        {"0.95 s of every 2 s", steady(0, 0, 950, 2000, 60000), 2},
        {"0.21 s of every 10 s", steady(0, 0, 210, 10000, 60000), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.calls, 1);
        EXPECT_EQ(o.call, c.expectedCall);
        if (c.expectedCall >= 0) {
            EXPECT_EQ(o.verdict, MvScriptTimeWindow::kStalls);
        }
    }
}

TEST(ScriptTimeWindow, ScriptsTogetherOverTheirShareLoseTheHeaviestFirst) {
    const struct {
        const char* what;
        std::vector<Call> calls;
        int scripts;
        int expectedScript;  // -1: every script kept
    } cases[] = {
        {"12 ms of every 20-ms frame for a minute", steady(0, 0, 12, 20, 60000), 1, -1},
        {"two scripts of 5 ms every 20 ms, and one of 2 ms",
         both(both(steady(0, 0, 5, 20, 60000), steady(1, 5, 5, 20, 60000)), steady(2, 10, 2, 20, 60000)), 3, -1},
        {"13 ms of every 20-ms frame", steady(0, 0, 13, 20, 60000), 1, 0},
        {"8 ms and 6 ms of every 20-ms frame", both(steady(0, 0, 6, 20, 60000), steady(1, 6, 8, 20, 60000)), 2, 1},
        {"a second of every 1.5 s in calls of 100 ms, beside 1 ms a frame",
         both(steady(0, 0, 1, 20, 60000), steady(1, 0, 100, 150, 60000)), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.calls, c.scripts);
        EXPECT_EQ(o.script, c.expectedScript);
        if (c.expectedScript >= 0) {
            EXPECT_EQ(o.verdict, MvScriptTimeWindow::kOverShare);
            // Not before the share's horizon held more than its share.
            EXPECT_GE(c.calls[size_t(o.call)].endMs, kScriptShareHorizonMs * kScriptSharePercent / 100);
        }
    }
}

// Once the heaviest is chosen, what it computed no longer counts: the others go on.
TEST(ScriptTimeWindow, TheHeaviestChosenTheOthersAreKeptAndAResetStartsAfresh) {
    resetScriptTimeWindows();
    MvScriptTimeWindow light, heavy;
    constexpr int64_t kStartUs = int64_t(1) << 43;
    int64_t t = 0;
    for (; t < 60000 && !heavy.overShare(); t += 20) {
        EXPECT_EQ(light.add(kStartUs + (t + 5) * 1000, 5000, false), MvScriptTimeWindow::kKeep);
        heavy.add(kStartUs + (t + 13) * 1000, 8000, false);
    }
    ASSERT_TRUE(heavy.overShare());
    EXPECT_FALSE(light.overShare());
    EXPECT_GT(heavy.overShareUs(), light.overShareUs());
    EXPECT_GE(heavy.overShareUs(), 3000000);
    for (; t < 120000; t += 20) EXPECT_EQ(light.add(kStartUs + (t + 5) * 1000, 5000, false), MvScriptTimeWindow::kKeep);
    EXPECT_FALSE(light.overShare());
    // Set aside, the heavy one is told so at its next call; a new engine starts afresh.
    EXPECT_EQ(heavy.add(kStartUs + t * 1000, 1000, false), MvScriptTimeWindow::kOverShare);
    heavy.reset();
    EXPECT_FALSE(heavy.overShare());
    EXPECT_EQ(heavy.add(kStartUs + t * 1000, 1000, false), MvScriptTimeWindow::kKeep);
    // A clock that went back starts afresh: the stalls before it are not counted.
    MvScriptTimeWindow stalling;
    EXPECT_EQ(stalling.add(kStartUs + t * 1000, 950000, false), MvScriptTimeWindow::kKeep);
    EXPECT_EQ(stalling.add(kStartUs + (t + 2000) * 1000, 950000, false), MvScriptTimeWindow::kKeep);
    EXPECT_EQ(stalling.add(kStartUs, 950000, false), MvScriptTimeWindow::kKeep);
    EXPECT_EQ(stalling.add(kStartUs + 2000000, 950000, false), MvScriptTimeWindow::kKeep);
    EXPECT_EQ(stalling.add(kStartUs + 4000000, 950000, false), MvScriptTimeWindow::kStalls);
}

// A pass of the render thread calls one script many times (a slice of a full send, the
// reports a jog turned, the entries of a refresh): what the script computes in the pass
// counts as one call for the stall rule. Calls outside a pass count one by one, and an
// initialisation counts for nothing, in a pass or not.
TEST(ScriptTimeWindow, WhatAScriptComputesInOnePassCountsAsOneCall) {
    auto passes = [](int count, int64_t everyMs, int calls, double ms, bool outside = false) {
        std::vector<Call> all;
        for (int p = 0; p < count; ++p) {
            const auto pass = inPass(outside ? 0 : p + 1, p * everyMs, calls, ms);
            all.insert(all.end(), pass.begin(), pass.end());
        }
        return all;
    };
    auto withInit = [](std::vector<Call> calls) {
        // Each pass begins with an initialisation of 1.2 s (a controller plugged in).
        std::vector<Call> all;
        int pass = 0;
        for (const Call& c : calls) {
            if (c.pass != pass) all.push_back({0, c.endMs - 1, 1200, true, c.pass});
            pass = c.pass;
            all.push_back(c);
        }
        return all;
    };
    const struct {
        const char* what;
        std::vector<Call> calls;
        int expectedCall;
    } cases[] = {
        {"ten calls of 199 ms a pass, a pass every 2 s", passes(3, 2000, 10, 199), 21},
        {"two calls of 150 ms a pass, a pass every 5 s", passes(3, 5000, 2, 150), 5},
        {"the same calls outside any pass", passes(3, 5000, 2, 150, true), -1},
        {"ten calls of 19 ms a pass, a pass every 2 s for a minute", passes(30, 2000, 10, 19), -1},
        {"four calls of 199 ms in each of two passes", passes(2, 5000, 4, 199), -1},
        {"one call of 1.99 s in each of two passes", passes(2, 5000, 1, 1990), -1},
        {"an initialisation of 1.2 s and ten calls of 19 ms in a pass, three times",
         withInit(passes(3, 5000, 10, 19)), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.calls, 1);
        EXPECT_EQ(o.call, c.expectedCall);
        if (c.expectedCall >= 0) {
            EXPECT_EQ(o.verdict, MvScriptTimeWindow::kStalls);
        }
    }
}

// What a script computes in one pass is one call for the limit of a call as well: past
// it (2 s), the script is set aside at once, not at its third stall. An initialisation
// in the pass is not counted; a pass of 1.99 s is a stall, no more.
TEST(ScriptTimeWindow, WhatAScriptComputesInOnePassPastTheLimitOfACallSetsItAsideAtOnce) {
    auto then = [](std::vector<Call> a, const std::vector<Call>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        std::vector<Call> calls;
        int expectedCall;
        MvScriptTimeWindow::Verdict verdict;
    } cases[] = {
        {"200 calls of 150 ms in one pass", inPass(1, 0, 200, 150), 13, MvScriptTimeWindow::kPassPastLimit},
        {"one call of 2.1 s in a pass", inPass(1, 0, 1, 2100), 0, MvScriptTimeWindow::kPassPastLimit},
        {"ten calls of 199 ms in each of three passes, 2 s apart",
         then(then(inPass(1, 0, 10, 199), inPass(2, 2000, 10, 199)), inPass(3, 4000, 10, 199)), 21,
         MvScriptTimeWindow::kStalls},
        {"200 calls of 9.95 ms in one pass", inPass(1, 0, 200, 9.95), -1, MvScriptTimeWindow::kKeep},
        {"an initialisation of 1.99 s, then 100 calls of 19.9 ms in one pass",
         then({{0, 1990, 1990, true, 1}}, inPass(1, 2000, 100, 19.9)), -1, MvScriptTimeWindow::kKeep},
        {"calls of 1.99 s in two passes, one right after the other",
         then(inPass(1, 0, 1, 1990), inPass(2, 1990, 1, 1990)), -1, MvScriptTimeWindow::kKeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.calls, 1);
        EXPECT_EQ(o.call, c.expectedCall);
        EXPECT_EQ(o.verdict, c.verdict);
    }
}
