// Shutdown: saves what the run changed and takes the system down in the reverse order
// of its construction. Runs once, on the GUI thread, inside the main window's close.
#include "brightcrate/MvBrightCrateGlue.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvPreferencesWindow.h"

#include "audio/CSoundSource.h"
#include "common/MvHttpClient.h"
#include "common/MvLog.h"
#include "gui/MvImageCache.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvDatabaseLoad.h"
#include "main_dj/MvBrowserSetup.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBrowserShell.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControllerHookup.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/MvShortcutFiles.h"
#include "main_dj/MvSkinScript.h"
#include "main_dj/MvVideoRecording.h"
#include "main_dj/MvVideoWindowSettings.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "platform/MvScreenSaver.h"
#include "soundio/MvAudioDevice.h"

#include <wx/frame.h>

#include <chrono>
#include <string>
#include <thread>

void closeAllOpenedDecks(bool onlyStreamed) { closeAllOpenedDecks(onlyStreamed, kDeckCloseWaitMs); }

void closeAllOpenedDecks(bool onlyStreamed, int waitMs) {
    debugLog(" - - - closeAllOpenedDecks - - - ");
    for (int deck = 0; deck < 4; ++deck) {
        CSoundSource* player = g_decks[deck];
        if (!player) continue;
        if (onlyStreamed && !player->IsStreamTrack()) continue;
        if (player->GetLength() <= 0) continue;
        player->closedFlag.store(false);
        if (!player->LoadSong(MvString("---$"), false, nullptr))
            debugLog("warning: deck %d refused the unload request; waiting for it to close", deck);
        const auto start = std::chrono::steady_clock::now();
        bool closed = true;
        while (!player->closedFlag.load() || player->GetLength() > 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(waitMs)) {
                closed = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (closed)
            debugLog("deck %d is closed", deck);
        else
            debugLog("error: deck %d did not close", deck);
    }
}

namespace {

// Only files start-up looked at are written: a run that ended early keeps them.
void saveShortcutFiles() {
    if (g_loadedStores.shortcutsKb.load()) {
        const std::string path = (g_settingsFolder + MvString("shortcuts_kb.xml")).toStdString();
        if (!FSaveShortcuts_KB(path.c_str())) debugLog("error: shortcuts_kb.xml could not be written");
    }
    if (g_loadedStores.shortcutsMidi.load()) {
        const std::string path = (g_settingsFolder + MvString("shortcuts_midi.xml")).toStdString();
        if (!FSaveShortcuts_MIDI(path.c_str())) debugLog("error: shortcuts_midi.xml could not be written");
    }
}

// A store that was not read (start-up ended early, unreadable file) is not written over
// the user's file.
void savePreferenceStore(MvPreferences* store) {
    if (store && g_loadedStores.preferences.load()) store->save();
}

// Only a database this run read is written; asking for one now would make an empty one.
void saveDatabaseFile(bool stopWorker) {
    if (!g_loadedStores.database.load()) return;
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    if (!database) return;
    if (stopWorker) database->stopWorker();
    if (!database->saveXml(g_databaseFolder + MvString("database.xml"), true))
        debugLog("error: database.xml could not be written");
}

}  // namespace

void saveStoresBeforeRenderJoin(MvMainFrame* frame) {
    // Nothing here needs the render thread or a lock it may hold (the skin's, a
    // script's, a device's); nothing is stopped or freed. The shutdown writes the files
    // again once the render loop has ended.
    debugLog("saving the library and the settings while the render thread has not ended");
    MvSkinManager* manager = frame ? frame->getSkinManager() : nullptr;
    saveListColumns(manager);
    saveBrowserFavorites(manager);
    saveShortcutFiles();
    // The browser's folders and the lists' view modes of this run go into the store
    // before it is written, as at the end of the shutdown.
    MvPreferences* store = g_preferences.load();
    storeBrowserFolderStates(frame, store);
    storeListViewStates(frame, store);
    savePreferenceStore(store);
    saveDatabaseFile(false);
}

void deinitApp(MvMainFrame*) {
    debugLog("deinitApp");
    UninitializeApplication();
    debugLog("deinitApp (after 'UninitializeApplication')");
}

void UninitializeApplication() {
    g_shutdownDone.store(true);
    // A background analysis ends between two blocks from now on: nothing below waits
    // for a long file.
    requestAnalysisStop();
    // A start-up that ended before it took the library in leaves it unread and unsaved.
    abandonDatabaseLoad();
    closeAllOpenedDecks(false);
    // 3. The video window's place, before the store is written.
    saveVideoWindowSettings();
    // The image cache's loader ends (aborting a download) before the HTTP library goes.
    if (MvImageCache* images = MvImageCache::existing()) images->shutdown();
    MvMainFrame* frame = g_mainFrame.load();
    if (!frame) {
        stopControllers();
        clearBrightCrateHooks();
        return;
    }
    wxFrame* saving = showAppMessageWindow("Saving...", "Saving database and settings. Please wait.", "saving.png",
                                           2, 1);
    // 7. The controllers: every script gets controllerDeinit, the devices close.
    stopControllers();
    stopBrowserBranches(frame->getSkinManager());
    clearBrightCrateHooks();
    saveListColumns(frame->getSkinManager());
    saveShortcutFiles();

    // 13. The preferences window goes before its store is saved and deleted.
    destroyPreferencesDialog();
    MvPreferences* store = g_preferences.load();
    storeBrowserFolderStates(frame, store);
    storeListViewStates(frame, store);
    savePreferenceStore(store);
    writeExternalEffectList(g_settingsFolder);
    // A recording being finished or samples being read reach the slots before they are
    // written.
    stopShellTasks();
    saveSamplerSettings(g_settingsFolder);
    // The workers still read preferences: they stop before the store goes.
    stopDeckWorker();
    stopAnalysisWorker();
    // The skin script reads preferences too.
    releaseSkinScript();
    g_preferences.store(nullptr);
    delete store;
    setControlSkinManager(nullptr);
    g_mainFrame.store(nullptr);
    setAsyncMessageSink(nullptr);

    removeMasterTap();
    removeVideoRecorderHooks();
    deleteAudioObjects();
    shutdownAudioDevices();

    debugLog("saving DB start");
    saveDatabaseFile(true);
    releaseHeldDatabaseLists();
    cleanupCurl();
    restoreScreenSaver();
    if (saving) saving->Close(false);
    debugLog("UninitializeApplication finished ok");
}
