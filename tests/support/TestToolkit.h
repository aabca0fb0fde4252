// The toolkit for test programs that open windows or run an event loop.
#pragma once

#include <chrono>

class wxTopLevelWindow;

// Starts the toolkit once for the whole test program (stopped after the last test):
// the GUI one when there is a display, else the console one, which still runs an event
// loop. Before the GUI one starts, GTK is put on X11 (GDK_BACKEND=x11) and Xlib into
// multi-threaded mode, since a render thread makes Xlib calls on the toolkit's display.
// Tests that do not call it never connect to the display. True when it runs.
bool startToolkitForTests();
// True when the started toolkit is the GUI one.
bool toolkitHasDisplay();
// For tests that type on the display's keyboard: the keyboard focus belongs to the whole
// display, and the other test programs of a run show and raise their windows on the
// suite's display at any moment, taking it between the test's focus and its key. So the
// toolkit starts on an X server of this test program's own (kept until the program
// ends). When the toolkit already runs (several tests in one program, or the program
// itself started in this process), it stays on its display. True when the GUI toolkit
// runs (or the program's own).
bool startToolkitOnOwnDisplayForTests();

// Gives a shown window the keyboard focus of the display (raised and activated; without
// a window manager the toolkit sets the X focus itself) and runs the events until the
// window has it; false when it did not get it in time. Any event loop may be running
// (a modal dialog's too).
bool focusTestWindow(wxTopLevelWindow* window, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Presses and releases a key on the display's keyboard (XTest), as the user does: the
// key goes to the window with the keyboard focus through the toolkit's own handling.
// A toolkit key code (WXK_ESCAPE, 'a').
void pressTestKey(int wxKeyCode);
