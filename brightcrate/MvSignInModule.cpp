/*
 * Loads the sign-in module at most once per folder. pageFactory opens the library from the chosen
 * folder, or from the program's own when none is set, and looks up its factory. The result is
 * cached under one mutex, whether the load succeeded or failed. useModuleFolder resets that cache
 * when the folder changes.
 */
#include "brightcrate/MvSignInModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "common/MvLog.h"

namespace mvsignin {

namespace {

std::mutex g_mutex;
std::string g_folder;  // empty: the program's folder
MakePage g_factory = nullptr;
bool g_tried = false;

}  // namespace

std::string programFolder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is kept spare and the length n bounds the string;
    // a failure gives ".".
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string exe(path, size_t(n));
    const size_t slash = exe.rfind('/');
    // For example, "/opt/app/bin/run" gives "/opt/app/bin", and "/run" gives "/".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
}

void useModuleFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (folder == g_folder) return;
    g_folder = folder;
    g_factory = nullptr;
    g_tried = false;
}

MakePage pageFactory() {
    std::lock_guard<std::mutex> hold(g_mutex);
    // A failed load is not tried again until useModuleFolder changes the folder.
    if (g_tried) return g_factory;
    g_tried = true;
    const std::string path = (g_folder.empty() ? programFolder() : g_folder) + "/" + kModuleFile;
    // Never closed: the web engine it loads keeps running once started.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        debugLog("error: the sign-in module '%s' could not be loaded: %s", path.c_str(), why ? why : "unknown error");
        return nullptr;
    }
    g_factory = reinterpret_cast<MakePage>(::dlsym(module, kFactorySymbol));
    if (!g_factory) debugLog("error: the sign-in module '%s' has no '%s'", path.c_str(), kFactorySymbol);
    return g_factory;
}

}  // namespace mvsignin
