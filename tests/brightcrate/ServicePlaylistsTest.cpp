// The user's playlists in the real library browser against the TLS mock: one entry per
// playlist with its songs in order, the folder's name, the cache standing in, and failures.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BrightCrateFixture.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"

namespace {

using namespace bctest;

class ServicePlaylists : public ServiceFixture {
protected:
    void signIn() {
        storeProfile();
        makeGlue();
        ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    }
    static std::string songsBody(const std::vector<long long>& ids) {
        std::string data;
        for (long long id : ids) {
            MockApi::SongSpec s;
            s.id = id;
            s.title = "Song " + std::to_string(id);
            data += (data.empty() ? "" : ",") + MockApi::songJson(s);
        }
        return R"({"data":[)" + data + "]}";
    }
    // The service lists of the browser: name -> titles in order, one element per list (two
    // lists of one name are two elements).
    using Lists = std::multimap<std::string, std::vector<std::string>>;
    Lists serviceLists() {
        Lists out;
        for (const MvTrackListRef& list : getRegisteredTrackLists()) {
            if (list->getType() != kListStreaming) continue;
            const std::string name = list->getName().toStdString();
            if (name.rfind("Mix ", 0) != 0) continue;
            std::vector<std::string> titles;
            for (const MvTrackListItem& item : list->getItems()) {
                MvTrackDetails t;
                if (db.getTrack(item.trackId, &t)) titles.push_back(t.tags[kTagTitle].toStdString());
            }
            out.emplace(name, titles);
        }
        return out;
    }
    // The titles of the one list named <name>; none or a second one of that name fails.
    static std::vector<std::string> only(const Lists& lists, const std::string& name) {
        EXPECT_EQ(lists.count(name), 1u) << name;
        auto it = lists.find(name);
        return it == lists.end() ? std::vector<std::string>{"<no list " + name + ">"} : it->second;
    }
    // Waits until the browser's service lists are <want>: a list appears before its songs are
    // added to it, so its titles are read until they are whole. Fails with what was there.
    void expectLists(const Lists& want) {
        Lists seen;
        waitFor([&] { return (seen = serviceLists()) == want; });
        EXPECT_EQ(seen, want);
    }
    // Lets every request sent so far be answered, and those their answers send: the network
    // thread answers in order, so a request sent now is answered after all of them. Done
    // when a round answered nothing else.
    void drainRequests() {
        auto others = [&] {
            size_t n = 0;
            for (const TestHttpRequest& r : mock->requests()) n += r.target.substr(0, r.target.find('?')) != "/echo";
            return n;
        };
        for (int round = 0; round < 100; ++round) {
            const size_t before = others();
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            auto finish = [&] {
                std::lock_guard<std::mutex> hold(m);
                done = true;
                cv.notify_all();
            };
            pl::api::Dispatch::getInstance()->send(
                pl::api::Request(1, "/echo", JSONNode()), [&](const pl::api::Response&) { finish(); },
                [&](const pl::Error&) { finish(); });
            std::unique_lock<std::mutex> hold(m);
            ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(60), [&] { return done; }));
            if (others() == before) return;
        }
        ADD_FAILURE() << "requests kept coming";
    }
    std::string total(int n) {
        return fillPlaceholder(browserText("txt_pl_playlists_total"), MvString("{count}"), n).toStdString();
    }
};

TEST_F(ServicePlaylists, EachPlaylistBecomesAnEntryWithItsSongs) {
    api->setPlaylists({R"({"playlist_id":1,"playlist_name":"Mix 1"})", R"({"playlist_id":2,"playlist_name":"Mix 2"})",
                       R"({"playlist_id":3,"playlist_name":"Mix 3"})"});
    api->setPlaylist(1, R"({"playlist_id":1,"playlist_name":"Mix 1","last_updated_date":"2020-01-02","created_date":"2020-01-01"})", songsBody({401, 402}));
    api->setPlaylist(2, R"({"playlist_id":2,"playlist_name":"Mix 2","last_updated_date":"2020-01-02","created_date":"2020-01-01"})", songsBody({403}));
    api->setPlaylist(3, R"({"playlist_id":3,"playlist_name":"Mix 3","last_updated_date":"2020-01-02","created_date":"2020-01-01"})", songsBody({404, 405, 406}));
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(3); }));
    expectLists({{"Mix 1", {"Song 401", "Song 402"}},
                 {"Mix 2", {"Song 403"}},
                 {"Mix 3", {"Song 404", "Song 405", "Song 406"}}});
    EXPECT_TRUE(log.contains("updatePlaylists total=3"));

    // The songs request of one fails: the stored playlist stands in. Another cannot be
    // had from the service at all.
    api->setPlaylists({R"({"playlist_id":1,"playlist_name":"Mix 1"})", R"({"playlist_id":9,"playlist_name":"Mix 9"})"});
    MockApi::Settings failing;
    failing.failing.insert("/playlists/1/songs");
    failing.failing.insert("/playlists/9");
    api->configure(failing);
    glue->updatePlaylists();
    // Playlist 9 is known only from the user's list: stored without songs.
    expectLists({{"Mix 1", {"Song 401", "Song 402"}}, {"Mix 9", {}}});
    EXPECT_EQ(entryName(kFixedServicePlaylists), total(2));
}

// The menu's force-sync while the sign-in's update is still on its way: each playlist is
// listed once, from the newer update.
TEST_F(ServicePlaylists, TwoUpdatesOnTheirWayListEachPlaylistOnce) {
    for (long long id : {1, 2})
        api->setPlaylist(id,
                         R"({"playlist_id":)" + std::to_string(id) + R"(,"playlist_name":"Mix )" + std::to_string(id) +
                             R"(","last_updated_date":"2020-01-02","created_date":"2020-01-01"})",
                         songsBody({400 + id}));
    // The user's list is answered once both updates asked for it.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    const std::string page = R"({"total":2,"count":2,"data":[{"playlist_id":1,"playlist_name":"Mix 1"},)"
                             R"({"playlist_id":2,"playlist_name":"Mix 2"}]})";
    mock->route("GET", "/my/playlists", [&, page](const TestHttpRequest&, TestHttpResponder& out) {
        {
            std::unique_lock<std::mutex> hold(m);
            cv.wait_for(hold, std::chrono::seconds(60), [&] { return release; });
        }
        out.send(TestHttpServer::response(200, page, "application/json"));
    });
    signIn();
    ASSERT_TRUE(waitFor([&] { return requestsTo("/my/playlists").size() == 1; }));
    glue->updatePlaylists();
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(2) && serviceLists().size() >= 2; }));
    drainRequests();
    const Lists lists = serviceLists();
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(only(lists, "Mix 1"), (std::vector<std::string>{"Song 401"}));
    EXPECT_EQ(only(lists, "Mix 2"), (std::vector<std::string>{"Song 402"}));
    EXPECT_EQ(entryName(kFixedServicePlaylists), total(2));
}

// A song the service got wrong (a number for its title) costs that song, not the playlist:
// the entry lists the others, and the stored copy, which stands in when the service cannot
// be reached, holds them too.
TEST_F(ServicePlaylists, AMalformedSongCostsThatSongNotThePlaylist) {
    const std::string body = songsBody({401, 402, 403});
    const std::string bad = body.substr(0, body.find(R"("song_title":"Song 402")")) + R"("song_title":402)" +
                            body.substr(body.find(R"("song_title":"Song 402")") + std::string(R"("song_title":"Song 402")").size());
    api->setPlaylists({R"({"playlist_id":4,"playlist_name":"Mix 4"})"});
    api->setPlaylist(4, R"({"playlist_id":4,"playlist_name":"Mix 4","last_updated_date":"2020-01-02","created_date":"2020-01-01"})", bad);
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(1); }));
    expectLists({{"Mix 4", {"Song 401", "Song 403"}}});
    EXPECT_TRUE(log.contains("warning: songs skipped in playlist 4: 1, the first '"));
    EXPECT_FALSE(log.contains("cannot get playlist 4"));

    MockApi::Settings failing;
    failing.failing.insert("/playlists/4/songs");
    api->configure(failing);
    glue->updatePlaylists();
    ASSERT_TRUE(waitFor([&] { return requestsTo("/playlists/4/songs").size() == 2; }));
    drainRequests();
    expectLists({{"Mix 4", {"Song 401", "Song 403"}}});
    EXPECT_FALSE(log.contains("cannot get playlist 4"));
}

TEST_F(ServicePlaylists, NoPlaylists) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(0); }));
    EXPECT_TRUE(serviceLists().empty());
}

}  // namespace
