/*
 * Tells whether the caller is on the GUI thread, and runs or queues work there.
 */
#include "gui/MvGuiThread.h"

#include <wx/app.h>
#include <wx/thread.h>

bool isGuiThread() { return !wxTheApp || wxThread::IsMain(); }

void runOnGuiThread(std::function<void()> work) {
    if (!work) return;
    if (isGuiThread()) {
        work();
        return;
    }
    wxTheApp->CallAfter(std::move(work));
}
