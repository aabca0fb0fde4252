/*
 * Checks the state of a fresh MvTrackDetails record, what reset keeps or clears depending on its
 * flag, and that assigning one record to another leaves them independent. Each test sets fields by
 * hand and compares them with literal expected values.
 */
#include "library/MvTrackDetails.h"

#include <gtest/gtest.h>

// A new record uses -1 for ids, genres, cue_out, duration, media type and suggested bpm, while
// cue_in, pitch_key, cues and highlight colours start at 0.
TEST(MvTrackDetails, ConstructedRecordHoldsTheNothingKnownValues) {
    MvTrackDetails d;
    EXPECT_EQ(d.id, -1);
    EXPECT_EQ(d.cue_out, -1);
    EXPECT_EQ(d.cue_in, 0);
    for (const MvTrackLoop& l : d.loops) {
        EXPECT_EQ(l.start, -1);
        EXPECT_EQ(l.end, -1);
    }
    EXPECT_FLOAT_EQ(d.suggested_bpm, -1.0f);
    EXPECT_EQ(d.duration_ms, -1);
    EXPECT_EQ(d.mediatype, -1);
    EXPECT_EQ(d.hid, -1);
    EXPECT_EQ(d.gnr1, -1);
    EXPECT_EQ(d.gnr2, -1);
    EXPECT_EQ(d.gnr3, -1);
    EXPECT_FALSE(d.pgainValid);
    EXPECT_EQ(d.pitch_key, 0);
    for (int c : d.cues) EXPECT_EQ(c, 0);
    for (const MvString& t : d.tags) EXPECT_TRUE(t.isEmpty());
    for (float c : d.highlightColor) EXPECT_EQ(c, 0.0f);
}

TEST(MvTrackDetails, ResetKeepsOrClearsTheTexts) {
    MvTrackDetails d;
    d.tags[kTagArtist] = MvString("Artist");
    d.tags[kTagFileName] = MvString("/music/a.mp3");
    d.imgurl = MvString("http://x/y.jpg");
    d.searchText = MvString("artist");
    d.highlightColor[0] = 0.5f;
    d.id = 7;
    d.bpm = 128;
    d.cues[3] = 1000;
    d.loops[2] = {10, 20};
    d.pgain = -3;
    d.pgainValid = true;

    // Both resets work on copies of the same filled record, so each starts from identical state.
    MvTrackDetails kept = d;
    kept.reset(false);
    EXPECT_EQ(kept.id, -1);
    EXPECT_EQ(kept.bpm, 0.0f);
    EXPECT_EQ(kept.cues[3], 0);
    EXPECT_EQ(kept.loops[2].start, -1);
    EXPECT_FALSE(kept.pgainValid);
    EXPECT_TRUE(kept.tags[kTagArtist] == MvString("Artist"));
    EXPECT_TRUE(kept.imgurl == MvString("http://x/y.jpg"));
    EXPECT_TRUE(kept.searchText == MvString("artist"));
    // With false, reset clears the numbers but keeps the tag texts, imgurl, searchText and the
    // highlight colour.
    EXPECT_EQ(kept.highlightColor[0], 0.5f);

    MvTrackDetails cleared = d;
    cleared.reset(true);
    EXPECT_TRUE(cleared.tags[kTagArtist].isEmpty());
    EXPECT_TRUE(cleared.tags[kTagFileName].isEmpty());
    EXPECT_TRUE(cleared.imgurl.isEmpty());
    // With true, reset also empties the tags and imgurl, yet searchText survives both kinds of
    // reset.
    EXPECT_TRUE(cleared.searchText == MvString("artist"));
}

TEST(MvTrackDetails, CopyIsDeep) {
    MvTrackDetails a;
    a.tags[kTagTitle] = MvString("Title");
    a.searchText = MvString("title");
    a.playedInThisSession = true;
    MvTrackDetails b;
    // Assignment rather than copy construction is tested, since b already exists.
    b = a;
    a.tags[kTagTitle] = MvString("Changed");
    EXPECT_TRUE(b.tags[kTagTitle] == MvString("Title"));
    EXPECT_TRUE(b.searchText == MvString("title"));
    EXPECT_TRUE(b.playedInThisSession);
    // Changing a after the assignment must leave b's text unaffected.
    EXPECT_NE(a.tags[kTagTitle].text, b.tags[kTagTitle].text);
}
