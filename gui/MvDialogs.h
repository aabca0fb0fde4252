// The program's modal question, text-entry and message dialogs.
//
// The dialog itself always runs on the GUI thread, and no other thread ever waits
// for one. Every question has two forms:
// - with a callback (any thread): on the GUI thread the dialog is shown at once and
//   the callback runs before the call returns. From any other thread the question
//   is posted to the GUI thread and the call returns at once; the answer comes later
//   through the callback, on the asking thread when that thread takes its answers
//   (deliverDialogAnswers; the render thread does in its tick), else on the GUI
//   thread. While the GUI thread's event loop is not running (before start-up ends,
//   after shutdown began) the callback gets "no choice" (Cancel) instead.
// - returning the answer (GUI thread): shows the dialog and returns its answer.
//   From another thread it shows nothing and returns "no choice" at once, with a
//   log line; showMessage, which has no answer, is posted and returns.
// A question waits from when it is asked until its dialog has closed. One of a kind
// (the same kind, caption and message) waits at a time, and at most 8 in all: one
// asked beyond is dropped at once (the log tells it once), whatever the thread, and
// changes nothing: its callback never runs (the answer-returning forms return "no
// choice").
#pragma once

#include "common/MvString.h"

#include <functional>
#include <vector>

class wxMenu;

// The caption of questions that come without one.
inline constexpr char kDialogDefaultCaption[] = "Qova RUX 3";

struct MvDialogAnswer {
    bool ok = false;  // OK (or Yes) chosen
    MvString text;    // TextEntry: the entered text
    int index = -1;   // Choice: the selected entry, negative for none
    std::vector<MvString> paths;  // OpenFiles: the chosen files in the chooser's order;
                                  // SaveFile, Folder: one path
    std::vector<int> values;      // Own: the dialog's own values
};

struct MvDialogRequest {
    // Own: a dialog of the asker's own, built and shown by `show`.
    enum Kind { OkCancel, TextEntry, Message, Choice, OpenFiles, SaveFile, Folder, Own };
    Kind kind = Message;
    MvString message;
    MvString caption;      // as it is shown
    MvString defaultText;  // TextEntry only
    std::vector<MvString> choices;  // Choice only: the entries of the drop-down list
    int selected = -1;              // Choice only: the entry selected when it opens
    MvString wildcard;              // OpenFiles, SaveFile: "Label|*.a;*.b|Label|*.c"
    bool multiple = false;          // OpenFiles: several files may be chosen
    bool overwritePrompt = false;   // SaveFile: ask before replacing an existing file
    MvString folder;                // OpenFiles, SaveFile, Folder: where it opens; empty: anywhere
    // Own only: shows the dialog on the GUI thread and returns its answer. The dialog
    // answerer is not asked for it: the asker's dialog has its own test hooks.
    std::function<MvDialogAnswer()> show;
};

// Replaces the toolkit's dialogs by a function that answers them (tests, scripted
// runs); it is called on the GUI thread like the dialog would be. An empty function
// restores the toolkit.
using MvDialogAnswerer = std::function<MvDialogAnswer(const MvDialogRequest&)>;
void setDialogAnswerer(MvDialogAnswerer answerer);
// A dialog of the program's own (not one of the questions below) asks the answerer
// too: true and its answer when one is set, false when the dialog is to be shown.
// GUI thread, like the dialog.
bool answerByAnswerer(const MvDialogRequest& request, MvDialogAnswer* answer);
bool dialogAnswererSet();

// The main window's close: from now on a question any thread asks, or waits for, is
// answered with cancel at once and not shown, so that nothing waits for a GUI thread
// that is closing (false again: tests).
void refuseDialogWaits(bool refused);
bool dialogWaitsRefused();

// ---- the modal dialogs open (GUI thread) ----
// Each modal dialog runs an event loop of its own inside the one that was running when
// it opened, and only the innermost loop can be ended at a time: ending an outer
// dialog first would end the inner loop in its place and leave the outer one running.
//
// From the first call on, every modal dialog the toolkit shows (the questions below,
// the choosers, the program's own dialogs) is followed.
void followModalDialogs();
// True while a modal dialog (the toolkit's own boxes included), a popup menu, or
// another event loop inside the main one, runs.
bool modalDialogsOpen();
// Ends every modal dialog as Cancel, the innermost first (one a turn of the event
// loop, until none runs), and closes every popup menu with nothing chosen, then runs
// `then` at the level of the main loop. The boxes a dialog of the toolkit runs itself
// (the file chooser's error box) are closed as by their window's close button, before
// the dialog they belong to. A call while one is under way adds its `then` to it.
void endModalDialogsThen(std::function<void()> then);
// A popup menu runs a loop of the toolkit's own that nothing else shows: its shower
// tells when it opens (before the loop) and when its loop has returned.
void followPopupMenu(wxMenu* menu);
void forgetPopupMenu(wxMenu* menu);

using MvDialogCallback = std::function<void(const MvDialogAnswer&)>;
// Any thread: asks the question and hands its answer to done (see above). A null
// done just shows the dialog.
void askAsync(const MvDialogRequest& request, MvDialogCallback done);
// The asking thread: runs the callbacks of the answers that arrived for this thread
// and, from the first call on until the thread ends, has later answers to its
// questions kept for it. Returns how many ran.
int deliverDialogAnswers();

// The callback forms of the questions below; "no choice" is false, the empty text,
// -1 or no paths. The callback of a dropped question never runs.
void askOkCancel(const MvString& message, const MvString& caption, std::function<void(bool)> done);
void askText(const MvString& message, const MvString& caption, const MvString& defaultText,
             std::function<void(const MvString&)> done);
void showMessage(const MvString& message, const MvString& caption, std::function<void()> done);
void askChoice(const MvString& caption, const std::vector<MvString>& choices, int selected,
               std::function<void(int)> done);
void askOpenFiles(const MvString& title, const MvString& wildcard, bool multiple, const MvString& folder,
                  std::function<void(const std::vector<MvString>&)> done);
void askSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt, const MvString& folder,
                 std::function<void(const MvString&)> done);
void askFolder(const MvString& title, const MvString& folder, std::function<void(const MvString&)> done);

// OK/Cancel over the application's top window; an empty caption shows
// kDialogDefaultCaption. True when OK was chosen.
bool askOkCancel(const MvString& message, const MvString& caption);
// A centred text-entry dialog with the default text; the entered text, empty when
// cancelled.
MvString askText(const MvString& message, const MvString& caption, const MvString& defaultText);
// A centred message box with an OK button; returns when it is closed. The caption
// is shown as given.
void showMessage(const MvString& message, const MvString& caption);
// A modal one-choice dialog (a drop-down list and "OK") titled with the caption,
// listing the choices with `selected` preselected. The chosen entry's index; -1 when
// the dialog was closed without OK or nothing was selected.
int askChoice(const MvString& caption, const std::vector<MvString>& choices, int selected);

// File and folder choosers over the application's top window, with no default
// name, opening in `folder` when one is given. They never change the process's
// working directory (relative paths of the installation folder stay valid); callers
// that want the next chooser to open where the last one ended remember the folder
// themselves. Each returns nothing when cancelled.
//
// Existing files matching the wildcard; one unless `multiple`.
std::vector<MvString> askOpenFiles(const MvString& title, const MvString& wildcard, bool multiple,
                                   const MvString& folder = MvString());
// A file name to write; the chooser asks before replacing a file when
// `overwritePrompt`. No extension is added.
MvString askSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt,
                     const MvString& folder = MvString());
// An existing folder.
MvString askFolder(const MvString& title, const MvString& folder = MvString());
