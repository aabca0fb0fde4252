#include "main_dj/handlers/MvWindowHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "audio/MvExternalEffects.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvGuiThread.h"
#include "gui/MvInfoWindow.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {

// Runs a toolkit step on the main window, on the GUI thread; the window is looked up
// when the step runs (it may be gone by then).
template <class Step>
void onMainWindow(Step step) {
    if (!getControlMainFrame()) return;
    runOnGuiThread([step] {
        if (MvMainFrame* frame = getControlMainFrame()) step(frame);
    });
}

void showAbout() {
    const MvString message = MvString(kProgramTitle) + MvString(" - v") + MvString(kProgramVersion);
    showMessage(message, uiText("txt_about"), std::function<void()>());
}

}  // namespace

void bindWindowHandlers(MvSkinManager* manager) {
    if (!manager) return;
    bindButton(manager, nid_about, -1, nullptr, &FAbout);
    bindButton(manager, nid_about2, -1, nullptr, &FAbout);
    bindButton(manager, nid_close, -1, nullptr, &FCloseApp);
    bindButton(manager, nid_close2, -1, nullptr, &FCloseApp);
    bindButton(manager, nid_minimize, -1, nullptr, &FMinimize);
    bindButton(manager, nid_minimize2, -1, nullptr, &FMinimize);
    bindButton(manager, nid_maximize, -1, nullptr, &FMaximize);
    bindButton(manager, nid_maximize2, -1, nullptr, &FMaximize);
    bindButton(manager, nid_random, -1, &FRandom, nullptr);
    bindButton(manager, nid_show_hints, -1, &FShowHints, nullptr);
    bindButton(manager, nid_show_info_window, -1, nullptr, &FShowInfoWindow);
    if (MvMainFrame* frame = getControlMainFrame()) frame->aboutCallback = &showAbout;
}

void FAbout(int, int, int, MvDrawNode*) { showAbout(); }

void FCloseApp(int, int, int, MvDrawNode*) {
    // Not forced: the window asks first and shuts down on OK.
    onMainWindow([](MvMainFrame* frame) { frame->Close(false); });
}

void FMinimize(int, int, int, MvDrawNode*) {
    onMainWindow([](MvMainFrame* frame) { frame->Iconize(true); });
}

void FMaximize(int, int, int, MvDrawNode*) {
    onMainWindow([](MvMainFrame* frame) {
        if (MvSkinManager* manager = frame->getSkinManager()) manager->toggleFullScreen();
    });
}

void FRandom(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("Random", value);
}

void FShowHints(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("ShowHints", value);
}

void FShowInfoWindow(int, int, int, MvDrawNode*) {
    // By its absolute path: no chooser moves the working directory, but the picture
    // belongs to the installation, wherever the process runs.
    onMainWindow([](MvMainFrame* frame) { showInfoWindow(frame, getControlFolder(MvControlFolder::install) + MvString("/info.png")); });
}

void FScanExternalPlugins() {
    askOkCancel(uiText("txt_scan_external_plugins_warn_crash"), uiText("txt_continue_question"), [](bool ok) {
        if (!ok) return;
        clearExternalEffects();
        scanExternalEffects();
        const int count = countExternalEffects(-1);
        debugLog("external effects scanned: %d", count);
        // The count goes in by its placeholder: the text comes from a language file.
        showMessage(fillPlaceholder(uiText("txt_scan_external_plugins_found"), MvString("{count}"), count), MvString(),
                    std::function<void()>());
    });
}
