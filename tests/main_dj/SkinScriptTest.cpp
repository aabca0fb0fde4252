// The skin script: made at the tick after a skin load, its custom node functions, the
// notifications it hears, and calls from another thread answered at the next tick.
#include "ControlTestSupport.h"

#include "control/MvControllerScript.h"
#include "control/MvJavaScript.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvSkinScript.h"
#include "support/FakeScriptClocks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace controltest;

namespace {

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

// Loads a skin's script as the skin loader does, then lets this thread (the render
// thread of these tests) tick.
void loadAndTick(const char* text) {
    createSkinScript(text);
    skinScriptInit();
    tickSkinScript();
}

template <class Predicate>
bool waitFor(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Clicked {
    std::mutex mutex;
    std::thread::id thread;
    int value = 0;
    int count = 0;
};
Clicked g_clicked;

int recordClick(MvPreferences*, const char* name, int, int, float floatValue, const char*, int, int) {
    if (std::string(name) != "Clicked") return 0;
    std::lock_guard<std::mutex> lock(g_clicked.mutex);
    g_clicked.thread = std::this_thread::get_id();
    g_clicked.value = int(floatValue);
    ++g_clicked.count;
    return 0;
}

// The scripts' clocks of these tests, moved by the skin script through its setSetting:
// "Compute" computes the value in ms, "Blocked" waits it in a native.
int moveClocks(MvPreferences*, const char* name, int, int, float floatValue, const char*, int, int) {
    if (!std::strcmp(name, "Compute")) FakeScriptClocks::computeMs(double(floatValue));
    if (!std::strcmp(name, "Blocked")) FakeScriptClocks::pass(double(floatValue));
    return 0;
}

struct SkinClocks {
    TempDir dir;
    MvPreferences store{dir.file("preferences.xml").c_str(), &moveClocks};
    PreferencesInstall install{&store};
    FakeScriptClocks clocks;
};

// A controller's native that clicks a cell of the skin's custom grid, as callNode does.
bool clickGrid(int, TScriptValue*, TScriptValue& result) {
    result.intValue = callSkinScriptFunction("grid_oncellclick", 1, 2, -1) ? 1 : 0;
    return true;
}

// True while the thread sleeps in a futex wait: waits for a lock another thread holds.
bool waitsForALock(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream statFile(task + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S') return false;
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    return (syscallFile >> number) && number == SYS_futex;
}

// The other thread of the lock-order child, and the controller's native that clicks the
// skin's grid once that thread waits for a lock.
std::atomic<pid_t> g_otherThread{0};
std::atomic<bool> g_otherMayGo{false};
bool clickOnceTheOtherThreadWaits(int, TScriptValue*, TScriptValue& result) {
    // This thread holds the script engines' lock now: the other thread goes, and is seen
    // waiting (ten looks in a row) before the click. A look that never comes only makes
    // the order less likely to be put to the test.
    g_otherMayGo = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int seen = 0; seen < 10 && std::chrono::steady_clock::now() < end;) {
        seen = waitsForALock(g_otherThread.load()) ? seen + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.intValue = callSkinScriptFunction("grid_oncellclick", 1, 2, -1) ? 1 : 0;
    return true;
}

}  // namespace

class SkinScript : public ::testing::Test {
protected:
    void SetUp() override {
        installSkinScript();
        releaseSkinScript();
        resetNotifications();
    }
    void TearDown() override { releaseSkinScript(); }
};

TEST_F(SkinScript, EmptyTextGivesAScriptWithoutFunctions) {
    LogCapture log;
    loadAndTick("");
    EXPECT_TRUE(hasSkinScript());
    EXPECT_FALSE(callSkinScriptFunction("btn_onmousedown", -1, -1, -1));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SkinScript, BrokenTextLeavesNoScript) {
    LogCapture log;
    loadAndTick("function btn_onmousedown( {");
    EXPECT_FALSE(hasSkinScript());
    EXPECT_TRUE(log.contains("error - skin script object was not created/evaluated ok"));
    EXPECT_FALSE(callSkinScriptFunction("btn_onmousedown", -1, -1, -1));
}

TEST_F(SkinScript, TheLoaderHooksQueueUntilTheTick) {
    const MvSkinHooks& hooks = getSkinHooks();
    ASSERT_EQ(hooks.createSkinScript, &createSkinScript);
    ASSERT_EQ(hooks.skinScriptInit, &skinScriptInit);
    ASSERT_EQ(hooks.callSkinScriptFunction, &callSkinScriptFunction);
    LogCapture log;
    hooks.createSkinScript("function skinInit(u) { debug('init ' + u); }");
    hooks.skinScriptInit();
    EXPECT_FALSE(hasSkinScript());
    EXPECT_TRUE(log.lines().empty());
    tickSkinScript();
    EXPECT_TRUE(hasSkinScript());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"js debug 'init -1'"}));
}

TEST_F(SkinScript, BeatNotificationsStayWithTheControllers) {
    Recorder controller;
    addNotificationReceiver(&controller, 0);
    loadAndTick("function notificationReceived(u, name, deck, i, v, t) { debug(u + ' ' + name + ' ' + deck + ' ' + i + ' ' + t); }");
    LogCapture log;
    broadcastNotification("beatPos", 0, 3, 0.5, "");
    broadcastNotification("onbeat", 1, 1, 1.0, "");
    broadcastNotification("play", 0, 1, 1.0, "x");
    removeNotificationReceiver(&controller);
    const auto sent = controller.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "beatPos");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"js debug '-1 play 0 1 x'"}));
}

TEST_F(SkinScript, ASecondSkinReplacesTheFirstScript) {
    LogCapture log;
    loadAndTick("function skinInit(u) { debug('first ' + u); }\nfunction a_onmousedown(x, y, b, v) { debug('a'); }");
    EXPECT_TRUE(callSkinScriptFunction("a_onmousedown", -1, -1, -1));
    loadAndTick("function skinInit(u) { debug('second ' + u); }\nfunction b_onmousedown(x, y, b, v) { debug('b ' + x); }");
    EXPECT_FALSE(callSkinScriptFunction("a_onmousedown", -1, -1, -1));
    EXPECT_TRUE(callSkinScriptFunction("b_onmousedown", 4, -1, -1));
    EXPECT_EQ(countLines(log, "js debug 'first -1'"), 1);
    EXPECT_EQ(countLines(log, "js debug 'second -1'"), 1);
    EXPECT_EQ(countLines(log, "js debug 'a'"), 1);
    EXPECT_EQ(countLines(log, "js debug 'b 4'"), 1);
    // Nothing runs twice on later ticks.
    tickSkinScript();
    EXPECT_EQ(countLines(log, "second"), 1);
}

TEST_F(SkinScript, AGuiThreadCallRunsOnTheRenderThreadAtTheNextTick) {
    TempDir dir;
    MvPreferences store(dir.file("preferences.xml").c_str(), &recordClick);
    PreferencesInstall install(&store);
    {
        std::lock_guard<std::mutex> lock(g_clicked.mutex);
        g_clicked.thread = {};
        g_clicked.value = 0;
        g_clicked.count = 0;
    }
    std::atomic<bool> stop{false};
    std::thread::id renderId;
    std::thread render([&stop] {
        while (!stop.load()) {
            tickSkinScript();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    renderId = render.get_id();
    // This thread plays the GUI thread: the loader's hooks, then a mouse event.
    createSkinScript("function pad_onmousedown(x, y, b, v) { setSetting('Clicked', x); }\n"
                     "function grid_oncellclick(c, r, x) { setSetting('Clicked', 100 + c); }\n");
    skinScriptInit();
    ASSERT_TRUE(waitFor([] { return hasSkinScript(); }));
    EXPECT_FALSE(callSkinScriptFunction("missing_onmousedown", 1, 2, 3));
    EXPECT_TRUE(callSkinScriptFunction("pad_onmousedown", 7, 8, 9));
    EXPECT_TRUE(callSkinScriptFunction("grid_oncellclick", 2, 1, -1));
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> lock(g_clicked.mutex);
        return g_clicked.count == 2;
    }));
    stop.store(true);
    render.join();
    std::lock_guard<std::mutex> lock(g_clicked.mutex);
    EXPECT_EQ(g_clicked.thread, renderId);
    // In order: the grid's click came last.
    EXPECT_EQ(g_clicked.value, 102);
}

// A custom button whose click keeps 16 MB: clicked until the shared heap is full, the
// script is stopped and its engine released once; the program goes on, later clicks and
// notifications find no script, and the next skin's script runs with the heap given back.
TEST_F(SkinScript, AScriptThatFillsTheHeapIsReleasedAndTheProgramGoesOn) {
    // The heap limit, not the time the clicks take, ends the script, however slow the
    // machine: the scripts' CPU clock stands still.
    setScriptTimeLimits(600000, 600000);
    FakeScriptClocks clocks;
    LogCapture log;
    // 2^21 numbers of 8 bytes, made by doubling (quick on any machine).
    const std::string block = "function block() { var a = [0.5]; while (a.length < 2097152) a = a.concat(a); return a; }\n";
    loadAndTick((block + "var kept = [];\n"
                "function hog_onmousedown(x, y, b, v) { kept.push(block()); }\n"
                "function notificationReceived(u, name, deck, i, v, t) { debug('heard ' + name); }\n").c_str());
    ASSERT_TRUE(hasSkinScript());
    int made = 0;
    for (int click = 0; click < 30; ++click) made += callSkinScriptFunction("hog_onmousedown", 1, 2, 3) ? 1 : 0;
    EXPECT_GE(made, 2);
    EXPECT_LT(made, 30);
    EXPECT_FALSE(hasSkinScript());
    EXPECT_EQ(countLines(log, "error - the skin script filled the heap and was stopped; the skin goes on without it"), 1);
    // Nothing of the released script runs any more, from this thread or another.
    broadcastNotification("play", 0, 1, 1.0, "");
    EXPECT_EQ(countLines(log, "heard"), 0);
    std::thread gui([] { EXPECT_FALSE(callSkinScriptFunction("hog_onmousedown", 1, 2, 3)); });
    gui.join();
    tickSkinScript();
    EXPECT_EQ(countLines(log, "filled the heap"), 1);

    // 64 MB kept by the next skin, a click at a time (each call within its own time).
    loadAndTick((block + "var kept = [];\n"
                "function keep_onmousedown(x, y, b, v) { kept.push(block()); debug('next skin ' + kept.length); }\n")
                    .c_str());
    ASSERT_TRUE(hasSkinScript());
    for (int click = 0; click < 4; ++click) EXPECT_TRUE(callSkinScriptFunction("keep_onmousedown", 1, 2, 3));
    EXPECT_TRUE(hasSkinScript());
    EXPECT_EQ(countLines(log, "js debug 'next skin 4'"), 1);
    setScriptTimeLimits(2000, 5000);
}

// Skins are downloaded: a skin script whose notification handler or custom node
// function loops is stopped once, its engine released with one line, and the skin goes
// on without it (each changed notification or click would otherwise cost the limit,
// with the render thread and the skin's lock held) until a skin is loaded again.
TEST_F(SkinScript, ACallbackThatLoopsIsStoppedOnceAndTheSkinGoesOnWithoutItsScript) {
    setScriptTimeLimits(200, 2000);
    const struct {
        const char* function;
        void (*drive)();
    } cases[] = {
        {"notificationReceived", [] { broadcastNotification("play", 0, 1, 1.0, ""); }},
        {"stuck_onmousedown", [] { callSkinScriptFunction("stuck_onmousedown", 1, 2, 3); }},
        {"stuck_oncellclick",
         [] {
             // A click on the GUI thread, answered at the next tick.
             std::thread gui([] { callSkinScriptFunction("stuck_oncellclick", 1, 2, 3); });
             gui.join();
             tickSkinScript();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        LogCapture log;
        loadAndTick((std::string("function ") + c.function + "() { debug('stuck'); for (;;) {} }\n" +
                     "function fine_onmousedown() { debug('fine'); }\n")
                        .c_str());
        ASSERT_TRUE(hasSkinScript());
        for (int i = 0; i < 5; ++i) c.drive();
        EXPECT_FALSE(hasSkinScript());
        EXPECT_EQ(countLines(log, "js debug 'stuck'"), 1);
        EXPECT_EQ(countLines(log, "ran longer than 200 ms and was stopped"), 1);
        EXPECT_EQ(countLines(log, std::string("error - the skin script ran too long in '") + c.function +
                                      "' and was stopped; the skin goes on without it"),
                  1);
        EXPECT_FALSE(callSkinScriptFunction("fine_onmousedown", 1, 2, 3));
        // The next skin's script runs.
        loadAndTick("function fine_onmousedown() { debug('next skin'); }\n");
        EXPECT_TRUE(callSkinScriptFunction("fine_onmousedown", 1, 2, 3));
        EXPECT_EQ(countLines(log, "js debug 'next skin'"), 1);
    }
    setScriptTimeLimits(2000, 5000);
}

// A skin script whose calls stay under their limit but hold the render thread for many
// frames again and again (a stopped deck's blinking play entry changes every few
// refreshes) is stopped at its third call computing more than 200 ms: the skin goes on
// without it.
TEST_F(SkinScript, ACallbackJustUnderItsLimitIsStoppedAndTheSkinGoesOnWithoutItsScript) {
    SkinClocks clocks;
    const struct {
        const char* function;
        void (*drive)(int);
    } cases[] = {
        {"notificationReceived", [](int i) { broadcastNotification("play", 0, i % 2, 0.0, ""); }},
        {"slow_onmousedown", [](int) { callSkinScriptFunction("slow_onmousedown", 1, 2, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        LogCapture log;
        loadAndTick((std::string("function ") + c.function + "() { debug('slow'); setSetting('Compute', 1900); }\n" +
                     "function fine_onmousedown() { debug('fine'); }\n")
                        .c_str());
        ASSERT_TRUE(hasSkinScript());
        for (int i = 0; i < 4; ++i) c.drive(i);
        EXPECT_FALSE(hasSkinScript());
        EXPECT_EQ(countLines(log, "js debug 'slow'"), 3);
        EXPECT_EQ(countLines(log, std::string("error - the skin script computed more than 200 ms in one call or pass "
                                              "three times within 30 s, the last in '") +
                                      c.function + "', and was stopped; the skin goes on without it"),
                  1);
        EXPECT_EQ(countLines(log, "the skin goes on without it"), 1);
        EXPECT_FALSE(callSkinScriptFunction("fine_onmousedown", 1, 2, 3));
        // The next skin's script runs.
        loadAndTick("function fine_onmousedown() { debug('next skin'); }\n");
        EXPECT_TRUE(callSkinScriptFunction("fine_onmousedown", 1, 2, 3));
        EXPECT_EQ(countLines(log, "js debug 'next skin'"), 1);
    }
}

// One long call of a well-behaved skin, each under the limit of a call: a skinInit that
// computes 1.2 s, a notification handler whose native waits 1.1 s once. The skin keeps
// its script, which hears a minute of refreshes.
TEST_F(SkinScript, OneLongCallOfAWellBehavedSkinKeepsItsScript) {
    SkinClocks clocks;
    LogCapture log;
    loadAndTick("function skinInit(u) { setSetting('Compute', 1200); }\n"
                "var heard = 0;\n"
                "function notificationReceived(u, name, deck, i) {\n"
                "  ++heard; setSetting('Compute', 0.1);\n"
                "  if (heard == 10) setSetting('Blocked', 1100);\n"
                "}\n"
                "function count_onmousedown() { debug('heard ' + heard); }\n");
    ASSERT_TRUE(hasSkinScript());
    for (int refresh = 0; refresh < 923; ++refresh) {
        broadcastNotification("play", 0, refresh % 2, 0.0, "");
        FakeScriptClocks::pass(65);
    }
    EXPECT_TRUE(callSkinScriptFunction("count_onmousedown", 1, 2, 3));
    EXPECT_EQ(countLines(log, "js debug 'heard 923'"), 1);
    EXPECT_FALSE(log.contains("the skin goes on without it"));
}

// A skin whose notification handler computes 0.95 s every 2 s (a second of frozen
// display at every change of deck A's play entry) is stopped within ten seconds.
TEST_F(SkinScript, AHandlerThatComputesForASecondAgainAndAgainIsStopped) {
    SkinClocks clocks;
    LogCapture log;
    loadAndTick("function notificationReceived(u, name, deck, i) { if (i == 1) setSetting('Compute', 950); }\n");
    ASSERT_TRUE(hasSkinScript());
    for (int pass = 0; pass < 500 && hasSkinScript(); ++pass) {
        broadcastNotification("play", 0, pass % 100 == 0 ? 1 : 0, 0.0, "");
        FakeScriptClocks::pass(20);
    }
    EXPECT_FALSE(hasSkinScript());
    EXPECT_EQ(countLines(log, "error - the skin script computed more than 200 ms in one call or pass three times within "
                              "30 s, the last in 'notificationReceived', and was stopped; the skin goes on without it"),
              1);
}

// What the skin script computes in its calls of one pass is one call for the limit of a
// call too: 200 entries heard in one pass at 150 ms each stop it after 2.1 s, and the
// rest of the pass calls nothing of it. Kept: 200 entries of 9.95 ms in a pass, and a
// skinInit of 1.2 s in the pass that then hears 100 entries of 9 ms.
TEST_F(SkinScript, WhatTheScriptComputesInOnePassPastTheLimitOfACallStopsIt) {
    SkinClocks clocks;
    const struct {
        const char* what;
        int entries;
        double ms;
        bool longInit;      // its skinInit, in the pass, computes 1.2 s
        int expectedCalls;  // -1: all, and kept
    } cases[] = {
        {"200 entries of 150 ms", 200, 150, false, 14},
        {"200 entries of 9.95 ms", 200, 9.95, false, -1},
        {"a skinInit of 1.2 s and 100 entries of 9 ms", 100, 9, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const std::string text = "var heard = 0;\n"
                                 "function skinInit(u) { setSetting('Compute', " + std::string(c.longInit ? "1200" : "0") +
                                 "); }\n"
                                 "function notificationReceived(u, name, deck, i) { ++heard; setSetting('Compute', " +
                                 std::to_string(c.ms) + "); }\n"
                                 "function count_onmousedown() { debug('heard ' + heard); }\n";
        int64_t took = 0;
        {
            MvScriptPassScope pass;
            loadAndTick(text.c_str());
            ASSERT_TRUE(hasSkinScript());
            const int64_t start = FakeScriptClocks::nowMs();
            for (int i = 0; i < c.entries; ++i) broadcastNotification("loopSize", 0, i + 1, 0.0, "");
            took = FakeScriptClocks::nowMs() - start;
        }
        if (c.expectedCalls >= 0) {
            EXPECT_EQ(took, int64_t(c.expectedCalls * c.ms));
            EXPECT_FALSE(hasSkinScript());
            EXPECT_EQ(countLines(log, "error - the skin script computed more than 2000 ms in one pass, the last in "
                                      "'notificationReceived', and was stopped; the skin goes on without it"),
                      1);
            EXPECT_EQ(countLines(log, "the skin goes on without it"), 1);
        } else {
            EXPECT_TRUE(hasSkinScript());
            EXPECT_FALSE(log.contains("the skin goes on without it"));
            EXPECT_TRUE(callSkinScriptFunction("count_onmousedown", 1, 2, 3));
            EXPECT_EQ(countLines(log, "js debug 'heard " + std::to_string(c.entries) + "'"), 1);
        }
    }
}

// A controller whose tick clicks the skin's grid (through a native, as callNode reaches
// a custom node) is charged what its own script computed: the skin's 0.6-s handler is
// the skin script's, which is stopped for it, while the controller goes on.
TEST_F(SkinScript, AControllerClickingTheSkinsGridIsNotChargedForTheSkinsHandler) {
    SkinClocks clocks;
    LogCapture log;
    loadAndTick("function grid_oncellclick(c, r, x) { setSetting('Compute', 600); }\n");
    ASSERT_TRUE(hasSkinScript());
    TempDir folder;
    writeFileBytes(folder.file("pad.js"), "function getLanguageVersion() { return 1; }\n"
                                          "var ticks = 0;\n"
                                          "function timerTick(u) { ++ticks; compute(1); click(); }\n"
                                          "function count() { return ticks; }\n");
    MvControllerScript pad(folder.file("pad.js").c_str(), [](MvControllerScript*, MvJavaScript* engine) {
        FakeScriptClocks::registerNatives(engine);
        engine->registerFunction("click", &clickGrid);
    });
    TScriptValue id;
    for (int pass = 0; pass < 50; ++pass) {
        EXPECT_TRUE(pad.call("timerTick", 1, &id));
        FakeScriptClocks::pass(20);
    }
    EXPECT_FALSE(pad.isSetAside());
    EXPECT_FALSE(hasSkinScript());
    EXPECT_EQ(countLines(log, "error - the skin script computed more than 200 ms in one call or pass three times within "
                              "30 s, the last in 'grid_oncellclick', and was stopped; the skin goes on without it"),
              1);
    EXPECT_FALSE(log.contains("set aside"));
    int ticks = 0;
    ASSERT_NE(pad.getEngine(), nullptr);
    EXPECT_TRUE(pad.getEngine()->callInt("count", 0, nullptr, ticks, -1));
    EXPECT_EQ(ticks, 50);
}

// The child of SkinScript.ItsLockIsTakenAfterTheScriptEnginesLock (not a test of its own:
// the suite's "Child" name keeps it out of the test list). A controller's script clicks
// the skin's grid through a native, as callNode does, while another thread releases the
// skin script or sends it a notification; that thread is let in while the controller's
// call holds the engines' lock, and the click is made once it waits.
TEST(SkinScriptLockOrderChild, AClickMeetsAnotherThread) {
    const char* what = std::getenv("QOVA_LOCK_ORDER_CASE");
    if (!what) GTEST_SKIP() << "run by SkinScript.ItsLockIsTakenAfterTheScriptEnginesLock";
    const bool release = std::string(what) == "release";
    installSkinScript();
    resetNotifications();
    setScriptTimeLimits(600000, 600000);
    LogCapture log;
    loadAndTick("function grid_oncellclick(c, r, x) { debug('click ' + c + ' ' + r); }\n"
                "function notificationReceived(u, name, deck, i, v, t) { debug('heard ' + name); }\n");
    ASSERT_TRUE(hasSkinScript());
    std::unique_ptr<MvJavaScript> pad(createJavaScript("function tick() { return click(); }"));
    ASSERT_TRUE(pad && pad->isOk());
    ASSERT_TRUE(pad->registerFunction("click", &clickOnceTheOtherThreadWaits));
    std::thread other([release] {
        g_otherThread = pid_t(syscall(SYS_gettid));
        while (!g_otherMayGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (release)
            releaseSkinScript();
        else
            broadcastNotification("play", 0, 1, 1.0, "");
    });
    while (!g_otherThread.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int clicked = -1;
    EXPECT_TRUE(pad->callInt("tick", 0, nullptr, clicked, -1));
    g_otherMayGo = true;  // a call that never reached the native does not hold it back
    other.join();
    if (release) {
        EXPECT_EQ(clicked, 0) << "the click found the script released";
        EXPECT_FALSE(hasSkinScript());
    } else {
        EXPECT_EQ(clicked, 1);
        EXPECT_EQ(countLines(log, "js debug 'click 1 2'"), 1);
        EXPECT_EQ(countLines(log, "js debug 'heard play'"), 1);
    }
    pad.reset();
    releaseSkinScript();
    setScriptTimeLimits(2000, 5000);
}

// The skin script's own lock is taken after the one lock of all script engines, on every
// path: a controller's native clicking the skin's grid holds the engines' lock and then
// takes the skin script's, so a release of the skin script (the shutdown's) or a
// notification to it on another thread must not hold the skin script's lock while it
// waits for the engines'. In the other order the two threads wait for each other for
// ever: each case runs in a child process, the two at once, and a child that has not
// ended by the deadline is ended (seconds here, a minute under a sanitizer on a loaded
// machine; the deadline ends before the test run's own time-out, so a deadlock is
// reported here, with the children's output).
TEST_F(SkinScript, ItsLockIsTakenAfterTheScriptEnginesLock) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Child {
        const char* what = "";
        TempDir dir;
        std::string output;
        pid_t pid = -1;
        int status = 0;
        bool ended = false;
    };
    Child children[2];
    children[0].what = "release";
    children[1].what = "notify";
    for (Child& c : children) {
        c.output = c.dir.file("child.log");
        const std::string env = std::string("QOVA_LOCK_ORDER_CASE=") + c.what;
        std::string filter = "--gtest_filter=SkinScriptLockOrderChild.AClickMeetsAnotherThread";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        std::vector<char*> envp;
        envp.push_back(const_cast<char*>(env.c_str()));
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Its results to a file; its standard error (a sanitizer's reports) stays this one's.
        posix_spawn_file_actions_addopen(&files, 1, c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawn(&c.pid, self.c_str(), &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(spawned, 0) << c.what;
        if (spawned != 0) c.pid = -1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        bool running = false;
        for (Child& c : children)
            if (c.pid > 0 && !c.ended) {
                c.ended = waitpid(c.pid, &c.status, WNOHANG) == c.pid;
                running = running || !c.ended;
            }
        if (!running || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (Child& c : children) {
        if (c.pid <= 0) continue;
        SCOPED_TRACE(c.what);
        if (!c.ended) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &c.status, 0);
        }
        std::ifstream logFile(c.output);
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(c.ended) << "the click and the other thread waited for each other\n" << log;
        if (!c.ended) continue;
        EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << log;
        EXPECT_NE(log.find("[       OK ] SkinScriptLockOrderChild.AClickMeetsAnotherThread"), std::string::npos)
            << log;
    }
}
