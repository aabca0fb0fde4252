// Value queries: answers from real decks, the factory's nodes, sampler slots and the
// settings store, and the scrolling window over artist and title texts.
#include "ControlTestSupport.h"

#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/handlers/MvMixerHandlers.h"

#include <cstring>

using namespace controltest;

namespace {

// Checks only the byte structure: the lead byte gives the sequence length, each following byte
// must match 10xxxxxx, and no sequence may run past the end.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // 0xC3 >> 5 is 6, so two bytes; 0xE6 >> 4 is 14, so three bytes; any other lead byte, such
        // as a stray continuation byte, gives 0 and fails.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

class ValueQueries : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        // A 10-second tone track shared by the tests, and two decks.
        wav = writeToneWav(dir, 10);
        makeDecks(2);
    }
    TempDir dir;
    std::string wav;
};

TEST_F(ValueQueries, DeckPlayerValues) {
    struct Case {
        const char* name;
        int kind;
    };
    // Without a track: times are 0.0, the artist and title give no value, the joined
    // text is the empty text.
    for (const Case& c : {Case{"timeElapsed", kValueReal}, Case{"timeRemain", kValueReal},
                          Case{"artist", kValueNone}, Case{"title", kValueNone}, Case{"artist-title", kValueText},
                          Case{"play", kValueInteger}, Case{"onbeat", kValueInteger}}) {
        SCOPED_TRACE(c.name);
        const MvValueAnswer a = getValue(c.name, 0, -1);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.intValue, 0);
        EXPECT_EQ(a.realValue, 0.0);
        EXPECT_STREQ(a.text, "");
    }

    ASSERT_TRUE(loadTrack(deck(0), wav, "Artist", "Title"));
    CSoundSource& d = deck(0);
    d.position = 88200.5;
    // At 44100 frames a second, 88200.5 frames is 2.0 seconds elapsed and 8.0 remaining; a
    // position past the end reads 0 remaining, not a negative value.
    EXPECT_DOUBLE_EQ(getValue("timeElapsed", 0, -1).realValue, 2.0);
    EXPECT_DOUBLE_EQ(getValue("timeRemain", 0, -1).realValue, 8.0);
    d.position = d.GetLength() + 0.5;
    EXPECT_EQ(getValue("timeRemain", 0, -1).realValue, 0.0);
    EXPECT_STREQ(getValue("artist-title", 0, -1).text, "Artist - Title");
    EXPECT_STREQ(getValue("artist", 0, -1).text, "Artist");
    EXPECT_EQ(getValue("title", 0, -1).kind, kValueText);

    d.SelectHotCue(0);
    d.SetHotCue(20000, 0);
    d.SetHotCue(30000, 4);
    d.position = 20400.5;
    d.PlayPause(1);
    // Cue names count from 1, so "cuepos5" reads slot 4. "cue" reads 1 at 400 frames past the cue
    // point and 0 at 441.5. With no loop set, "looppos1" reads -1, and "cueposout" reads the track
    // length.
    EXPECT_EQ(getValue("cue", 0, -1).intValue, 1);  // also while playing
    EXPECT_EQ(getValue("play", 0, -1).intValue, 1);
    EXPECT_EQ(getValue("cuepos5", 0, -1).intValue, 30000);
    EXPECT_EQ(getValue("cueposout", 0, -1).intValue, d.GetLength());
    EXPECT_EQ(getValue("looppos1", 0, -1).intValue, -1);
    d.position = 20441.5;
    EXPECT_EQ(getValue("cue", 0, -1).intValue, 0);
    d.PlayPause(0);

    // "currentBpm" with the deck 8 % faster: while there is no slider class, the deck's
    // own pitch stands in for its pitch slider (the slider's case is with the slider rows).
    const MvValueAnswer bpm = getValue("bpm", 0, -1);
    ASSERT_EQ(bpm.kind, kValueReal);
    EXPECT_GT(bpm.realValue, 0.0);
    int slider = 0;
    // The bpm check runs only when the pitch node gives no slider value: pitch 800 then gives 1.08
    // times the base tempo.
    if (!controlSliderValue(manager->getNode(nid_deck_pitch, 0), &slider)) {
        d.SetPitch(800);
        EXPECT_NEAR(getValue("currentBpm", 0, -1).realValue, bpm.realValue * 1.08, 1e-9);
        EXPECT_EQ(getValue("pitch", 0, -1).intValue, 800);
    }

    // Deck names need a deck 0..3.
    for (int deckArg : {-1, 4, -2})
        for (const char* name : {"play", "title", "keyLock", "fx1", "timeElapsed"})
            EXPECT_EQ(getValue(name, deckArg, -1).kind, kValueNone) << name << " " << deckArg;
    // Deck C has no player: its player values give nothing, its nodes answer.
    EXPECT_EQ(getValue("play", 2, -1).kind, kValueNone);
    EXPECT_EQ(getValue("keyLock", 2, -1).kind, kValueInteger);
}

// " - " joins the two texts only when both are non-empty; otherwise the one present is returned,
// or the empty text.
TEST_F(ValueQueries, ArtistTitleJoin) {
    struct Case {
        const char* artist;
        const char* title;
        const char* joined;
    };
    for (const Case& c : {Case{"Artist", "", "Artist"}, Case{"", "Title", "Title"}, Case{"", "", ""},
                          Case{"A", "T", "A - T"}}) {
        ASSERT_TRUE(loadTrack(deck(1), wav, c.artist, c.title));
        const MvValueAnswer a = getValue("artist-title", 1, -1);
        EXPECT_EQ(a.kind, kValueText);
        EXPECT_STREQ(a.text, c.joined);
    }
}

TEST_F(ValueQueries, ScrollingWindowBouncesBetweenTheEnds) {
    ASSERT_TRUE(loadTrack(deck(0), wav, "Artist", "0123456789"));
    const char* expected[] = {"0123", "1234", "2345", "3456", "4567", "5678", "6789", "5678",
                              "4567", "3456", "2345", "1234", "0123", "1234"};
    // The window moves one character per query and reverses at each end. Over 10 characters with
    // window 4 the offset runs 0 to 6 and back, and the 14th query starts moving forward again.
    for (const char* e : expected) EXPECT_STREQ(getValue("title", 0, 4).text, e);
    for (int i = 0; i < 3; ++i) {
        // A window as wide as the text or wider returns the whole text every time.
        EXPECT_STREQ(getValue("title", 0, 10).text, "0123456789");
        EXPECT_STREQ(getValue("title", 0, 50).text, "0123456789");
    }
    // Without a scroll size the whole text.
    EXPECT_STREQ(getValue("title", 0, -1).text, "0123456789");
    // Records are per deck and kind: the artist's window starts at its beginning.
    EXPECT_STREQ(getValue("artist", 0, 3).text, "Art");
    // "artist-title" keeps its own position apart from "artist", so it starts at 0, while the
    // second "artist" query has moved on to offset 1.
    EXPECT_STREQ(getValue("artist-title", 0, 3).text, "Art");
    EXPECT_STREQ(getValue("artist", 0, 3).text, "rti");
    // A new text starts again at its beginning.
    ASSERT_TRUE(loadTrack(deck(0), wav, "Artist", "abcdefghij"));
    EXPECT_STREQ(getValue("title", 0, 4).text, "abcd");
}

TEST_F(ValueQueries, MixedWindowsNeverReachPastTheText) {
    std::string title;
    for (int i = 0; i < 500; ++i) title += char('a' + i % 26);
    ASSERT_TRUE(loadTrack(deck(0), wav, "", title.c_str()));
    auto check = [&](int window) {
        const std::string got = getValue("title", 0, window).text;
        ASSERT_EQ(got.size(), size_t(window));
        EXPECT_NE(title.find(got), std::string::npos);
    };
    // 300 one-character queries move the offset deep into the 500-character text. A following
    // 499-wide window must still be exactly 499 long and come from the text.
    for (int i = 0; i < 300; ++i) check(1);  // the narrow window walks the offset far in
    for (int i = 0; i < 200; ++i) check(i % 2 ? 499 : 1);
}

TEST_F(ValueQueries, WindowsKeepMultiByteCharactersWhole) {
    const std::string title = "\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC!";  // "été 東京!"
    ASSERT_TRUE(loadTrack(deck(0), wav, "", title.c_str()));
    for (int window : {1, 2, 3, 4, 5}) {
        for (int i = 0; i < 30; ++i) {
            const std::string got = getValue("title", 0, window).text;
            EXPECT_TRUE(validUtf8(got)) << window;
            EXPECT_FALSE(got.empty());
            // A window of 1 or 2 may still return one whole three-byte character, so the size is
            // bounded by the larger of the window and 3.
            EXPECT_LE(got.size(), size_t(std::max(window, 3)));
            EXPECT_NE(title.find(got), std::string::npos);
        }
    }
}

TEST_F(ValueQueries, NodeAndGlobalValues) {
    auto* onair = node(nid_onair, -1);
    onair->setIsSwitch(true);
    onair->setSwitch(true, false);
    // Global names answer only for deck -1; the same name with deck 0 gives no value.
    EXPECT_EQ(getValue("onAir", -1, -1).kind, kValueInteger);
    EXPECT_EQ(getValue("onAir", -1, -1).intValue, 1);
    EXPECT_EQ(getValue("onAir", 0, -1).kind, kValueNone);
    EXPECT_EQ(getValue("talkOver", -1, -1).intValue, 0);

    auto* keyLock = node(nid_deck_key_lock, 1);
    keyLock->setIsSwitch(true);
    keyLock->setSwitch(true, false);
    EXPECT_EQ(getValue("keyLock", 1, -1).intValue, 1);
    EXPECT_EQ(getValue("keyLock", 0, -1).intValue, 0);
    auto* fx = node(nid_deck_fx_tremolo, 0);
    fx->setIsSwitch(true);
    fx->setSwitch(true, false);
    EXPECT_EQ(getValue("fxTremolo", 0, -1).intValue, 1);
    EXPECT_EQ(getValue("fxPan", 0, -1).intValue, 0);

    // Meters and the jog wheel answer what the node shows.
    EXPECT_EQ(getValue("vumeterDeckL", 3, -1).kind, kValueReal);
    EXPECT_EQ(getValue("vumeterMasterR", -1, -1).kind, kValueReal);
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(manager->getNode(nid_deck_wheel, 2));
    ASSERT_NE(wheel, nullptr);
    wheel->setRotation(0.45, 33);
    const MvValueAnswer angle = getValue("jogWheelAngle", 2, -1);
    EXPECT_EQ(angle.kind, kValueReal);
    EXPECT_GT(angle.realValue, 0.0);
    EXPECT_EQ(angle.realValue, wheel->getAngle());

    // Deck 0's first effect unit reads 2. The fx2 row of deck 3 is changed to 7, then set back to
    // 3 afterwards.
    EXPECT_EQ(getValue("fx1", 0, -1).intValue, 2);
    g_fxUnitRow[3][1] = 7;
    EXPECT_EQ(getValue("fx2", 3, -1).intValue, 7);
    g_fxUnitRow[3][1] = 3;

    // The crossfader: the value its handler set (the skin need not show one).
    FCrossfader(101, 0, -1, nullptr);
    EXPECT_EQ(getValue("crossfader", -1, -1).kind, kValueInteger);
    // The crossfader answers 101 as set by its handler; it is then set back to 63.
    EXPECT_EQ(getValue("crossfader", -1, -1).intValue, 101);
    FCrossfader(63, 0, -1, nullptr);

    // Sampler slots.
    for (int i = 0; i < 8; ++i) {
        // Sampler names count from 1, so "sampler8" reads g_samplers[7]. It holds 441 stereo
        // frames, and the deck argument 2 does not change its answer.
        samplers.push_back(std::make_unique<MvSamplerPlayer>(i));
        g_samplers[i] = samplers.back().get();
    }
    std::vector<float> frames(2 * 441, 0.1f);
    ASSERT_TRUE(g_samplers[7]->LoadFromBuffer(frames.data(), 441));
    g_samplers[7]->SetPlaying(1);
    EXPECT_EQ(getValue("sampler8loaded", -1, -1).intValue, 1);
    EXPECT_EQ(getValue("sampler8playing", 2, -1).intValue, 1);
    EXPECT_EQ(getValue("sampler1loaded", -1, -1).intValue, 0);

    // "pitchRange" from the settings store, 0 without one.
    EXPECT_EQ(getValue("pitchRange", -1, -1).intValue, 0);
    TempDir prefsDir;
    MvPreferences preferences(prefsDir.file("preferences.xml").c_str(), nullptr);
    preferences.setInt("PitchRange", 16);
    {
        PreferencesInstall install(&preferences);
        EXPECT_EQ(getValue("pitchRange", 1, -1).intValue, 16);
    }
    // The store counts only while PreferencesInstall is in scope: 16 inside, and 0 again once it
    // is gone.
    EXPECT_EQ(getValue("pitchRange", 1, -1).intValue, 0);

    EXPECT_EQ(getValue("lbMode", -1, -1).intValue, 0);
    EXPECT_EQ(getValue("nothing", 0, -1).kind, kValueNone);
    // Names are matched case by case, so "Play" gives no value, and neither does a null name.
    EXPECT_EQ(getValue("Play", 0, -1).kind, kValueNone);
    EXPECT_EQ(getValue(nullptr, 0, -1).kind, kValueNone);
}
