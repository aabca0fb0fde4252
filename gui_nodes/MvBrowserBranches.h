// The library browser's file-system branches and context menus, apart from the tree:
// the favourites table and favorites.xml, the Explorer's drives and the reading of a
// folder's subfolders, and the table of context menus by entry kind. The browser node
// (gui_nodes/MvNodeBrowser) puts what these give into its tree.
//
// Everything here runs on the GUI thread.
#pragma once

#include <string>
#include <vector>

#include "common/MvString.h"
#include "gui_nodes/MvNodeBrowser.h"

class MvMenu;

// ---- favourites -------------------------------------------------------------------------

// The first free slot of the table (128 slots, a free one null) takes a new favourite;
// its slot, or -1 (nothing) when all are taken.
int addFavoriteRecord(MvBrowserFavorite** table, const MvString& name, const MvString& path, int type);
// Frees the first record, in slot order, whose path equals path exactly; its slot, or -1
// when none has that path.
int removeFavoriteRecord(MvBrowserFavorite** table, const MvString& path);
// Writes favorites.xml (the header, one "fav" line per occupied slot in slot order,
// name and path escaped) through the safe writer; the records are freed once the file
// is whole. False, with the old file and the table kept, when the file could not be
// written.
bool writeFavoritesFile(const MvString& path, MvBrowserFavorite** table);

// Reads favorites.xml: one record per "fav" child of the root "favorites", in document
// order (all of them; the table drops those beyond 128). A type outside 100..199 reads
// as -1. Logs "loadFavorites xml file not found" for a missing file and "loadFavorites
// xml file not loaded" for one that does not parse or has another root; false then.
bool readFavoritesFile(const MvString& path, std::vector<MvBrowserFavorite>* out);
// The type a favourite of a folder entry gets: 111 for a folder without subfolders
// (kind 110), 121 for every other folder or drive.
int favoriteTypeForKind(int kind);

// ---- explorer --------------------------------------------------------------------------

// The folder the drive table is read under (a fixture holding proc/self/mounts);
// empty: the running system.
void setExplorerDriveTableRoot(const std::string& fsRoot);
// Rebuilds the drive table and gives one entry per drive, in table order: named by the
// drive's name, its root as path, kind 101 for an optical drive or one without root
// folder, else 100; children not loaded, no list.
std::vector<MvBrowserEntry> readExplorerDrives();
// The parent's path followed by '/' (unless it ends in one) and the name.
MvString joinBrowserPath(const MvString& parent, const MvString& name);
// Lists the folder: every subfolder in the order the file system gives them, as an
// entry (name, joined path, kind 120 when it has subfolders itself, else 110, children
// not loaded, no list); files are skipped. False (out empty) when the folder cannot be
// listed or holds nothing at all.
bool listSubfolders(const MvString& folder, std::vector<MvBrowserEntry>* out);

// ---- context menus ---------------------------------------------------------------------

enum MvBrowserMenu : int {
    kBrowserMenuNewListA = 0,
    kBrowserMenuFolder = 1,
    kBrowserMenuFavorite = 2,
    kBrowserMenuNewListB = 3,
    kBrowserMenuPlaylist = 4,
    kBrowserMenuService = 5,
    kBrowserMenuCount = 6,
};

// Command ids of the browser's menus.
enum MvBrowserCommand : int {
    kCmdNewPlaylist = 100,
    kCmdDeletePlaylist = 110,
    kCmdRenamePlaylist = 120,
    kCmdExportPlaylist = 130,
    kCmdAddFavorite = 200,
    kCmdRemoveFavorite = 210,
    kCmdAddToDatabase = 300,
    kCmdPlaylistFromFolder = 400,
    kCmdServiceLogin = 500,
    kCmdServiceSync = 510,
};

struct MvBrowserMenuItem {
    int commandId;       // 0 for a separator
    const char* textId;  // language text id name; null for a separator
};

// The menu an entry kind opens; -1 for none.
int browserMenuForKind(int kind);
// The items of a menu, in order; empty for another number.
const std::vector<MvBrowserMenuItem>& browserMenuItems(int menu);
// Adds the menu's items (language texts, separators as empty texts) to an empty menu.
void fillBrowserMenu(MvMenu* menu, int which);

// The language text of a text id name ("txt_..."); empty when unknown.
MvString browserText(const char* textIdName);
