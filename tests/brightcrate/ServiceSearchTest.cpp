// The service's catalogue search in the real library browser against the TLS mock: the
// entry's names, the songs as library tracks, reused tracks, failures and quick searches.
#include <string>
#include <vector>

#include "BrightCrateFixture.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"

namespace {

using namespace bctest;

// Fixture helpers for the search tests. Every test except the last calls signIn first, because the
// glue refuses to search while signed out.
class ServiceSearch : public ServiceFixture {
protected:
    // Stores a profile before the glue is built, then polls until the login completes. A failed
    // ASSERT here returns only from this helper, so the calling test carries on.
    void signIn() {
        storeProfile();
        makeGlue();
        ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    }
    // Resolves the fixed search entry's node to its track list. The result may be null, and rows()
    // handles that case.
    MvTrackListRef searchList() { return browser->getListRefByNodeId(browser->getFixedNodeId(kFixedServiceSearch)); }
    // The tracks of the search list, in order.
    std::vector<MvTrackDetails> rows() {
        std::vector<MvTrackDetails> out;
        MvTrackListRef list = searchList();
        // A missing list gives no rows instead of a crash. This lets waitFor predicates poll
        // before the list exists.
        if (!list) return out;
        for (const MvTrackListItem& item : list->getItems()) {
            MvTrackDetails t;
            // Items whose track id is not in the database are skipped, so rows() can be shorter
            // than the list itself.
            if (db.getTrack(item.trackId, &t)) out.push_back(t);
        }
        return out;
    }
    // Builds one answer page: the songs joined by commas, with total and count both set to the
    // number of songs. For example, two specs give {"total":2,"count":2,"data":[a,b]}, and no
    // specs give an empty data array with zero counts.
    static std::string page(const std::vector<MockApi::SongSpec>& songs) {
        std::string data;
        // A comma is added only once data is non-empty, so the array never starts with a
        // separator.
        for (const auto& s : songs) data += (data.empty() ? "" : ",") + MockApi::songJson(s);
        return R"({"total":)" + std::to_string(songs.size()) + R"(,"count":)" + std::to_string(songs.size()) +
               R"(,"data":[)" + data + "]}";
    }
    // Sets only the fields the tests vary. Every other field keeps the default that SongSpec gives
    // it.
    static MockApi::SongSpec spec(long long id, const std::string& title, const std::string& artist, double bpm,
                                  int track, int seconds) {
        MockApi::SongSpec s;
        s.id = id;
        s.title = title;
        s.artist = artist;
        s.bpm = bpm;
        s.track = track;
        s.durationSeconds = seconds;
        return s;
    }
};

TEST_F(ServiceSearch, SongsAreListedAsLibraryTracks) {
    signIn();
    api->setSearchFor("night", page({spec(201, "Night One", "Ann", 125.5, 4, 245), spec(202, "Night Two", "", 0, 0, 0)}),
                      500);
    glue->search("night");
    // Right after search() returns, the entry's name must already be the searching text, before
    // any answer has been turned into rows.
    EXPECT_EQ(entryName(kFixedServiceSearch), T("txt_pl_searching"));
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceSearch) == T("txt_pl_search_results"); }));
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tags[kTagTitle].toStdString(), "Night One");
    EXPECT_EQ(r[0].tags[kTagArtist].toStdString(), "Ann");
    // A BPM of 125.5 keeps its one decimal.
    EXPECT_EQ(r[0].tags[kTagBpm].toStdString(), "125.5");
    // A duration of 245 seconds is 4 minutes and 5 seconds, shown as 04:05.
    EXPECT_EQ(r[0].tags[kTagTime].toStdString(), "04:05");
    EXPECT_EQ(r[0].tags[kTagGenre].toStdString(), "Brightcrate");
    EXPECT_EQ(r[0].tags[kTagTrackNo].toStdString(), "4");
    EXPECT_EQ(r[0].tags[kTagYear].toStdString(), "2019");
    // The file name is the song location built from id 201. songIdOfLocation, in the tracks tests,
    // parses this form back into an id.
    EXPECT_EQ(r[0].tags[kTagFileName].toStdString(), "brightcrate://song/201");
    // Song 202 had an empty artist and zero BPM, track and duration. Those zeros become empty
    // tags, while the zero duration still shows as 00:00.
    EXPECT_TRUE(r[1].tags[kTagArtist].toStdString().empty());
    EXPECT_TRUE(r[1].tags[kTagBpm].toStdString().empty());
    EXPECT_TRUE(r[1].tags[kTagTrackNo].toStdString().empty());
    EXPECT_EQ(r[1].tags[kTagTime].toStdString(), "00:00");
    EXPECT_TRUE(log.contains("search SongPartial OK"));
    const auto sent = requestsTo("/search");
    ASSERT_EQ(sent.size(), 1u);
    // Exactly one request, with limit 100 and offset 0: the first page only.
    EXPECT_EQ(MockService::queryValue(sent[0].target, "limit"), "100");
    EXPECT_EQ(MockService::queryValue(sent[0].target, "offset"), "0");

    // Again: the same tracks are listed, none added.
    const int before = int(db.getTrackCount());
    glue->search("night");
    // Also waits on the request count, because rows() alone already returns two entries from the
    // first search.
    ASSERT_TRUE(waitFor([&] { return requestsTo("/search").size() == 2 && rows().size() == 2; }));
    EXPECT_EQ(int(db.getTrackCount()), before);
    // The first row keeps the same track id as before, so the stored track was reused.
    EXPECT_EQ(rows()[0].id, r[0].id);
}

TEST_F(ServiceSearch, NoSongsAndFailures) {
    signIn();
    // An empty page still ends in the results name, with no rows.
    api->setSearchFor("nothing", page({}));
    glue->search("nothing");
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceSearch) == T("txt_pl_search_results"); }));
    EXPECT_TRUE(rows().empty());

    MockApi::Settings failing;
    // Marks /search as failing in the mock, so the next search ends in the error name and logs an
    // error line.
    failing.failing.insert("/search");
    api->configure(failing);
    glue->search("broken");
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceSearch) == T("txt_pl_search_error"); }));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(log.contains("search SongPartial error '"));
}

TEST_F(ServiceSearch, OfTwoQuickSearchesOnlyTheSecondIsListed) {
    signIn();
    api->setSearchFor("slow", page({spec(211, "Slow A", "X", 100, 1, 60), spec(212, "Slow B", "X", 100, 2, 60)}), 1500);
    api->setSearchFor("fast", page({spec(213, "Fast", "Y", 120, 1, 60)}));
    // Two searches are sent back to back. The answer to the first is dropped because a newer
    // search is running, so only the second search's single row may be listed.
    glue->search("slow");
    glue->search("fast");
    ASSERT_TRUE(waitFor([&] { return log.contains("search answer dropped: a newer search runs"); }));
    // The rows come first, the entry's name a moment later.
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceSearch) == T("txt_pl_search_results"); }));
    // Exactly one row is expected: none of the two songs from the dropped search were listed.
    ASSERT_TRUE(waitFor([&] { return rows().size() == 1; }));
    EXPECT_EQ(rows()[0].tags[kTagTitle].toStdString(), "Fast");
}

// There is no signIn here. The glue exists without a login, so search only logs an error and never
// reaches /search.
TEST_F(ServiceSearch, SignedOutSearchesNothing) {
    makeGlue();
    glue->search("anything");
    EXPECT_TRUE(log.contains("error: user not logged in"));
    EXPECT_TRUE(requestsTo("/search").empty());
}

}  // namespace
