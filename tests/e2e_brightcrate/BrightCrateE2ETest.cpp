// The streaming client through the program's real start-up and shutdown: a user stored by
// an earlier run is signed in again by the glue that start-up makes through the factory, the
// browser menu's sign-out (answered OK) signs out, and shutdown removes the glue.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "support/MockApi.h"
#include "support/MockService.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include "audio/MvBrightCrate.h"
#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvHttpClient.h"
#include "gui/MvDialogs.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBrowserSetup.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "audio/CSoundSource.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The private X server of the test process, stopped when the process ends.
TestXServer& screen() {
    static TestXServer server(1280, 800);
    return server;
}

TestTlsFiles trustedTlsFiles(const std::string& folder) {
    const TestTlsFiles tls = makeTestTlsFiles(folder);
    setHttpCaBundle(tls.caPem);
    return tls;
}

// What the program runs with in these tests, for the life of the object: the private X
// server; no sound device (the ALSA devices hidden and no JACK server), none is needed;
// and the service's TLS mock, trusted, at every host the client uses.
struct ServiceScope {
    ScopedEnv display{"DISPLAY", screen().display().c_str()};
    HiddenAlsa alsa;
    ScopedEnv noJack{"JACK_DEFAULT_SERVER", ("qova-none-" + std::to_string(::getpid())).c_str()};
    TempDir certs;
    TestTlsFiles tls = trustedTlsFiles(certs.path());
    MockService mock{tls};
    MockApi api{mock};

    ServiceScope() { setBrightCrateHostsForTests({mock.host(), mock.host(), mock.host()}); }
    ~ServiceScope() {
        mock.stop();  // before the api its routes refer to goes
        setBrightCrateHostsForTests({});
        setHttpCaBundle("");
    }
};

// What an earlier run's sign-in left in the cache of the data folder under `home`.
void storeSignedInUser(const std::string& home, const MockApi& api) {
    pl::ref::StorageStrategy storage(home + "/Documents/Qova-RUX3");
    JSONNode user = JSONWorker::parse(
        R"({"user_id":7,"first_name":"Ada","last_name":"Lovelace","country_code":"GB","authenticated":"true"})");
    user.set("refresh_token", JSONNode("refresh_token", api.refreshToken()));
    user.set("__pl_type__", JSONNode("__pl_type__", "user"));
    storage.saveObject(user);
}

std::string rootName(MvNodeBrowser* browser) {
    MvBrowserEntry e;
    if (!browser->getEntry(browser->getFixedNodeId(kFixedServiceRoot), &e, nullptr)) return "<none>";
    return e.name.toStdString();
}

TEST(BrightCrateE2E, SignInAndOut) {
    ASSERT_TRUE(screen().ok()) << "Xvfb could not be started";
    ASSERT_FALSE(AppHarness::startedInThisProcess());
    ServiceScope service;
    MockApi& api = service.api;

    int answered = 0;
    setDialogAnswerer([&](const MvDialogRequest& r) {
        MvDialogAnswer a;
        if (r.kind == MvDialogRequest::OkCancel && r.message == browserText("txt_pl_confirm_logout")) {
            ++answered;
            a.ok = true;
        }
        return a;
    });
    AppHarness app([&](const std::string& home) { storeSignedInUser(home, api); });
    ASSERT_TRUE(app.ok()) << app.reason();
    MvNodeBrowser* browser = getBrowserNode(app.frame());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(g_brightCrate.load(), nullptr);
    ASSERT_TRUE(app.pumpUntil([&] { return rootName(browser) == browserText("txt_pl_name_connected").toStdString(); }))
        << rootName(browser);
    EXPECT_TRUE(g_brightCrate.load()->isLoggedIn());
    EXPECT_TRUE(app.log().contains("reloadUser OK"));

    // The menu's sign-in entry of a signed-in user asks, then signs out.
    browser->handleMenuCommand(0, kCmdServiceLogin);
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(g_brightCrate.load()->isLoggedIn());
    EXPECT_EQ(rootName(browser), browserText("txt_pl_name_disconnected").toStdString());
    {
        pl::ref::StorageStrategy storage(app.dataFolder());
        EXPECT_TRUE(storage.searchObjects(pl::Object::User, "authenticated", "true").empty());
    }

    app.shutDown();
    EXPECT_EQ(g_brightCrate.load(), nullptr);
    setBrightCrateHostsForTests({});
    setHttpCaBundle("");
    for (const std::string& line : app.log().lines())
        for (const std::string& token : api.allTokens()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// The locker of a user signed in at start-up lists the service's songs; its first row loads
// onto deck A as a streamed track while the locker's own download of it is still under way
// (the service sends slowly), and the deck gets the whole song: as long as the served file
// opened from disk on deck B. The deck's play and eject reach the service.
TEST(BrightCrateE2E, LockerTrackOnDeck) {
    ASSERT_TRUE(screen().ok()) << "Xvfb could not be started";
    ASSERT_FALSE(AppHarness::startedInThisProcess());
    ServiceScope service;
    MockApi& api = service.api;
    const std::string mp3 = MockApi::makeMp3(service.certs.path(), 20);
    std::vector<std::string> locker;
    for (long long id : {501, 502}) {
        MockApi::SongSpec s;
        s.id = id;
        s.title = "Locker " + std::to_string(id);
        s.artist = "Artist";
        locker.push_back(MockApi::songJson(s));
        api.setSong(id, locker.back());
        api.setSongMedia(id, mp3, 64 << 10);  // about five seconds each
    }
    api.setLocker(locker);

    AppHarness app([&](const std::string& home) { storeSignedInUser(home, api); });
    ASSERT_TRUE(app.ok()) << app.reason();
    MvNodeBrowser* browser = getBrowserNode(app.frame());
    ASSERT_NE(browser, nullptr);
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    ASSERT_NE(db, nullptr);
    auto lockerTitles = [&] {
        std::vector<std::string> out;
        MvTrackListRef list = browser->getListRefByNodeId(browser->getFixedNodeId(kFixedServiceLocker));
        if (!list) return out;
        for (const MvTrackListItem& item : list->getItems()) {
            MvTrackDetails t;
            if (db->getTrack(item.trackId, &t)) out.push_back(t.tags[kTagTitle].toStdString());
        }
        return out;
    };
    const std::vector<std::string> want{"Locker 501", "Locker 502"};
    ASSERT_TRUE(app.pumpUntil([&] { return lockerTitles() == want; }, 60s)) << lockerTitles().size();

    MvTrackDetails first;
    {
        MvTrackListRef list = browser->getListRefByNodeId(browser->getFixedNodeId(kFixedServiceLocker));
        ASSERT_TRUE(list);
        ASSERT_TRUE(db->getTrack(list->getItems().front().trackId, &first));
    }
    EXPECT_EQ(first.tags[kTagFileName].toStdString(), "brightcrate://song/501");
    // The locker's offline copy of the first song is being downloaded.
    ASSERT_TRUE(app.pumpUntil([&] { return api.mediaBytesSent(501) >= 3 * 16384; }, 60s));
    ASSERT_LT(api.mediaBytesSent(501), (long long)mp3.size());
    ASSERT_TRUE(loadTrackIntoDeck(first.tags[kTagFileName], &first, 0));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0] && g_decks[0]->GetLength() > 0; }, 60s))
        << "deck A never became playable";
    EXPECT_TRUE(g_decks[0]->IsStreamTrack());

    auto actions = [&] {
        std::vector<std::string> out;
        for (const std::string& e : api.plays()) {
            const auto j = nlohmann::json::parse(e, nullptr, false);
            if (j.is_object() && j.value("song_id", 0) == 501) out.push_back(j.value("play_action", ""));
        }
        return out;
    };
    g_decks[0]->PlayPause(1);
    auto played = [&] {
        const std::vector<std::string> all = actions();
        return std::find(all.begin(), all.end(), "play") != all.end();
    };
    ASSERT_TRUE(app.pumpUntil(played, 60s)) << "no play event reached the service";
    const int streamedLength = g_decks[0]->GetLength();
    unloadDeckNow(0);
    ASSERT_TRUE(app.pumpUntil([&] { return actions().size() >= 2 && actions().back() == "eject"; }, 60s))
        << actions().size();
    // A deck that was running when the track opened (left scratching or in cue preview while
    // it was empty) reports its stop first: only a pause may come before the play.
    const std::vector<std::string> all = actions();
    const auto play = std::find(all.begin(), all.end(), "play");
    for (auto it = all.begin(); it != play; ++it) EXPECT_EQ(*it, "pause");

    // The served file, opened from disk on deck B, is as long. (A deck's first length is an
    // estimate its decoder corrects once it has read the first frames.)
    const std::string served = service.certs.path() + "/served.mp3";
    writeFileBytes(served, mp3);
    ASSERT_TRUE(loadTrackIntoDeck(MvString(served.c_str()), nullptr, 1));
    app.pumpUntil([&] { return g_decks[1] && g_decks[1]->GetLength() == streamedLength; }, 60s);
    EXPECT_EQ(g_decks[1]->GetLength(), streamedLength);

    app.shutDown();
    setBrightCrateHostsForTests({});
    setHttpCaBundle("");
}

}  // namespace
