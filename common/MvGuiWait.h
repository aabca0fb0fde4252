// Marks the stretches in which a thread waits for the GUI thread (a dialog or a skin
// load handed over to it). The script engine's time limit does not count them: a
// script that opens a dialog is waiting for the user, not running away.
#pragma once

// Called with true when the calling thread starts waiting for the GUI thread and with
// false when the wait ends; the calls of one thread nest.
using MvGuiWaitHook = void (*)(bool waiting);

// Installs the hook (null removes it). The script engine installs its own once it starts.
void setGuiWaitHook(MvGuiWaitHook hook);

// Marks the wait for as long as it lives.
class MvGuiWaitMark {
public:
    MvGuiWaitMark();
    ~MvGuiWaitMark();
    MvGuiWaitMark(const MvGuiWaitMark&) = delete;
    MvGuiWaitMark& operator=(const MvGuiWaitMark&) = delete;

private:
    MvGuiWaitHook hook_;
};
