/*
 * Binds the skin's window and preference buttons and carries out their handlers. Window actions go
 * through runMainWindowStep, switches write their value into the preference store, and the about
 * box is one routine shared by both about buttons and the main window's About command.
 * FScanExternalPlugins asks first and rebuilds the external effect list only on OK.
 */
#include "main_dj/handlers/MvWindowHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "audio/MvExternalEffects.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {

void showAbout() {
    // The title and version from the header, joined by " - v", with the language text txt_about as
    // the box title.
    const MvString message = MvString(kProgramTitle) + MvString(" - v") + MvString(kProgramVersion);
    showUserMessage(message, uiText("txt_about"));
}

}  // namespace

void bindWindowHandlers(MvSkinManager* manager) {
    // Nothing is bound without a manager. Each button comes in a primary and a "2" variant that
    // share one handler.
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
    // The main window's own About command reuses this routine, so both show the same text.
    setMainWindowAboutHandler(&showAbout);
}

void FAbout(int, int, int, MvDrawNode*) { showAbout(); }

void FCloseApp(int, int, int, MvDrawNode*) {
    // Not forced: the window asks first and shuts down on OK.
    runMainWindowStep(MvMainWindowStep::close);
}

void FMinimize(int, int, int, MvDrawNode*) {
    runMainWindowStep(MvMainWindowStep::minimize);
}

void FMaximize(int, int, int, MvDrawNode*) {
    runMainWindowStep(MvMainWindowStep::fullScreen);
}

void FRandom(int value, int, int, MvDrawNode*) {
    // The switch state is stored as given, with no clamping, and nothing is stored when there is
    // no preference store.
    if (MvPreferences* store = getControlPreferences()) store->setInt("Random", value);
}

void FShowHints(int value, int, int, MvDrawNode*) {
    // Same as FRandom, but under the "ShowHints" key.
    if (MvPreferences* store = getControlPreferences()) store->setInt("ShowHints", value);
}

void FShowInfoWindow(int, int, int, MvDrawNode*) {
    // By its absolute path: no chooser moves the working directory, but the picture
    // belongs to the installation, wherever the process runs.
    runMainWindowStep(MvMainWindowStep::info, getControlFolder(MvControlFolder::install) + MvString("/info.png"));
}

void FScanExternalPlugins() {
    askUserOkCancel(uiText("txt_scan_external_plugins_warn_crash"), uiText("txt_continue_question"), [](bool ok) {
        // Cancel leaves the current effect list untouched.
        if (!ok) return;
        // Clears the list before scanning, so afterwards it holds only what this scan found and
        // entries are not duplicated.
        clearExternalEffects();
        scanExternalEffects();
        // The count is written to the debug log and also reported to the user.
        const int count = countExternalEffects(-1);
        debugLog("external effects scanned: %d", count);
        // The count goes in by its placeholder: the text comes from a language file.
        showUserMessage(fillPlaceholder(uiText("txt_scan_external_plugins_found"), MvString("{count}"), count), MvString(),
                    std::function<void()>());
    });
}
