// The context the action handlers and the shell share: the skin manager and its nodes,
// the control values, the status text, and the shell's services (preferences, folders,
// the main window, posting work to the GUI thread, asking the user, the analysis
// queue). Handlers reach the program around them only through this header, the other
// context headers and the libraries below the shell; they include neither the dialogs
// nor the main window's header (a build check holds them to it).
//
// The skin manager the control layer (notifications, value queries, node commands and
// the action dispatch) acts on: the main window's, installed by start-up once the window
// exists and cleared (null) before it goes; tests install their own. The settings store
// and the skin list are the application's (MvApplication.h). Every getter may answer
// null, and every caller does nothing then.
//
// Threads: the pointer is an atomic; installing happens on the GUI thread while no
// script, tick or handler that might use the old manager runs.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/MvString.h"

class MvDrawNode;
class MvMainFrame;
class MvPreferences;
class MvSkinManager;
class wxWindow;

void setControlSkinManager(MvSkinManager* manager);
MvSkinManager* getControlSkinManager();

// The node at slot (deck + 1) x 637 + nodeId of the node array, or null (no skin
// manager, a slot outside the array, or an empty slot).
MvDrawNode* getControlNode(int nodeId, int deck);
MvDrawNode* getControlNodeAtSlot(int slot);

// Which library list has the keyboard focus: 2 the side list, 1 the browser, 0 any
// other node or none (also without a skin manager).
int getControlFocusedListKind();

// The control values the handlers set and the queries, notifications and the engine's
// lookups read: state is never read back from a widget (a skin need not show it, and a
// node's value may lag the handler that set it). Any thread.
struct MvControlValues {
    std::atomic<int> crossfader{63};  // 0 deck A side .. 127 deck B side
    std::atomic<int> tickCycle{0};    // the per-frame tick's cycle, 0..9 (deck displays share it out)
};
MvControlValues& controlValues();

// 1: deck time displays show the remaining time ("RemainingTime", set by the
// preferences' apply path, read by the displays).
extern std::atomic<int> g_showRemainingTime;

// The main track list's track count for the tick's start-up refresh (-1 when it cannot
// be told); installed by the library handlers, null by default.
using MvTrackCountQuery = int (*)();
void setMainListTrackCountQuery(MvTrackCountQuery query);
MvTrackCountQuery getMainListTrackCountQuery();

// One control change (code 176) with the value to the node at the node slot.
// To the node at the node slot, sendNodeNote: value -2 sets the button's switch to
// switchOn with its handlers; -1 a note-on (127) and at once a note-off (128): one
// click; any other value one note-on (144) with that value (0 releases). Nothing
// without the node.
void sendNodeControlChange(int nodeId, int deck, int value);
void sendNodeNote(int nodeId, int deck, int value, bool switchOn);

// The language file's text of that name ("txt_..."); empty for a name it lacks.
MvString uiText(const char* name);

// ---- the shell's services ----
enum class MvControlFolder { data, database, settings, samples, install };

// What the shell gives the handlers. It installs it once, before any handler is bound;
// a member left null answers as below. Any thread may call the getters.
struct MvControlShell {
    MvPreferences* (*preferences)() = nullptr;           // none: no store
    MvMainFrame* (*mainFrame)() = nullptr;               // none: no main window
    MvString (*folder)(MvControlFolder which) = nullptr;  // none: ""; install has no trailing '/'
    // Runs work on the GUI thread later; none: work runs at once on the caller's thread.
    void (*postToGuiThread)(std::function<void()> work) = nullptr;
    // Queues a file for the background analysis; none: nothing is queued.
    void (*queueAnalysis)(const MvString& path) = nullptr;
    // True once shutdown has saved everything; none: false.
    bool (*shutdownDone)() = nullptr;
};
void setControlShell(const MvControlShell& shell);

MvPreferences* getControlPreferences();
// The integer preference, or defaultValue without a store or without the name.
int getControlPrefInt(const char* name, int defaultValue);
// Stores an integer preference; nothing without a store.
void setControlPrefInt(const char* name, int value);
MvMainFrame* getControlMainFrame();
MvString getControlFolder(MvControlFolder which);
void postToGuiThread(std::function<void()> work);
void queueControlAnalysis(const MvString& path);
bool controlShutdownDone();

// ---- asking the user ----
// Any thread may ask. On the GUI thread the dialog shows at once and done runs before
// the call returns; from another thread the question goes to the GUI thread and the
// answer comes later through done (on the asking thread when it takes its answers, the
// render thread does in its tick). "No choice" is false, the empty text or no paths;
// while the GUI thread's loop is not running every question gets it. A question
// dropped because the same one, or too many, are open or waiting gets no answer: done
// never runs for it. A null done only shows the dialog. They are the program's
// dialogs, so a test's dialog answerer answers them too. An empty caption shows the
// program's title in askUserOkCancel; the others show the caption as given.
void askUserOkCancel(const MvString& message, const MvString& caption, std::function<void(bool)> done);
void askUserText(const MvString& message, const MvString& caption, const MvString& defaultText,
                 std::function<void(const MvString&)> done);
void showUserMessage(const MvString& message, const MvString& caption, std::function<void()> done = {});
// File and folder choosers; `folder` is where one opens (empty: anywhere).
void askUserOpenFiles(const MvString& title, const MvString& wildcard, bool multiple, const MvString& folder,
                      std::function<void(const std::vector<MvString>&)> done);
void askUserSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt, const MvString& folder,
                     std::function<void(const MvString&)> done);
void askUserFolder(const MvString& title, const MvString& folder, std::function<void(const MvString&)> done);
// A dialog of the handlers' own, asked like the questions above: show builds and runs
// it on the GUI thread and returns its result code, filling its values (a date, say);
// done gets both. "No choice" (the program closes, or the loop does not run) is
// noChoice with no values. The title names it in the log. The dialog answerer does not
// answer it: show has its own hooks.
using MvOwnDialog = std::function<int(std::vector<int>* values)>;
void askUserOwnDialog(const MvString& title, MvOwnDialog show, int noChoice,
                      std::function<void(int result, const std::vector<int>& values)> done);
// True once the main window's close began: a thread that waits for a dialog of the
// handlers' own on the GUI thread stops waiting (and the dialog is not shown).
bool userQuestionsRefused();

// ---- the main window ----
// A step on the main window, run on the GUI thread (at once there, else queued without
// waiting); the window is looked up when the step runs, and nothing happens without one.
// close asks first (not forced); fullScreen toggles the skin's full-screen mode;
// info shows the information window with the picture.
enum class MvMainWindowStep { close, minimize, fullScreen, info };
void runMainWindowStep(MvMainWindowStep step, const MvString& picture = MvString());
// What the main window's about command shows (GUI thread; nothing without a window).
void setMainWindowAboutHandler(std::function<void()> handler);
// The main window as the parent of a dialog of the handlers' own, or null (GUI thread).
wxWindow* getControlDialogParent();

// The status line's text (the background analysis's progress): the writer replaces it
// as a whole, the tick takes it when it changed since the last take. Any thread.
void setAnalysisStatusText(const std::string& text);
bool takeAnalysisStatusText(std::string* text);
