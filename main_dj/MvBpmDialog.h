// The BPM value dialog: the user fixes the tempo of one deck's track by typing or
// tapping it, or hands the deck back to automatic tempo detection in one of three
// ranges. Modeless, at most one at a time (g_bpmDialog).
//
// Every toolkit step runs on the GUI thread. Other threads only test g_bpmDialog; the
// opening from MIDI or scripts, a scripted OK and a scripted close are queued to the
// GUI thread, and a scripted tap arrives through asynchronous message 0.
#pragma once

#include "common/MvStopwatch.h"

#include <wx/dialog.h>

#include <atomic>
#include <string>

class MvDrawNode;
class wxTextCtrl;

// The dialog class of the BPM value dialog (and the host of the other small dialogs
// whose buttons it handles). Its event table handles button clicks, the mode radio
// box, the BPM field's text changes and close requests.
class CCatchEventsDialog : public wxDialog {
public:
    CCatchEventsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE,
                       const wxString& name = "-");
    ~CCatchEventsDialog() override;

    int deck = -1;                    // the deck the BPM dialog works on
    float openingBpm = 0.0f;          // the deck's BPM at opening (two decimals when in range)
    wxTextCtrl* bpmField = nullptr;   // the BPM field, looked up on first use
    int tapCount = 0;                 // taps of the current tap series
    MvStopwatch tapWatch;             // times the tap series
    int64_t tapPlayedAt = 0;          // set while a played tap is clicked: its time (else now)
    MvDrawNode* columnSource = nullptr;  // the list whose columns the column order dialog moves
    wxString lastBpmText;             // the last accepted content of the BPM field

    wxTextCtrl* field();

private:
    void onButton(wxCommandEvent& event);
    void onRadio(wxCommandEvent& event);
    void onText(wxCommandEvent& event);
    void onCheck(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void tapStep();
    void okStep();
    void moveStep(bool up);

    wxDECLARE_EVENT_TABLE();
};

// The open BPM dialog, or null. Set and cleared on the GUI thread only.
extern std::atomic<CCatchEventsDialog*> g_bpmDialog;

// How the dialog reaches the decks; the default uses the deck players (g_decks). Tests
// put a stand-in here.
struct MvBpmDeckAccess {
    bool (*hasDeck)(int deck) = nullptr;                   // the deck has a player
    float (*getBpm)(int deck) = nullptr;                   // CSoundSource::GetBPM
    void (*setForceLockBpm)(int deck, float bpm) = nullptr;  // CSoundSource::SetForceLockBPM
    // Whether the open dialog is the active window (it or a child has the focus).
    bool (*isDialogActive)(CCatchEventsDialog* dialog) = nullptr;
};
void setBpmDeckAccess(const MvBpmDeckAccess& access);  // a null entry takes the default
MvBpmDeckAccess getBpmDeckAccess();

// The BPM field's number, without the locale: the leading decimal number of the text
// (leading blanks skipped), 0 when there is none.
float parseBpmText(const std::string& text);
// A value as "%.2f" with a decimal point whatever the locale.
std::string formatBpmText(double value);

// GUI thread: the opening of the dialog for a deck (see FEditSongBPM).
void openBpmDialog(int deck);
// Any thread: the release handler of "deck_edit_bpm", "deck_bpm" and
// "deck_edit_bpm_value". Logs the call; for a deck 0..3 with a player the opening runs
// on the GUI thread (at once there, queued from elsewhere).
void FEditSongBPM(int value, int tag, int deck, MvDrawNode* node);
// GUI thread: clicks OK (5100) / Tap Beat (10098) of the open dialog through a button
// event processed by the control; nothing without a dialog or the control.
void clickBpmDialogOk();
void clickBpmDialogTap();
// The same for a tap played earlier (a controller's, handed over by asynchronous
// message 0): the tap counts at playedAt (MvStopwatch's counter), not now.
void clickBpmDialogTapAt(int64_t playedAt);
// GUI thread: a non-forced close request to the open dialog (as its close box).
void closeBpmDialog();
// Any thread: whether a BPM dialog is open.
bool isBpmDialogOpen();

// GUI thread: the column order dialog of a track list node, modal; nothing for a node
// that is no track list, and nothing off the GUI thread (no thread waits for a
// dialog). Installed as the library handlers' runner.
void runColumnsDialog(MvDrawNode* listNode);
// Hands the column order dialog to a test once it is filled and about to be shown.
void setColumnsDialogShownHook(void (*hook)(CCatchEventsDialog* dialog));
