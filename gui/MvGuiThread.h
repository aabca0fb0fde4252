// Running a step on the GUI thread from any thread. Toolkit work (popup menus, modal
// dialogs, window changes) belongs to the GUI thread; handlers reached from MIDI,
// scripts or the per-frame tick run on the render thread and hand such steps over.
#pragma once

#include <functional>

// True on the GUI thread, and everywhere while no toolkit application exists (tests
// and tools without a display run everything in place).
bool isGuiThread();

// Fire-and-forget: on the GUI thread the work runs at once; elsewhere it is queued to
// the GUI thread's event loop and the call returns without waiting.
void runOnGuiThread(std::function<void()> work);

// Call-and-wait: runs the work on the GUI thread and returns once it ran (true). A
// caller off the GUI thread never waits for a loop that does not run: while the GUI
// thread's event loop is stopped (before start-up ends, after shutdown began, or the
// main window closes), the work is not run and false comes back (also when the loop
// stops while the work waits in its queue).
bool runOnGuiThreadAndWait(const std::function<void()>& work);
