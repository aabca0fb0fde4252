// A real library browser with its streaming branch, the mock service over TLS on
// 127.0.0.1 (with its sign-in pages on plain HTTP) and a home folder of the test's own, for
// the glue and the login window.
#pragma once

#include <gtest/gtest.h>
#include "support/TestPaths.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/MvBrightCrate.h"
#include "brightcrate/MvBrightCrateGlue.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvAttributeList.h"
#include "common/MvHttpClient.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPaths.h"
#include "support/FakeSkinWindow.h"
#include "support/MockApi.h"
#include "support/MockService.h"
#include "support/RecordingTexture.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

namespace bctest {

// Hands back the browser's text for a text id as std::string, so tests can compare entry names
// with EXPECT_EQ.
inline std::string T(const char* textId) { return browserText(textId).toStdString(); }

// Polls done every 5 ms and returns true as soon as it holds, without sleeping if it already does;
// once the limit has passed it returns false after one last check of done.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each test gets its own temporary home folder, TLS mock service, plain HTTP sign-in pages,
// database, skin manager, browser and playlist. The glue is built only when a test calls makeGlue.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The browser and the web view need a display, so without one the test fails here.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "the browser and the web view need a display";
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        // HOME points at the test's folder, so the data folder and its user.db belong to this test
        // alone.
        home.emplace("HOME", dir.path().c_str());
        xdg.emplace("XDG_CONFIG_HOME", nullptr);
        initCurl();
        // The TLS files are written into the test's folder and their CA bundle is installed, so
        // the HTTP client accepts the mock's certificate.
        tls = makeTestTlsFiles(dir.path());
        setHttpCaBundle(tls.caPem);
        mock = std::make_unique<MockService>(tls);
        api = std::make_unique<MockApi>(*mock);
        pages = std::make_unique<MockService>();
        MockApi::addLoginPages(*pages);
        setBrightCrateHostsForTests({mock->host(), "http://" + pages->host(), mock->host()});
        // The database is installed before the skin manager and the browser are built.
        MvMusicDatabase::setInstance(&db);
        manager = std::make_unique<MvSkinManager>(&window);
        manager->setSkinImageTexture(new RecordingTexture);
        browser = std::make_unique<MvNodeBrowser>(manager.get(), nullptr, 1.0f, getNodeIdByName("browser"), -1, 0);
        playlist = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, 633, -1, 0);
        MvAttributeList a;
        a.add("width", "300");
        a.add("height", "2000");
        browser->loadAttributes(&a);
        browser->setListNodes(playlist.get(), nullptr);
        browser->update();
        // The factory is cleared before initStreamingService, so only the streaming branch is set
        // up.
        setBrightCrateFactory(nullptr);
        browser->initStreamingService();  // the branch only: the tests make the glue
        // Each dialog is recorded under requestsMutex, then passed to onDialog if a test set one;
        // the answer is always a default MvDialogAnswer.
        setDialogAnswerer([this](const MvDialogRequest& r) {
            {
                std::lock_guard<std::mutex> hold(requestsMutex);
                requests.push_back(r);
            }
            if (onDialog) onDialog(r);
            return MvDialogAnswer{};
        });
    }
    void TearDown() override {
        // The tokens are copied first because the log check below still needs them after api is
        // reset.
        const std::vector<std::string> tokens = api ? api->allTokens() : std::vector<std::string>();
        setDialogAnswerer(nullptr);
        // The glue goes before the browser, because it was made with the browser's pointer.
        glue.reset();
        browser.reset();
        playlist.reset();
        manager.reset();
        MvMusicDatabase::setInstance(nullptr);
        setBrightCrateHostsForTests({});
        if (mock) mock->stop();  // the api's routes may still be answering
        api.reset();
        mock.reset();
        pages.reset();
        setHttpCaBundle("");
        cleanupCurl();
        // No token, no sign-in code and no client auth token in any log line.
        for (const std::string& line : log.lines()) {
            for (const std::string& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
            EXPECT_EQ(line.find("code=abc"), std::string::npos) << line;
            EXPECT_EQ(line.find("begin-"), std::string::npos) << line;
        }
    }

    // The browser's streaming entries.
    std::string entryName(int fixed) {
        MvBrowserEntry e;
        if (!browser->getEntry(browser->getFixedNodeId(fixed), &e, nullptr)) return "<none>";
        return e.name.toStdString();
    }
    // A signed-in user of the mock stored in user.db, as a sign-in leaves it.
    void storeProfile(int64_t userId = 7) {
        // Writes a signed-in user with the mock's current refresh token into the data folder's
        // storage.
        pl::ref::StorageStrategy storage(getDataFolder());
        JSONNode user = JSONWorker::parse(R"({"user_id":)" + std::to_string(userId) +
                                          R"(,"first_name":"Ada","last_name":"Lovelace","country_code":"GB","authenticated":"true"})");
        user.set("refresh_token", JSONNode("refresh_token", api->refreshToken()));
        user.set("__pl_type__", JSONNode("__pl_type__", "user"));
        storage.saveObject(user);
    }
    // Stored users that are signed in.
    size_t storedProfiles() {
        pl::ref::StorageStrategy storage(getDataFolder());
        // Counts only the stored users whose authenticated field is "true".
        return storage.searchObjects(pl::Object::User, "authenticated", "true").size();
    }
    std::string cacheFile(const std::string& name) { return getDataFolder() + "/Brightcrate/" + name; }
    // Matches on the target without its query string, so "/songs/5?x=1" counts as a request to
    // "/songs/5".
    std::vector<TestHttpRequest> requestsTo(const std::string& path) {
        std::vector<TestHttpRequest> out;
        for (const TestHttpRequest& r : mock->requests())
            if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
        return out;
    }
    void makeGlue() {
        // The glue's deck callback counts each call and then runs deckHook if a test set one.
        glue = std::make_unique<MvBrightCrateGlue>(browser.get(), [this] {
            ++deckHookCalls;
            if (deckHook) deckHook();
        });
    }

    // Members are destroyed in reverse order, so the log capture outlives everything else and the
    // folder outlives the environment overrides.
    LogCapture log;
    TempDir dir;
    std::optional<ScopedEnv> home, xdg;
    TestTlsFiles tls;
    std::unique_ptr<MockService> mock;
    std::unique_ptr<MockApi> api;
    std::unique_ptr<MockService> pages;
    ScopedRecordingTextures textures;
    FakeSkinWindow window;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodePlaylist> playlist;
    std::unique_ptr<MvNodeBrowser> browser;
    std::unique_ptr<MvBrightCrateGlue> glue;
    std::function<void()> deckHook;
    int deckHookCalls = 0;
    // Guards requests, which the dialog answerer fills.
    std::mutex requestsMutex;
    std::vector<MvDialogRequest> requests;
    std::function<void(const MvDialogRequest&)> onDialog;
};

}  // namespace bctest
