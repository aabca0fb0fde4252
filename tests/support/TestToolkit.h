// The toolkit for test programs that open windows or run an event loop.
#pragma once

// Starts the toolkit once for the whole test program (stopped after the last test):
// the GUI one when there is a display, else the console one, which still runs an event
// loop. Before the GUI one starts, GTK is put on X11 (GDK_BACKEND=x11) and Xlib into
// multi-threaded mode, since a render thread makes Xlib calls on the toolkit's display.
// Tests that do not call it never connect to the display. True when it runs.
bool startToolkitForTests();
// True when the started toolkit is the GUI one.
bool toolkitHasDisplay();
