// The iTunes import dialog of the track lists' action: which iTunes playlist (or the
// whole iTunes library) to copy into a list.
#pragma once

class MvTrackList;

// Without an iTunes library a message says so. Otherwise a one-choice dialog lists
// "iTunes Library" and every iTunes playlist, the first entry selected; the choice is
// imported into target ("iTunes Library": every track) on the database's worker, which
// notifies the list when the rows are in. Closing the dialog imports nothing. Any
// thread (the dialog runs on the GUI thread); the call waits for neither the import nor,
// on the library's first use, its reading, which the worker does before it asks.
void showITunesImportDialog(MvTrackList* target);
