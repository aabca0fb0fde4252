// The video window's place and the three video buttons through the program's real
// start-up with its real video window (the in-process harness under Xvfb: one start per
// test process).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeVideo.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvVideoWindowSettings.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

#include <wx/display.h>

using namespace std::chrono_literals;

namespace {

int stored(const char* name) {
    int value = -12345;
    MvPreferences* store = g_preferences.load();
    if (store) store->getInt(name, &value);
    return value;
}

void store(const char* name, int value) {
    if (MvPreferences* s = g_preferences.load()) s->setInt(name, value);
}

bool enableVideoShown(AppHarness& app) {
    MvDrawNode* button = app.frame()->getSkinManager()->getNode(nid_enable_video, -1);
    return button && button->isVisible();
}

// The user closes the window (the close box: it hides, the video output stops).
void closeByUser(AppHarness& app, MvVideoPreviewFrame* window) {
    window->Close(false);
    ASSERT_TRUE(app.pumpUntil([&] { return !window->IsShown(); }));
    EXPECT_EQ(g_videoEnabled.load(), 0);
    EXPECT_TRUE(enableVideoShown(app));
}

}  // namespace

TEST(VideoWindowPlacement, DefaultsPlaceItHiddenAndPlacesNoDisplayShowsLeaveIt) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvVideoPreviewFrame* window = app.frame()->videoWindow;
    ASSERT_NE(window, nullptr);
    ASSERT_NE(g_preferences.load(), nullptr);
    app.pumpFor(200ms);
    // The registered defaults: "VideoEnabled" 0 at (16, 100).
    EXPECT_EQ(stored("VideoEnabled"), 0);
    EXPECT_EQ(window->GetPosition(), wxPoint(16, 100));
    EXPECT_FALSE(window->IsShown());
    EXPECT_TRUE(enableVideoShown(app));

    const wxRect desktop = wxDisplay(0u).GetGeometry();
    const int farRight = std::max(5000, desktop.GetRight() + 1000);
    ASSERT_EQ(wxDisplay::GetFromPoint(wxPoint(farRight, 100)), wxNOT_FOUND);
    struct Case {
        int x, y;
        bool moves;
    } cases[] = {
        {-5, 100, false},       // off the left of the desktop
        {100, -5, false},       // above it
        {farRight, 100, false},  // on a display that is gone
        {200, 150, true},
    };
    // The window put at (40, 60), the case's place stored and the settings loaded: the
    // window goes there, or stays.
    const auto place = [&](const Case& c) {
        window->Move(40, 60);
        ASSERT_TRUE(app.pumpUntil([&] { return window->GetPosition() == wxPoint(40, 60); }));
        store("VideoX", c.x);
        store("VideoY", c.y);
        loadVideoWindowSettings();
        if (c.moves) {
            EXPECT_TRUE(app.pumpUntil([&] { return window->GetPosition() == wxPoint(c.x, c.y); }))
                << c.x << ", " << c.y;
        } else {
            app.pumpFor(50ms);
        }
        EXPECT_EQ(window->GetPosition(), c.moves ? wxPoint(c.x, c.y) : wxPoint(40, 60)) << c.x << ", " << c.y;
    };
    for (const Case& c : cases) {
        place(c);
        EXPECT_FALSE(window->IsShown());
    }

    // A second display left of and above the main one (1920 x 1080 at -1920, -300): its
    // places are negative, and the window goes back there.
    setVideoWindowDisplayCheckForTest([](int x, int y) {
        const wxRect left(-1920, -300, 1920, 1080);
        return left.Contains(x, y) || wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND;
    });
    const Case withLeftDisplay[] = {
        {-1500, 100, true},      // left of the main display
        {-300, -200, true},      // left of and above it
        {-2500, 100, false},     // beyond the left display
        {farRight, 100, false},  // still gone
    };
    for (const Case& c : withLeftDisplay) place(c);
    setVideoWindowDisplayCheckForTest(nullptr);
    window->Move(200, 150);
    app.pumpFor(50ms);

    // Stored: the place, and never full screen.
    store("VideoFullScreen", 1);
    saveVideoWindowSettings();
    EXPECT_EQ(stored("VideoFullScreen"), 0);
    EXPECT_EQ(stored("VideoX"), 200);
    EXPECT_EQ(stored("VideoY"), 150);
    EXPECT_EQ(stored("VideoEnabled"), 0);
    EXPECT_EQ(stored("VideoW"), window->GetSize().x);
    EXPECT_EQ(stored("VideoH"), window->GetSize().y);
    // The shutdown stores the last place of the window its close destroyed.
    window->Move(220, 170);
    store("VideoFullScreen", 1);
    app.pumpFor(50ms);
    app.shutDown();
    const std::string prefs = readFileBytes(app.dataFolder() + "/Settings/preferences.xml");
    for (const char* entry : {"name=\"VideoX\" value=\"220\"", "name=\"VideoY\" value=\"170\"",
                              "name=\"VideoFullScreen\" value=\"0\"", "name=\"VideoEnabled\" value=\"0\""})
        EXPECT_NE(prefs.find(entry), std::string::npos) << entry;
}

TEST(VideoWindowPlacement, EachOfTheThreeButtonsShowsTheWindowAndHidesEnableVideo) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvVideoPreviewFrame* window = app.frame()->videoWindow;
    ASSERT_NE(window, nullptr);
    MvSkinManager* manager = app.frame()->getSkinManager();
    auto* videoPreview = dynamic_cast<MvNodeVideo*>(manager->getNode(nid_video_preview, -1));
    ASSERT_NE(videoPreview, nullptr);
    ASSERT_NE(videoPreview->onRelease, nullptr);
    const struct {
        const char* name;
        std::function<bool()> press;
    } buttons[] = {
        {"enable_video", [&] { return controlButtonCallRelease(manager->getNode(nid_enable_video, -1), 0); }},
        {"enable_karaoke", [&] { return controlButtonCallRelease(manager->getNode(nid_enable_karaoke, -1), 0); }},
        {"video_preview",
         [&] {
             videoPreview->onRelease(0, videoPreview->tag, -1, videoPreview);
             return true;
         }},
    };
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.name);
        if (window->IsShown()) closeByUser(app, window);
        store("VideoEnabled", 0);
        ASSERT_TRUE(button.press());
        EXPECT_TRUE(app.pumpUntil([&] { return window->IsShown(); }));
        EXPECT_EQ(stored("VideoEnabled"), 1);
        EXPECT_EQ(g_videoEnabled.load(), 1);
        EXPECT_FALSE(enableVideoShown(app));
    }
    // Closing it shows the button again.
    closeByUser(app, window);
    app.shutDown();
}

TEST(VideoWindowPlacement, PressedOnAnotherThreadTheWindowIsShownOnTheGuiThread) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvVideoPreviewFrame* window = app.frame()->videoWindow;
    ASSERT_NE(window, nullptr);
    if (window->IsShown()) closeByUser(app, window);
    std::thread other([] { enableVideoWindow(0, -1, -1, nullptr); });
    other.join();
    // The caller did not wait for the toolkit: the GUI thread shows it when it runs.
    EXPECT_EQ(stored("VideoEnabled"), 1);
    EXPECT_FALSE(window->IsShown());
    EXPECT_TRUE(app.pumpUntil([&] { return window->IsShown(); }));
    EXPECT_FALSE(enableVideoShown(app));
    app.shutDown();
}
