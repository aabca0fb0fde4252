/*
 * Keeps the factory and the sign-in hook that the application installs, and defines the global
 * client pointer. One mutex guards both hooks. createBrightCrate and runBrightCrateLogin copy the
 * current hook under that lock, release it, and then call the copy.
 */
#include "audio/MvBrightCrate.h"

#include <mutex>

#include "common/MvString.h"

std::atomic<MvBrightCrate*> g_brightCrate{nullptr};

namespace {
// Guards both g_factory and g_loginHook. It is never held while either hook runs, so a hook may
// reinstall hooks without deadlocking.
std::mutex g_hookMutex;
MvBrightCrateFactory g_factory;
MvBrightCrateLoginHook g_loginHook;
}  // namespace

void setBrightCrateFactory(MvBrightCrateFactory factory) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_factory = std::move(factory);
}

MvBrightCrate* createBrightCrate(MvNodeBrowser* browser) {
    MvBrightCrateFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        factory = g_factory;
    }
    // Called without the lock: the client's constructor may start threads that
    // install or ask for the hooks.
    return factory ? factory(browser) : nullptr;
}

void setBrightCrateLoginHook(MvBrightCrateLoginHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_loginHook = std::move(hook);
}

bool runBrightCrateLogin(MvBrightCrate* client, wxWindow* mainWindow, const MvString& title) {
    if (!client) return false;
    MvBrightCrateLoginHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_loginHook;
    }
    if (!hook) return false;
    hook(client, mainWindow, title);
    return true;
}
