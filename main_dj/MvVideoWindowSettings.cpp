#include "main_dj/MvVideoWindowSettings.h"

#include "common/MvLog.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeVideo.h"
#include "main_dj/MvApplication.h"
#include "main_dj/handlers/MvVideoHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

#include <wx/display.h>

#include <atomic>

namespace {

// Set once start-up placed the window: the shutdown stores its geometry even though the
// main window's close has destroyed the window by then (its last geometry is kept).
std::atomic<bool> g_windowPlaced{false};
std::atomic<bool (*)(int, int)> g_displayCheck{nullptr};

bool displayShows(int x, int y) {
    if (bool (*check)(int, int) = g_displayCheck.load()) return check(x, y);
    return wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND;
}

MvVideoPreviewFrame* videoWindow() {
    MvMainFrame* frame = g_mainFrame.load();
    return frame ? frame->videoWindow : nullptr;
}

int storedInt(const MvPreferences* store, const char* name, int missing) {
    int value = 0;
    return store->getInt(name, &value) ? value : missing;
}

void showVideoWindow() {
    if (MvVideoPreviewFrame* window = g_videoPreviewFrame.load()) window->Show();
    updateEnableVideoButton();
}

}  // namespace

void loadVideoWindowSettings() {
    MvPreferences* store = g_preferences.load();
    if (!videoWindow() || !store) return;
    const int enabled = storedInt(store, "VideoEnabled", 1);
    int x = storedInt(store, "VideoX", 16);
    int y = storedInt(store, "VideoY", 100);
    const int width = storedInt(store, "VideoW", 400);
    const int height = storedInt(store, "VideoH", 295);
    // A place no display shows any more (a screen unplugged since) would put the window
    // out of reach: it stays where it was made. A display may lie left of or above the
    // main one: its places are negative.
    if (displayShows(x, y))
        PlaceVideoPreviewFrame(x, y, width, height, 0);
    else
        debugLog("video window: no display shows %d, %d; left where it is", x, y);
    g_windowPlaced.store(true);
    if (enabled == 0)
        if (MvVideoPreviewFrame* window = videoWindow()) window->Hide();
    updateEnableVideoButton();
}

void saveVideoWindowSettings() {
    MvPreferences* store = g_preferences.load();
    if ((!videoWindow() && !g_windowPlaced.load()) || !store) return;
    int x = 0, y = 0, width = 0, height = 0, fullScreen = 0;
    GetVideoPreviewFrameGeometry(&x, &y, &width, &height, &fullScreen);
    store->setInt("VideoEnabled", g_videoEnabled.load());
    store->setInt("VideoFullScreen", 0);
    store->setInt("VideoX", x);
    store->setInt("VideoY", y);
    store->setInt("VideoW", width);
    store->setInt("VideoH", height);
}

void enableVideoWindow(int, int, int, MvDrawNode*) {
    if (MvPreferences* store = g_preferences.load()) store->setInt("VideoEnabled", 1);
    runOnGuiThread(&showVideoWindow);
}

void setVideoWindowDisplayCheckForTest(bool (*shows)(int x, int y)) { g_displayCheck.store(shows); }

void bindVideoWindowButtons(MvSkinManager* manager) {
    if (!manager) return;
    for (int nodeId : {int(nid_enable_video), int(nid_enable_karaoke)})
        if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, -1))) button->onRelease = &enableVideoWindow;
    if (auto* video = dynamic_cast<MvNodeVideo*>(manager->getNode(nid_video_preview, -1)))
        video->onRelease = &enableVideoWindow;
    MvSkinHooks hooks = getSkinHooks();
    hooks.updateEnableVideoButton = &updateEnableVideoButton;
    setSkinHooks(hooks);
}
