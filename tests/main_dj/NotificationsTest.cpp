// Notifications: the table's fixed order, setting entries, the receivers, the refresh
// driven by real decks playing a generated WAV file, the skin mirror on the factory's
// nodes, and sending every entry at once.
#include "ControlTestSupport.h"

#include "control/MvHardwareController.h"
#include "control/MvMidiQueue.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvControllerHookup.h"
#include "main_dj/MvScriptNatives.h"
#include "support/FakeHidBackend.h"
#include "support/FakeMidiBackend.h"
#include "support/FakeScriptClocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace controltest;

namespace {

int refreshCount(Recorder& recorder, int refreshes, const char* name, int deck, std::vector<int>* at,
                 std::vector<int>* values) {
    int sent = 0;
    for (int i = 1; i <= refreshes; ++i) {
        refreshNotifications();
        for (const Sent& s : recorder.take())
            if (s.name == name && s.deck == deck) {
                ++sent;
                if (at) at->push_back(i);
                if (values) values->push_back(s.intValue);
            }
    }
    return sent;
}

// Asks for a full send and lets the tick run (frames without a refresh due) until the
// watching recorder has the whole table or 1000 passes went by: what it received, in
// order, and what it received before the request returned.
struct FullSend {
    std::vector<Sent> beforeReturn;
    std::vector<Sent> all;
    int passes = 0;
    size_t largestPass = 0;
};
FullSend sendAllAndTick(int useCurrentState, MvNotificationReceiver* to, Recorder& watch) {
    FullSend out;
    sendAllNotifications(useCurrentState, to);
    out.beforeReturn = watch.take();
    out.all = out.beforeReturn;
    while (out.all.size() < size_t(kNotificationCount) && out.passes < 1000) {
        tickNotifications(0.0);
        ++out.passes;
        const auto pass = watch.take();
        out.largestPass = std::max(out.largestPass, pass.size());
        out.all.insert(out.all.end(), pass.begin(), pass.end());
    }
    return out;
}

// A controller script that asks for the full set again from its notificationReceived
// (the request reaches the program while that same set is being sent).
class AskingAgain : public Recorder {
public:
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        Recorder::notificationReceived(name, deck, intValue, value, text);
        if (asks < 5) {
            ++asks;
            sendAllNotifications(1, this);
        }
    }
    int asks = 0;
};

// Whether what a receiver heard ends with the whole table in table order, each entry
// with its current value (useCurrentState 1) or zero (0); why not in *why.
bool endsWithTheTable(const std::vector<Sent>& heard, int useCurrentState, std::string* why) {
    if (heard.size() < size_t(kNotificationCount)) {
        *why = std::to_string(heard.size()) + " entries heard";
        return false;
    }
    const size_t first = heard.size() - size_t(kNotificationCount);
    for (int i = 0; i < kNotificationCount; ++i) {
        const TNotificationEntry& e = getNotificationTable()[i];
        const Sent& s = heard[first + size_t(i)];
        char text[kNotificationTextSize];
        getNotificationText(i, text, sizeof(text));
        const int intValue = useCurrentState ? e.intValue.load() : 0;
        const std::string expectedText = useCurrentState ? text : "";
        if (s.name != e.name || s.deck != e.deck || s.intValue != intValue || s.text != expectedText) {
            *why = "entry " + std::to_string(i) + " of the last table: " + s.name + " " + std::to_string(s.deck) +
                   " = " + std::to_string(s.intValue) + " '" + s.text + "', not " + e.name + " " +
                   std::to_string(e.deck) + " = " + std::to_string(intValue) + " '" + expectedText + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

using Notifications = ControlFixture;
using e2e_notifications = ControlFixture;

TEST(NotificationTable, FixedOrderScopesAndEventEntries) {
    ASSERT_EQ(getNotificationCount(), 227);
    const TNotificationEntry* t = getNotificationTable();
    struct Case {
        int index;
        const char* name;
        int deck;
    };
    for (const Case& c : {Case{0, "beatPos", 0}, Case{3, "beatPos", 3}, Case{4, "play", 0}, Case{44, "cuepos1", 0},
                          Case{112, "justLoaded", 0}, Case{115, "justLoaded", 3}, Case{196, "micKillLow", 0},
                          Case{208, "sequencer", 0}, Case{211, "sequencer", 3}, Case{212, "sampler1", -1},
                          Case{220, "onAir", -1}, Case{225, "lbBrowsing", -1}, Case{226, "pitchRange", -1}}) {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(t[c.index].name, c.name);
        EXPECT_EQ(t[c.index].deck, c.deck);
        EXPECT_EQ(findNotification(c.name, c.deck), c.index);
    }
    int events = 0;
    for (int i = 0; i < 227; ++i) {
        if (t[i].resetAfterSend) {
            ++events;
            EXPECT_TRUE(!std::strcmp(t[i].name, "justLoaded") || !std::strcmp(t[i].name, "lbBrowsing")) << t[i].name;
        }
    }
    EXPECT_EQ(events, 5);
    // The deck must match exactly.
    EXPECT_EQ(findNotification("cuepos1", -1), -1);
    EXPECT_EQ(findNotification("onAir", 0), -1);
    EXPECT_EQ(findNotification("Play", 0), -1);
    EXPECT_EQ(findNotification(nullptr, 0), -1);
}

TEST_F(Notifications, SetNeedsTheExactDeckAndCutsTextsOnACharacterBoundary) {
    setNotification("cuepos1", -1, 5, 1.0, "x");
    setNotification("nothing", 0, 5, 1.0, "x");
    refreshNotifications();
    EXPECT_TRUE(recorder.take().empty());

    std::string longText;
    for (int i = 0; i < 300; ++i) longText += "\xC3\xA9";  // 600 bytes of two-byte characters
    setNotification("title", 2, 0, 0.0, longText.c_str());
    char text[kNotificationTextSize];
    getNotificationText(findNotification("title", 2), text, sizeof(text));
    EXPECT_EQ(std::strlen(text), 510u);
    // A null text keeps the text; the numbers change.
    setNotification("title", 2, 7, 0.5, nullptr);
    getNotificationText(findNotification("title", 2), text, sizeof(text));
    EXPECT_EQ(std::strlen(text), 510u);
    refreshNotifications();
    auto sent = recorder.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "title");
    EXPECT_EQ(sent[0].intValue, 7);
    EXPECT_EQ(sent[0].value, 0.5);
    EXPECT_EQ(sent[0].text.size(), 510u);
    // The same text again is no change; another text with equal numbers is.
    setNotification("title", 2, 7, 0.5, longText.c_str());
    refreshNotifications();
    EXPECT_TRUE(recorder.take().empty());
    setNotification("title", 2, 7, 0.5, "Other");
    refreshNotifications();
    EXPECT_EQ(recorder.take().size(), 1u);
    // A value that is not a number always counts as changed.
    setNotification("sequencer", 1, 0, std::nan(""), nullptr);
    refreshNotifications();
    refreshNotifications();
    EXPECT_EQ(Recorder::values(recorder.take(), "sequencer", 1).size(), 2u);
}

TEST_F(Notifications, ReceiversInRankOrderAndTheSkinScriptGetsNoBeat) {
    struct Named : Recorder {
        explicit Named(std::vector<std::string>* log, const char* who) : log(log), who(who) {}
        void notificationReceived(const char* name, int, int, double, const char*) override {
            log->push_back(who + std::string(":") + name);
        }
        std::vector<std::string>* log;
        const char* who;
    };
    removeNotificationReceiver(&recorder);
    std::vector<std::string> log;
    Named skin(&log, "skin"), slot3(&log, "slot3"), slot0(&log, "slot0"), slot3b(&log, "slot3b");
    addNotificationReceiver(&skin, kSkinScriptReceiverRank, false);
    addNotificationReceiver(&slot3, 3);
    addNotificationReceiver(&slot0, 0);
    addNotificationReceiver(&slot3b, 3);
    addNotificationReceiver(&slot3, 3);  // twice: still once
    broadcastNotification("play", 0, 1, 0.0, nullptr);
    broadcastNotification("onbeat", 0, 1, 0.0, "");
    broadcastNotification("beatPos", 0, 2, 0.0, "");
    EXPECT_EQ(log, (std::vector<std::string>{"slot0:play", "slot3:play", "slot3b:play", "skin:play", "slot0:onbeat",
                                             "slot3:onbeat", "slot3b:onbeat", "slot0:beatPos", "slot3:beatPos",
                                             "slot3b:beatPos"}));
    for (Named* r : {&skin, &slot3, &slot0, &slot3b}) removeNotificationReceiver(r);
    log.clear();
    broadcastNotification("play", 0, 1, 0.0, nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(e2e_notifications, EachNewLoadStatusIsSentOnceAsJustLoaded) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    // The deck update's part: each new status it takes up becomes "justLoaded".
    auto deckUpdate = [&] {
        const int status = deck(0).TakeLoadStatus();
        if (status) setNotification("justLoaded", 0, status, 0.0, nullptr);
        return status;
    };
    MvTrackDetails details;
    ASSERT_TRUE(deck(0).LoadSong(MvString(wav.c_str()), false, &details));
    const int first = deckUpdate();
    EXPECT_EQ(first, CSoundSource::kLoadLoading);
    refreshNotifications();
    deck(0).DecoderThread();
    const int second = deckUpdate();
    EXPECT_NE(second, 0);
    refreshNotifications();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(deckUpdate(), 0);
        refreshNotifications();
    }
    const auto sent = recorder.take();
    EXPECT_EQ(Recorder::values(sent, "justLoaded", 0), (std::vector<int>{first, second}));
    for (int d = 1; d < 4; ++d) EXPECT_TRUE(Recorder::values(sent, "justLoaded", d).empty());
    EXPECT_EQ(getNotificationTable()[findNotification("justLoaded", 0)].intValue.load(), 0);
}

TEST_F(e2e_notifications, TwoBrowsingActionsInOnePeriodGiveOneNotification) {
    const int arg = 0;
    callAction("lbToggleSelect", &arg, 1);
    callAction("lbToggleSelect", &arg, 1);
    refreshNotifications();
    refreshNotifications();
    EXPECT_EQ(Recorder::values(recorder.take(), "lbBrowsing", -1), (std::vector<int>{1}));
}

TEST_F(e2e_notifications, PlayBlinksWhilePausedWithATrackAndIsSteadyWhilePlaying) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    ASSERT_TRUE(loadTrack(deck(1), wav));
    deck(1).PlayPause(1);
    std::vector<int> at, values;
    refreshCount(recorder, 42, "play", 0, &at, &values);
    // 1 at once, then each state lasts 7 refreshes.
    EXPECT_EQ(at, (std::vector<int>{1, 7, 14, 21, 28, 35, 42}));
    EXPECT_EQ(values, (std::vector<int>{1, 0, 1, 0, 1, 0, 1}));
    // Deck B plays: one "play" 1 in 42 refreshes; deck C has no player and stays quiet.
    resetNotifications();
    std::vector<int> playing;
    refreshCount(recorder, 20, "play", 1, nullptr, &playing);
    EXPECT_EQ(playing, (std::vector<int>{1}));
    EXPECT_EQ(refreshCount(recorder, 20, "play", 2, nullptr, nullptr), 0);
}

TEST_F(e2e_notifications, CueLightsNearTheSelectedCueAndBlinksWhenCueWouldSetOne) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    d.SelectHotCue(0);
    d.SetHotCue(20000, 0);
    ASSERT_EQ(d.GetHotCue(-1), 20000);

    d.position = 20440.5;  // 440 frames after the cue
    std::vector<int> values;
    refreshCount(recorder, 10, "cue", 0, nullptr, &values);
    EXPECT_EQ(values, (std::vector<int>{1}));

    d.position = 20441.5;  // 441: off
    values.clear();
    refreshCount(recorder, 10, "cue", 0, nullptr, &values);
    EXPECT_EQ(values, (std::vector<int>{0}));

    // Moved by hand: CUE would set a new cue point, so "cue" blinks with "play".
    d.movedByScratch = 1;
    ASSERT_TRUE(d.CanSetCue());
    values.clear();
    refreshCount(recorder, 28, "cue", 0, nullptr, &values);
    ASSERT_GE(values.size(), 3u);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_NE(values[i], values[i - 1]);

    // A playing deck near its cue sends no "cue" 1 (the value query does answer it).
    d.movedByScratch = 0;
    d.position = 20100.5;
    d.PlayPause(1);
    values.clear();
    refreshCount(recorder, 5, "cue", 0, nullptr, &values);
    EXPECT_TRUE(values.empty() || values.back() == 0);
}

TEST_F(e2e_notifications, LoopBlinkWhileTheLoopEndIsAwaitedThenSteady) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    d.position = 50000.5;
    ASSERT_TRUE(d.LoopInOut());
    std::vector<int> at, values;
    refreshCount(recorder, 12, "loopBlink", 0, &at, &values);
    EXPECT_EQ(at, (std::vector<int>{1, 4, 7, 10}));
    EXPECT_EQ(values, (std::vector<int>{1, 0, 1, 0}));

    d.position = 50000.5 + 2 * 22050;
    ASSERT_TRUE(d.LoopInOut());
    ASSERT_NE(d.loopActive.load(), 0);
    at.clear();
    values.clear();
    refreshCount(recorder, 12, "loopBlink", 0, &at, &values);
    EXPECT_EQ(values, (std::vector<int>{1}));
    const TNotificationEntry* t = getNotificationTable();
    EXPECT_EQ(t[findNotification("looping", 0)].intValue.load(), 1);
    EXPECT_EQ(t[findNotification("loopIn", 0)].intValue.load(), 0);
    EXPECT_EQ(t[findNotification("loopSize", 0)].intValue.load(), d.GetLoopBeats());
}

TEST_F(e2e_notifications, PolledPositionsOfCuesAndSavedLoops) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& d = deck(0);
    ASSERT_TRUE(loadTrack(d, wav));
    refreshNotifications();
    EXPECT_EQ(Recorder::values(recorder.take(), "looppos1", 0), (std::vector<int>{-1}));
    d.SetHotCue(12345, 2);
    d.SetSavedLoop(0, 0, 22050);
    refreshNotifications();
    const auto sent = recorder.take();
    EXPECT_EQ(Recorder::values(sent, "cuepos3", 0), (std::vector<int>{12345}));
    EXPECT_EQ(Recorder::values(sent, "looppos1", 0), (std::vector<int>{0}));
    EXPECT_TRUE(Recorder::values(sent, "looppos2", 0).empty());
    EXPECT_EQ(getNotificationTable()[findNotification("looppos2", 0)].intValue.load(), -1);
    EXPECT_EQ(getNotificationTable()[findNotification("cueposout", 0)].intValue.load(), d.GetLength());
    // The saved loop at frame 0 lights its button; the empty one leaves it dark.
    EXPECT_TRUE(node(nid_deck_loop1, 0)->forcedOver.load());
    EXPECT_FALSE(node(nid_deck_loop2, 0)->forcedOver.load());
}

TEST_F(Notifications, SkinMirrorLightsButtonsOfTheEntrysDeck) {
    struct Case {
        const char* name;
        int deck;
        int nodeId;
    };
    for (const Case& c : {Case{"play", 1, nid_deck_play_pause}, Case{"cue", 2, nid_deck_cue},
                          Case{"pitchIs0", 3, nid_deck_reset_pitch}}) {
        SCOPED_TRACE(c.name);
        setNotification(c.name, c.deck, 1, 0.0, nullptr);
        refreshNotifications();
        EXPECT_TRUE(node(c.nodeId, c.deck)->forcedOver.load());
        EXPECT_FALSE(node(c.nodeId, 0)->forcedOver.load());
        setNotification(c.name, c.deck, 0, 0.0, nullptr);
        refreshNotifications();
        EXPECT_FALSE(node(c.nodeId, c.deck)->forcedOver.load());
    }
    setNotification("looppos3", 0, 0, 0.0, nullptr);  // unchanged zero: nothing sent or shown
    refreshNotifications();
    EXPECT_FALSE(node(nid_deck_loop3, 0)->forcedOver.load());
    showNotificationInSkin("looppos3", 0, 0, 0.0, "");
    EXPECT_TRUE(node(nid_deck_loop3, 0)->forcedOver.load());
    showNotificationInSkin("looppos3", 0, -1, 0.0, "");
    EXPECT_FALSE(node(nid_deck_loop3, 0)->forcedOver.load());
    showNotificationInSkin("unknown", 0, 1, 1.0, "");  // nothing
}

TEST_F(Notifications, SamplerPlayButtonsFollowTheSamplerEntries) {
    for (int i = 0; i < 8; ++i) {
        samplers.push_back(std::make_unique<MvSamplerPlayer>(i));
        g_samplers[i] = samplers.back().get();
    }
    std::vector<float> frames(2 * 4410, 0.25f);
    ASSERT_TRUE(g_samplers[2]->LoadFromBuffer(frames.data(), 4410));
    ASSERT_TRUE(g_samplers[5]->LoadFromBuffer(frames.data(), 4410));
    g_samplers[2]->SetPlaying(1);
    refreshNotifications();
    const auto sent = recorder.take();
    EXPECT_EQ(Recorder::values(sent, "sampler3", -1), (std::vector<int>{1}));
    EXPECT_EQ(Recorder::values(sent, "sampler6", -1), (std::vector<int>{1}));
    EXPECT_TRUE(Recorder::values(sent, "sampler1", -1).empty());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(node(nid_sampler1_play + i, -1)->forcedOver.load(), i == 2) << i;
    g_samplers[2]->SetPlaying(0);
    refreshNotifications();
    EXPECT_FALSE(node(nid_sampler3_play, -1)->forcedOver.load());
}

TEST(NotificationPositions, LabelTexts) {
    struct Case {
        int frames;
        bool loop;
        const char* text;
    };
    for (const Case& c : {Case{0, false, "-"}, Case{-5, false, "-"}, Case{1, false, "00:00.0"},
                          Case{0, true, "00:00.0"}, Case{-1, true, "-"}, Case{44100 * 61 + 4410, false, "01:01.1"}}) {
        char text[32];
        formatNotificationPosition(c.frames, c.loop, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.frames;
    }
}

TEST_F(e2e_notifications, SendAllWithoutStateSendsZerosAndLeavesTheTable) {
    setNotification("play", 1, 1, 0.0, nullptr);
    setNotification("title", 0, 0, 0.0, "Song");
    const FullSend zeros = sendAllAndTick(0, nullptr, recorder);
    const auto& sent = zeros.all;
    ASSERT_EQ(sent.size(), 227u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, getNotificationTable()[i].name);
        EXPECT_EQ(sent[i].intValue, 0);
        EXPECT_EQ(sent[i].value, 0.0);
        EXPECT_TRUE(sent[i].text.empty());
    }
    // The next refresh still sends what changed since its own last pass.
    refreshNotifications();
    const auto changed = recorder.take();
    EXPECT_EQ(Recorder::values(changed, "play", 1), (std::vector<int>{1}));
    ASSERT_EQ(changed.size(), 2u);

    // With the current state, to one receiver only.
    Recorder one;
    const FullSend current = sendAllAndTick(1, &one, one);
    const auto& all = current.all;
    ASSERT_EQ(all.size(), 227u);
    EXPECT_EQ(all[size_t(findNotification("play", 1))].intValue, 1);
    EXPECT_EQ(all[size_t(findNotification("title", 0))].text, "Song");
    EXPECT_TRUE(recorder.take().empty());
}

// A full send costs the caller nothing (a script asks for it from a callback on the
// render thread): the entries go out from the tick, a slice per pass, in table order.
TEST_F(Notifications, AFullSendReturnsAtOnceAndArrivesOverLaterTicks) {
    setNotification("cuepos3", 2, 4410, 0.0, nullptr);
    Recorder one;
    const FullSend send = sendAllAndTick(1, &one, one);
    EXPECT_TRUE(send.beforeReturn.empty()) << send.beforeReturn.size() << " sent before the request returned";
    ASSERT_EQ(send.all.size(), 227u);
    for (size_t i = 0; i < send.all.size(); ++i) EXPECT_EQ(send.all[i].name, getNotificationTable()[i].name);
    EXPECT_EQ(send.all[size_t(findNotification("cuepos3", 2))].intValue, 4410);
    EXPECT_GT(send.passes, 1);
    EXPECT_LT(send.largestPass, 227u);
    // Done: later ticks send nothing more, and a new request starts a new full send.
    tickNotifications(0.0);
    EXPECT_TRUE(one.take().empty());
    EXPECT_EQ(sendAllAndTick(0, &one, one).all.size(), 227u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Notifications, ARequestWhileAFullSendRunsForThatReceiverIsIgnored) {
    AskingAgain again;
    Recorder other;
    sendAllNotifications(1, &again);
    // Another receiver's send runs beside it.
    sendAllNotifications(0, &other);
    std::vector<Sent> all;
    for (int pass = 0; pass < 1000 && again.asks < 5; ++pass) {
        tickNotifications(0.0);
        const auto got = again.take();
        all.insert(all.end(), got.begin(), got.end());
    }
    ASSERT_EQ(again.asks, 5);
    for (int pass = 0; pass < 1000; ++pass) {
        tickNotifications(0.0);
        const auto got = again.take();
        all.insert(all.end(), got.begin(), got.end());
    }
    // One full set: the five requests made while it ran did not start another.
    ASSERT_EQ(all.size(), 227u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, getNotificationTable()[i].name);
    EXPECT_EQ(other.take().size(), 227u);
}

// A script that sends zeros and then asks for the current state again (a controller
// put back in place): the later request takes over from the pending one.
TEST_F(Notifications, ARequestWithTheOtherStateReplacesAPendingOne) {
    setNotification("play", 1, 1, 0.0, nullptr);
    Recorder one;
    EXPECT_TRUE(sendAllNotifications(0, &one));
    tickNotifications(0.0);
    const auto zeros = one.take();
    ASSERT_FALSE(zeros.empty());
    ASSERT_LT(zeros.size(), 227u);
    EXPECT_TRUE(sendAllNotifications(1, &one));
    EXPECT_FALSE(sendAllNotifications(1, &one)) << "the same request again is still ignored";
    std::vector<Sent> all;
    for (int pass = 0; pass < 1000; ++pass) {
        tickNotifications(0.0);
        const auto got = one.take();
        all.insert(all.end(), got.begin(), got.end());
    }
    // The whole table with the current state, from its first entry.
    ASSERT_EQ(all.size(), 227u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, getNotificationTable()[i].name);
    EXPECT_EQ(all[size_t(findNotification("play", 1))].intValue, 1);
}

// A script that flips between the two kinds from its notificationReceived, at every
// entry or every few, starting with either kind: the requests its callbacks make restart
// the send at most once, so the sends end. Every request that changes what the receiver
// ends with answers true and one that answers false changes nothing, so the receiver ends
// with one whole table of the kind of the last request the program took, whatever the
// parity of the table. Without a request from elsewhere during the flipping, that is the
// kind its callbacks first asked for against the send under way. A request from elsewhere
// (the script's tick, another script) made while the flipping goes on is taken, as a
// later request of the script's may replace it.
TEST_F(Notifications, ARequestFlippingTheKindAtEveryEntryStillGetsTheWholeTable) {
    setNotification("play", 0, 1, 0.0, nullptr);
    setNotification("title", 1, 0, 0.0, "Song");
    class Flipping : public Recorder {
    public:
        void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
            Recorder::notificationReceived(name, deck, intValue, value, text);
            if (++heard % every != 0) return;
            const int kind = int((first + heard / every) % 2);
            if (sendAllNotifications(kind, this)) taken = kind;
        }
        int first = 0;
        long every = 1;
        long heard = 0;
        int taken = 1;  // the kind of the last request the program took
    };
    for (const int first : {0, 1}) {
        for (const long every : {1L, 2L, 3L, 10L}) {
            for (const int elsewhereAt : {-1, 3, 30}) {
                SCOPED_TRACE("flipping every " + std::to_string(every) + " entries, first asking for " +
                             std::to_string(first) + ", a request from elsewhere at pass " +
                             std::to_string(elsewhereAt));
                Flipping flipping;
                flipping.first = first;
                flipping.every = every;
                ASSERT_TRUE(sendAllNotifications(1, &flipping));
                std::vector<Sent> all;
                for (int pass = 0; pass < 500; ++pass) {
                    if (pass == elsewhereAt) {
                        const int kind = 1 - flipping.taken;
                        EXPECT_TRUE(sendAllNotifications(kind, &flipping)) << "the request from elsewhere";
                        flipping.taken = kind;
                    }
                    tickNotifications(0.0);
                    const auto got = flipping.take();
                    all.insert(all.end(), got.begin(), got.end());
                }
                std::string why;
                EXPECT_TRUE(endsWithTheTable(all, flipping.taken, &why)) << why;
                if (elsewhereAt != 3) {
                    // Whatever its rhythm and the table's parity, its callbacks' first
                    // request for zeros took the send of the current state over, and none
                    // of theirs counted after it: the receiver ends with zeros (not only
                    // with what the answers said).
                    EXPECT_EQ(flipping.taken, 0);
                    EXPECT_TRUE(endsWithTheTable(all, 0, &why)) << why;
                }
                // Parts before the restarts, and a few whole tables.
                EXPECT_LE(all.size(), size_t(5 * kNotificationCount));
                // Done: the requests its last callbacks made changed nothing.
                tickNotifications(0.0);
                EXPECT_TRUE(flipping.take().empty());
            }
        }
    }
}

// Deck A plays. Requests from elsewhere (the pad's init and tick) for zeros, the current
// state, zeros, then the current state: the fourth comes while the zeros kept for after
// the second are being sent, or before they start. The last request wins: the pad ends
// with deck A playing.
TEST_F(Notifications, ARequestWhileTheKeptOneIsSentStillWins) {
    setNotification("play", 0, 1, 0.0, nullptr);
    setNotification("title", 0, 0, 0.0, "Song");
    const struct {
        const char* what;
        int kinds[4];
        int passesBeforeTheLast;  // after the third request
    } cases[] = {
        {"zeros, current, zeros, current while the zeros go out", {0, 1, 0, 1}, 25},
        {"current, zeros, current, zeros while the current state goes out", {1, 0, 1, 0}, 25},
        {"zeros, current, zeros, current before the zeros start", {0, 1, 0, 1}, 5},
        {"zeros, current, zeros, current after the zeros went out", {0, 1, 0, 1}, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder pad;
        std::vector<Sent> all;
        auto tick = [&](int passes) {
            for (int pass = 0; pass < passes; ++pass) {
                tickNotifications(0.0);
                const auto got = pad.take();
                all.insert(all.end(), got.begin(), got.end());
            }
        };
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(sendAllNotifications(c.kinds[i], &pad)) << "request " << i;
            tick(i < 2 ? 1 : c.passesBeforeTheLast);
        }
        EXPECT_TRUE(sendAllNotifications(c.kinds[3], &pad)) << "the fourth request";
        tick(1000);
        std::string why;
        EXPECT_TRUE(endsWithTheTable(all, c.kinds[3], &why)) << why;
        EXPECT_EQ(all[all.size() - size_t(kNotificationCount) + size_t(findNotification("play", 0))].intValue,
                  c.kinds[3]);
        EXPECT_LE(all.size(), size_t(4 * kNotificationCount));
    }
}

// Deck A plays; the pad's controllerInit asks for the current state; while that send
// runs, the script turns its lights off and asks for the current state again. The last
// request wins: the pad ends with deck A playing.
TEST_F(Notifications, TheLastOfThreeRequestsWins) {
    setNotification("play", 0, 1, 0.0, nullptr);
    setNotification("title", 0, 0, 0.0, "Song");
    const struct {
        const char* what;
        int kinds[3];
    } cases[] = {
        {"current, lights off, current", {1, 0, 1}},
        {"lights off, current, lights off", {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder pad;
        std::vector<Sent> all;
        for (int kind : c.kinds) {
            EXPECT_TRUE(sendAllNotifications(kind, &pad));
            tickNotifications(0.0);
            const auto got = pad.take();
            all.insert(all.end(), got.begin(), got.end());
        }
        for (int pass = 0; pass < 1000; ++pass) {
            tickNotifications(0.0);
            const auto got = pad.take();
            all.insert(all.end(), got.begin(), got.end());
        }
        std::string why;
        EXPECT_TRUE(endsWithTheTable(all, c.kinds[2], &why)) << why;
        EXPECT_LE(all.size(), size_t(3 * kNotificationCount));
    }
}

// A pad whose script turns its lights off in controllerDeinit and asks for the current
// state in controllerInit. Unplugged and plugged in again within one rescan, the new
// controller in the same slot gets the current state, not the zeros of the one before;
// at shutdown the zeros reach the pad before it is let go.
TEST_F(Notifications, APadPutBackWithinOneRescanGetsTheCurrentStateAndTheZerosGoOutAtTheEnd) {
    FakeMidiBackend midi;
    midi.announcePorts(true);
    TempDir folder;
    writeFileBytes(folder.file("pad.js"),
                   "function getLanguageVersion() { return 1; }\n"
                   "function getSupportedMidiDeviceVID(i) { return 0x1111; }\n"
                   "function getSupportedMidiDevicePID(i) { return 0x2222; }\n"
                   "function controllerInit(u) { callSendAllNotifications(u, 1); }\n"
                   "function controllerDeinit(u) { callSendAllNotifications(u, 0); }\n"
                   "function notificationReceived(u, n, d, i) {\n"
                   "  if (n == 'play' && d == 0) sendMidi(u, 0x90, 0, 36, i ? 127 : 0);\n"
                   "}\n");
    const MvString savedControllers = g_controllersFolder;
    const MvString savedInstall = g_installFolder;
    g_controllersFolder = MvString((folder.path() + "/").c_str());
    g_installFolder = MvString(folder.path().c_str());
    setNotification("play", 0, 1, 0.0, nullptr);  // deck A plays: its light is on
    const int pad = midi.plugDuplex("Pad", 0x1111, 0x2222);
    startControllers();
    auto lights = [&](int device) {
        EXPECT_TRUE(waitForMidiOutputs(30000));
        std::vector<int> values;
        for (const auto& m : midi.sent(device))
            if (m.size() == 3 && m[0] == 0x90 && m[1] == 36) values.push_back(m[2]);
        return values;
    };
    auto tick = [] {
        for (int pass = 0; pass < 100; ++pass) tickNotifications(0.0);
    };
    tick();
    EXPECT_EQ(lights(pad), std::vector<int>{127});
    midiQueue().process(kMidiPollSeconds + 0.01f);

    midi.unplug(pad);
    const int again = midi.plugDuplex("Pad", 0x1111, 0x2222);
    midiQueue().process(kMidiPollSeconds + 0.01f);
    tick();
    EXPECT_EQ(lights(again), std::vector<int>{127}) << "the pad put back shows deck A playing";

    stopControllers();
    tick();
    EXPECT_EQ(lights(again), (std::vector<int>{127, 0})) << "the lights go off at the end";
    g_controllersFolder = savedControllers;
    g_installFolder = savedInstall;
}

namespace {

// What the program's hookup does for callSendAllNotifications: the full send to a
// receiver of the slot's own, which hands each entry to the controller in the slot.
class SlotReceiver : public MvNotificationReceiver {
public:
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        ++entries;
        sendControllerNotification(slot, name, deck, intValue, value, text);
    }
    int slot = 0;
    long entries = 0;
};
SlotReceiver g_slotReceivers[kControllerSlotCount];

int countLinesWith(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

void sendAllToTheSlot(int slot, int useCurrentState, bool atOnce) {
    g_slotReceivers[slot].slot = slot;
    if (atOnce)
        sendAllNotificationsNow(useCurrentState, &g_slotReceivers[slot]);
    else
        sendAllNotifications(useCurrentState, &g_slotReceivers[slot]);
}

}  // namespace

// A full send hands ten entries a pass to the script: what it computes for them counts
// as one call for the stall rule. A pad that asks for every entry at every tick and
// computes 199 ms an entry during 5.8 s of every 10 s (below the scripts' share) is set
// aside within ten seconds, and the passes after it cost nothing; a pad that computes
// 19 ms an entry for the full send its initialisation asks for, or 1 ms an entry at every
// tick, is kept for a minute.
TEST_F(Notifications, AFullSendToAScriptThatComputesForEveryEntryCountsPassByPass) {
    const struct {
        const char* what;
        const char* init;
        const char* tick;
        const char* entry;
        bool setAside;
    } cases[] = {
        {"199 ms an entry during 5.8 s of every 10 s, asked at every tick", "",
         "callSendAllNotifications(u, 1);", "if (start < 0) start = now(); if ((now() - start) % 10000 < 5800) compute(199);",
         true},
        {"19 ms an entry, asked once", "callSendAllNotifications(u, 1);", "", "compute(19);", false},
        {"1 ms an entry, asked at every tick", "", "callSendAllNotifications(u, 1);", "compute(1);", false},
    };
    FakeScriptClocks clocks;
    FakeHidBackend hid;
    hid.plug(0x3333, 0x4444);
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        writeFileBytes(folder.file("pad.js"),
                       std::string("function getLanguageVersion() { return 1; }\n"
                                   "function getControllerType() { return 'hid'; }\n"
                                   "function getSupportedHidDeviceVID(i) { return 0x3333; }\n"
                                   "function getSupportedHidDevicePID(i) { return 0x4444; }\n"
                                   "var start = -1;\n"
                                   "function controllerInit(u) { ") + c.init + " }\n"
                           "function timerTick(u) { " + c.tick + " }\n"
                           "function notificationReceived(u, n, d, i) { " + c.entry + " }\n");
        MvControllerHooks hooks;
        hooks.userScriptFolder = MvString(folder.path().c_str());
        hooks.onScriptLoaded = [](MvControllerScript* script, MvJavaScript* engine) {
            onControllerScriptLoaded(script, engine);
            FakeScriptClocks::registerNatives(engine);
        };
        hooks.sendAllNotifications = &sendAllToTheSlot;
        hooks.controllerGone = [](int slot) { endFullSends(&g_slotReceivers[slot]); };
        setControllerHooks(hooks);
        setControllerRescanWaitMs(0);
        log.clear();
        g_slotReceivers[0].entries = 0;
        initControllers();
        ASSERT_NE(getController(0), nullptr);
        ASSERT_EQ(getController(0)->script(), 0);
        // A minute of 20-ms passes of the render thread.
        const int64_t begin = FakeScriptClocks::nowMs();
        int64_t setAsideAt = -1;
        int64_t worstAfter = 0;
        for (int pass = 0; pass < 3000; ++pass) {
            const int64_t start = FakeScriptClocks::nowMs();
            {
                MvScriptPassScope scripts;
                tickNotifications(0.02);
                tickControllers();
            }
            const int64_t took = FakeScriptClocks::nowMs() - start;
            if (setAsideAt >= 0) worstAfter = std::max(worstAfter, took);
            if (setAsideAt < 0 && getControllerScript(0)->isSetAside()) setAsideAt = FakeScriptClocks::nowMs() - begin;
            if (took < 20) FakeScriptClocks::pass(double(20 - took));
        }
        if (c.setAside) {
            EXPECT_GE(setAsideAt, 0);
            EXPECT_LE(setAsideAt, 10000);
            EXPECT_EQ(worstAfter, 0);
            EXPECT_EQ(countLinesWith(log, "pad.js' computed more than 200 ms in one call or pass three times within 30 s "
                                          "in 'notificationReceived'"),
                      1);
            // Its passes compute 1.99 s: within the limit of a call.
            EXPECT_FALSE(log.contains("ms in one pass in"));
        } else {
            EXPECT_EQ(setAsideAt, -1);
            EXPECT_FALSE(log.contains("set aside"));
            EXPECT_GE(g_slotReceivers[0].entries, long(kNotificationCount));
        }
        deleteControllers();
        setControllerHooks(MvControllerHooks());
        setControllerRescanWaitMs(200);
    }
}

TEST_F(Notifications, TickRefreshesEvery65MillisecondsOfFrameTime) {
    setNotification("lbBrowsing", -1, 1, 0.0, nullptr);
    tickNotifications(0.03);
    tickNotifications(0.03);
    EXPECT_TRUE(recorder.take().empty());
    tickNotifications(0.01);
    EXPECT_EQ(recorder.take().size(), 1u);
    setNotification("lbBrowsing", -1, 1, 0.0, nullptr);
    tickNotifications(-1.0);
    tickNotifications(std::nan(""));
    EXPECT_TRUE(recorder.take().empty());
    // A long stall refreshes once.
    tickNotifications(10.0);
    EXPECT_EQ(recorder.take().size(), 1u);
    setNotification("lbBrowsing", -1, 1, 0.0, nullptr);
    tickNotifications(0.001);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Notifications, SettersOnTwoThreadsWhileTheRefreshSends) {
    // Every "title" text that reaches a receiver is one a setter wrote, whole.
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        for (int i = 0; !stop; ++i) {
            setNotification("title", 0, i, 0.0, (i & 1) ? "aaaaaaaaaaaaaaaaaaaa" : "bbbbbbbbbb");
            setNotification("lbBrowsing", -1, 1, 0.0, nullptr);
        }
    });
    std::thread script([&] {
        while (!stop) setNotification("artist", 1, 1, 0.0, "ccc");
    });
    for (int i = 0; i < 300; ++i) refreshNotifications();
    stop = true;
    gui.join();
    script.join();
    for (const Sent& s : recorder.take())
        if (s.name == "title") {
            EXPECT_TRUE(s.text == "aaaaaaaaaaaaaaaaaaaa" || s.text == "bbbbbbbbbb") << s.text;
        }
}
