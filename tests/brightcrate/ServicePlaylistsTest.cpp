// The user's playlists in the real library browser against the TLS mock: one entry per
// playlist with its songs in order, the folder's name, the cache standing in, and failures.
#include <algorithm>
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
    // The service lists of the browser: name -> titles in order.
    std::map<std::string, std::vector<std::string>> serviceLists() {
        std::map<std::string, std::vector<std::string>> out;
        for (const MvTrackListRef& list : getRegisteredTrackLists()) {
            if (list->getType() != kListStreaming) continue;
            const std::string name = list->getName().toStdString();
            if (name.rfind("Mix ", 0) != 0) continue;
            std::vector<std::string> titles;
            for (const MvTrackListItem& item : list->getItems()) {
                MvTrackDetails t;
                if (db.getTrack(item.trackId, &t)) titles.push_back(t.tags[kTagTitle].toStdString());
            }
            out[name] = titles;
        }
        return out;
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
    ASSERT_TRUE(waitFor([&] { return serviceLists().size() == 3; }));
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(3); }));
    const auto lists = serviceLists();
    EXPECT_EQ(lists.at("Mix 1"), (std::vector<std::string>{"Song 401", "Song 402"}));
    EXPECT_EQ(lists.at("Mix 2"), (std::vector<std::string>{"Song 403"}));
    EXPECT_EQ(lists.at("Mix 3"), (std::vector<std::string>{"Song 404", "Song 405", "Song 406"}));
    EXPECT_TRUE(log.contains("updatePlaylists total=3"));

    // The songs request of one fails: the stored playlist stands in. Another cannot be
    // had from the service at all.
    api->setPlaylists({R"({"playlist_id":1,"playlist_name":"Mix 1"})", R"({"playlist_id":9,"playlist_name":"Mix 9"})"});
    MockApi::Settings failing;
    failing.failing.insert("/playlists/1/songs");
    failing.failing.insert("/playlists/9");
    api->configure(failing);
    glue->updatePlaylists();
    ASSERT_TRUE(waitFor([&] { return serviceLists().size() == 2; }));
    EXPECT_EQ(serviceLists().at("Mix 1"), (std::vector<std::string>{"Song 401", "Song 402"}));
    // Playlist 9 is known only from the user's list: stored without songs.
    EXPECT_TRUE(serviceLists().at("Mix 9").empty());
    EXPECT_EQ(entryName(kFixedServicePlaylists), total(2));
}

TEST_F(ServicePlaylists, NoPlaylists) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return entryName(kFixedServicePlaylists) == total(0); }));
    EXPECT_TRUE(serviceLists().empty());
}

}  // namespace
