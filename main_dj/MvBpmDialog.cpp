/*
 * Runs the modeless BPM dialog for one deck and, with the same class, the modal column order
 * dialog of a track list. openBpmDialog builds the dialog, seeds the field from the deck's BPM and
 * registers it in g_bpmDialog. Clicks, taps and text edits flow through the event table into
 * tapStep, okStep and moveStep. OK writes a forced lock BPM through the deck access table. Closing
 * or destroying the dialog clears g_bpmDialog only while it still points at that dialog, so a
 * newer dialog's registration survives an older one's teardown.
 */
#include "main_dj/MvBpmDialog.h"

#include "audio/CSoundSource.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvBpmDialog.h"
#include "gui/MvColumnsDialog.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvWxStrings.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeTables.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cctype>
#include <charconv>
#include <cstring>

// Holds at most one BPM dialog. Clearing always goes through compare_exchange, so only the dialog
// that is registered can reset it.
std::atomic<CCatchEventsDialog*> g_bpmDialog{nullptr};

namespace {

// A tap that comes more than 1.5 s after the previous one starts a new series instead of extending
// the old one.
constexpr double kTapSeriesGapMs = 1500.0;

// The default access covers decks 0..3 only. A missing player reads as BPM 0, which falls outside
// the accepted range, so the field then opens as "000.0".
bool defaultHasDeck(int deck) { return deck >= 0 && deck < 4 && g_decks[deck] != nullptr; }
float defaultGetBpm(int deck) { return defaultHasDeck(deck) ? g_decks[deck]->GetBPM() : 0.0f; }
void defaultSetForceLockBpm(int deck, float bpm) {
    if (defaultHasDeck(deck)) g_decks[deck]->SetForceLockBPM(bpm);
}
// Counts as active when the dialog is the active window, or when the focused window is the dialog
// or any window below it, found by walking up the parents.
bool defaultIsDialogActive(CCatchEventsDialog* dialog) {
    if (dialog->IsActive()) return true;
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
        if (w == dialog) return true;
    return false;
}

MvBpmDeckAccess g_access;

// Copies the installed table and fills each null entry with its default, so callers may override
// only some of the entries.
MvBpmDeckAccess effectiveAccess() {
    MvBpmDeckAccess a = g_access;
    if (!a.hasDeck) a.hasDeck = &defaultHasDeck;
    if (!a.getBpm) a.getBpm = &defaultGetBpm;
    if (!a.setForceLockBpm) a.setForceLockBpm = &defaultSetForceLockBpm;
    if (!a.isDialogActive) a.isDialogActive = &defaultIsDialogActive;
    return a;
}

wxString languageLabel(const char* name) { return wxStringFromUTF8(getLanguageText(getTextIdByName(name)).toStdString().c_str()); }

// Both bounds are exclusive: 45 and 180 are refused, and so is the 0 that a failed parse returns.
bool inAcceptedRange(float bpm) { return bpm > 45.0f && bpm < 180.0f; }

}  // namespace

// Stored as given. The null entries are resolved on every use by effectiveAccess.
void setBpmDeckAccess(const MvBpmDeckAccess& access) { g_access = access; }
MvBpmDeckAccess getBpmDeckAccess() { return effectiveAccess(); }

// Skips leading blanks and one '+', then reads a fixed-format number up to the first character
// that cannot belong to it. For example, "  128.5x" gives 128.5, while "", "x" and "." give 0. A
// real "0" also gives 0, and callers cannot tell it from a failure.
float parseBpmText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    float value = 0.0f;
    const char* begin = text.data() + i;
    const auto result = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc()) return 0.0f;
    return value;
}

// Always writes two decimals with a '.' separator, for example 128.456 gives "128.46". If to_chars
// fails, the result is "0.00".
std::string formatBpmText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    if (result.ec != std::errc()) return "0.00";
    return std::string(buffer, result.ptr);
}

// The handlers take any id and filter it themselves, because this class also hosts the column
// order dialog.
wxBEGIN_EVENT_TABLE(CCatchEventsDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, CCatchEventsDialog::onButton)
    EVT_RADIOBOX(wxID_ANY, CCatchEventsDialog::onRadio)
    EVT_TEXT(wxID_ANY, CCatchEventsDialog::onText)
    EVT_CHECKBOX(wxID_ANY, CCatchEventsDialog::onCheck)
    EVT_CLOSE(CCatchEventsDialog::onClose)
wxEND_EVENT_TABLE()

CCatchEventsDialog::CCatchEventsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name) {}

// Uses compare_exchange so that destroying a dialog that was already replaced leaves the newer one
// registered.
CCatchEventsDialog::~CCatchEventsDialog() {
    CCatchEventsDialog* self = this;
    g_bpmDialog.compare_exchange_strong(self, nullptr);
}

// Looks the field up once and caches it. The result stays null in a dialog without the BPM field.
wxTextCtrl* CCatchEventsDialog::field() {
    if (!bpmField) bpmField = wxDynamicCast(FindWindow(kBpmDialogFieldId), wxTextCtrl);
    return bpmField;
}

// Tap and the up/down moves work in any dialog of this class. OK and Cancel are taken only by the
// registered BPM dialog, and they return without Skip so no further handler runs. Every other
// click is passed on with Skip.
void CCatchEventsDialog::onButton(wxCommandEvent& event) {
    const int id = event.GetId();
    const bool isBpmDialog = g_bpmDialog.load() == this;
    if (id == kBpmDialogTapId) {
        tapStep();
    } else if (id == kBpmDialogOkId && isBpmDialog) {
        okStep();
        return;
    } else if (id == kBpmDialogCancelId && isBpmDialog) {
        Close(false);
        return;
    } else if (id == kColumnsDialogUpId || id == kColumnsDialogDownId) {
        moveStep(id == kColumnsDialogUpId);
    }
    event.Skip();
}

// Selection 0 (manual input) enables the label, the field and the tap button. The three automatic
// modes disable them.
void CCatchEventsDialog::onRadio(wxCommandEvent& event) {
    if (event.GetId() != kBpmDialogModeId) return;
    const bool manual = event.GetSelection() == 0;
    for (int id : {kBpmDialogLabelId, kBpmDialogFieldId, kBpmDialogTapId})
        if (wxWindow* w = FindWindow(id)) w->Enable(manual);
}

// A non-empty text that parses to 0 is undone to the last accepted text. For example, typing "x"
// into an empty field restores "". ChangeValue sends no text event, so this handler does not run
// again.
void CCatchEventsDialog::onText(wxCommandEvent& event) {
    if (event.GetId() != kBpmDialogFieldId) return;
    wxTextCtrl* f = field();
    if (!f) return;
    const wxString text = f->GetValue();
    if (!text.empty() && parseBpmText(text.ToStdString()) == 0.0f) f->ChangeValue(lastBpmText);
    lastBpmText = f->GetValue();
}

void CCatchEventsDialog::onCheck(wxCommandEvent&) {}

// The registration is dropped first, because a modeless dialog is destroyed here. A modal dialog
// instead skips the event, so the default close handling ends its loop.
void CCatchEventsDialog::onClose(wxCloseEvent& event) {
    CCatchEventsDialog* self = this;
    g_bpmDialog.compare_exchange_strong(self, nullptr);
    if (IsModal()) {
        event.Skip();
        return;
    }
    Destroy();
}

// The first tap of a series shows 0.00. Each later tap within the gap shows (taps − 1) × 60000 /
// elapsedMs. For example, on the fifth tap with elapsedMs 2000 the result is 4 × 60000 / 2000 =
// 120.00.
void CCatchEventsDialog::tapStep() {
    // A tap handed over from a controller counts when it was played.
    const int64_t at = tapPlayedAt != 0 ? tapPlayedAt : MvStopwatch::readCounter();
    ++tapCount;
    double value = 0.0;
    if (tapCount == 1) {
        tapWatch.count = 0;
        tapWatch.tickAt(at);
    } else {
        tapWatch.tickAt(at);
        // After a pause the series restarts from this tap, and the field shows 0.00.
        if (tapWatch.lapMs() > kTapSeriesGapMs) {
            tapWatch.count = 0;
            tapWatch.tickAt(at);
            tapCount = 1;
        } else {
            const double elapsed = tapWatch.elapsedMs();
            // Two taps in the same instant are no tempo: the series goes on from here.
            if (elapsed > 0.0) value = (tapCount - 1) * 60000.0 / elapsed;
        }
    }
    // lastBpmText follows the tapped value, so a later invalid edit falls back to it.
    if (wxTextCtrl* f = field()) {
        f->ChangeValue(formatBpmText(value));
        lastBpmText = f->GetValue();
    }
}

// Acts only in the column order dialog, which has the list box and a playlist node as
// columnSource. In the BPM dialog it does nothing.
void CCatchEventsDialog::moveStep(bool up) {
    auto* list = wxDynamicCast(FindWindow(kColumnsDialogListId), wxListBox);
    auto* node = dynamic_cast<MvNodePlaylist*>(columnSource);
    if (!list || !node) return;
    // The node refuses a missing selection and moves past either end; otherwise the list
    // is refilled and the selection follows the moved column.
    node->moveColumnInDialog(list->GetSelection(), up, list);
}

void CCatchEventsDialog::okStep() {
    auto* mode = wxDynamicCast(FindWindow(kBpmDialogModeId), wxRadioBox);
    const int selection = mode ? mode->GetSelection() : 0;
    const MvBpmDeckAccess access = effectiveAccess();
    if (selection == 0) {
        wxTextCtrl* f = field();
        const float bpm = f ? parseBpmText(f->GetValue().ToStdString()) : 0.0f;
        // A typed value is written only if it differs from the opening value and lies strictly
        // between 45 and 180. For example, an untouched "128.00" or a typed "200" writes nothing.
        if (bpm != openingBpm && inAcceptedRange(bpm)) access.setForceLockBpm(deck, bpm);
    } else if (selection >= 1 && selection <= 3) {
        access.setForceLockBpm(deck, float(-selection));
    }
    Close(false);
}

// If a dialog is already open and active, it stays as it is. Otherwise the old dialog is asked to
// close and a new one is built for this deck.
void openBpmDialog(int deck) {
    const MvBpmDeckAccess access = effectiveAccess();
    if (!access.hasDeck(deck)) return;
    if (CCatchEventsDialog* open = g_bpmDialog.load()) {
        if (access.isDialogActive(open)) return;
        open->Close(false);
        // A dialog that refused to close stays the open one.
        if (g_bpmDialog.load()) return;
    }
    wxWindow* parent = getControlMainFrame();
    auto* dialog = new CCatchEventsDialog(parent, -1, "BPM", wxDefaultPosition, wxDefaultSize,
                                          wxDEFAULT_DIALOG_STYLE, "-");
    EditBpmDialogFunc(dialog, true, true);
    dialog->Centre(wxBOTH);

    if (auto* tap = wxDynamicCast(dialog->FindWindow(kBpmDialogTapId), wxButton))
        tap->SetLabel(languageLabel("txt_bpm_tap_beat"));
    if (auto* label = wxDynamicCast(dialog->FindWindow(kBpmDialogLabelId), wxStaticText))
        label->SetLabel(languageLabel("txt_bpm_value"));
    if (auto* mode = wxDynamicCast(dialog->FindWindow(kBpmDialogModeId), wxRadioBox)) {
        const wxString automatic = languageLabel("txt_bpm_automatic");
        mode->SetString(0, languageLabel("txt_bpm_manual_input"));
        mode->SetString(1, automatic + " 75-150 BPM");
        mode->SetString(2, automatic + " <100 BPM");
        mode->SetString(3, automatic + " >100 BPM");
    }
    wxTextCtrl* field = dialog->field();
    // Six characters fit a value such as "128.00".
    if (field) field->SetMaxLength(6);

    dialog->deck = deck;
    // The opening value is rounded through the field's text, so an untouched field parses back to
    // exactly openingBpm in okStep.
    dialog->openingBpm = access.getBpm(deck);
    if (field) {
        if (inAcceptedRange(dialog->openingBpm)) {
            const std::string text = formatBpmText(dialog->openingBpm);
            field->ChangeValue(text);
            dialog->openingBpm = parseBpmText(text);
        } else {
            field->ChangeValue("000.0");
        }
    }
    // The dialog is registered only once it is fully set up. Show returns at once because the
    // dialog is modeless.
    g_bpmDialog.store(dialog);
    dialog->Show(true);
}

// value and tag are only logged. Decks outside 0..3 are dropped before any GUI work is queued.
void FEditSongBPM(int value, int tag, int deck, MvDrawNode*) {
    debugLog("FEditSongBPM param=%d, tag=%d, deck=%d", value, tag, deck);
    if (deck < 0 || deck > 3) return;
    runOnGuiThread([deck] { openBpmDialog(deck); });
}

namespace {
// Builds a button event for the control and processes it synchronously. With propagation set to
// the maximum, the event climbs from the control to the dialog's event table.
void clickButton(int id) {
    CCatchEventsDialog* dialog = g_bpmDialog.load();
    if (!dialog) return;
    wxWindow* control = dialog->FindWindow(id);
    if (!control) return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(control);
    event.SetInt(0);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    control->GetEventHandler()->ProcessEvent(event);
}
}  // namespace

void clickBpmDialogOk() { clickButton(kBpmDialogOkId); }
void clickBpmDialogTap() { clickButton(kBpmDialogTapId); }

// tapPlayedAt is set only for the length of the synchronous click, so tapStep reads it as the time
// of the tap.
void clickBpmDialogTapAt(int64_t playedAt) {
    CCatchEventsDialog* dialog = g_bpmDialog.load();
    if (!dialog) return;
    dialog->tapPlayedAt = playedAt;
    clickButton(kBpmDialogTapId);
    // The click may have closed and replaced the dialog: only the same one is reset.
    if (g_bpmDialog.load() == dialog) dialog->tapPlayedAt = 0;
}

// A non-forced request, so onClose decides whether the dialog is destroyed.
void closeBpmDialog() {
    if (CCatchEventsDialog* dialog = g_bpmDialog.load()) dialog->Close(false);
}

namespace {
// An optional callback, called with the filled column dialog just before its modal loop starts.
std::atomic<void (*)(CCatchEventsDialog*)> g_columnsShownHook{nullptr};
}

void setColumnsDialogShownHook(void (*hook)(CCatchEventsDialog* dialog)) { g_columnsShownHook.store(hook); }

// Blocks in ShowModal until the dialog closes, then destroys it. The dialog is never registered in
// g_bpmDialog, so its buttons other than up/down reach onButton's final Skip.
void runColumnsDialog(MvDrawNode* listNode) {
    auto* node = dynamic_cast<MvNodePlaylist*>(listNode);
    if (!node) return;
    // No thread waits for a dialog: the handlers ask for this one by callback.
    if (!isGuiThread()) {
        debugLog("error: the column order dialog was asked off the GUI thread; not shown");
        return;
    }
    {
        auto* dialog = new CCatchEventsDialog(getControlMainFrame(), -1, "Reorder columns", wxDefaultPosition,
                                              wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "-");
        ReorderColumnsDialogFunc(dialog, true, true);
        dialog->columnSource = node;
        node->fillColumnNames(wxDynamicCast(dialog->FindWindow(kColumnsDialogListId), wxListBox));
        dialog->Centre(wxBOTH);
        if (auto hook = g_columnsShownHook.load()) hook(dialog);
        dialog->ShowModal();
        dialog->Destroy();
    }
}

// Safe to read from any thread, because only the atomic pointer is tested.
bool isBpmDialogOpen() { return g_bpmDialog.load() != nullptr; }
