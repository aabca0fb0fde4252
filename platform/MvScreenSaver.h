// Keeps the desktop's screen saver away while the program runs.
#pragma once

// Asks the session's screen saver (freedesktop ScreenSaver over D-Bus) to stay off.
// Does nothing, quietly, where there is no session bus or no screen saver service.
void disableScreenSaver();
// Lifts what disableScreenSaver asked for; nothing when it asked for nothing.
void restoreScreenSaver();
