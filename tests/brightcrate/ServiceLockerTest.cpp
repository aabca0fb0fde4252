// The service's locker in the real library browser against the TLS mock: the first
// synchronisation with its offline copies, the timer synchronisation after the service
// dropped a song, the cursor row and a translation whose locker text looks like a format.
#include <atomic>
#include <climits>
#include <filesystem>
#include "support/TestPaths.h"
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrightCrateFixture.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "brightcrate/pl-ref/sql/Sql.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"

namespace {

using namespace bctest;

class ServiceLocker : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        MvBrightCrateGlue::setLockerPeriodForTests(pl::time::Ticks(3000000));  // 0.3 s
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        MvBrightCrateGlue::setLockerPeriodForTests(pl::time::Ticks(1200000000));
        MvBrightCrateGlue::setLockerStoreHookForTests(nullptr);
        pl::api::setMaxListBytesForTests(0);
        pl::api::setMaxListItemsForTests(0);
    }
    void setLocker(const std::vector<long long>& ids) {
        std::vector<std::string> items;
        for (long long id : ids) {
            MockApi::SongSpec s;
            s.id = id;
            s.title = "Locker " + std::to_string(id);
            s.artist = "A";
            items.push_back(MockApi::songJson(s));
            api->setSong(id, items.back());
            api->setSongMedia(id, std::string(size_t(100 + id), 'm'));
        }
        api->setLocker(items);
    }
    void signIn() {
        storeProfile();
        makeGlue();
        ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    }
    MvTrackListRef lockerList() { return browser->getListRefByNodeId(browser->getFixedNodeId(kFixedServiceLocker)); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        MvTrackListRef list = lockerList();
        if (!list) return out;
        for (const MvTrackListItem& item : list->getItems()) {
            MvTrackDetails t;
            if (db.getTrack(item.trackId, &t)) out.push_back(t.tags[kTagTitle].toStdString());
        }
        return out;
    }
    int logCount(const std::string& text) {
        int n = 0;
        for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string lockerTotal(int n) {
        return fillPlaceholder(browserText("txt_pl_locker_total"), MvString("{count}"), n).toStdString();
    }
    std::string lockerIncomplete(int n) {
        return fillPlaceholder(browserText("txt_pl_locker_incomplete"), MvString("{count}"), n).toStdString();
    }
    // Waits for the timer synchronisations running now to end and one more to run whole.
    bool aTimerSyncRuns() {
        const int before = logCount("progress3 sync completed removedSongs");
        return waitFor([&] { return logCount("progress3 sync completed removedSongs") >= before + 2; });
    }
    // The songs of <ids> with offline copies, in that order.
    std::vector<long long> copies(const std::vector<long long>& ids) {
        std::vector<long long> out;
        for (long long id : ids)
            if (std::filesystem::exists(cacheFile("locker/7_" + std::to_string(id) + "_song"))) out.push_back(id);
        return out;
    }
    // Rows of the cache, read beside the client's own connection.
    int rows(const std::string& file, const std::string& table) {
        pl::ref::sql::Database db(cacheFile(file));
        return db.queryInt("SELECT count(*) FROM " + table);
    }
    int lockerRows() { return rows("user.db", "locker_songs"); }
    int songRows() { return rows("content.db", "songs"); }
};

// Holds the store of the sign-in's locker before its first part until released.
struct HeldStore {
    std::atomic<int> parts{0};
    std::atomic<bool> released{false};
    void install(const std::shared_ptr<HeldStore>& self) {
        MvBrightCrateGlue::setLockerStoreHookForTests([self] {
            if (self->parts.fetch_add(1) == 0) waitFor([&] { return self->released.load(); });
        });
    }
};

TEST_F(ServiceLocker, TheFirstSyncShowsProgressThenTheTotal) {
    setLocker({301, 302, 303});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(3); }));
    EXPECT_TRUE(log.contains("updateLocker - strict synchronization"));
    EXPECT_TRUE(log.contains("progress1 initial 0/3"));
    EXPECT_TRUE(log.contains("progress1 initial 1/3"));
    EXPECT_TRUE(log.contains("progress1 initial 3/3"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Locker 301", "Locker 302", "Locker 303"}));
    for (int id : {301, 302, 303})
        EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_" + std::to_string(id) + "_song")));
}

TEST_F(ServiceLocker, SongsDroppedOrAddedAtTheServiceFollowAtTheTimerSync) {
    setLocker({311, 312, 313});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(3); }));
    ASSERT_TRUE(std::filesystem::exists(cacheFile("locker/7_312_song")));
    setLocker({311, 313});
    const int before = logCount("progress3 sync completed removedSongs");
    // The timer goes on meanwhile: its next sync names the entry "updating" for a moment, so
    // the list and the name are waited for together.
    // (The list is filled anew at every listing: what it holds is waited for, not read once.)
    const std::vector<std::string> kept = {"Locker 311", "Locker 313"};
    ASSERT_TRUE(waitFor([&] {
        return logCount("progress3 sync completed removedSongs") > before && titles() == kept &&
               entryName(kFixedServiceLocker) == lockerTotal(2);
    }));
    EXPECT_FALSE(std::filesystem::exists(cacheFile("locker/7_312_song")));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_313_song")));
    EXPECT_EQ(pl::api::cachedLocker(7)->size(), 2u);

    // Songs added at the service come in at the next one: stored, listed and copied.
    setLocker({314, 311, 313, 315});
    const int second = logCount("progress3 sync completed removedSongs");
    const std::vector<std::string> all = {"Locker 314", "Locker 311", "Locker 313", "Locker 315"};
    ASSERT_TRUE(waitFor([&] {
        return logCount("progress3 sync completed removedSongs") > second && titles() == all &&
               entryName(kFixedServiceLocker) == lockerTotal(4);
    }));
    EXPECT_EQ(pl::api::cachedLocker(7)->size(), 4u);
    for (int id : {314, 315}) EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_" + std::to_string(id) + "_song")));
}

// The first synchronisation copies the songs of the locker the service sent, not those the
// cache kept from an earlier session that the service has dropped since.
TEST_F(ServiceLocker, TheFirstSyncCopiesOnlyTheSongsTheServiceSent) {
    setLocker({331, 332});
    api->setSongMedia(339, std::string(200, 'm'));
    {
        pl::ref::StorageStrategy storage(getDataFolder());
        MockApi::SongSpec spec;
        spec.id = 339;
        spec.title = "Dropped";
        JSONNode song = JSONWorker::parse(MockApi::songJson(spec));
        song.set("__pl_type__", JSONNode("__pl_type__", "song"));
        storage.saveObject(song);
        JSONNode link = JSONWorker::parse(R"({"user_id":7,"song_id":339})");
        link.set("__pl_type__", JSONNode("__pl_type__", "lockerSong"));
        storage.saveObject(link);
    }
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(2); }));
    EXPECT_TRUE(log.contains("progress1 initial 2/2"));
    EXPECT_FALSE(log.contains("progress1 initial 0/3"));
    EXPECT_EQ(api->mediaRequests(339), 0);
    EXPECT_FALSE(std::filesystem::exists(cacheFile("locker/7_339_song")));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_332_song")));
}

// The timer synchronisation compares the service's locker with the ids the cache holds: it
// reads no cached song back. A song the cache can no longer read (its release row gone) is
// not looked at, so nothing says it was skipped, and the list stays as it was.
TEST_F(ServiceLocker, TheTimerSyncReadsNoCachedSongBack) {
    setLocker({321, 322, 323});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(3); }));
    {
        pl::ref::sql::Database content(cacheFile("content.db"));
        content.execute("DELETE FROM releases WHERE release_id = 2322;");
    }
    const int before = logCount("progress3 sync completed removedSongs");
    ASSERT_TRUE(waitFor([&] { return logCount("progress3 sync completed removedSongs") >= before + 2; }));
    EXPECT_EQ(logCount("warning: cached item"), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Locker 321", "Locker 322", "Locker 323"}));
    EXPECT_EQ(entryName(kFixedServiceLocker), lockerTotal(3));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_322_song")));
}

// A song whose media the service cannot give fails the first synchronisation; the timer
// synchronisation runs all the same and takes the service's later changes.
TEST_F(ServiceLocker, AnUnavailableSongLeavesTheTimerSyncRunning) {
    setLocker({361, 362});
    api->setSongMedia(362, std::string(), 0, 404);
    signIn();
    ASSERT_TRUE(waitFor([&] { return log.contains("updateLocker initial sync error '"); }));
    EXPECT_EQ(entryName(kFixedServiceLocker), T("txt_pl_locker_updating_error"));
    setLocker({361, 363});
    ASSERT_TRUE(waitFor([&] {
        return titles() == std::vector<std::string>{"Locker 361", "Locker 363"} &&
               entryName(kFixedServiceLocker) == lockerTotal(2);
    }));
    EXPECT_TRUE(std::filesystem::exists(cacheFile("locker/7_363_song")));
    EXPECT_FALSE(std::filesystem::exists(cacheFile("locker/7_362_song")));
}

// A locker list that ended before the service's last page is not the whole locker, whatever
// ended it (the bound of what a list holds, lowered here; a service answering its first page
// again): the timer synchronisation stores what it lists but removes no cached song and no
// offline copy on it, and the locker entry says the list is incomplete. Once the list comes
// whole again, a song the service dropped goes as before.
TEST_F(ServiceLocker, AListEndedEarlyRemovesNoSongAndNoCopy) {
    const std::vector<long long> ids = {371, 372, 373, 374, 375, 376};
    MockApi::Settings pagesOfTwo;
    pagesOfTwo.pageCap = 2;
    api->configure(pagesOfTwo);
    setLocker(ids);
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(6); }));
    auto everyCopy = [&] {
        int n = 0;
        for (long long id : ids) n += std::filesystem::exists(cacheFile("locker/7_" + std::to_string(id) + "_song"));
        return n;
    };
    ASSERT_EQ(everyCopy(), 6);
    struct Case {
        const char* name;
        std::function<void()> cut, mend;
    };
    const Case cases[] = {
        {"the list's bound", [] { pl::api::setMaxListBytesForTests(2500); },
         [] { pl::api::setMaxListBytesForTests(0); }},
        {"the first page again", [&] { api->setHostilePages({-1, true, false}); },
         [&] { api->setHostilePages({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cut();
        ASSERT_TRUE(aTimerSyncRuns());
        // The timer goes on listing: the next listing names the entry "updating" and fills the
        // list anew for a moment, so the list and its name are waited for together.
        int listed = 0;
        EXPECT_TRUE(waitFor([&] {
            listed = int(titles().size());
            return listed > 0 && listed < 6 && entryName(kFixedServiceLocker) == lockerIncomplete(listed);
        })) << listed << " songs listed, the entry named " << entryName(kFixedServiceLocker);
        EXPECT_EQ(pl::api::cachedLocker(7)->size(), 6u);
        EXPECT_EQ(everyCopy(), 6);
        c.mend();
        ASSERT_TRUE(waitFor([&] { return titles().size() == 6 && entryName(kFixedServiceLocker) == lockerTotal(6); }));
    }
    setLocker({371, 372, 373, 375, 376});
    ASSERT_TRUE(waitFor([&] { return titles().size() == 5 && entryName(kFixedServiceLocker) == lockerTotal(5); }));
    EXPECT_FALSE(std::filesystem::exists(cacheFile("locker/7_374_song")));
    EXPECT_EQ(pl::api::cachedLocker(7)->size(), 5u);
}

TEST_F(ServiceLocker, TheCursorRowIsKeptWithinTheNewList) {
    setLocker({321, 322, 323, 324, 325, 326, 327, 328});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(8); }));
    lockerList()->setCursor(7, true, true);
    setLocker({321, 322, 323, 324, 325});
    ASSERT_TRUE(waitFor([&] { return titles().size() == 5 && entryName(kFixedServiceLocker) == lockerTotal(5); }));
    EXPECT_EQ(lockerList()->getCursor(), 4);
}

TEST_F(ServiceLocker, ASignOutWhileTheLockerIsAskedForStartsNoDownload) {
    setLocker({351, 352});
    api->holdLocker(true);
    signIn();
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/my/locker").empty(); }));
    glue->logout(true);
    const size_t sentAtSignOut = mock->requests().size();
    api->holdLocker(false);
    // The answer (or the failure of the request the sign-out broke off) comes to nothing:
    // its handler has returned once the line is written, without starting the download.
    ASSERT_TRUE(waitFor([&] { return log.contains("locker synchronisation ended by a sign-out"); }));
    EXPECT_FALSE(log.contains("progress1 initial"));
    EXPECT_EQ(mock->requests().size(), sentAtSignOut);
    EXPECT_FALSE(glue->isLoggedIn());
}

TEST_F(ServiceLocker, AnOfflineSyncKeepsTheEntrysName) {
    setLocker({341, 342});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(2); }));
    // The service goes away: the timer synchronisation finds the network offline.
    mock.reset();
    ASSERT_TRUE(waitFor([&] { return log.contains("updateLocker sync error '"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a further timer run changes nothing either
    EXPECT_EQ(entryName(kFixedServiceLocker), lockerTotal(2));
    EXPECT_EQ(titles().size(), 2u);
}

TEST_F(ServiceLocker, ALockerTextLikeAFormatIsShownAsItIs) {
    // A translation whose locker text holds printf conversions.
    std::ifstream in(std::string(QOVA_SOURCE_DIR) + "/languages/english.xml");
    std::stringstream all;
    all << in.rdbuf();
    std::string xml = all.str();
    const std::string from = R"x(value="Locker ({count} tracks)")x";
    const size_t at = xml.find(from);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, from.size(), R"x(value="%s%n {count}")x");
    const std::string path = dir.path() + "/format.xml";
    std::ofstream(path) << xml;
    ASSERT_TRUE(loadLanguageStrings(MvString(path.c_str())));
    setLocker({331, 332, 333, 334, 335});
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == "%s%n 5"; }));
    ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
}

// The locker changes while the timer synchronisation lists it, pages of two songs: a song
// removed at the service after the first page (the pages after it start one song further
// on, so the song at the page boundary is not listed), then a page carrying null where a
// song stands. Neither listing saw one locker: neither removes a song or an offline copy.
// The next whole listing removes what really went, its song row with it, and a song that
// stayed is never taken for gone (its copy is made once).
TEST_F(ServiceLocker, ALockerThatChangesWhileItIsListedLosesNoCopy) {
    MockApi::Settings pagesOfTwo;
    pagesOfTwo.pageCap = 2;
    api->configure(pagesOfTwo);
    const std::vector<long long> ids = {401, 402, 403, 404, 405, 406};
    setLocker(ids);
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(6); }));
    ASSERT_EQ(copies(ids), ids);
    ASSERT_EQ(songRows(), 6);

    auto removed = std::make_shared<std::atomic<bool>>(false);
    api->onLockerPage([this, removed](int offset) {
        if (offset == 0 && !removed->exchange(true)) setLocker({402, 403, 404, 405, 406});
    });
    // (The list is filled anew at every listing: it is waited for, not read once.)
    const std::vector<std::string> stayed = {"Locker 402", "Locker 403", "Locker 404", "Locker 405", "Locker 406"};
    ASSERT_TRUE(waitFor([&] {
        return removed->load() && copies({401}).empty() && titles() == stayed &&
               entryName(kFixedServiceLocker) == lockerTotal(5);
    }));
    api->onLockerPage(nullptr);
    EXPECT_TRUE(log.contains("locker list incomplete (5 songs): no song removed"));
    EXPECT_EQ(copies(ids), (std::vector<long long>{402, 403, 404, 405, 406}));
    EXPECT_EQ(api->mediaRequests(403), 1);
    EXPECT_EQ(lockerRows(), 5);
    EXPECT_EQ(songRows(), 5);

    // A null cannot say which song it stands for.
    std::vector<std::string> items;
    for (long long id : {402, 403, 404, 405, 406}) {
        MockApi::SongSpec song;
        song.id = id;
        song.title = "Locker " + std::to_string(id);
        song.artist = "A";
        items.push_back(id == 404 ? "null" : MockApi::songJson(song));
    }
    api->setLocker(items);
    ASSERT_TRUE(aTimerSyncRuns());
    // Named at the end of every listing (the next one names it "updating" for a moment).
    EXPECT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerIncomplete(4); }));
    EXPECT_EQ(copies(ids), (std::vector<long long>{402, 403, 404, 405, 406}));
    EXPECT_EQ(lockerRows(), 5);
    EXPECT_EQ(songRows(), 5);
}

// The ordinary change: a song added at the service (on a phone) while the timer
// synchronisation lists the locker, pages of two songs. The pages after it give a larger
// total, so the list is not whole, yet the new song it lists comes in with that listing
// (the listings after it fail here until the end): stored, listed and copied, and no song is
// taken for gone. Once the service answers again, the listing is whole.
TEST_F(ServiceLocker, ASongAddedWhileTheLockerIsListedComesInAtOnce) {
    MockApi::Settings pagesOfTwo;
    pagesOfTwo.pageCap = 2;
    api->configure(pagesOfTwo);
    const std::vector<long long> ids = {411, 412, 413, 414, 415, 416};
    setLocker(ids);
    api->setSongMedia(417, std::string(517, 'm'));
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(6); }));
    ASSERT_EQ(copies(ids), ids);

    auto added = std::make_shared<std::atomic<bool>>(false);
    api->onLockerPage([this, added, pagesOfTwo](int offset) {
        if (offset == 0 && !added->exchange(true)) setLocker({411, 412, 413, 414, 415, 416, 417});
        // The last page of the listing that saw the song come: the next listings fail.
        if (offset == 6 && added->load()) {
            MockApi::Settings failing = pagesOfTwo;
            failing.failing = {"/my/locker"};
            api->configure(failing);
        }
    });
    ASSERT_TRUE(waitFor([&] { return log.contains("locker list incomplete (7 songs): no song removed"); }));
    const std::vector<std::string> all = {"Locker 411", "Locker 412", "Locker 413", "Locker 414",
                                          "Locker 415", "Locker 416", "Locker 417"};
    ASSERT_TRUE(waitFor([&] {
        return log.contains("updateLocker sync error '") && titles() == all && copies({417}) == std::vector<long long>{417};
    }));
    EXPECT_EQ(copies(ids), ids);
    for (long long id : {411, 412, 413, 414, 415, 416, 417}) EXPECT_EQ(api->mediaRequests(id), 1) << id;
    EXPECT_EQ(lockerRows(), 7);
    EXPECT_EQ(songRows(), 7);

    api->onLockerPage(nullptr);
    api->configure(pagesOfTwo);
    EXPECT_TRUE(waitFor([&] { return titles() == all && entryName(kFixedServiceLocker) == lockerTotal(7); }));
}

// A service whose locker pages never end and carry new songs at every listing: every list is
// cut at the item cap (lowered here to 250), so none is whole. Listing after listing, the
// cached locker stays at the cap: a list that is not whole adds no row past it. When the
// locker cannot be listed at the next start, the cached one stands in, read up to the cap
// (lowered once more, below what the cache holds) and not stored again.
TEST_F(ServiceLocker, ListsThatAreNeverWholeKeepTheCachedLockerBounded) {
    pl::api::setMaxListItemsForTests(250);
    api->setHostilePages({INT32_MAX, false, false});
    auto listing = [this](int n) {
        std::vector<std::string> items;
        for (long long id = 100000LL * (n + 1); id < 100000LL * (n + 1) + 300; ++id) {
            items.push_back(MockApi::songJson(id));
            api->setSongMedia(id, "mm");
        }
        api->setLocker(items);
    };
    listing(0);
    auto listings = std::make_shared<std::atomic<int>>(0);
    // The last page of a listing (its list is cut at 250) brings new songs for the next.
    api->onLockerPage([listing, listings](int offset) {
        if (offset == 200) listing(++*listings);
    });
    signIn();
    ASSERT_TRUE(waitFor([&] { return logCount("locker list incomplete (250 songs)") >= 10; }, 300000));
    api->onLockerPage(nullptr);
    EXPECT_EQ(lockerRows(), 250);
    EXPECT_EQ(songRows(), 250);

    glue.reset();
    MockApi::Settings failing;
    failing.failing = {"/my/locker"};
    api->configure(failing);
    pl::api::setMaxListItemsForTests(100);
    log.clear();
    signIn();
    ASSERT_TRUE(waitFor([&] { return log.contains("progress1 initial 100/100"); }));
    EXPECT_EQ(titles().size(), 100u);
    EXPECT_EQ(lockerRows(), 250);
    EXPECT_EQ(songRows(), 250);
}

// The sign-in's locker is stored in parts on the client's task threads: a search and the load
// of a song not yet cached, sent while the store is under way (held here before its first
// part), are answered meanwhile rather than after the whole locker is stored.
TEST_F(ServiceLocker, ASearchAndADeckLoadAreServedWhileTheLockerIsStored) {
    std::vector<long long> ids;
    for (long long id = 501; id <= 800; ++id) ids.push_back(id);
    setLocker(ids);
    api->setSearch(R"({"total":1,"count":1,"data":[)" + MockApi::songJson(901) + "]}");
    api->setSong(902, MockApi::songJson(902));
    api->setSongMedia(902, std::string(5000, 'd'));
    auto held = std::make_shared<HeldStore>();
    held->install(held);
    signIn();
    ASSERT_TRUE(waitFor([&] { return held->parts.load() > 0; }));
    glue->search("anything");
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    glue->loadTrack(
        0, "brightcrate://song/902",
        [loaded](std::shared_ptr<std::istream> stream, const char*, bool) {
            if (stream) *loaded = true;
            return true;
        },
        [](float) { return true; });
    const bool served = waitFor([&] {
        return loaded->load() && entryName(kFixedServiceSearch) == T("txt_pl_search_results");
    });
    held->released = true;
    EXPECT_TRUE(served);
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServiceLocker) == lockerTotal(300) && titles().size() == 300; }));
    EXPECT_EQ(lockerRows(), 300);
}

// A sign-out while the sign-in's locker is stored ends the store with the part under way:
// no further part is stored and no offline copy is started.
TEST_F(ServiceLocker, ASignOutDuringTheLockerStoreEndsIt) {
    std::vector<long long> ids;
    for (long long id = 601; id <= 700; ++id) ids.push_back(id);
    setLocker(ids);
    auto held = std::make_shared<HeldStore>();
    held->install(held);
    signIn();
    ASSERT_TRUE(waitFor([&] { return held->parts.load() > 0; }));
    std::thread gui([&] { glue->logout(true); });
    EXPECT_TRUE(waitFor([&] { return !glue->isLoggedIn(); }));
    held->released = true;
    gui.join();
    EXPECT_FALSE(glue->hasRoot());
    EXPECT_EQ(held->parts.load(), 1);
    EXPECT_FALSE(log.contains("progress1 initial"));
    for (long long id : ids) EXPECT_EQ(api->mediaRequests(id), 0) << id;
}

}  // namespace
