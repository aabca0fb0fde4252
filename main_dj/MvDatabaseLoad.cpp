/*
 * One load at a time lives in g_load, from startDatabaseLoad until finishDatabaseLoad or
 * abandonDatabaseLoad. The loading thread runs loadXml with collectList as its list factory, which
 * creates a private list for each list in the file and records it. Finishing joins the thread,
 * asks the caller's factory for each target, moves the rows across with handOver, and destroys
 * every private list. Abandoning joins the thread and destroys them all.
 */
#include "main_dj/MvDatabaseLoad.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "platform/MvPaths.h"
#include "library/MvTrackList.h"

#include <thread>
#include <utility>
#include <vector>

namespace {

struct ReadList {
    MvTrackList* list = nullptr;
    MvString name;
    int type = 0;
    int subtype = 0;
};

struct Load {
    std::thread thread;
    MvString path;
    bool ok = false;
    bool exists = false;
    std::vector<ReadList> lists;  // written by the loading thread only until it is joined
};

Load* g_load = nullptr;  // the GUI thread's

MvTrackList* collectList(const MvString& name, int type, int subtype, void* context) {
    auto* load = static_cast<Load*>(context);
    MvTrackList* list = MvTrackList::create(name, true, type, subtype);
    // A list that create fails to make is not recorded, so nothing later touches it.
    if (list) load->lists.push_back(ReadList{list, name, type, subtype});
    return list;
}

// The rows of from go to the end of to, the cursor with its row when from has one.
void handOver(MvTrackList* from, MvTrackList* to) {
    // The cursor is read before takeItems empties the list.
    const int cursor = from->getCursor();
    std::vector<MvTrackListItem> rows = from->takeItems();
    const int before = to->getCount();
    // An empty target takes all rows in one replace; otherwise each row is appended at the end
    // (-1).
    if (before == 0) {
        to->replaceItems(std::move(rows));
    } else {
        for (const MvTrackListItem& row : rows) to->insertItem(row, -1, false, true);
    }
    // The cursor moves by the rows already there: a target of 10 rows and a source cursor of 3
    // give cursor 13.
    if (cursor >= 0) to->setCursor(before + cursor, true, true);
    to->notifyChanged();
}

void join(Load* load) {
    if (load->thread.joinable()) load->thread.join();
}

}  // namespace

MvString databaseFilePathBeforeToolkit() {
    // As createAppDataFolders: the documents folder with a separator, then the program's.
    std::string folder = getDocumentsFolder();
    // Adds a separator only when missing: "/home/u" becomes "/home/u/", while "/home/u/" stays as
    // is.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return MvString((folder + "Qova-RUX3/Database/database.xml").c_str());
}

void startDatabaseLoad(const MvString& path) {
    if (g_load) {
        // Started as the application began, from the same folders; another name is a fault.
        if (!(g_load->path == path))
            debugLog("error: database.xml is read from '%s', not '%s'", g_load->path.toStdString().c_str(),
                     path.toStdString().c_str());
        return;
    }
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    if (!database) return;
    g_load = new Load;
    Load* load = g_load;
    load->path = path;
    // Checked on the calling thread before the loading thread starts.
    load->exists = MvFileSystem::fileExists(path);
    debugLog("database.xml is read in the background");
    // load stays alive until finish or abandon joins this thread.
    load->thread = std::thread([load, database, path] {
        load->ok = database->loadXml(path, &collectList, load);
    });
}

bool isDatabaseLoadPending() { return g_load != nullptr; }

bool finishDatabaseLoad(MvTrackListFactory factory, void* context, MvDatabaseLoadOutcome* outcome) {
    Load* load = g_load;
    if (!load) return false;
    // Cleared before the join, so isDatabaseLoadPending answers false from here on.
    g_load = nullptr;
    join(load);
    for (ReadList& read : load->lists) {
        // With no factory, or a null target, the list's rows are dropped along with it.
        MvTrackList* target = factory ? factory(read.name, read.type, read.subtype, context) : nullptr;
        if (target && target != read.list) handOver(read.list, target);
        MvTrackList::destroy(read.list);
    }
    if (outcome) {
        outcome->ok = load->ok;
        outcome->exists = load->exists;
    }
    delete load;
    return true;
}

void abandonDatabaseLoad() {
    Load* load = g_load;
    if (!load) return;
    g_load = nullptr;
    join(load);
    for (ReadList& read : load->lists) MvTrackList::destroy(read.list);
    delete load;
}
