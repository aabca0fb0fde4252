// The automix and the beat displays on real decks decoding generated WAV files: the
// buttons and their direction, the crossfade stepped with chosen frame times, the
// trigger near the end and at the time limit, beat matching, the side-list loader and
// the beat notifications.
#include "ControlTestSupport.h"
#include "main_dj/MvControlContext.h"

#include "gui/MvDialogs.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "library/MvTrackList.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <set>

using namespace controltest;

class Automix : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        setUpInitialSliders(manager.get());
        resetDeckHandlerState();
        resetAutoMixState();
        bindDeckHandlers(manager.get());
        bindMixerHandlers(manager.get());
        bindAutoMixHandlers(manager.get());
        setActiveListNode(nullptr);
        setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer{}; });
        g_preferences.store(&store);
        sidelist = node<MvNodePlaylist>(nid_sidelist, -1);
        ASSERT_NE(sidelist, nullptr);
        list = MvTrackList::create(MvString("automix"), true, kListAutomix, -1);
        sidelist->setPendingList(list);
        sidelist->applyPendingList();
    }
    void TearDown() override {
        setDialogAnswerer(nullptr);
        g_preferences.store(nullptr);
        resetAutoMixState();
        MvTrackList::destroy(list);
        ControlFixture::TearDown();
    }

    // A track file of its own name in the database, with a row in the side list.
    std::string addTrack(const std::string& name, int seconds) {
        const std::string path = dir.file(name + ".wav");
        std::vector<int16_t> samples(size_t(seconds) * 44100 * 2, 1000);
        decktest::writeWav(path, samples);
        addRow(path, name.c_str());
        return path;
    }
    void addRow(const std::string& path, const char* title) {
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString(path.c_str());
        t.tags[kTagTitle] = MvString(title);
        database.addTrack(&t);
        database.add(t);
        MvTrackListItem item;
        item.trackId = t.id;
        list->insertItem(item, -1, false, true);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int r = 0; r < list->getCount(); ++r) {
            MvTrackListItem item;
            MvTrackDetails t;
            if (list->getItemTrack(r, &item, &t)) out.push_back(t.tags[kTagTitle].toStdString());
        }
        return out;
    }
    std::string requested(int d) {
        MvLockShared lock(&deck(d).detailsLock);
        return deck(d).requestedPath.toStdString();
    }
    int crossfader() {
        int v = -1;
        controlSliderValue(manager->getNode(nid_crossfader, -1), &v);
        return v;
    }
    void setCrossfader(int v) { controlSliderSetValue(manager->getNode(nid_crossfader, -1), v, false); }
    void press(int nodeId) { ASSERT_TRUE(controlButtonCallPress(manager->getNode(nodeId, -1), 0)); }
    // Ticks of the given length until the crossfade ends (at most limit ticks).
    int runCrossfade(float seconds, int limit = 10000) {
        int ticks = 0;
        while (g_autoMixRunning.load() && ticks < limit) {
            g_autoMixTickSeconds = seconds;
            updateBeatSyncAndAutoMix(nullptr);
            ++ticks;
        }
        return ticks;
    }
    int notified(const char* name, int d) {
        const int index = findNotification(name, d);
        return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
    }

    TempDir dir;
    MvPreferences store{dir.file("preferences.xml").c_str(), nullptr};
    MvNodePlaylist* sidelist = nullptr;
    MvTrackList* list = nullptr;
};

TEST_F(Automix, ButtonsChooseTheDirectionFromTheCrossfader) {
    makeDecks(2);
    store.setInt("AutoMixFadeTime", 60);
    g_autoMixTickSeconds = 0.04f;
    struct Case {
        int nodeId;
        int crossfader;
        bool starts;
        int toRight;
    } cases[] = {
        {nid_autodj_next, 63, true, 1},   {nid_autodj_next, 64, true, 0},    {nid_autodj_next, 0, true, 1},
        {nid_autodj_to_left, 2, false, 0}, {nid_autodj_to_left, 3, true, 0},  {nid_autodj_to_right, 125, false, 0},
        {nid_autodj_to_right, 124, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nodeId << " at " << c.crossfader);
        resetAutoMixState();
        g_autoMixTickSeconds = 0.04f;
        g_autoMixToRight = c.toRight ? 0 : 1;  // the opposite, to see it change
        setCrossfader(c.crossfader);
        press(c.nodeId);
        EXPECT_EQ(g_autoMixRunning.load(), c.starts ? 1 : 0);
        if (!c.starts) continue;
        EXPECT_EQ(g_autoMixToRight.load(), c.toRight);
        EXPECT_FLOAT_EQ(g_autoMixPosition.load(), float(c.crossfader));
        EXPECT_NEAR(g_autoMixStep.load(), 0.8467f, 1e-4);
    }
}

TEST_F(Automix, CrossfadeLastsTheFadeTimeAndLoadsTheDeckItLeft) {
    makeDecks(2);
    const std::string next = addTrack("next", 2);
    store.setInt("AutoMixFadeTime", 60);
    setCrossfader(0);
    g_autoMixTickSeconds = 0.04f;
    press(nid_autodj_next);
    ASSERT_EQ(g_autoMixRunning.load(), 1);
    // Deck 2 was empty: the side list's only row went there.
    EXPECT_EQ(requested(1), next);
    EXPECT_TRUE(rows().empty());
    deck(1).DecoderThread();

    const int ticks = runCrossfade(0.04f);
    EXPECT_NEAR(ticks * 0.04, 6.0, 0.05);
    EXPECT_EQ(crossfader(), 127);
    EXPECT_FLOAT_EQ(g_autoMixPosition.load(), 127.0f);
    EXPECT_EQ(deck(1).IsPlaying(), 1);  // the incoming deck plays on every step
}

TEST_F(Automix, StartedBeforeTheFirstTickStillCompletes) {
    makeDecks(2);
    store.setInt("AutoMixFadeTime", 10);
    setCrossfader(63);
    g_autoMixTickSeconds = 0.0f;  // no tick has run yet
    startAutoMixWhenDecksIdle();
    ASSERT_EQ(g_autoMixRunning.load(), 1);
    EXPECT_EQ(g_autoMixStep.load(), 0.0f);
    // A tick without a length moves nothing; the first one with a length sets the step.
    updateBeatSyncAndAutoMix(nullptr);
    EXPECT_EQ(crossfader(), 63);
    const int ticks = runCrossfade(0.02f, 1000);
    EXPECT_EQ(g_autoMixRunning.load(), 0);
    EXPECT_NEAR(ticks * 0.02, (127.0 - 63.0) / 127.0 * 1.0, 0.05);
    EXPECT_EQ(crossfader(), 127);
}

TEST_F(Automix, FadeTimeZeroEndsOnTheFirstStep) {
    makeDecks(2);
    for (int toRight : {1, 0}) {
        SCOPED_TRACE(toRight);
        resetAutoMixState();
        store.setInt("AutoMixFadeTime", 0);
        setCrossfader(toRight ? 10 : 100);
        g_autoMixTickSeconds = 0.016f;
        press(nid_autodj_next);
        ASSERT_EQ(g_autoMixRunning.load(), 1);
        EXPECT_TRUE(std::isfinite(g_autoMixStep.load()));
        updateBeatSyncAndAutoMix(nullptr);
        EXPECT_EQ(g_autoMixRunning.load(), 0);
        EXPECT_EQ(crossfader(), toRight ? 127 : 0);
        EXPECT_FLOAT_EQ(g_autoMixPosition.load(), toRight ? 127.0f : 0.0f);
    }
    EXPECT_FLOAT_EQ(autoMixStepFor(0.0f, 0), 127.0f);
    EXPECT_FLOAT_EQ(autoMixStepFor(0.04f, 60), 127.0f * 40.0f / 6000.0f);
    EXPECT_FLOAT_EQ(autoMixStepFor(0.0f, 60), 0.0f);
    EXPECT_FLOAT_EQ(autoMixStepFor(NAN, 60), 0.0f);
}

TEST_F(Automix, MovingTheCrossfaderByHandStopsTheCrossfadeWhereItIs) {
    makeDecks(2);
    store.setInt("AutoMixFadeTime", 60);
    setCrossfader(0);
    g_autoMixTickSeconds = 0.04f;
    press(nid_autodj_next);
    for (int i = 0; i < 10; ++i) updateBeatSyncAndAutoMix(nullptr);
    ASSERT_EQ(g_autoMixRunning.load(), 1);
    ASSERT_EQ(crossfader(), 8);
    controlSliderSetValue(manager->getNode(nid_crossfader, -1), 20, true);  // the user's move
    EXPECT_EQ(g_autoMixRunning.load(), 0);
    for (int i = 0; i < 10; ++i) updateBeatSyncAndAutoMix(nullptr);
    EXPECT_EQ(crossfader(), 20);
}

TEST_F(Automix, TriggerNearTheEndOrAtTheLimitOfTheAudibleDeck) {
    makeDecks(2);
    const std::string wav = dir.file("long.wav");
    decktest::writeWav(wav, std::vector<int16_t>(size_t(75) * 44100 * 2, 500));
    ASSERT_TRUE(loadTrack(deck(0), wav));
    CSoundSource& a = deck(0);
    const int length = a.GetLength();
    store.setInt("AutoMixFadeTime", 10);
    setCrossfader(0);  // deck 1 is the audible one
    g_autoMixTickSeconds = 0.016f;

    // Off: nothing.
    a.position = double(length - 100);
    runAutoMixTrigger(0);
    EXPECT_EQ(g_autoMixRunning.load(), 0);

    store.setInt("AutoMixOn", 1);
    struct Case {
        double position;
        int crossfader;
        int deck;
        bool starts;
    } cases[] = {
        {length - 44100.0 - 10, 0, 0, false},  // a fade time before the end: not yet
        {length - 44100.0 + 10, 0, 0, true},   // within it
        {length - 100.0, 64, 0, false},        // deck 1 not audible
        {length - 100.0, 63, 1, false},        // an empty deck 2 is at its end, but not audible ...
        {length - 100.0, 64, 1, true},         // ... and starts the mix once it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.crossfader << " " << c.deck);
        resetAutoMixState();
        a.position = c.position + 0.5;
        setCrossfader(c.crossfader);
        runAutoMixTrigger(c.deck);
        EXPECT_EQ(g_autoMixRunning.load(), c.starts ? 1 : 0);
    }

    // A limit of two units starts the crossfade 60 s after the cue-in point.
    store.setInt("AutoMixLimitTrack", 2);
    store.setInt("UseAutoCueing", 1);
    a.SetHotCue(5 * 44100, 10);
    ASSERT_EQ(a.GetCueIn(), 5 * 44100);
    setCrossfader(0);
    resetAutoMixState();
    a.position = (5 + 59) * 44100.0 + 0.5;
    runAutoMixTrigger(0);
    EXPECT_EQ(g_autoMixRunning.load(), 0);
    a.position = (5 + 60) * 44100.0 + 10.5;
    runAutoMixTrigger(0);
    EXPECT_EQ(g_autoMixRunning.load(), 1);
    // While it runs the trigger does not start it again.
    g_autoMixPosition = 50.0f;
    runAutoMixTrigger(0);
    EXPECT_FLOAT_EQ(g_autoMixPosition.load(), 50.0f);
}

TEST_F(Automix, TriggerRunsOnTheTicksWithoutTimeRefresh) {
    makeDecks(2);
    store.setInt("AutoMixOn", 1);
    store.setInt("AutoMixFadeTime", 10);
    setCrossfader(0);
    // Deck 1 (empty, so at its end) refreshes its times on even positions.
    controlValues().tickCycle = 2;
    updateDeckAfterLoad(0);
    EXPECT_EQ(g_autoMixRunning.load(), 0);
    controlValues().tickCycle = 3;
    updateDeckAfterLoad(0);
    EXPECT_EQ(g_autoMixRunning.load(), 1);
    controlValues().tickCycle = 0;
}

TEST_F(Automix, ADeckStillOpeningIsNotAtItsEndAndPlaysOnceOpen) {
    makeDecks(2);
    const std::string wav = writeToneWav(dir, 3);
    store.setInt("AutoMixOn", 1);
    store.setInt("AutoMixFadeTime", 10);
    setCrossfader(0);
    // Deck 1 has asked for its track: no crossfade away from it meanwhile.
    ASSERT_TRUE(deck(0).LoadSong(MvString(wav.c_str()), false, nullptr));
    runAutoMixTrigger(0);
    EXPECT_EQ(g_autoMixRunning.load(), 0);

    // A crossfade towards deck 1 while it opens: the open would stop it; it plays.
    setCrossfader(100);
    g_autoMixTickSeconds = 0.016f;
    press(nid_autodj_to_left);
    ASSERT_EQ(g_autoMixRunning.load(), 1);
    while (g_autoMixRunning.load()) updateBeatSyncAndAutoMix(nullptr);
    EXPECT_EQ(crossfader(), 0);
    deck(0).DecoderThread();
    ASSERT_GT(deck(0).GetLength(), 0);
    EXPECT_EQ(deck(0).IsPlaying(), 1);
    runAutoMixTrigger(0);
    EXPECT_EQ(g_autoMixRunning.load(), 0);  // at the start of its track
}

TEST_F(Automix, BeatMatchOnlyInTheFirstThirdAndWhenApart) {
    makeDecks(2);
    const std::string wav = dir.file("beat.wav");
    decktest::writeWav(wav, std::vector<int16_t>(size_t(4) * 44100 * 2, 500));
    ASSERT_TRUE(loadTrack(deck(0), wav));
    ASSERT_TRUE(loadTrack(deck(1), wav));
    deck(0).PlayPause(1);
    deck(1).PlayPause(1);
    store.setInt("AutoMixFadeTime", 600);
    g_autoMixTickSeconds = 0.016f;
    struct Case {
        bool preference;
        int crossfader;
        float fraction0, fraction1;
        int amount;
        bool syncs;
    } cases[] = {
        {true, 10, 0.30f, 0.20f, -10, true},   // ten hundredths apart, early in the crossfade
        {true, 41, 0.30f, 0.20f, -10, true},
        {true, 42, 0.30f, 0.20f, -10, false},  // past the first third
        {true, 10, 0.22f, 0.20f, -2, false},   // close enough
        {true, 10, 0.02f, 0.98f, -4, true},    // across the beat: -0.96 is 0.04 apart
        {false, 10, 0.30f, 0.20f, -10, false}, // not asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crossfader << " " << c.fraction0 << " " << c.fraction1);
        resetAutoMixState();
        store.setInt("BeatMatchingWhenAutoMix", c.preference ? 1 : 0);
        setCrossfader(c.crossfader);
        g_autoMixTickSeconds = 0.016f;
        press(nid_autodj_to_right);
        ASSERT_EQ(g_autoMixRunning.load(), 1);
        g_slowPitchReset[0] = 1;
        g_slowPitchReset[1] = 1;
        deck(0).beatFraction = c.fraction0;
        deck(1).beatFraction = c.fraction1;
        int amount = 0;
        updateBeatSyncAndAutoMix(&amount);
        EXPECT_EQ(amount, c.amount);
        EXPECT_EQ(g_slowPitchReset[1].load() == 0, c.syncs);
        EXPECT_EQ(g_slowPitchReset[0].load() == 0, c.syncs);
    }
}

TEST_F(Automix, SidelistLoaderTakesARowOnlyWhenTheDeckTookIt) {
    makeDecks(1);
    const std::string first = addTrack("first", 2);
    addTrack("second", 2);
    // A refused load (a request already pending) keeps the row.
    ASSERT_TRUE(deck(0).LoadSong(MvString(first.c_str()), false, nullptr));
    loadNextFromSidelist(-1, -1, 0, nullptr);
    EXPECT_EQ(rows(), (std::vector<std::string>{"first", "second"}));
    deck(0).DecoderThread();
    // A missing file keeps its row too.
    list->clear();
    addRow(dir.file("gone.wav"), "gone");
    addTrack("third", 2);
    loadNextFromSidelist(-1, -1, 0, nullptr);
    EXPECT_EQ(rows(), (std::vector<std::string>{"gone", "third"}));
    // Exactly the loaded row goes, whatever is selected.
    list->clear();
    const std::string a = addTrack("a", 2);
    addTrack("b", 2);
    list->selectItem(1, 1);
    loadNextFromSidelist(-1, -1, 0, nullptr);
    EXPECT_EQ(requested(0), a);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b"}));
    deck(0).DecoderThread();
}

TEST_F(Automix, RandomPicksEveryRow) {
    // The row from r: every row gets about a third of the values.
    int counts[3] = {};
    for (int r = 0; r <= 32767; ++r) ++counts[sidelistRow(3, true, r)];
    for (int c : counts) EXPECT_NEAR(c, 32768 / 3, 32768 / 10);
    EXPECT_EQ(sidelistRow(3, false, 30000), 0);
    EXPECT_EQ(sidelistRow(1, true, 32767), 0);

    // Through the loader: over many runs each of the three rows is taken.
    makeDecks(1);
    store.setInt("Random", 1);
    const std::string paths[3] = {addTrack("r0", 1), addTrack("r1", 1), addTrack("r2", 1)};
    std::set<std::string> taken;
    std::srand(7);
    for (int run = 0; run < 40 && taken.size() < 3; ++run) {
        list->clear();
        for (int i = 0; i < 3; ++i) addRow(paths[i], ("r" + std::to_string(i)).c_str());
        loadNextFromSidelist(-1, -1, 0, nullptr);
        ASSERT_EQ(list->getCount(), 2);
        int chosen = -1;
        for (int i = 0; i < 3; ++i)
            if (requested(0) == paths[i]) chosen = i;
        ASSERT_GE(chosen, 0);
        taken.insert(requested(0));
        const std::vector<std::string> left = rows();
        EXPECT_EQ(std::count(left.begin(), left.end(), "r" + std::to_string(chosen)), 0);
        deck(0).DecoderThread();
    }
    EXPECT_EQ(taken.size(), 3u);
}

TEST_F(Automix, SwitchAndPreferenceStart) {
    makeDecks(2);
    press(nid_autodj);  // the switch state after the click is passed as the value
    auto* button = node(nid_autodj, -1);
    ASSERT_NE(button->onRightPress, nullptr);
    FAutoMixSwitch(1, -1, -1, nullptr);
    int v = -1;
    ASSERT_TRUE(store.getInt("AutoMixOn", &v));
    EXPECT_EQ(v, 1);

    // Deck A plays a track: no crossfade; both stopped: one starts.
    const std::string wav = writeToneWav(dir, 2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    deck(0).PlayPause(1);
    startAutoMixWhenDecksIdle();
    EXPECT_EQ(g_autoMixRunning.load(), 0);
    deck(0).PlayPause(0);
    startAutoMixWhenDecksIdle();
    EXPECT_EQ(g_autoMixRunning.load(), 1);
}

TEST_F(Automix, BeatPositionOnBeatAndPhaseDifference) {
    makeDecks(2);
    const std::string wav = writeToneWav(dir, 2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    ASSERT_TRUE(loadTrack(deck(1), wav));
    struct Case {
        bool playing;
        float fraction;
        int onBeat;
    } cases[] = {{false, 0.1f, 0}, {true, 0.1f, 1}, {true, 0.249f, 1}, {true, 0.25f, 0}, {true, 0.5f, 0},
                 {true, 0.9f, 0},  {true, 0.901f, 1}, {true, 0.99f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.playing << " " << c.fraction);
        deck(0).PlayPause(c.playing ? 1 : 0);
        deck(0).beatFraction = c.fraction;
        deck(0).beatInBar = 2;
        updateBeatSyncAndAutoMix(nullptr);
        EXPECT_EQ(notified("onbeat", 0), c.onBeat);
        EXPECT_EQ(notified("beatPos", 0), 3);
        EXPECT_EQ(node<MvNodeBeatPos>(nid_deck_beatpos, 0)->getBeat(), 2);
    }

    // Both playing: the difference on the three displays; deck 2 paused: zero.
    deck(0).PlayPause(1);
    deck(1).PlayPause(1);
    deck(0).beatFraction = 0.30f;
    deck(1).beatFraction = 0.20f;
    int amount = 0;
    updateBeatSyncAndAutoMix(&amount);
    EXPECT_EQ(amount, -10);
    EXPECT_NEAR(node<MvNodeBeatDiff>(nid_deck_beatdiff, 0)->getDiff(), 0.2f, 1e-5);
    EXPECT_NEAR(node<MvNodeBeatDiff>(nid_deck_beatdiff, 1)->getDiff(), -0.2f, 1e-5);
    EXPECT_NEAR(node<MvNodeBeatDiff>(nid_beatdiff, -1)->getDiff(), 0.2f, 1e-5);
    deck(1).PlayPause(0);
    updateBeatSyncAndAutoMix(&amount);
    EXPECT_EQ(amount, 0);
    EXPECT_EQ(node<MvNodeBeatDiff>(nid_deck_beatdiff, 0)->getDiff(), 0.0f);
    EXPECT_EQ(node<MvNodeBeatDiff>(nid_deck_beatdiff, 1)->getDiff(), 0.0f);
    EXPECT_EQ(node<MvNodeBeatDiff>(nid_beatdiff, -1)->getDiff(), 0.0f);

    // Without both players nothing is published.
    g_decks[1] = nullptr;
    setNotification("onbeat", 0, 7, 7.0, nullptr);
    updateBeatSyncAndAutoMix(&amount);
    EXPECT_EQ(notified("onbeat", 0), 7);
    EXPECT_EQ(amount, 0);
}
