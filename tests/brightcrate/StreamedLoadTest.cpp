// Streamed tracks through the glue against the TLS mock: loads into deck slots with fake deck
// callbacks (progress, completion, cancels, stored media, bad locations and answers) and the
// play reports of a loaded slot.
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BrightCrateFixture.h"
#include "pl/Media.h"

namespace {

using namespace bctest;

// What a deck saw of one load.
struct FakeDeck {
    // Guards every field below, since the glue calls the callbacks from its own threads while the
    // test reads the results.
    std::mutex mutex;
    // Every fraction passed to the progress callback, in call order; tests check that it starts at
    // 0, ends at 1 and never falls.
    std::vector<float> fractions;
    bool ended = false;
    bool gotStream = false;
    // The whole stream, read inside the completion callback, so a test can compare it with the
    // bytes the mock served.
    std::string bytes;
    // Set to "<null>" when the glue passes a null message, so a null message can be told apart
    // from an empty one.
    std::string error;
    bool showError = false;
    int doneCalls = 0;
    // Returned from every progress call; ProgressAnsweringFalseCancels sets it false and expects
    // the load to end without a stream.
    bool answerProgress = true;

    // The callback captures this, so the FakeDeck must outlive the load; each test keeps it alive
    // until waitEnd returns or ended is already set.
    MvBrightCrate::LoadedCallback loaded() {
        return [this](std::shared_ptr<std::istream> stream, const char* e, bool show) {
            std::lock_guard<std::mutex> hold(mutex);
            ++doneCalls;
            ended = true;
            gotStream = stream != nullptr;
            if (stream) {
                std::ostringstream all;
                // Streaming the buffer copies everything up to the end of the stream, which the
                // size checks rely on.
                all << stream->rdbuf();
                bytes = all.str();
            }
            error = e ? e : "<null>";
            showError = show;
            return true;
        };
    }
    // Records each fraction and answers with whatever answerProgress holds at the time of that
    // call.
    MvBrightCrate::ProgressCallback progress() {
        return [this](float f) {
            std::lock_guard<std::mutex> hold(mutex);
            fractions.push_back(f);
            return answerProgress;
        };
    }
    // True once the completion callback has run, false if waitFor gives up first.
    bool waitEnd() {
        return waitFor([this] {
            std::lock_guard<std::mutex> hold(mutex);
            return ended;
        });
    }
};

// Builds n bytes from MockService::bytePattern by index, the same content a test stores as a
// song's media, so the bytes a deck reads can be compared whole.
std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = MockService::bytePattern(i);
    return s;
}

class StreamedFixture : public ServiceFixture {
protected:
    // Login completes after makeGlue returns, so the fixture waits on isLoggedIn; without the wait
    // a load could meet the signed-out refusal.
    void signIn() {
        storeProfile();
        makeGlue();
        ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    }
    // Registers both the song's metadata and its media; a nonzero rate paces the media so a load
    // can be caught mid-way, e.g. 2000000 bytes at 200000 takes ten seconds.
    void addSong(long long id, std::string bytes, double rate = 0, int status = 200) {
        MockApi::SongSpec spec;
        spec.id = id;
        spec.title = "Song " + std::to_string(id);
        spec.artist = "Artist";
        api->setSong(id, MockApi::songJson(spec));
        api->setSongMedia(id, std::move(bytes), rate, status);
    }
    // Fresh callbacks are made for each call, and both point at d.
    void load(int deck, const std::string& location, FakeDeck& d) {
        glue->loadTrack(deck, location.c_str(), d.loaded(), d.progress());
    }
};

using StreamedLoad = StreamedFixture;

TEST_F(StreamedLoad, AFiveMinuteTrackArrivesWhole) {
    signIn();
    const std::string mp3 = MockApi::makeMp3(dir.path(), 300);
    addSong(101, mp3);
    FakeDeck d;
    load(0, "brightcrate://song/101", d);
    ASSERT_TRUE(d.waitEnd());
    std::lock_guard<std::mutex> hold(d.mutex);
    EXPECT_TRUE(d.gotStream);
    EXPECT_EQ(d.error, "");
    EXPECT_FALSE(d.showError);
    EXPECT_EQ(d.bytes.size(), mp3.size());
    EXPECT_TRUE(d.bytes == mp3);
    // At least two fractions are needed: 0 is reported before the first byte and 1 at the end.
    ASSERT_GE(d.fractions.size(), 2u);
    EXPECT_EQ(d.fractions.front(), 0.0f);
    EXPECT_EQ(d.fractions.back(), 1.0f);
    for (size_t i = 1; i < d.fractions.size(); ++i) EXPECT_GE(d.fractions[i], d.fractions[i - 1]);
    EXPECT_TRUE(log.contains("loadSongMedia started"));
    EXPECT_TRUE(log.contains("loadSongMedia fully loaded"));
}

TEST_F(StreamedLoad, BadSlotsAndSignedOut) {
    makeGlue();
    // Slots 5 and -1 are both refused quietly: no stream, an empty error and nothing shown.
    for (int deck : {5, -1}) {
        FakeDeck d;
        load(deck, "brightcrate://song/1", d);
        // Checked straight after load without waiting, so the refusal must reach the callback
        // before loadTrack returns.
        ASSERT_TRUE(d.ended);
        EXPECT_FALSE(d.gotStream);
        EXPECT_EQ(d.error, "");
        EXPECT_FALSE(d.showError);
    }
    EXPECT_TRUE(log.contains("error: deck number not valid"));
    // Slot 0 is valid, but this test never called signIn, so the signed-out refusal is shown to
    // the user.
    FakeDeck d;
    load(0, "brightcrate://song/1", d);
    ASSERT_TRUE(d.ended);
    EXPECT_EQ(d.error, "Please login to Brightcrate first");
    EXPECT_TRUE(d.showError);
    EXPECT_TRUE(log.contains("error: user not logged in"));
    // The signed-out refusal happens before any request reaches the service.
    EXPECT_TRUE(requestsTo("/songs/1").empty());
}

TEST_F(StreamedLoad, BadLocationsAreRefused) {
    signIn();
    // Four shapes are refused: a non-digit in the id, a 30-digit id, an empty id and a scheme
    // other than brightcrate.
    for (const char* location : {"brightcrate://song/12x", "brightcrate://song/123456789012345678901234567890",
                                 "brightcrate://song/", "file:///tmp/x.mp3"}) {
        SCOPED_TRACE(location);
        FakeDeck d;
        load(1, location, d);
        ASSERT_TRUE(d.ended);
        EXPECT_FALSE(d.gotStream);
        EXPECT_EQ(d.error, "invalid track location");
        EXPECT_TRUE(d.showError);
        EXPECT_TRUE(log.contains(std::string("error: invalid track location '") + location + "'"));
    }
}

TEST_F(StreamedLoad, ASecondLoadCancelsTheFirst) {
    signIn();
    addSong(102, patternBytes(2000000), 200000);  // ten seconds
    addSong(103, patternBytes(1000));
    FakeDeck first, second;
    load(2, "brightcrate://song/102", first);
    // Waiting for the media request makes sure the first load is under way, so the second one
    // replaces a load in flight.
    ASSERT_TRUE(waitFor([&] { return api->mediaRequests(102) == 1; }));
    load(2, "brightcrate://song/103", second);
    ASSERT_TRUE(first.waitEnd());
    ASSERT_TRUE(second.waitEnd());
    // The replaced load ends quietly: no stream and no error shown.
    EXPECT_FALSE(first.gotStream);
    EXPECT_FALSE(first.showError);
    EXPECT_TRUE(second.gotStream);
    EXPECT_EQ(second.bytes, patternBytes(1000));
}

TEST_F(StreamedLoad, ProgressAnsweringFalseCancels) {
    signIn();
    // 500000 bytes at 250000 keeps the load running while the progress answers come back false.
    addSong(104, patternBytes(500000), 250000);
    FakeDeck d;
    d.answerProgress = false;
    load(0, "brightcrate://song/104", d);
    ASSERT_TRUE(d.waitEnd());
    EXPECT_FALSE(d.gotStream);
    EXPECT_FALSE(d.showError);
    ASSERT_FALSE(d.fractions.empty());
    // Only the opening 0 is checked; how many fractions come before the cancel takes hold is left
    // open.
    EXPECT_EQ(d.fractions.front(), 0.0f);
}

TEST_F(StreamedLoad, StoredMediaAndSharedDownloads) {
    signIn();
    // Paced at one second, so the second deck asks for the song while the first download is still
    // coming.
    addSong(105, patternBytes(400000), 400000);
    FakeDeck a, b;
    load(0, "brightcrate://song/105", a);
    load(1, "brightcrate://song/105", b);
    ASSERT_TRUE(a.waitEnd());
    ASSERT_TRUE(b.waitEnd());
    // Both decks share one download: the mock saw a single media request.
    EXPECT_EQ(api->mediaRequests(105), 1);
    EXPECT_EQ(a.bytes, patternBytes(400000));
    EXPECT_EQ(b.bytes, patternBytes(400000));

    // Stored: started, (n, n, n), fully loaded, without a request.
    FakeDeck c;
    // A third load after both finished is served from the stored copy: no new request, and
    // progress is exactly 0 then 1.
    load(3, "brightcrate://song/105", c);
    ASSERT_TRUE(c.waitEnd());
    EXPECT_EQ(api->mediaRequests(105), 1);
    EXPECT_EQ(c.fractions, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(c.bytes, patternBytes(400000));
}

// A deck reads the stream it was handed when its decoder comes to it, maybe after a sign-out
// has dropped the slot's media: the stream stays the deck's to read, whether it was answered
// before the sign-out or while the sign-out was closing the decks (which leaves a deck alone
// until it has opened its stream).
TEST_F(StreamedLoad, AStreamHandedToADeckOutlivesASignOut) {
    // Each pass builds a fresh glue, signs in, loads song 107 on deck 0, signs out and then reads
    // the stream the deck kept.
    const std::string bytes = patternBytes(300000);
    for (const bool whileClosing : {false, true}) {
        SCOPED_TRACE(whileClosing ? "answered while the decks close" : "answered before the sign-out");
        // Drops the glue of the earlier pass so that signIn starts from a new one.
        glue.reset();
        signIn();
        addSong(107, bytes);
        std::mutex mutex;
        // Holding this shared_ptr is what must keep the stream readable after the sign-out.
        std::shared_ptr<std::istream> kept;
        bool answered = false;
        // Starts the load and waits for its answer; in the whileClosing pass deckHook runs it
        // during logout instead of before it.
        auto start = [&] {
            glue->loadTrack(
                0, "brightcrate://song/107",
                [&](std::shared_ptr<std::istream> stream, const char*, bool) {
                    std::lock_guard<std::mutex> hold(mutex);
                    kept = stream;
                    answered = true;
                    return true;
                },
                [](float) { return true; });
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard<std::mutex> hold(mutex);
                return answered;
            }));
        };
        if (whileClosing)
            deckHook = start;
        else
            start();
        glue->logout(true);
        // Cleared right after the logout so start cannot run again in the next pass or at
        // teardown.
        deckHook = nullptr;
        std::lock_guard<std::mutex> hold(mutex);
        ASSERT_TRUE(kept);
        std::ostringstream all;
        all << kept->rdbuf();
        // EXPECT_TRUE keeps gtest from printing 300000 bytes on failure; the size check then shows
        // how much arrived.
        EXPECT_TRUE(all.str() == bytes);
        EXPECT_EQ(all.str().size(), bytes.size());
    }
}

TEST_F(StreamedLoad, AMissingMediaIsAnErrorAndStoresNothing) {
    signIn();
    // Empty media served with status 404: the load must fail and show the status in its error.
    addSong(106, "", 0, 404);
    FakeDeck d;
    load(0, "brightcrate://song/106", d);
    ASSERT_TRUE(d.waitEnd());
    EXPECT_FALSE(d.gotStream);
    EXPECT_TRUE(d.showError);
    EXPECT_NE(d.error.find("404"), std::string::npos);
    // A failed download leaves no file behind in the cache.
    EXPECT_FALSE(std::filesystem::exists(cacheFile("tmp/7_106_song")));
    // A song the service does not know.
    FakeDeck e;
    // Song 999 was never added, so the song lookup itself fails before any media request.
    load(0, "brightcrate://song/999", e);
    ASSERT_TRUE(e.waitEnd());
    EXPECT_TRUE(e.showError);
    EXPECT_FALSE(e.gotStream);
    EXPECT_TRUE(log.contains("loadSongMedia cannot get song error"));
}

using PlayReports = StreamedFixture;

// Parses each report body the mock received as JSON, in the order they arrived.
std::vector<nlohmann::json> playsOf(MockApi& api) {
    std::vector<nlohmann::json> out;
    for (const std::string& t : api.plays()) out.push_back(nlohmann::json::parse(t));
    return out;
}

TEST_F(PlayReports, PlayPauseSeekAndEjectReachTheService) {
    signIn();
    addSong(110, patternBytes(1000));
    FakeDeck d;
    load(0, "brightcrate://song/110", d);
    ASSERT_TRUE(d.waitEnd());
    // Nothing for a negative position, a short seek or a slot without media.
    glue->reportPlayEvent(0, MvBrightCrate::kPlay, -1, -1);
    glue->reportPlayEvent(0, MvBrightCrate::kSeek, 10000, 10249);
    glue->reportPlayEvent(0, MvBrightCrate::kSeek, 10000, -1);
    glue->reportPlayEvent(1, MvBrightCrate::kPlay, 0, -1);
    glue->reportPlayEvent(7, MvBrightCrate::kPlay, 0, -1);

    // Positions reach the service multiplied by 10000, e.g. the pause at 5000 is sent as 50000000;
    // play, pause and eject send the same from and to, a seek sends its two ends.
    glue->reportPlayEvent(0, MvBrightCrate::kPlay, 0, -1);
    glue->reportPlayEvent(0, MvBrightCrate::kPause, 5000, -1);
    glue->reportPlayEvent(0, MvBrightCrate::kSeek, 10000, 10250);
    glue->reportPlayEvent(0, MvBrightCrate::kEject, 12000, -1);
    // At least four may have arrived; the idle check below then rules out late extras before
    // exactly four are required.
    ASSERT_TRUE(waitFor([&] { return api->plays().size() >= 4; }));
    // Nothing more can come once no report is waiting or on its way.
    ASSERT_TRUE(waitFor([] { return pl::MediaManager::getInstance()->playReportsIdle(); }));
    const auto events = playsOf(*api);
    ASSERT_EQ(events.size(), 4u);
    struct Want {
        const char* action;
        int64_t from, to;
    } want[] = {{"play", 0, 0}, {"pause", 50000000, 50000000}, {"seek", 100000000, 102500000},
                {"eject", 120000000, 120000000}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["play_action"], want[i].action);
        EXPECT_EQ(events[i]["play_from"], want[i].from);
        EXPECT_EQ(events[i]["play_to"], want[i].to);
        EXPECT_EQ(events[i]["song_id"], 110);
    }
}

TEST_F(PlayReports, ARefusedEventGoesWithTheNextReport) {
    signIn();
    addSong(111, patternBytes(1000));
    FakeDeck d;
    load(0, "brightcrate://song/111", d);
    ASSERT_TRUE(d.waitEnd());
    // The mock refuses the next report, so the play event reaches /my/plays but is not recorded.
    api->refusePlays(1);
    glue->reportPlayEvent(0, MvBrightCrate::kPlay, 1000, -1);
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/my/plays").empty(); }));
    EXPECT_TRUE(api->plays().empty());
    // The eject report carries the refused play along with it, so both arrive in order.
    glue->reportPlayEvent(0, MvBrightCrate::kEject, 2000, -1);
    ASSERT_TRUE(waitFor([&] { return api->plays().size() >= 2; }));
    const auto events = playsOf(*api);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["play_action"], "play");
    EXPECT_EQ(events[1]["play_action"], "eject");
}

}  // namespace
