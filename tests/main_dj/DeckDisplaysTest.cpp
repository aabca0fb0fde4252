// The deck displays on real decks decoding a generated WAV file: each load status and
// what it shows, the time, position and BPM displays over the ten-tick cycle, the cue
// press at the end of a track, and the track-info panel following the active list.
#include "ControlTestSupport.h"
#include "main_dj/MvControlContext.h"

#include "common/MvLanguage.h"
#include "common/MvUtils.h"
#include "gui/MvDialogs.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "library/MvTrackList.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "support/TestCommands.h"

#include <cmath>

using namespace controltest;

namespace {

// The three texts the displays take from the language file; the loading text carries
// printf directives that must show as they stand.
void loadTestLanguage(const TempDir& dir) {
    const std::string path = dir.file("lang.xml");
    writeFileBytes(path,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                   "<languagestrings language=\"test\" locale=\"Test\" targetversion=\"100\">\n"
                   "  <string action=\"txt_file_not_loaded\" value=\"Not loaded\"/>\n"
                   "  <string action=\"txt_file_too_big\" value=\"Too big\"/>\n"
                   "  <string action=\"txt_loading1\" value=\"Loading %s%n\"/>\n"
                   "</languagestrings>\n");
    ASSERT_TRUE(loadLanguageStrings(MvString(path.c_str())));
}

}  // namespace

class DeckDisplays : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        setUpInitialSliders(manager.get());
        resetDeckHandlerState();
        resetAutoMixState();
        resetTrackInfo();
        bindDeckHandlers(manager.get());
        bindMixerHandlers(manager.get());
        bindDeckDisplayHandlers(manager.get());
        setActiveListNode(nullptr);
        g_showRemainingTime = 0;
        g_autoGainOffset = 0;
        controlValues().tickCycle = 0;
        loadTestLanguage(dir);
        setDialogAnswerer([this](const MvDialogRequest& r) {
            messages.push_back(r.message.toStdString());
            return MvDialogAnswer{};
        });
    }
    void TearDown() override {
        setDialogAnswerer(nullptr);
        setActiveListNode(nullptr);
        resetAutoMixState();
        g_showRemainingTime = 0;
        ControlFixture::TearDown();
    }

    std::string text(int nodeId, int d) {
        auto* t = dynamic_cast<MvNodeText*>(manager->getNode(nodeId, d));
        return t ? t->getText().toStdString() : "<no node>";
    }
    int slider(int nodeId, int d) {
        int v = -99999;
        controlSliderValue(manager->getNode(nodeId, d), &v);
        return v;
    }
    int notified(const char* name, int d) {
        const int index = findNotification(name, d);
        return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
    }
    std::string notifiedText(const char* name, int d) {
        char t[kNotificationTextSize] = {};
        getNotificationText(findNotification(name, d), t, sizeof(t));
        return t;
    }
    // Posts a load status as the player's workers would, then runs one display update.
    void post(int d, int status) {
        deck(d).loadStatus = status;
        updateDeckAfterLoad(d);
        EXPECT_EQ(deck(d).loadStatus.load(), 0) << "each status is handled once";
    }
    // A loaded deck whose track record carries the given stored gain and song EQ.
    void loadWithStoredValues(int d, const std::string& wav, float gain, float low, float high) {
        MvTrackDetails details;
        details.tags[kTagArtist] = MvString("Artist");
        details.tags[kTagTitle] = MvString("Title");
        details.pgain = gain;
        details.pgainValid = true;
        details.eql = low;
        details.eqh = high;
        ASSERT_TRUE(deck(d).LoadSong(MvString(wav.c_str()), false, &details));
        deck(d).DecoderThread();
        ASSERT_GT(deck(d).GetLength(), 0);
        // The record as it was opened: the analysis, which ran here at once, starts
        // from no gain and stores only a measured one.
        MvLockExclusive lock(&deck(d).detailsLock);
        deck(d).currentDetails.pgain = gain;
        deck(d).currentDetails.pgainValid = true;
    }

    TempDir dir;
    std::vector<std::string> messages;
};

TEST_F(DeckDisplays, OpenedTrackShowsItsTextsRestoresGainAndEqAndCountsAPlay) {
    const std::string wav = writeToneWav(dir, 3);
    makeDecks(2);
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    store.setInt("UseAutoGain", 1);
    store.setInt("RememberSongEq", 1);
    LogCapture log;
    loadWithStoredValues(0, wav, -3.0f, -9.0f, 6.0f);
    post(0, CSoundSource::kLoadOpened);

    EXPECT_EQ(text(nid_deck_songname, 0), "Artist - Title");
    EXPECT_EQ(text(nid_deck_artistname, 0), "Artist");
    EXPECT_EQ(text(nid_deck_titlename, 0), "Title");
    EXPECT_EQ(slider(nid_deck_gain, 0), 45);
    EXPECT_TRUE(log.contains("loaded autoGain = -3.000000 dB (applied 4.500000 dB)"));
    EXPECT_EQ(slider(nid_deck_eq_low, 0), -30);
    EXPECT_EQ(slider(nid_deck_eq_mid, 0), 0);
    EXPECT_EQ(slider(nid_deck_eq_high, 0), 60);
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_pos, 0)->getMaxValue(), deck(0).GetLength() / 100);
    EXPECT_EQ(notified("justLoaded", 0), CSoundSource::kLoadOpened);
    EXPECT_EQ(notifiedText("artist", 0), "Artist");
    EXPECT_EQ(notifiedText("title", 0), "Title");
    const auto analyses = database.analysesCopy();
    ASSERT_FALSE(analyses.empty());
    EXPECT_EQ(analyses.back().path, wav);
    EXPECT_TRUE(analyses.back().played);
    EXPECT_FLOAT_EQ(analyses.back().bpm, -1.0f);
    EXPECT_TRUE(analyses.back().keyNull);

    // The offset of the configuration override adds to the applied gain; without the
    // preferences nothing is restored.
    g_autoGainOffset = 2;
    post(0, CSoundSource::kLoadOpened);
    EXPECT_EQ(slider(nid_deck_gain, 0), 65);
    store.setInt("UseAutoGain", 0);
    store.setInt("RememberSongEq", 0);
    loadWithStoredValues(1, wav, -3.0f, -9.0f, 6.0f);
    post(1, CSoundSource::kLoadOpened);
    EXPECT_EQ(slider(nid_deck_gain, 1), 0);
    EXPECT_EQ(slider(nid_deck_eq_low, 1), 0);
}

TEST_F(DeckDisplays, AnOpenSeenOnlyThroughALaterStatusStillShowsTheTrackAndCountsOnePlay) {
    const std::string wav = writeToneWav(dir, 2);
    makeDecks(1);
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    const auto plays = [this] {
        int n = 0;
        for (const auto& a : database.analysesCopy()) n += a.played ? 1 : 0;
        return n;
    };
    for (int status : {CSoundSource::kLoadDecoding, CSoundSource::kLoadAnalysing, CSoundSource::kLoadReady}) {
        SCOPED_TRACE(status);
        deck(0).loadStatus = CSoundSource::kLoadLoading;
        updateDeckAfterLoad(0);  // a new load request
        ASSERT_TRUE(loadTrack(deck(0), wav, "Quick", "Open"));
        const int before = plays();
        post(0, status);  // "opened" came and went between two ticks
        EXPECT_EQ(text(nid_deck_songname, 0), "Quick - Open");
        EXPECT_EQ(plays(), before + 1);
        post(0, CSoundSource::kLoadReady);  // a later analysis of the same track
        EXPECT_EQ(plays(), before + 1);
    }
}

TEST_F(DeckDisplays, FailedTooBigDownloadingAndFinishedStatuses) {
    const std::string wav = writeToneWav(dir, 2);
    makeDecks(1);
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    LogCapture log;
    ASSERT_TRUE(loadTrack(deck(0), wav));

    // Open failed: the language text, or the stream's own message once.
    setNotification("artist", 0, 0, 0.0, "Old");
    post(0, CSoundSource::kLoadFailed);
    EXPECT_EQ(text(nid_deck_songname, 0), "Not loaded");
    EXPECT_EQ(text(nid_deck_titlename, 0), "Not loaded");
    EXPECT_EQ(text(nid_deck_artistname, 0), "");
    EXPECT_EQ(notifiedText("artist", 0), "");
    {
        MvLockExclusive lock(&deck(0).detailsLock);
        deck(0).loadErrorText = MvString("Track not available in your region");
    }
    post(0, CSoundSource::kLoadFailed);
    EXPECT_EQ(text(nid_deck_songname, 0), "Track not available in your region");
    EXPECT_EQ(text(nid_deck_titlename, 0), "Track not available in your region");
    EXPECT_TRUE(deck(0).GetLoadErrorText().isEmpty());

    // Too big: texts and a message box.
    post(0, 4096);
    EXPECT_EQ(text(nid_deck_songname, 0), "Not loaded");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Too big");

    // Downloading: the language text is shown as it stands, the percentage rounded.
    deck(0).downloadFraction = 0.426f;
    post(0, CSoundSource::kLoadDownloading);
    EXPECT_EQ(text(nid_deck_songname, 0), "Loading %s%n 43%");
    EXPECT_EQ(text(nid_deck_titlename, 0), "Loading %s%n 43%");

    // Analysis finished without auto gain: logged, the analysis stored.
    post(0, CSoundSource::kLoadReady);
    EXPECT_TRUE(log.contains("autoGain NOT applied"));
    const auto analyses = database.analysesCopy();
    ASSERT_FALSE(analyses.empty());
    EXPECT_FALSE(analyses.back().played);
    EXPECT_EQ(analyses.back().path, wav);
    EXPECT_EQ(notified("justLoaded", 0), CSoundSource::kLoadReady);

    // Statuses without a case (analysis started) only reach the scripts.
    post(0, CSoundSource::kLoadAnalysing);
    EXPECT_EQ(notified("justLoaded", 0), CSoundSource::kLoadAnalysing);
}

TEST_F(DeckDisplays, TextsOfRatingsLoadingGainEqAndBpm) {
    struct Stars {
        float rating;
        const char* text;
    } stars[] = {{3.0f, "\u2605\u2605\u2605\u2606\u2606"}, {0.0f, "\u2606\u2606\u2606\u2606\u2606"},
                 {2.6f, "\u2605\u2605\u2605\u2606\u2606"}, {5.0f, "\u2605\u2605\u2605\u2605\u2605"},
                 {1e9f, "\u2605\u2605\u2605\u2605\u2605"}, {-4.0f, "\u2606\u2606\u2606\u2606\u2606"},
                 {NAN, "\u2606\u2606\u2606\u2606\u2606"}};
    for (const Stars& s : stars) EXPECT_EQ(formatRatingStars(s.rating), s.text) << s.rating;

    EXPECT_EQ(formatLoadingText(MvString("L %d%%"), 0.426f), "L %d%% 43%");
    EXPECT_EQ(formatLoadingText(MvString(""), 1.0f), " 100%");
    EXPECT_EQ(formatLoadingText(MvString("x"), NAN), "x 0%");

    EXPECT_EQ(autoGainSliderValue(-3.0f, 0), 45);
    EXPECT_EQ(autoGainSliderValue(-7.5f, 0), 0);
    EXPECT_EQ(autoGainSliderValue(-3.0f, -2), 25);
    EXPECT_EQ(songEqSliderValue(-9.0f), -30);
    EXPECT_EQ(songEqSliderValue(6.0f), 60);
    EXPECT_EQ(songEqSliderValue(-1.0f), -3);  // -3.33 truncated
    EXPECT_EQ(songEqSliderValue(NAN), 0);

    EXPECT_DOUBLE_EQ(deckDisplayBpm(120.0, false, 1.0, 0), 120.0);
    EXPECT_DOUBLE_EQ(deckDisplayBpm(120.0, false, 1.0, -800), 129.6);  // +8 %
    EXPECT_DOUBLE_EQ(deckDisplayBpm(120.0, true, -1.5, 0), 180.0);
    EXPECT_DOUBLE_EQ(deckDisplayBpm(120.0, true, 0.01, 0), 120.0);
}

TEST_F(DeckDisplays, TimesPositionAndCuePressFollowTheTickCycle) {
    const std::string wav = writeToneWav(dir, 3);
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    CSoundSource& p = deck(0);
    const int length = p.GetLength();
    const int at = 44100 * 5 / 4;
    p.position = at + 0.5;
    const auto timeText = [](int frames) {
        char t[32];
        formatTime(frames, 44100, t, nullptr, 0);
        return std::string(t);
    };
    ASSERT_EQ(timeText(2646000), "01:00.0");

    // Deck 0 refreshes its times on even cycle positions, its position and BPM at 0 and 5.
    controlValues().tickCycle = 1;
    post(0, CSoundSource::kLoadOpened);  // gives the position slider its range
    EXPECT_EQ(text(nid_deck_elapsed, 0), "");
    controlValues().tickCycle = 0;
    updateDeckAfterLoad(0);
    const std::string elapsed = timeText(at), remaining = timeText(length - at);
    EXPECT_EQ(elapsed.rfind("00:01.", 0), 0u) << elapsed;
    EXPECT_EQ(text(nid_deck_elapsed, 0), elapsed);
    EXPECT_EQ(text(nid_deck_remained, 0), remaining);
    EXPECT_EQ(slider(nid_deck_pos, 0), at / 100);
    EXPECT_NEAR(node<MvNodeRoundedProgress>(nid_deck_progress, 0)->getPosition(), double(at) / length, 1e-4);
    char bpm[32];
    std::snprintf(bpm, sizeof(bpm), "%.2f", double(p.GetBPM()));
    EXPECT_EQ(text(nid_deck_bpm, 0), bpm);

    // RemainingTime swaps the two displays.
    g_showRemainingTime = 1;
    controlValues().tickCycle = 2;
    updateDeckAfterLoad(0);
    EXPECT_EQ(text(nid_deck_elapsed, 0), remaining);
    EXPECT_EQ(text(nid_deck_remained, 0), elapsed);
    g_showRemainingTime = 0;

    // A playing deck with fewer than 44 frames left is sent back to its cue point.
    p.PlayPause(1);
    p.position = double(length - 100) + 0.5;
    controlValues().tickCycle = 4;
    updateDeckAfterLoad(0);
    EXPECT_EQ(p.cueReturnPending.load(), 0);
    p.position = double(length - 43) + 0.5;
    updateDeckAfterLoad(0);
    EXPECT_EQ(p.cueReturnPending.load(), 1);

    // A deck without a track shows zero times and presses its cue every other tick.
    CSoundSource& empty = deck(1);
    controlValues().tickCycle = 0;  // not deck 1's turn
    updateDeckAfterLoad(1);
    EXPECT_EQ(empty.cuePreview.load(), 0);
    EXPECT_EQ(text(nid_deck_elapsed, 1), "");
    controlValues().tickCycle = 1;
    updateDeckAfterLoad(1);
    EXPECT_EQ(text(nid_deck_elapsed, 1), "00:00.0");
    EXPECT_EQ(text(nid_deck_remained, 1), "00:00.0");
    EXPECT_EQ(empty.cuePreview.load(), 1);
}

// The loop-length lights follow the deck's loop also when the deck changes it by itself:
// a loop left "after its pass" ends in the render, long after the button's handler ran;
// a loop set by a script never passes a button's handler at all.
TEST_F(DeckDisplays, LoopLengthLightsFollowTheLoopTheDeckEndsOrStartsItself) {
    const std::string wav = writeToneWav(dir, 20);
    makeDecks(2);
    CSoundSource& p = deck(0);
    ASSERT_TRUE(loadTrack(p, wav));
    ASSERT_GT(p.GetBeatLength(), 0.0f);
    p.position = 44100.5;
    p.PlayPause(1);
    const int lengths[] = {nid_deck_loop_sixteenth, nid_deck_loop_eighth, nid_deck_loop_quarter, nid_deck_loop_half,
                           nid_deck_loop_1,         nid_deck_loop_2,      nid_deck_loop_4,       nid_deck_loop_8,
                           nid_deck_loop_16,        nid_deck_loop_32};
    const auto litLengths = [&](int d) {
        std::vector<int> on;
        for (int id : lengths) {
            bool lit = false;
            controlButtonSwitchOn(manager->getNode(id, d), &lit);
            if (lit) on.push_back(id);
        }
        return on;
    };
    auto* loop4 = node(nid_deck_loop_4, 0);
    ASSERT_NE(loop4, nullptr);

    // The button starts a four-beat loop and lights; pressed again, the loop runs its pass.
    loop4->onPress(127, loop4->tag, 0, loop4);
    updateDeckAfterLoad(0);
    EXPECT_EQ(litLengths(0), (std::vector<int>{nid_deck_loop_4}));
    loop4->onPress(127, loop4->tag, 0, loop4);
    ASSERT_EQ(p.exitAfterPass.load(), 1);
    updateDeckAfterLoad(0);
    EXPECT_EQ(litLengths(0), (std::vector<int>{nid_deck_loop_4})) << "lit while the last pass plays";
    // The render ends the loop at the end of the pass; the next tick puts the light out.
    std::vector<float> block(2 * 1024);
    for (int n = 0; n < 400 && p.loopActive.load(); ++n) p.Render(block.data(), 1024);
    ASSERT_EQ(p.loopActive.load(), 0) << "the loop did not end after its pass";
    updateDeckAfterLoad(0);
    EXPECT_TRUE(litLengths(0).empty());

    // A loop a script sets, and one it leaves at once, without any button's handler.
    ASSERT_TRUE(p.SetBeatLoop(64, true));
    updateDeckAfterLoad(0);
    EXPECT_EQ(litLengths(0), (std::vector<int>{nid_deck_loop_1}));
    EXPECT_TRUE(litLengths(1).empty()) << "another deck's lights";
    p.ExitLoop(true);
    updateDeckAfterLoad(0);
    EXPECT_TRUE(litLengths(0).empty());
    // Nothing changed: the lights are left alone (a tick does not rewrite them).
    EXPECT_FALSE(p.displayRefresh.load());
}

TEST_F(DeckDisplays, TimeDisplayPressSwapsThePreference) {
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    for (int id : {nid_deck_elapsed, nid_deck_remained}) {
        auto* t = node<MvNodeText>(id, 2);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->onPress, nullptr);
        g_showRemainingTime = 0;
        t->onPress(0, t->tag, 2, t);
        int v = -1;
        ASSERT_TRUE(store.getInt("RemainingTime", &v));
        EXPECT_EQ(v, 1);
        g_showRemainingTime = 1;
        t->onRightPress(0, t->tag, 2, t);
        ASSERT_TRUE(store.getInt("RemainingTime", &v));
        EXPECT_EQ(v, 0);
    }
}

TEST_F(DeckDisplays, TrackInfoFollowsTheActiveListCursorWithinTenTicks) {
    MvTrackDetails a, b;
    a.tags[kTagFileName] = MvString("/music/a.mp3");
    a.tags[kTagArtist] = MvString("Ann");
    a.tags[kTagTitle] = MvString("First");
    a.tags[kTagBpm] = MvString("128.0");
    a.rating = 3;
    a.playCount = 0;
    a.dtAdded = 0;
    b.tags[kTagFileName] = MvString("/music/b.mp3");
    b.tags[kTagArtist] = MvString("Bob");
    b.rating = 1e9f;  // a damaged database.xml value
    b.playCount = 4;
    b.dtPlayed = 1700000000;
    b.dtAdded = 1600000000;
    database.addTrack(&a);
    database.addTrack(&b);
    MvTrackList* list = MvTrackList::create(MvString("main"), false, kListDatabase, -1);
    for (const MvTrackDetails* t : {&a, &b}) {
        MvTrackListItem item;
        item.trackId = t->id;
        list->insertItem(item, -1, false, true);
    }
    list->setCursor(0, false, true);
    auto* playlist = node<MvNodePlaylist>(nid_playlist, -1);
    ASSERT_NE(playlist, nullptr);
    playlist->setPendingList(list);
    playlist->applyPendingList();
    setActiveListNode(playlist);

    // No tick with cycle position 6 yet: nothing shown; within ten ticks the row is.
    MvFrameTickState state;
    for (int i = 0; i < 10; ++i) runFrameTickDuties(state, manager.get(), nullptr, 0.016f);
    EXPECT_EQ(text(nid_track_info_artist, -1), "Ann");
    EXPECT_EQ(text(nid_track_info_title, -1), "First");
    EXPECT_EQ(text(nid_track_info_bpm, -1), "128.0");
    EXPECT_EQ(text(nid_track_info_filename, -1), "/music/a.mp3");
    EXPECT_EQ(text(nid_track_info_rating, -1), "\u2605\u2605\u2605\u2606\u2606");
    EXPECT_EQ(text(nid_track_info_lastplayed, -1), "-");
    EXPECT_EQ(text(nid_track_info_added, -1), "-");

    // An unchanged cursor rewrites nothing.
    controlSetText(manager->getNode(nid_track_info_artist, -1), "touched");
    for (int i = 0; i < 10; ++i) runFrameTickDuties(state, manager.get(), nullptr, 0.016f);
    EXPECT_EQ(text(nid_track_info_artist, -1), "touched");

    // Moving the cursor shows the other row.
    list->setCursor(1, false, true);
    for (int i = 0; i < 10; ++i) runFrameTickDuties(state, manager.get(), nullptr, 0.016f);
    EXPECT_EQ(text(nid_track_info_artist, -1), "Bob");
    EXPECT_EQ(text(nid_track_info_rating, -1), "\u2605\u2605\u2605\u2605\u2605");
    const std::string played = text(nid_track_info_lastplayed, -1);
    EXPECT_EQ(played.rfind("4 time(s), last on ", 0), 0u) << played;
    EXPECT_GT(played.size(), std::string("4 time(s), last on ").size());
    EXPECT_NE(text(nid_track_info_added, -1), "-");

    // No cursor row: the placeholders.
    list->setCursor(-1, false, true);
    updateTrackInfo();
    EXPECT_EQ(text(nid_track_info_artist, -1), "Artist");
    EXPECT_EQ(text(nid_track_info_title, -1), "Title");
    EXPECT_EQ(text(nid_track_info_time, -1), "00:00");
    EXPECT_EQ(text(nid_track_info_genre, -1), "-");
    EXPECT_EQ(text(nid_track_info_rating, -1), "-");

    setActiveListNode(nullptr);
    playlist->setPendingList(nullptr);
    MvTrackList::destroy(list);
}

TEST_F(DeckDisplays, AVideoWhosePicturesCanNotBeShownTellsTheUserOnce) {
    // 9000 x 8000 pictures are above the picture limit: the sound plays without them.
    const std::string video = dir.file("huge.avi");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=red:s=9000x8000:r=5:d=0.4 "
                            "-f lavfi -i sine=frequency=440:duration=0.4:sample_rate=44100 "
                            "-c:v mjpeg -q:v 31 -pix_fmt yuvj420p -c:a pcm_s16le -shortest " +
                                shellQuote(video),
                            video));
    const std::string wav = writeToneWav(dir, 2);
    makeDecks(1);
    LogCapture log;
    ASSERT_TRUE(loadTrack(deck(0), video, "Big", "Picture"));
    updateDeckAfterLoad(0);
    EXPECT_EQ(text(nid_deck_songname, 0), "Big - Picture");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("9000 x 8000"), std::string::npos) << messages[0];
    EXPECT_TRUE(log.contains("video picture 9000x8000 is above the picture limit"));
    // Told once; a plain audio file tells nothing.
    post(0, CSoundSource::kLoadReady);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    updateDeckAfterLoad(0);
    EXPECT_EQ(messages.size(), 1u);
}
