// The window shown while the program starts ("Loading...") and shuts down
// ("Saving..."): the image of the installation folder when it exists, else a
// borderless window with the message in large type. GUI thread only.
#pragma once

#include "common/MvString.h"

class wxFrame;
class wxWindow;

// imagePath: the full path of the image. Shown, centred and painted at once (the
// caller blocks the GUI thread next). The caller closes the window it gets back.
wxFrame* showMessageWindow(wxWindow* parent, const MvString& title, const MvString& message,
                           const MvString& imagePath, int option1, int option2);
