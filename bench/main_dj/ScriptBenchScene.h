#pragma once
// What the controller and script benchmarks share: the program's controllers and
// installation taken to a folder of the benchmark's, with a preferences store of its own,
// and the duties of one tick pass.

#include "control/MvHardwareController.h"
#include "control/MvMidiQueue.h"
#include "control/MvScriptTimeWindow.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvSkinScript.h"

#include <string>

namespace scriptbench {

// The duties of one tick pass that serve controllers and scripts, one pass for the
// scripts' time as the program's tick is.
inline void tickPass(float seconds) {
    MvScriptPassScope scriptPass;
    processMidiQueue(seconds);
    tickNotifications(seconds);
    tickControllers();
    tickSkinScript();
}

// While it lives, the program's preferences are `store`, its controllers' and installation
// folder is `folder`, the notifications and the skin script start afresh, and controllers
// are scanned for without a wait. At its end the skin script and the notifications are
// let go and the rest is as before (the controllers must be gone by then).
class Scene {
public:
    Scene(const std::string& folder, MvPreferences& store)
        : savedControllers(g_controllersFolder), savedInstall(g_installFolder) {
        g_preferences.store(&store);
        g_controllersFolder = MvString((folder + "/").c_str());
        g_installFolder = MvString(folder.c_str());
        resetNotifications();
        installSkinScript();
        setControllerRescanWaitMs(0);
    }
    ~Scene() {
        releaseSkinScript();
        resetNotifications();
        g_preferences.store(nullptr);
        g_controllersFolder = savedControllers;
        g_installFolder = savedInstall;
        setControllerRescanWaitMs(200);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

private:
    const MvString savedControllers;
    const MvString savedInstall;
};

}  // namespace scriptbench
