// The handlers' library on its own: this executable links it without the shell, so a
// handler that reaches a shell function fails the build. The shell's services reach
// the handlers through the control context.
#include "gui/MvPreferences.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvEffectHandlers.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/handlers/MvTempoHandlers.h"
#include "main_dj/handlers/MvWindowHandlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The shell's lambdas capture nothing, so they reach the fixture's store and record their calls
// through these globals.
MvPreferences* g_testStore = nullptr;
std::vector<std::function<void()>> g_posted;
std::vector<MvString> g_queued;

struct ShellStandIn : ::testing::Test {
    MvPreferences store{"/nonexistent/preferences.xml", nullptr};

    // Installs a shell that answers "/samples/" for the samples folder and "/other/" for every
    // other folder. Posted work is held in g_posted instead of being run, and analysis requests
    // land in g_queued. Both lists are cleared so each test counts from zero.
    void SetUp() override {
        g_testStore = &store;
        g_posted.clear();
        g_queued.clear();
        MvControlShell shell;
        shell.preferences = [] { return g_testStore; };
        shell.folder = [](MvControlFolder which) {
            return MvString(which == MvControlFolder::samples ? "/samples/" : "/other/");
        };
        shell.postToGuiThread = [](std::function<void()> work) { g_posted.push_back(std::move(work)); };
        shell.queueAnalysis = [](const MvString& path) { g_queued.push_back(path); };
        setControlShell(shell);
    }
    // Puts back an empty shell and clears the store pointer so nothing outside the fixture sees
    // this store.
    void TearDown() override {
        setControlShell(MvControlShell{});
        g_testStore = nullptr;
    }
};

// Taking the address of every bind function pulls each handler file into the link, so a handler
// that calls a shell function breaks this executable's build. A function's address is never null,
// so the checks themselves always pass.
TEST(HandlersLibrary, EveryHandlerFileLinksWithoutTheShell) {
    using Bind = void (*)(MvSkinManager*);
    const Bind binds[] = {&bindAutoMixHandlers, &bindDeckDisplayHandlers, &bindDeckHandlers,
                          &bindEffectHandlers,  &bindLibraryHandlers,     &bindMixerHandlers,
                          &bindSamplerHandlers, &bindTempoHandlers,       &bindRecordingHandlers,
                          &bindWindowHandlers};
    for (Bind bind : binds) EXPECT_NE(bind, nullptr);
}

TEST(HandlersLibrary, WithoutAShellTheServicesAnswerEmpty) {
    // A plain TEST does not run the fixture, so it sets the empty shell itself rather than relying
    // on what ran before.
    setControlShell(MvControlShell{});
    EXPECT_EQ(getControlPreferences(), nullptr);
    EXPECT_EQ(getControlPrefInt("AutoMixOn", 7), 7);
    setControlPrefInt("AutoMixOn", 1);  // nothing to store into, nothing happens
    EXPECT_EQ(getControlMainFrame(), nullptr);
    EXPECT_TRUE(getControlFolder(MvControlFolder::samples).isEmpty());
    int ran = 0;
    // With no poster installed, the work runs at once on the calling thread, so ran is 1 as soon
    // as the call returns.
    postToGuiThread([&] { ++ran; });
    EXPECT_EQ(ran, 1);  // no GUI thread to post to: at once
    queueControlAnalysis(MvString("/music/a.mp3"));
    FAutoMixSwitch(1, 0, -1, nullptr);  // no store: nothing to write, no crash
}

TEST_F(ShellStandIn, AHandlerStoresItsPreferenceThroughTheContext) {
    // An argument of 1 stores "AutoMixOn" = 1 in the fixture's store; it is read back both
    // directly and through the context. An argument of 0 then overwrites it.
    FAutoMixSwitch(1, 0, -1, nullptr);
    int value = -1;
    ASSERT_TRUE(store.getInt("AutoMixOn", &value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(getControlPrefInt("AutoMixOn", 0), 1);
    FAutoMixSwitch(0, 0, -1, nullptr);
    EXPECT_EQ(getControlPrefInt("AutoMixOn", 1), 0);
    setControlPrefInt("Limiter", 1);
    EXPECT_EQ(getControlPrefInt("Limiter", 0), 1);
    // A null name is not looked up and yields the default, here 5.
    EXPECT_EQ(getControlPrefInt(nullptr, 5), 5);
}

TEST_F(ShellStandIn, FoldersPostingAndTheAnalysisQueueAreTheShells) {
    EXPECT_EQ(getControlFolder(MvControlFolder::samples).toStdString(), "/samples/");
    EXPECT_EQ(getControlFolder(MvControlFolder::settings).toStdString(), "/other/");
    int ran = 0;
    postToGuiThread([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    ASSERT_EQ(g_posted.size(), 1u);
    g_posted.front()();
    EXPECT_EQ(ran, 1);
    // Null work is not posted, so the held list stays at one entry.
    postToGuiThread(nullptr);  // nothing to post
    EXPECT_EQ(g_posted.size(), 1u);
    queueControlAnalysis(MvString("/music/a.mp3"));
    ASSERT_EQ(g_queued.size(), 1u);
    EXPECT_EQ(g_queued.front().toStdString(), "/music/a.mp3");
}

}  // namespace
