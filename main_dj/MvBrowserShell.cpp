#include "main_dj/MvBrowserShell.h"

#include <atomic>

#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {
std::atomic<bool> g_favoritesLoaded{false};

MvNodeBrowser* browserOf(MvSkinManager* manager) {
    return manager ? dynamic_cast<MvNodeBrowser*>(manager->getNode(getNodeIdByName("browser"), -1)) : nullptr;
}

MvString favoritesPath() { return g_databaseFolder + MvString("favorites.xml"); }

void refreshBrowserExplorer() {
    if (MvNodeBrowser* browser = browserOf(getControlSkinManager())) browser->refreshExplorer();
}
}  // namespace

void startBrowserBranches(MvSkinManager* manager) {
    MvNodeBrowser* browser = browserOf(manager);
    if (!browser) return;
    browser->initStreamingService();
    browser->loadFavorites(favoritesPath());
    g_favoritesLoaded.store(true);
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.refreshExplorer = &refreshBrowserExplorer;
    setAsyncMessageHooks(hooks);
}

void stopBrowserBranches(MvSkinManager* manager) {
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.refreshExplorer = nullptr;
    setAsyncMessageHooks(hooks);
    MvNodeBrowser* browser = browserOf(manager);
    if (!browser) return;
    if (g_favoritesLoaded.exchange(false)) browser->saveFavorites(favoritesPath());
    browser->deleteStreamingService();
}
