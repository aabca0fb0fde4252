/*
 * Shows the tag editor as a modal dialog and moves text between it and an MvTagEditorFields
 * record. The dialog's controls come from EditTagsDialogFunc; their labels are then set from
 * language texts, and the text controls and key combo box are filled from the fields. After
 * ShowModal returns, the controls are copied back into the same fields whatever button closed the
 * dialog, and the dialog is destroyed; the caller decides from the returned result whether to use
 * them. A test hook, when set, sees the filled dialog just before the modal run.
 */
#include "main_dj/MvTagEditorDialog.h"

#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvTagEditorDialog.h"
#include "gui/MvWxStrings.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/handlers/MvLibraryHandlers.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>

namespace {
// Read once per run, just before ShowModal; null means no hook is called.
std::atomic<void (*)(CCatchEventsDialog*)> g_shownHook{nullptr};

// Language texts, MvString and wxString are converted through UTF-8 in each direction.
wxString text(int id) { return wxStringFromUTF8(getLanguageText(id).toStdString().c_str()); }
wxString wx(const MvString& s) { return wxStringFromUTF8(s.toStdString().c_str()); }
MvString mv(const wxString& s) { return MvString(s.utf8_str().data()); }

// One row per editable text control: the control's id and the member of MvTagEditorFields it
// shows. The same table drives filling before the modal run and reading after it, so the two stay
// in step.
struct FieldText {
    int id;
    MvString MvTagEditorFields::*field;
};
const FieldText kFieldTexts[] = {
    {kTagTitleId, &MvTagEditorFields::title},         {kTagArtistId, &MvTagEditorFields::artist},
    {kTagAlbumId, &MvTagEditorFields::album},         {kTagTrackId, &MvTagEditorFields::trackNumber},
    {kTagYearId, &MvTagEditorFields::year},           {kTagGenreId, &MvTagEditorFields::genre},
    {kTagCommentId, &MvTagEditorFields::comment},
};
// Pairs of control id and language text id; a control the dialog lacks is skipped.
const int kLabelTexts[][2] = {{kTagTitleLabelId, 29}, {kTagArtistLabelId, 28}, {kTagAlbumLabelId, 35},
                              {kTagKeyLabelId, 33},   {kTagTrackLabelId, 36},  {kTagYearLabelId, 37},
                              {kTagGenreLabelId, 32}, {kTagCommentLabelId, 34}, {kTagUpdateId, 7},
                              {kTagCancelId, 2}};
}  // namespace

void setTagEditorShownHook(void (*hook)(CCatchEventsDialog*)) { g_shownHook.store(hook); }

int runTagEditor(MvTagEditorFields* fields) {
    // Without a record there is nothing to show or fill, so the call answers cancel.
    if (!fields) return wxID_CANCEL;
    // No thread waits for a dialog: the handlers ask for this one by callback.
    if (!isGuiThread()) {
        debugLog("error: the tag editor was asked off the GUI thread; answered with cancel");
        return wxID_CANCEL;
    }
    int result = wxID_CANCEL;
    {
        // The dialog is ended with Destroy rather than delete, as wxWidgets requires for top-level
        // windows.
        auto* dialog = new CCatchEventsDialog(getMainFrame(), -1, text(147), wxDefaultPosition, wxDefaultSize,
                                              wxDEFAULT_DIALOG_STYLE, "-");
        EditTagsDialogFunc(dialog, true, true, kTagEditorKeyEntries, kTagEditorKeyCount);
        dialog->Centre(wxBOTH);
        for (const auto& l : kLabelTexts)
            if (wxWindow* w = dialog->FindWindow(l[0])) w->SetLabel(text(l[1]));
        // The two sizer globals are checked for null before their static boxes are relabelled.
        if (g_tagFileSizer) g_tagFileSizer->GetStaticBox()->SetLabel(text(38));
        if (g_tagInfoSizer) g_tagInfoSizer->GetStaticBox()->SetLabel(text(147));
        if (auto* name = wxDynamicCast(dialog->FindWindow(kTagFileNameId), wxTextCtrl))
            name->ChangeValue(wx(fields->fileName));
        for (const FieldText& f : kFieldTexts)
            if (auto* field = wxDynamicCast(dialog->FindWindow(f.id), wxTextCtrl)) field->ChangeValue(wx(fields->*f.field));
        auto* key = wxDynamicCast(dialog->FindWindow(kTagKeyId), wxComboBox);
        // A key position that is negative or past the combo's entries leaves it with no selection.
        if (key && fields->keyPosition >= 0 && fields->keyPosition < int(key->GetCount()))
            key->SetSelection(fields->keyPosition);
        if (auto hook = g_shownHook.load()) hook(dialog);
        result = dialog->ShowModal();
        // The values are read back before Destroy, for every result, so the fields hold the edited
        // text even after cancel.
        for (const FieldText& f : kFieldTexts)
            if (auto* field = wxDynamicCast(dialog->FindWindow(f.id), wxTextCtrl)) fields->*f.field = mv(field->GetValue());
        // No selection is stored as -1, the same value the range check above treats as unset.
        if (key) fields->keyPosition = key->GetSelection() == wxNOT_FOUND ? -1 : key->GetSelection();
        dialog->Destroy();
    }
    return result;
}
