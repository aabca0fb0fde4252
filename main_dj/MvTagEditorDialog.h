// The tag editor: the file name and the tags of the selected track in a modal dialog;
// the library handler writes the changed ones after "Update".
#pragma once

struct MvTagEditorFields;
class CCatchEventsDialog;

// GUI thread: shows the tag editor modally with the fields, leaves the dialog's texts
// and key position in them and returns the dialog's result (5101 for Cancel and the
// close box). Off the GUI thread nothing is shown and 5101 comes back at once (no
// thread waits for a dialog). Installed as the library handlers' runner.
int runTagEditor(MvTagEditorFields* fields);
// Hands the dialog to a test once it is filled and about to be shown modally.
void setTagEditorShownHook(void (*hook)(CCatchEventsDialog* dialog));
