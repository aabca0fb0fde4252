// database.xml is read on a thread of its own from the top of start-up, while the
// toolkit, the windows and the skin come up; start-up joins it where it needs the
// library (the lists go into the browser then). The lists the file holds are read into
// lists of their own on the loading thread and handed, rows moved, to the lists the
// factory gives when the load is finished.
//
// Threads: start, finish and abandon are called on one thread (the GUI thread).
#pragma once

#include "common/MvString.h"
#include "library/MvMusicDatabase.h"

struct MvDatabaseLoadOutcome {
    bool ok = false;      // the whole file was read
    bool exists = false;  // the file was there when the load began
};

// The place createAppDataFolders gives database.xml, known before the toolkit runs.
MvString databaseFilePathBeforeToolkit();
// Starts reading path into the process's database. Nothing when a load was started
// already (the program starts it before the toolkit, from the same folders).
void startDatabaseLoad(const MvString& path);
// True when a load was started and not yet finished or abandoned.
bool isDatabaseLoadPending();
// Waits for the load, then hands every list read to factory(name, type, subtype,
// context) (a list the factory does not give is dropped). False, with nothing done,
// when no load is pending.
bool finishDatabaseLoad(MvTrackListFactory factory, void* context, MvDatabaseLoadOutcome* outcome);
// Waits for a load start-up will not finish (it ended early) and drops the lists read.
void abandonDatabaseLoad();
