// The skin script: made at the tick after a skin load, its custom node functions, the
// notifications it hears, and calls from another thread answered at the next tick.
#include "ControlTestSupport.h"

#include "control/MvControllerScript.h"
#include "control/MvJavaScript.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvSkinScript.h"
#include "support/FakeScriptClocks.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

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
        EXPECT_EQ(countLines(log, std::string("error - the skin script computed more than 200 ms in one call three "
                                              "times within 30 s, the last in '") +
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
    EXPECT_EQ(countLines(log, "error - the skin script computed more than 200 ms in one call three times within 30 s, "
                              "the last in 'notificationReceived', and was stopped; the skin goes on without it"),
              1);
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
    EXPECT_EQ(countLines(log, "error - the skin script computed more than 200 ms in one call three times within 30 s, "
                              "the last in 'grid_oncellclick', and was stopped; the skin goes on without it"),
              1);
    EXPECT_FALSE(log.contains("set aside"));
    int ticks = 0;
    ASSERT_NE(pad.getEngine(), nullptr);
    EXPECT_TRUE(pad.getEngine()->callInt("count", 0, nullptr, ticks, -1));
    EXPECT_EQ(ticks, 50);
}
