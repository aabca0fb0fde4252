/*
 * Loads and saves the browser's favourites and the two track lists' column layouts, and installs
 * or removes the Explorer refresh hook of the asynchronous messages. Two flags are set when
 * loading happens and are consumed with exchange(false) when saving. As a result, each save
 * happens at most once per run, and only after the matching load.
 */
#include "main_dj/MvBrowserShell.h"

#include <atomic>

#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {
std::atomic<bool> g_favoritesLoaded{false};
std::atomic<bool> g_columnsLoaded{false};

// Each entry pairs a track list node name with its layout file in the database folder.
constexpr const char* kColumnFiles[2][2] = {{"playlist", "columns_currentlist.xml"},
                                             {"sidelist", "columns_sidelist.xml"}};

MvNodePlaylist* listOf(MvSkinManager* manager, const char* name) {
    return manager ? dynamic_cast<MvNodePlaylist*>(manager->getNode(getNodeIdByName(name), -1)) : nullptr;
}

MvNodeBrowser* browserOf(MvSkinManager* manager) {
    return manager ? dynamic_cast<MvNodeBrowser*>(manager->getNode(getNodeIdByName("browser"), -1)) : nullptr;
}

MvString favoritesPath() { return g_databaseFolder + MvString("favorites.xml"); }

// Looks the browser up each time it is called, through the control skin manager, so it keeps no
// pointer that could outlive the browser.
void refreshBrowserExplorer() {
    if (MvNodeBrowser* browser = browserOf(getControlSkinManager())) browser->refreshExplorer();
}
}  // namespace

void loadListColumns(MvSkinManager* manager) {
    // A missing file keeps the list's own columns.
    for (const auto& [list, file] : kColumnFiles)
        if (MvNodePlaylist* node = listOf(manager, list)) node->loadColumns(g_databaseFolder + MvString(file));
    // The flag follows only whether a manager was given, even when neither list node was found.
    g_columnsLoaded.store(manager != nullptr);
}

void saveListColumns(MvSkinManager* manager) {
    // exchange returns the old value and clears it, so a second call returns here without writing.
    if (!g_columnsLoaded.exchange(false)) return;
    for (const auto& [list, file] : kColumnFiles)
        if (MvNodePlaylist* node = listOf(manager, list)) node->saveColumns(g_databaseFolder + MvString(file));
}

void startBrowserBranches(MvSkinManager* manager) {
    MvNodeBrowser* browser = browserOf(manager);
    if (!browser) return;
    browser->initStreamingService();
    browser->loadFavorites(favoritesPath());
    g_favoritesLoaded.store(true);
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    // The hooks are read, changed and stored back, which keeps the other hooks as they were.
    hooks.refreshExplorer = &refreshBrowserExplorer;
    setAsyncMessageHooks(hooks);
}

void stopBrowserBranches(MvSkinManager* manager) {
    // The hook is removed before teardown, so no refresh reaches a browser that is being shut
    // down. The favourites are saved before the streaming service is deleted.
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.refreshExplorer = nullptr;
    setAsyncMessageHooks(hooks);
    MvNodeBrowser* browser = browserOf(manager);
    if (!browser) return;
    saveBrowserFavorites(manager);
    browser->deleteStreamingService();
}

void saveBrowserFavorites(MvSkinManager* manager) {
    MvNodeBrowser* browser = browserOf(manager);
    // The browser is tested first, so without a browser the flag is not consumed and a later call
    // can still save.
    if (browser && g_favoritesLoaded.exchange(false)) browser->saveFavorites(favoritesPath());
}
