// Running a step on the GUI thread from any thread. Toolkit work (popup menus, modal
// dialogs, window changes) belongs to the GUI thread; handlers reached from MIDI,
// scripts or the per-frame tick run on the render thread and hand such steps over
// without waiting for them (a dialog's answer comes back by callback, gui/MvDialogs.h).
#pragma once

#include <functional>

// True on the GUI thread, and everywhere while no toolkit application exists (tests
// and tools without a display run everything in place).
bool isGuiThread();

// Fire-and-forget: on the GUI thread the work runs at once; elsewhere it is queued to
// the GUI thread's event loop and the call returns without waiting.
void runOnGuiThread(std::function<void()> work);
