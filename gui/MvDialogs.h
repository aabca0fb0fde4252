// The program's modal question, text-entry and message dialogs.
//
// They may be called from any thread: the dialog itself always runs on the GUI
// thread and the caller waits for the answer. While the GUI thread's event loop is
// not running (before start-up ends, after shutdown began) a call from another
// thread is answered at once with Cancel, so it can never wait forever.
#pragma once

#include "common/MvString.h"

#include <functional>

// The caption of questions that come without one.
inline constexpr char kDialogDefaultCaption[] = "Qova RUX 3";

struct MvDialogRequest {
    enum Kind { OkCancel, TextEntry, Message };
    Kind kind = Message;
    MvString message;
    MvString caption;      // as it is shown
    MvString defaultText;  // TextEntry only
};

struct MvDialogAnswer {
    bool ok = false;  // OK (or Yes) chosen
    MvString text;    // TextEntry: the entered text
};

// Replaces the toolkit's dialogs by a function that answers them (tests, scripted
// runs); it is called on the GUI thread like the dialog would be. An empty function
// restores the toolkit.
using MvDialogAnswerer = std::function<MvDialogAnswer(const MvDialogRequest&)>;
void setDialogAnswerer(MvDialogAnswerer answerer);

// OK/Cancel over the application's top window; an empty caption shows
// kDialogDefaultCaption. True when OK was chosen.
bool askOkCancel(const MvString& message, const MvString& caption);
// A centred text-entry dialog with the default text; the entered text, empty when
// cancelled.
MvString askText(const MvString& message, const MvString& caption, const MvString& defaultText);
// A centred message box with an OK button; returns when it is closed. The caption
// is shown as given.
void showMessage(const MvString& message, const MvString& caption);
