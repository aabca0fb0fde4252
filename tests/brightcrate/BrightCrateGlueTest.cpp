// The service glue in a real library browser against the mock service: the reload of the
// stored user at construction, the sign-in state shown in the browser's streaming entries,
// sign-out with decks streaming, the client's messages and a cache that cannot open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "BrightCrateFixture.h"
#include "library/MvTrackList.h"
#include "pl/Media.h"
#include "pl/MessageCenter.h"
#include "pl/Root.h"

namespace {

using namespace bctest;

struct BrightCrateGlue : ServiceFixture {};

TEST_F(BrightCrateGlue, WithoutAStoredUserItStaysSignedOutWithItsRoot) {
    makeGlue();
    EXPECT_TRUE(log.contains("MvBrightCrate trying to reloadUser"));
    bool reported = false;
    for (const std::string& line : log.lines())
        reported |= line.rfind("reloadUser error '", 0) == 0 && line.find("No profiles available.") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_FALSE(glue->isLoggedIn());
    EXPECT_TRUE(glue->hasRoot());
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_disconnected"));
    EXPECT_TRUE(mock->requests().empty());
    EXPECT_EQ(glue->updatePlaylistsCalls(), 0);
}

TEST_F(BrightCrateGlue, AStoredProfileSignsInAgainAndSynchronisesOnce) {
    storeProfile();
    makeGlue();
    // The sign-in ends with the locker's update, on the client's thread.
    ASSERT_TRUE(waitFor([&] { return log.contains("reloadUser OK") && glue->updateLockerCalls() > 0; }));
    EXPECT_TRUE(glue->isLoggedIn());
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_connected"));
    EXPECT_EQ(glue->updatePlaylistsCalls(), 1);
    EXPECT_EQ(glue->updateLockerCalls(), 1);
    EXPECT_TRUE(log.contains("signed in as 'Ada Lovelace'"));
    // The renewed token is the user's from now on.
    ASSERT_TRUE(pl::Singleton<pl::CurrentUser>::exists());
    EXPECT_EQ(pl::Singleton<pl::CurrentUser>::getInstance()->authToken(), api->authToken());
    EXPECT_EQ(pl::Singleton<pl::CurrentUser>::getInstance()->userId(), 7);

    // Signed in: neither init nor tryToAuth starts anything. The sign-in's own locker work
    // may still be under way (its pages, its offline copies and their log lines): only what
    // the two calls would cause is counted.
    log.clear();
    const size_t reloads = requestsTo("/my/token").size();
    const size_t begins = requestsTo("/users/oauth/begin").size();
    EXPECT_FALSE(glue->init(true));
    EXPECT_FALSE(glue->tryToAuth());
    int refused = 0;
    for (const std::string& line : log.lines()) {
        refused += line == "error: user is already logged in";
        EXPECT_NE(line, "MvBrightCrate trying to reloadUser");
        EXPECT_NE(line, "tryToAuth start");
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(requestsTo("/my/token").size(), reloads);
    EXPECT_EQ(requestsTo("/users/oauth/begin").size(), begins);
    EXPECT_EQ(glue->updatePlaylistsCalls(), 1);
    EXPECT_EQ(glue->updateLockerCalls(), 1);
}

TEST_F(BrightCrateGlue, TwoSignInStartsShareOneRoot) {
    makeGlue();
    ASSERT_TRUE(glue->tryToAuth());
    ASSERT_TRUE(glue->tryToAuth());
    ASSERT_TRUE(waitFor([&] { return requestsTo("/users/oauth/begin").size() == 2; }));
    ASSERT_TRUE(waitFor([&] {
        int n = 0;
        for (const std::string& line : log.lines()) n += line == "beginAuth OK";
        return n == 2;
    }));
    EXPECT_FALSE(log.contains("Singleton already exists"));
    EXPECT_FALSE(log.contains("cannot open the streaming cache"));
    EXPECT_TRUE(glue->hasRoot());
}

// A deck's load still inside the client on its decoder thread (reading the cache) keeps the
// client's storage alive: a sign-out waits for it to leave.
TEST_F(BrightCrateGlue, ASignOutWaitsForADeckLoadStillInsideTheClient) {
    storeProfile();
    makeGlue();
    ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    std::atomic<bool> inside{false}, release{false}, signedOut{false};
    MvBrightCrateGlue::setDeckCallHookForTests([&] {
        inside = true;
        waitFor([&] { return release.load(); });
    });
    std::atomic<int> loaded{0};
    auto onLoaded = [&](std::shared_ptr<std::istream>, const char*, bool) {
        ++loaded;
        return true;
    };
    std::thread deck([&] { glue->loadTrack(0, "brightcrate://song/5", onLoaded, [](float) { return true; }); });
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    std::thread gui([&] {
        glue->logout(true);
        signedOut = true;
    });
    // The sign-out has come as far as the storage and waits there.
    EXPECT_TRUE(waitFor([&] { return log.contains("sign-out waits for 1 deck call") || !glue->hasRoot(); }));
    EXPECT_TRUE(glue->hasRoot());
    EXPECT_FALSE(signedOut.load());
    release = true;
    deck.join();
    gui.join();
    MvBrightCrateGlue::setDeckCallHookForTests(nullptr);
    EXPECT_FALSE(glue->hasRoot());
    EXPECT_FALSE(glue->isLoggedIn());
    // The client's threads are joined: the load was answered at most once (its request may
    // have been dropped with the client).
    EXPECT_LE(loaded.load(), 1);
}

// Once the client is taken down at shutdown (the user stays signed in), a deck's late load is
// refused quietly without reaching for the client.
TEST_F(BrightCrateGlue, ALoadAfterTheClientWentIsRefused) {
    storeProfile();
    makeGlue();
    ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    glue->logout(false);
    ASSERT_TRUE(glue->isLoggedIn());
    int calls = 0;
    bool gotStream = true, shown = true;
    std::string error = "<none>";
    glue->loadTrack(
        1, "brightcrate://song/5",
        [&](std::shared_ptr<std::istream> stream, const char* e, bool show) {
            ++calls;
            gotStream = stream != nullptr;
            error = e ? e : "<null>";
            shown = show;
            return true;
        },
        [](float) { return true; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotStream);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(shown);
    EXPECT_TRUE(log.contains("error: the streaming client is closing; load refused"));
    EXPECT_TRUE(requestsTo("/songs/5").empty());
}

TEST_F(BrightCrateGlue, SigningOutWhileADeckStreams) {
    storeProfile();
    makeGlue();
    ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    // What a synchronisation leaves: a playlist, a locker row and a search row.
    const int folder = browser->getFixedNodeId(kFixedServicePlaylists);
    MvBrowserEntry e;
    e.name = MvString("List 1");
    e.kind = kEntryServiceList;
    int id = -1;
    ASSERT_GE(browser->addList(e.name, false, folder, &e, true, &id, kListStreaming, -1, kSpecialOther), 0);
    browser->setNodeName(browser->getFixedNodeId(kFixedServiceLocker), MvString("Locker (1)"), true);
    browser->setNodeName(folder, MvString("Playlists (1)"), true);
    for (int fixed : {kFixedServiceLocker, kFixedServiceSearch}) {
        MvTrackListRef list = browser->getListRefByNodeId(browser->getFixedNodeId(fixed));
        ASSERT_TRUE(list);
        MvTrackListItem item;
        item.trackId = 1;
        list->insertItem(item, -1, false, true);
    }
    // Deck 0 streams (the deck closes and cancels its load); slot 2 still waits for media.
    auto deck0 = std::make_shared<pl::Cancel>();
    auto slot2 = std::make_shared<pl::Cancel>();
    glue->holdDeckRequest(0, deck0, nullptr);
    glue->holdDeckRequest(2, slot2, nullptr);
    glue->holdDeckRequest(5, std::make_shared<pl::Cancel>(), nullptr);  // no such slot: ignored
    auto sync = std::make_shared<pl::api::SyncCancel>();
    glue->setLockerSyncs(nullptr, sync);
    bool tokensUntouchedAtHook = false;
    deckHook = [&] {
        tokensUntouchedAtHook = !slot2->isCancelled() && !sync->cancelled();
        glue->cancelLoad(0);  // a closing deck lets go of its stream
        glue->reportPlayEvent(0, MvBrightCrate::kEject, 1000, -1);
    };

    glue->logout(true);
    deckHook = nullptr;
    EXPECT_EQ(deckHookCalls, 1);
    EXPECT_TRUE(tokensUntouchedAtHook);
    EXPECT_TRUE(deck0->isCancelled());
    EXPECT_TRUE(slot2->isCancelled());
    EXPECT_TRUE(sync->cancelled());
    EXPECT_FALSE(glue->isLoggedIn());
    EXPECT_FALSE(glue->hasRoot());
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_disconnected"));
    EXPECT_EQ(entryName(kFixedServiceLocker), T("txt_pl_locker"));
    EXPECT_EQ(entryName(kFixedServicePlaylists), T("txt_pl_playlists"));
    EXPECT_EQ(browser->getListRefByNodeId(id).get(), nullptr);
    for (int fixed : {kFixedServiceLocker, kFixedServiceSearch})
        EXPECT_EQ(browser->getListRefByNodeId(browser->getFixedNodeId(fixed))->getCount(), 0);
    EXPECT_FALSE(pl::Singleton<pl::CurrentUser>::exists());
    // The profile and its refresh token are gone: the next start stays signed out.
    EXPECT_EQ(storedProfiles(), 0u);
    EXPECT_EQ(readFileBytes(cacheFile("user.db")).find(api->refreshToken()), std::string::npos);
    glue.reset();
    log.clear();
    makeGlue();
    EXPECT_FALSE(glue->isLoggedIn());
    EXPECT_TRUE(log.contains("reloadUser error 'Error"));
}

TEST_F(BrightCrateGlue, ShutdownKeepsTheUserForTheNextStart) {
    storeProfile();
    makeGlue();
    ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    glue->logout(false);
    EXPECT_EQ(deckHookCalls, 1);
    EXPECT_FALSE(glue->hasRoot());
    EXPECT_TRUE(glue->isLoggedIn());
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_connected"));
    EXPECT_EQ(storedProfiles(), 1u);
    glue.reset();
    browser->setNodeName(browser->getFixedNodeId(kFixedServiceRoot), browserText("txt_pl_name_disconnected"), true);
    log.clear();
    makeGlue();
    ASSERT_TRUE(waitFor([&] { return glue->isLoggedIn(); }));
    EXPECT_TRUE(log.contains("reloadUser OK"));
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_connected"));
}

TEST_F(BrightCrateGlue, TheClientsMessages) {
    makeGlue();
    std::shared_ptr<pl::MessageCenter> center = pl::MessageCenter::getInstance();
    const struct {
        int command;
        const char* line;
    } commands[] = {{0, " * * * command StopPlaying * * * "},
                    {1, " * * * command LogOut * * * "},
                    {2, " * * * command Other * * * "},
                    {3, nullptr},
                    {-1, nullptr}};
    for (const auto& c : commands) {
        log.clear();
        center->post(pl::CommandMessage(c.command));
        // The client's own threads log too: the lines of the message's delivery are looked at.
        EXPECT_EQ(log.ownLines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.command;
        EXPECT_FALSE(glue->isLoggedIn());
        EXPECT_TRUE(glue->hasRoot());
    }
    log.clear();
    testing::internal::CaptureStdout();
    center->post(pl::LogMessage(JSONWorker::parse(R"({"level":2,"message":"cache warmed up"})")));
    center->post(pl::LogMessage(JSONWorker::parse(R"({"level":2})")));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "cache warmed up\n\n");
    EXPECT_TRUE(log.ownLines().empty());
}

TEST_F(BrightCrateGlue, ACacheThatCannotOpenLeavesTheProgramRunning) {
    const std::string folder = getDataFolder() + "/Brightcrate";
    std::filesystem::create_directories(folder);
    writeFileBytes(folder + "/user.db", std::string(4096, 'x'));
    EXPECT_NO_THROW(makeGlue());
    int lines = 0;
    for (const std::string& line : log.lines()) lines += line.rfind("error: cannot open the streaming cache '", 0) == 0;
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(glue->hasRoot());
    EXPECT_FALSE(glue->isLoggedIn());
    EXPECT_FALSE(glue->tryToAuth());
    EXPECT_TRUE(log.contains("error: root not created"));
    EXPECT_EQ(entryName(kFixedServiceRoot), T("txt_pl_name_disconnected"));
    glue->logout(true);  // nothing to sign out of
    EXPECT_EQ(readFileBytes(folder + "/user.db"), std::string(4096, 'x'));
}

}  // namespace
