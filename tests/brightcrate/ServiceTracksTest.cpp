// Service songs as library tracks, streamed-track locations, load fractions and percentages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "brightcrate/ServiceTracks.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "pl/Content.h"
#include "support/MockApi.h"

namespace {

// Turns a mock spec into the song object the code under test consumes. It goes through the same
// JSON the mock serves, so parsing is exercised as well.
pl::SongPartial songOf(const MockApi::SongSpec& spec) {
    return pl::SongPartial::fromJSON(JSONWorker::parse(MockApi::songJson(spec)));
}

// Only a song location whose remainder is a plain non-negative decimal that fits int64 is
// accepted. INT64_MAX passes, one more overflows, and a sign, space, suffix, empty remainder or
// other kind of location is rejected.
TEST(ServiceTracks, SongLocations) {
    struct Case {
        std::string location;
        bool ok;
        int64_t id;
    } cases[] = {
        {"brightcrate://song/12", true, 12},
        {"brightcrate://song/0", true, 0},
        {"brightcrate://song/9223372036854775807", true, INT64_MAX},
        {"brightcrate://song/9223372036854775808", false, 0},
        {"brightcrate://song/123456789012345678901234567890", false, 0},
        {"brightcrate://song/12x", false, 0},
        {"brightcrate://song/-1", false, 0},
        {"brightcrate://song/ 1", false, 0},
        {"brightcrate://song/", false, 0},
        {"brightcrate://playlist/1", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // The value -5 is a sentinel. A rejected location must leave the output unchanged, while
        // an accepted one must overwrite it.
        int64_t id = -5;
        EXPECT_EQ(mv_pl::songIdOfLocation(c.location, id), c.ok);
        EXPECT_EQ(id, c.ok ? c.id : -5);
    }
}

TEST(ServiceTracks, FractionsAndPercentages) {
    // A zero total yields 0 instead of dividing by zero, whatever amount has been loaded.
    EXPECT_EQ(mv_pl::fractionOf(0, 0), 0.0f);
    EXPECT_EQ(mv_pl::fractionOf(5, 0), 0.0f);
    EXPECT_EQ(mv_pl::fractionOf(50, 100), 0.5f);
    EXPECT_EQ(mv_pl::fractionOf(100, 100), 1.0f);
    // percentOf also gives 0 for a zero total. Otherwise it rounds to the nearest whole percent: 1
    // of 3 gives 33 and 2 of 3 gives 67.
    EXPECT_EQ(mv_pl::percentOf(0, 0), 0);
    EXPECT_EQ(mv_pl::percentOf(1, 3), 33);
    EXPECT_EQ(mv_pl::percentOf(2, 3), 67);
    EXPECT_EQ(mv_pl::percentOf(1, 8), 12);   // 12.5: halves to even
    EXPECT_EQ(mv_pl::percentOf(3, 8), 38);   // 37.5
    EXPECT_EQ(mv_pl::percentOf(5, 5), 100);
}

// songToTrack maps the song's fields into tags. The expected size, bitRate, sr, ch and bitDepth do
// not come from anything set in the spec.
TEST(ServiceTracks, TrackFieldsOfASong) {
    MockApi::SongSpec spec;
    spec.id = 77;
    spec.title = "Night Drive";
    spec.artist = "The Band";
    spec.bpm = 124.25;
    spec.track = 3;
    spec.durationSeconds = 185;
    spec.key = "Am";
    spec.release = "Album";
    spec.releaseDate = "2019-06-15";
    MvTrackDetails t;
    mv_pl::songToTrack(songOf(spec), t);
    EXPECT_EQ(t.tags[kTagArtist].toStdString(), "The Band");
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), "Night Drive");
    // 124.25 is shown with one decimal, as 124.2.
    EXPECT_EQ(t.tags[kTagBpm].toStdString(), "124.2");
    // 185 seconds is 3 minutes and 5 seconds, shown as 03:05. The same value gives 185000 in
    // duration_ms.
    EXPECT_EQ(t.tags[kTagTime].toStdString(), "03:05");
    EXPECT_EQ(t.tags[kTagGenre].toStdString(), "Brightcrate");
    EXPECT_EQ(t.tags[kTagKey].toStdString(), "Am");
    EXPECT_EQ(t.tags[kTagAlbum].toStdString(), "Album");
    EXPECT_EQ(t.tags[kTagTrackNo].toStdString(), "3");
    // The year is taken from the release date. An empty release date leaves the year empty, as the
    // bare song below shows.
    EXPECT_EQ(t.tags[kTagYear].toStdString(), "2019");
    EXPECT_EQ(t.tags[kTagFileName].toStdString(), "brightcrate://song/77");
    EXPECT_TRUE(t.tags[kTagNumber].toStdString().empty());
    EXPECT_TRUE(t.tags[kTagComment].toStdString().empty());
    EXPECT_EQ(t.imgurl.toStdString(), "https://img.example/75.jpg");
    EXPECT_EQ(t.duration_ms, 185000);
    EXPECT_EQ(t.dtAdded, 1560556800);
    EXPECT_EQ(t.size, -1);
    EXPECT_EQ(t.bitRate, -1000);
    EXPECT_EQ(t.sr, 44100);
    EXPECT_EQ(t.ch, 2);
    EXPECT_EQ(t.bitDepth, 16);

    // No artist, BPM 0, track 0, duration 0, no release date.
    MockApi::SongSpec bare;
    // Only id, title and an empty release date are set. Every other field keeps SongSpec's
    // default.
    bare.id = 78;
    bare.title = "Bare";
    bare.releaseDate = "";
    MvTrackDetails b;
    mv_pl::songToTrack(songOf(bare), b);
    EXPECT_TRUE(b.tags[kTagArtist].toStdString().empty());
    EXPECT_TRUE(b.tags[kTagBpm].toStdString().empty());
    EXPECT_TRUE(b.tags[kTagTrackNo].toStdString().empty());
    EXPECT_TRUE(b.tags[kTagYear].toStdString().empty());
    EXPECT_EQ(b.tags[kTagTime].toStdString(), "00:00");
}

// Adding a song whose id is already stored returns the stored track id. This holds even when the
// song's fields changed or the list is null.
TEST(ServiceTracks, ASongAlreadyInTheLibraryIsReused) {
    MvMusicDatabase database;
    MvTrackList* list = MvTrackList::create(MvString("service"), false, kListSearchResults, 0);
    MockApi::SongSpec spec;
    spec.id = 90;
    spec.title = "Once";
    const int first = mv_pl::addSongToList(database, songOf(spec), list);
    ASSERT_GE(first, 0);
    // The stored track is kept unchanged even when the service's song changed.
    spec.title = "Renamed";
    EXPECT_EQ(mv_pl::addSongToList(database, songOf(spec), list), first);
    // With a null list the id is still returned, but nothing is appended. That is why the list
    // holds two items, one from each non-null call.
    EXPECT_EQ(mv_pl::addSongToList(database, songOf(spec), nullptr), first);
    MvTrackDetails stored;
    ASSERT_TRUE(database.getTrack(first, &stored));
    EXPECT_EQ(stored.tags[kTagTitle].toStdString(), "Once");
    ASSERT_EQ(list->getCount(), 2);
    MvTrackListItem item;
    ASSERT_TRUE(list->getItem(1, &item));
    EXPECT_EQ(item.trackId, first);
    // The appended item is unselected, and its added field is -1.
    EXPECT_FALSE(item.selected);
    EXPECT_EQ(item.added, -1);
    // The list came from create() and is released explicitly here. The database is a local object
    // and goes away at scope end.
    list->release();
}

}  // namespace
