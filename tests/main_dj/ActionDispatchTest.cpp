// The action table and the row choice of the script native "call": the table's
// constant rows, the deck clamp, the defaults, the log line, node events through the
// factory's nodes, and the direct handlers on real decks and sampler slots.
#include "ControlTestSupport.h"

#include "gui/MvPreferences.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/tables/MvNodeTables.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

using namespace controltest;

namespace {

struct Call {
    char which;  // 'P' press, 'R' release
    int value;
    int deck;
    bool operator==(const Call& o) const { return which == o.which && value == o.value && deck == o.deck; }
};
std::vector<Call> g_calls;
void press(int v, int, int deck, MvDrawNode*) { g_calls.push_back({'P', v, deck}); }
void release(int v, int, int deck, MvDrawNode*) { g_calls.push_back({'R', v, deck}); }

bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

}  // namespace

class ActionDispatch : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        g_calls.clear();
    }
    MvNodeButton* bound(int nodeId, int deck) {
        MvNodeButton* b = node(nodeId, deck);
        b->onPress = &press;
        b->onRelease = &release;
        return b;
    }
};

TEST(ActionTable, ConstantRowsAgreeWithTheVocabulary) {
    ASSERT_EQ(getActionCount(), 227);
    const TActionEntry* t = getActionTable();
    std::set<std::string> names;
    int handlers = 0;
    for (int i = 0; i < 227; ++i) {
        const TActionEntry& e = t[i];
        SCOPED_TRACE(e.name);
        EXPECT_LT(std::strlen(e.name), 64u);
        EXPECT_TRUE(names.insert(e.name).second) << "repeated";
        EXPECT_EQ(e.argCount, e.isGlobal ? 1 : 3);
        EXPECT_TRUE(e.minArgs == 1 || e.minArgs == 2);
        const bool jog = !std::strcmp(e.name, "searchDeckJW") || !std::strcmp(e.name, "scratchDeckJW") ||
                         !std::strcmp(e.name, "moveDeckJogWheel");
        EXPECT_EQ(e.defaultValue, jog ? 100 : -1);
        if (e.handler) {
            ++handlers;
            EXPECT_EQ(e.kind, action_kind_none);
            EXPECT_EQ(e.nodeId, 0);
            continue;
        }
        ASSERT_TRUE(e.kind == action_kind_press || e.kind == action_kind_set_switch || e.kind == action_kind_value);
        EXPECT_EQ(getNodeIdType(e.nodeId), e.kind == action_kind_value ? 2 : 1) << getNodeIdName(e.nodeId);
        EXPECT_EQ(isGlobalNodeId(e.nodeId), e.isGlobal);
        // Value rows on decks need the deck and the value.
        if (e.kind == action_kind_value) {
            EXPECT_EQ(e.minArgs, e.isGlobal ? 1 : 2);
        }
    }
    EXPECT_EQ(handlers, 23);
    // Spot checks of the order, which is part of the interface.
    EXPECT_STREQ(t[0].name, "setCrossfader");
    EXPECT_EQ(t[0].nodeId, 292);
    EXPECT_STREQ(t[18].name, "lbMoveCursor");
    EXPECT_STREQ(t[226].name, "setDeckAnalogIn");
    EXPECT_EQ(t[226].kind, action_kind_set_switch);
}

TEST_F(ActionDispatch, PressRowsSendNotesToTheDecksButton) {
    bound(nid_deck_play_pause, 1);
    struct Case {
        std::vector<int> args;
        std::vector<Call> calls;
    };
    for (const Case& c : {Case{{1}, {{'P', 0, 1}, {'R', 0, 1}}}, Case{{1, 127}, {{'P', 0, 1}}},
                          Case{{1, 0}, {{'R', 0, 1}}}, Case{{1, -1, 55}, {{'P', 0, 1}, {'R', 0, 1}}}}) {
        g_calls.clear();
        EXPECT_TRUE(callAction("deckPlayPause", c.args.data(), int(c.args.size())));
        EXPECT_EQ(g_calls, c.calls) << c.args.size();
    }
    // A deck below 0 is deck A; above 3 the call is dropped without a message.
    bound(nid_deck_play_pause, 0);
    LogCapture log;
    g_calls.clear();
    EXPECT_TRUE(call("deckPlayPause", {-5}));
    EXPECT_TRUE(call("deckPlayPause", {INT_MIN, 127}));
    EXPECT_TRUE(call("deckPlayPause", {4}));
    EXPECT_TRUE(call("deckPlayPause", {INT_MAX}));
    EXPECT_TRUE(call("setDeckVolume", {4, 100}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, 0}, {'R', 0, 0}, {'P', 0, 0}}));
    EXPECT_TRUE(log.ownLines().empty());
}

TEST_F(ActionDispatch, RefusedCallsLogTheirParameterCount) {
    bound(nid_minimize, -1);
    LogCapture log;
    EXPECT_FALSE(call("minimize", {}));
    EXPECT_FALSE(call("setCrossfader", {}));
    EXPECT_FALSE(call("moveDeckPitch", {2}));
    EXPECT_FALSE(call("noSuchAction", {1, 2, 3}));
    EXPECT_FALSE(call("deckplaypause", {1}));
    // The browser node's library reader may log meanwhile, on its own thread.
    EXPECT_EQ(log.ownLines(), (std::vector<std::string>{
                               "js function 'minimize' (0 params) unknown or bad params",
                               "js function 'setCrossfader' (0 params) unknown or bad params",
                               "js function 'moveDeckPitch' (1 params) unknown or bad params",
                               "js function 'noSuchAction' (0 params) unknown or bad params",
                               "js function 'deckplaypause' (0 params) unknown or bad params",
                           }));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(callAction(nullptr, nullptr, 0));
    // With its argument "minimize" clicks; "setCrossfader" is taken.
    EXPECT_TRUE(call("minimize", {-1}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, -1}, {'R', 0, -1}}));
    EXPECT_TRUE(call("setCrossfader", {64}));
}

TEST_F(ActionDispatch, SwitchRowsSetTheStateAndRunTheHandlers) {
    MvNodeButton* onair = bound(nid_onair, -1);
    onair->setIsSwitch(true);
    for (bool before : {true, false}) {
        onair->setSwitch(before, false);
        g_calls.clear();
        EXPECT_TRUE(call("setMicOnAir", {0}));
        EXPECT_FALSE(onair->isSwitchOn());
        EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, -1}, {'R', 0, -1}}));
    }
    g_calls.clear();
    MvNodeButton* monitor = bound(nid_deck_monitor, 2);
    monitor->setIsSwitch(true);
    EXPECT_TRUE(call("setDeckMonitor", {2, 1}));
    EXPECT_TRUE(monitor->isSwitchOn());
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 1, 2}, {'R', 1, 2}}));
    // The press row of the same node toggles it like a MIDI note.
    g_calls.clear();
    EXPECT_TRUE(call("deckMonitor", {2}));
    EXPECT_FALSE(monitor->isSwitchOn());
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, 2}, {'R', 0, 2}}));
}

TEST_F(ActionDispatch, SendNodeNoteAndControlChange) {
    MvNodeButton* b = bound(nid_deck_cue, 3);
    b->setIsSwitch(true);
    sendNodeNote(nid_deck_cue, 3, -2, true);
    EXPECT_TRUE(b->isSwitchOn());
    sendNodeNote(nid_deck_cue, 3, -2, false);
    EXPECT_FALSE(b->isSwitchOn());
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 1, 3}, {'R', 1, 3}, {'P', 0, 3}, {'R', 0, 3}}));
    // Empty slots (a global id in a deck block) and ids out of range do nothing.
    sendNodeNote(nid_onair, 0, -1, false);
    sendNodeNote(5000, 0, -1, false);
    sendNodeControlChange(nid_crossfader, 0, 64);
    sendNodeControlChange(-3, -1, 64);
    // A control change presses and releases a button.
    g_calls.clear();
    sendNodeControlChange(nid_deck_cue, 3, 64);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, 3}, {'R', 0, 3}}));
    g_calls.clear();
    dispatchAction(2, nid_deck_cue, 3, 127, 0);  // no such kind
    dispatchAction(action_kind_none, nid_deck_cue, 3, 127, 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ActionDispatch, HideAndShowCheckDeckAndIdFirst) {
    MvDrawNode* minimize = manager->getNode(nid_minimize, -1);
    MvDrawNode* playD = manager->getNode(nid_deck_play_pause, 3);
    minimize->setVisible(true, false);
    for (int d = 0; d < 4; ++d) manager->getNode(nid_deck_play_pause, d)->setVisible(true, false);
    EXPECT_TRUE(call("hide", {-1, nid_minimize}));
    EXPECT_FALSE(minimize->isVisible());
    EXPECT_TRUE(call("show", {-1, nid_minimize}));
    EXPECT_TRUE(minimize->isVisible());
    EXPECT_TRUE(call("hide", {3, nid_deck_play_pause}));
    EXPECT_FALSE(playD->isVisible());
    EXPECT_TRUE(call("show", {3, nid_deck_play_pause}));
    // Nothing for: no id, a negative id, an id past the block (it would name a node of the
    // next block), decks that would overflow the slot.
    for (auto args : {std::vector<int>{-1}, std::vector<int>{-1, -1}, std::vector<int>{-1, 637 + nid_deck_play_pause},
                      std::vector<int>{INT_MAX, nid_deck_play_pause}, std::vector<int>{INT_MIN, nid_minimize},
                      std::vector<int>{4, 1}, std::vector<int>{2, INT_MAX}}) {
        EXPECT_TRUE(callAction("hide", args.data(), int(args.size())));
        EXPECT_TRUE(minimize->isVisible());
        for (int d = 0; d < 4; ++d) EXPECT_TRUE(manager->getNode(nid_deck_play_pause, d)->isVisible()) << d;
    }
    // A deck below -1 names a custom node by its own slot id.
    MvDrawNode* custom = manager->createNode(1, 4000, -1, manager->getRoot(), true);
    custom->setName(MvString("_pad"));
    manager->addCustomNode(custom);
    custom->setVisible(true, false);
    EXPECT_TRUE(call("hide", {-2, 4000}));
    EXPECT_FALSE(custom->isVisible());
}

TEST_F(ActionDispatch, JogWheelRowsUseResolution100ByDefault) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    ASSERT_TRUE(loadTrack(deck(1), wav));
    EXPECT_TRUE(call("moveDeckJogWheel", {0, 3}));  // starts the touch scratch
    EXPECT_TRUE(call("moveDeckJogWheel", {0, 3}));
    EXPECT_FLOAT_EQ(deck(0).touchStep.load(), 3.0f * 22.0f * 88.0f / 100.0f);
    EXPECT_TRUE(call("moveDeckJogWheel", {1, 3, 50}));
    EXPECT_TRUE(call("moveDeckJogWheel", {1, 3, 50}));
    EXPECT_FLOAT_EQ(deck(1).touchStep.load(), 3.0f * 22.0f * 88.0f / 50.0f);
    EXPECT_TRUE(call("holdDeckJogWheel", {1, 1}));
    EXPECT_EQ(deck(1).jogTouched.load(), 1);
    // No player: nothing.
    EXPECT_TRUE(call("scratchDeckJW", {3, 3}));
    EXPECT_TRUE(call("searchDeckJW", {2, 3}));
}

TEST_F(ActionDispatch, LoopsIn64thsLeaveAtOnceOrAfterThePass) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    d.position = 44100.5;
    ASSERT_TRUE(call("deckLoopNormal64ths", {0, 64}));
    ASSERT_NE(d.loopActive.load(), 0);
    EXPECT_EQ(d.GetLoopBeats(), 64);
    EXPECT_TRUE(call("deckLoopNormal64ths", {0, 0}));
    EXPECT_NE(d.loopActive.load(), 0);  // leaves after the current pass
    EXPECT_EQ(d.exitAfterPass.load(), 1);

    d.ExitLoop(true);
    ASSERT_TRUE(call("deckLoopInstant64ths", {0, 32}));
    ASSERT_NE(d.loopActive.load(), 0);
    EXPECT_TRUE(call("deckLoopInstant64ths", {0}));  // length left out: -1
    EXPECT_EQ(d.loopActive.load(), 0);
}

TEST_F(ActionDispatch, SamplerRows) {
    for (int i = 0; i < 8; ++i) {
        samplers.push_back(std::make_unique<MvSamplerPlayer>(i));
        g_samplers[i] = samplers.back().get();
    }
    std::vector<float> frames(2 * 44100, 0.1f);
    ASSERT_TRUE(g_samplers[2]->LoadFromBuffer(frames.data(), 44100));
    g_samplers[2]->SetPlaying(1);
    g_samplers[2]->SetPosition(1000.0);
    EXPECT_TRUE(call("samplerStop", {3}));
    EXPECT_EQ(g_samplers[2]->IsPlaying(), 0);
    EXPECT_EQ(g_samplers[2]->GetPosition(), 0);
    // "samplerPlay" presses the slot's instant button; "samplerInstant" 0 stops.
    bound(nid_sampler3_instant, -1);
    EXPECT_TRUE(call("samplerPlay", {3}));
    EXPECT_TRUE(call("samplerInstant", {3}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 1, -1}, {'P', 1, -1}}));
    g_samplers[2]->SetPlaying(1);
    EXPECT_TRUE(call("samplerInstant", {3, 0}));
    EXPECT_EQ(g_samplers[2]->IsPlaying(), 0);
    // Slots outside 1..8: nothing.
    g_calls.clear();
    for (int slot : {0, 9, -1, INT_MIN}) {
        EXPECT_TRUE(call("samplerPlay", {slot}));
        EXPECT_TRUE(call("samplerStop", {slot}));
        EXPECT_TRUE(call("samplerVolume", {slot, 50}));
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ActionDispatch, SettingsSleepAndBrowsing) {
    TempDir dir;
    MvPreferences preferences(dir.file("preferences.xml").c_str(), nullptr);
    EXPECT_TRUE(call("setPitchRange", {12}));  // no store yet: nothing
    PreferencesInstall install(&preferences);
    EXPECT_TRUE(call("setPitchRange", {12}));
    int range = 0;
    EXPECT_TRUE(preferences.getInt("PitchRange", &range));
    EXPECT_EQ(range, 12);

    auto timed = [](int ms) {
        const auto start = std::chrono::steady_clock::now();
        call("sleep", {ms});
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    EXPECT_GE(timed(20), 20.0);
    EXPECT_LT(timed(-100000), 1000.0);
    EXPECT_LT(timed(INT_MIN), 1000.0);

    // Browsing actions mark "lbBrowsing"; the list select moves the focus to the side list.
    EXPECT_TRUE(call("lbListSelect", {0}));
    refreshNotifications();
    EXPECT_EQ(Recorder::values(recorder.take(), "lbBrowsing", -1), (std::vector<int>{1}));
    EXPECT_EQ(manager->getFocusedNode(), manager->getNode(nid_sidelist, -1));
    EXPECT_TRUE(call("lbToggleSelect", {0}));
    refreshNotifications();
    EXPECT_EQ(Recorder::values(recorder.take(), "lbBrowsing", -1), (std::vector<int>{1}));
}

TEST_F(ActionDispatch, TapBpmFromAWorkerThreadReachesTheGuiThread) {
    std::mutex m;
    std::vector<std::pair<int, int>> posted;
    setAsyncMessageSink([&](int type, int kind) {
        std::lock_guard<std::mutex> lock(m);
        posted.push_back({type, kind});
    });
    std::thread worker([] { call("deckTapBpm", {2, 90}); });
    worker.join();
    setAsyncMessageSink(nullptr);
    ASSERT_EQ(posted, (std::vector<std::pair<int, int>>{{0, -1}}));
    // The tap is stored where message 0 reads it.
    int value = 0, deckIndex = -1;
    getPendingDeckTapBpm(&deckIndex, &value);
    EXPECT_EQ(value, 90);
    EXPECT_EQ(deckIndex, 2);
    // The GUI thread's part, message 0 as start-up wires it: the deck's BPM button gets
    // the value as a note.
    const MvAsyncMessageHooks saved = getAsyncMessageHooks();
    installTapBpmMessageHooks();
    bound(nid_deck_edit_bpm, 2);
    LogCapture log;
    onAsyncMessage(0, -1);
    setAsyncMessageHooks(saved);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, 2}}));
    EXPECT_FALSE(log.contains("TODO"));
    // "deckEditBpm" without a value clicks the button.
    g_calls.clear();
    EXPECT_TRUE(call("deckEditBpm", {2}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0, 2}, {'R', 0, 2}}));
}
