// A real deck against the real music database: the deck takes the stored cues and
// loop, its analysis lands in the record, and unloading writes the cues back.
#include "audio/CSoundSource.h"
#include "library/MvMusicDatabase.h"

#include <gtest/gtest.h>

#include "analysis/MvKeyIndex.h"
#include "analysis/TempoTestAudio.h"
#include "audio/DeckTestSupport.h"
#include "support/TestSupport.h"

using namespace decktest;

TEST(DeckDatabase, DeckTakesAndGivesBackItsTrackRecord) {
    TempDir dir;
    const std::string path = dir.file("groove.wav");
    ASSERT_TRUE(writeWav(path, tempotest::makeTrack(tempotest::Pattern::Full, 120, 70)));

    MvMusicDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.tags[kTagFileName] = MvString(path.c_str());
    stored.tags[kTagArtist] = MvString("Artist");
    stored.tags[kTagTitle] = MvString("Groove");
    stored.cues[0] = 4410;
    stored.cues[3] = 88200;
    stored.loops[1] = {44100, 88200};
    stored.playCount = 3;
    const int id = db.addTrack(&stored);

    CSoundSourceServices services;
    services.startWorkers = false;
    CSoundSource deck(0, MvString("Deck 1"), services);
    deck.SetDetectKey(true);
    ASSERT_TRUE(deck.LoadSong(MvString(path.c_str()), false, nullptr));
    deck.DecoderThread();
    ASSERT_EQ(deck.GetLength(), 70 * 44100);
    EXPECT_TRUE(deck.detailsValid.load());
    EXPECT_EQ(deck.currentDetails.id, id);
    EXPECT_TRUE(deck.GetTitle() == MvString("Groove"));
    EXPECT_EQ(deck.hotCues[0].load(), 4410);
    EXPECT_EQ(deck.hotCues[3].load(), 88200);
    EXPECT_EQ(deck.savedLoops[1][0].load(), 44100);
    EXPECT_EQ(deck.savedLoops[1][1].load(), 88200);

    // The analysis is in the database.
    MvTrackDetails after;
    ASSERT_TRUE(db.getTrack(id, &after));
    EXPECT_NEAR(after.bpm, 120.0f, 1.0f);
    EXPECT_EQ(after.bpm, deck.currentDetails.bpm);
    EXPECT_EQ(after.tags[kTagBpm], formatBpmText(after.bpm));
    EXPECT_EQ(after.duration_ms, 70000);
    EXPECT_EQ(after.tags[kTagTime], MvString("01:10"));
    EXPECT_GE(after.pitch_key, 1);
    EXPECT_LE(after.pitch_key, 24);
    EXPECT_EQ(after.pitch_key, deck.currentDetails.pitch_key);
    EXPECT_TRUE(after.pgainValid);
    EXPECT_EQ(after.pgain, deck.currentDetails.pgain);
    EXPECT_EQ(after.playCount, 3);  // an analysis is no play

    // The user moves a cue; unloading writes it back.
    deck.hotCues[3] = 132300;
    deck.CloseSource();
    ASSERT_TRUE(db.getTrack(id, &after));
    EXPECT_EQ(after.cues[3], 132300);
    EXPECT_EQ(after.cues[0], 4410);
    EXPECT_EQ(after.loops[1].end, 88200);
    EXPECT_TRUE(after.tags[kTagArtist] == MvString("Artist"));
}
