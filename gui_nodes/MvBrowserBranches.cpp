/*
 * Keeps the file browser's favourites, drive list, folder listings and context menus. Favourites
 * live in a fixed table of kFavoriteCount slots, a null slot being free; they are saved as XML
 * through a writer whose output counts only if it commits, and are read back into a vector. Drives
 * are scanned from the platform's default set or below a root that any thread may set, and folder
 * listings mark each subfolder by whether it has subfolders of its own. Entry kinds map to fixed
 * menu item lists, whose text-less items become separators.
 */
#include "gui_nodes/MvBrowserBranches.h"

#include <cstring>
#include <mutex>

#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvXml.h"
#include "gui/MvMenu.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPlatform.h"

// ---- favourites -------------------------------------------------------------------------

int addFavoriteRecord(MvBrowserFavorite** table, const MvString& name, const MvString& path, int type) {
    // Takes the first free slot, so a freed slot is reused before later ones; returns its index,
    // or -1 when every slot is taken. A path already in the table is added again.
    for (int i = 0; i < MvNodeBrowser::kFavoriteCount; ++i) {
        if (table[i]) continue;
        table[i] = new MvBrowserFavorite{name, path, type};
        return i;
    }
    return -1;
}

int removeFavoriteRecord(MvBrowserFavorite** table, const MvString& path) {
    // Removes only the first slot whose path compares equal; -1 when none matches.
    for (int i = 0; i < MvNodeBrowser::kFavoriteCount; ++i) {
        if (!table[i] || table[i]->path.compare(path) != 0) continue;
        delete table[i];
        table[i] = nullptr;
        return i;
    }
    return -1;
}

bool writeFavoritesFile(const MvString& path, MvBrowserFavorite** table) {
    MvSafeFileWriter out;
    // Nothing is written and the table is left as it was when the header cannot be created.
    if (!writeXMLHeader(out, path)) {
        debugLog("saveFavorites can not create '%s'", path.toStdString().c_str());
        return false;
    }
    out << "<favorites version=\"1\">\n";
    for (int i = 0; i < MvNodeBrowser::kFavoriteCount; ++i) {
        const MvBrowserFavorite* f = table[i];
        if (!f) continue;
        // Name and path are escaped for XML; the type is written as a plain number.
        out << "<fav " << "name=\"" << escapeXMLText(f->name) << "\" " << "path=\"" << escapeXMLText(f->path)
            << "\" " << "type=\"" << f->type << "\" " << "/>\n";
    }
    out << "</favorites>\n";
    // On a failed commit the table still holds every record.
    if (!out.commit()) {
        debugLog("saveFavorites could not write '%s'; the old file is kept", path.toStdString().c_str());
        return false;
    }
    // Only after a successful commit are the records deleted and every slot nulled, leaving the
    // table empty.
    for (int i = 0; i < MvNodeBrowser::kFavoriteCount; ++i) {
        delete table[i];
        table[i] = nullptr;
    }
    return true;
}

namespace {
MvString attrText(xmlNodePtr node, const char* name) {
    // Read whole: names and paths are as long as they are.
    xmlChar* raw = getXMLAttr(node, name);
    // A missing attribute gives an empty string.
    if (!raw) return MvString();
    MvString text(reinterpret_cast<const char*>(raw));
    xmlFree(raw);
    return text;
}
}  // namespace

bool readFavoritesFile(const MvString& path, std::vector<MvBrowserFavorite>* out) {
    // The vector is cleared even when reading fails; with a null vector the file is only parsed.
    if (out) out->clear();
    if (!MvFileSystem::fileExists(path)) {
        debugLog("loadFavorites xml file not found");
        return false;
    }
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    const std::string path8 = path.toStdString();
    if (!openXMLFile(path8.c_str(), "favorites", &doc, &node, true, false)) {
        debugLog("loadFavorites xml file not loaded");
        return false;
    }
    // Only element nodes named fav are read; text, comments and other elements are skipped.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "fav") != 0)
            continue;
        MvBrowserFavorite fav;
        fav.type = getXMLAttrInt(node, "type");
        // Only folder kinds make sense for a favourite: another number (an edited file)
        // would give it the menu and selection of an entry that has a list.
        if (fav.type < 100 || fav.type > 199) fav.type = -1;
        fav.path = attrText(node, "path");
        fav.name = attrText(node, "name");
        if (out) out->push_back(std::move(fav));
    }
    // attrText copies each attribute and frees it, so nothing read refers into the document once
    // it is closed.
    closeXMLFile(doc);
    return true;
}

// A plain folder becomes kEntryFavoriteFolder; any other kind, a drive included, gets
// kEntryFavoriteWithSubfolders.
int favoriteTypeForKind(int kind) { return kind == kEntryFolder ? kEntryFavoriteFolder : kEntryFavoriteWithSubfolders; }

// ---- explorer --------------------------------------------------------------------------

namespace {
std::mutex g_driveRootMutex;
std::string g_driveRoot;
}  // namespace

void setExplorerDriveTableRoot(const std::string& fsRoot) {
    std::lock_guard<std::mutex> lock(g_driveRootMutex);
    // Read by readExplorerDrives under the same mutex; an empty root selects the default scan.
    g_driveRoot = fsRoot;
}

namespace {
MvBrowserEntry folderEntry(const MvString& name, const MvString& path, int kind) {
    MvBrowserEntry e;
    e.name = name;
    e.path = path;
    e.kind = kind;
    e.childrenLoaded = 0;
    e.listSlot = -1;
    return e;
}
}  // namespace

std::vector<MvBrowserEntry> readExplorerDrives() {
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_driveRootMutex);
        // The root is copied under the lock so the drive scan runs without holding it.
        root = g_driveRoot;
    }
    const int count = root.empty() ? scanDrives() : scanDrivesAt(root);
    std::vector<MvBrowserEntry> drives;
    for (int i = 0; i < count; ++i) {
        char name[kDriveNameSize] = "";
        char rootPath[kDriveRootSize] = "";
        int type = -1;
        // A drive whose type comes back as -1 is skipped.
        getDriveInfo(i, name, rootPath, &type);
        if (type == -1) continue;
        drives.push_back(folderEntry(MvString(name), MvString(rootPath),
                                     type == kDriveTypeOptical ? kEntryRemovableDrive : kEntryDrive));
    }
    return drives;
}

MvString joinBrowserPath(const MvString& parent, const MvString& name) {
    MvString path = parent;
    // A slash is added only when missing: "a" and "a/" both join with "b" to "a/b", and an empty
    // parent gives "/b".
    if (!path.endsWith(MvString(u"/"))) path += MvString(u"/");
    path += name;
    return path;
}

bool listSubfolders(const MvString& folder, std::vector<MvBrowserEntry>* out) {
    // out is cleared first, so a folder that cannot be listed leaves it empty.
    out->clear();
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    bool more = MvFileSystem::findFirstFile(folder, MvString(u"*"), &handle, &name, &isFolder);
    if (!more) {
        // The handle is closed on this path as well.
        MvFileSystem::findClose(handle);
        return false;
    }
    for (; more; more = MvFileSystem::findNextFile(handle, &name, &isFolder)) {
        if (!isFolder) continue;
        MvString path = joinBrowserPath(folder, name);
        // Each subfolder is probed once more so its entry can show whether it expands, one extra
        // file-system query per subfolder.
        const int kind = MvFileSystem::hasSubfolders(path) ? kEntryFolderWithSubfolders : kEntryFolder;
        out->push_back(folderEntry(name, path, kind));
    }
    MvFileSystem::findClose(handle);
    return true;
}

// ---- context menus ---------------------------------------------------------------------

int browserMenuForKind(int kind) {
    // Kinds not listed give -1, meaning no menu; browserMenuItems then returns an empty list.
    switch (kind) {
        case 0: case 10: case 11: case 205: case 206: case 212: case 213: case 214: case 215: case 216:
            return kBrowserMenuNewListA;
        case 100: case 101: case 110: case 120:
            return kBrowserMenuFolder;
        case 111: case 121:
            return kBrowserMenuFavorite;
        case 200: case 202:
            return kBrowserMenuNewListB;
        case 210:
            return kBrowserMenuPlaylist;
        case 300: case 301: case 303: case 304:
            return kBrowserMenuService;
        default:
            return -1;
    }
}

const std::vector<MvBrowserMenuItem>& browserMenuItems(int menu) {
    // Returned for an out-of-range menu number, so a caller can iterate the result without
    // checking.
    static const std::vector<MvBrowserMenuItem> kSeparatorless;
    // Rows are indexed by menu number, so their order has to follow the kBrowserMenu values; a {0,
    // nullptr} item stands for a separator.
    static const std::vector<MvBrowserMenuItem> kMenus[kBrowserMenuCount] = {
        {{kCmdNewPlaylist, "txt_menu_newplaylist"}},
        {{kCmdAddFavorite, "txt_menu_addtofavorites"},
         {0, nullptr},
         {kCmdAddToDatabase, "txt_menu_addtodatabase"},
         {kCmdPlaylistFromFolder, "txt_menu_newplaylistfromfolder"},
         {0, nullptr},
         {kCmdNewPlaylist, "txt_menu_newplaylist"}},
        {{kCmdRemoveFavorite, "txt_menu_removefromfavorites"},
         {0, nullptr},
         {kCmdAddToDatabase, "txt_menu_addtodatabase"},
         {kCmdPlaylistFromFolder, "txt_menu_newplaylistfromfolder"},
         {0, nullptr},
         {kCmdNewPlaylist, "txt_menu_newplaylist"}},
        {{kCmdNewPlaylist, "txt_menu_newplaylist"}},
        {{kCmdDeletePlaylist, "txt_menu_deleteplaylist"},
         {kCmdRenamePlaylist, "txt_menu_renameplaylist"},
         {kCmdExportPlaylist, "txt_menu_exportplaylist"},
         {0, nullptr},
         {kCmdNewPlaylist, "txt_menu_newplaylist"}},
        {{kCmdServiceLogin, "txt_pl_menu_login_out"}, {0, nullptr}, {kCmdServiceSync, "txt_pl_menu_force_sync"}},
    };
    if (menu < 0 || menu >= kBrowserMenuCount) return kSeparatorless;
    return kMenus[menu];
}

void fillBrowserMenu(MvMenu* menu, int which) {
    // A null menu is ignored.
    if (!menu) return;
    for (const MvBrowserMenuItem& item : browserMenuItems(which)) {
        if (!item.textId) {
            // A separator is added as an item with empty text and command 0.
            menu->addItem(MvString(), item.commandId, false);
            continue;
        }
        // An empty text would make a separator: without a language text the item
        // shows its text id.
        MvString text = browserText(item.textId);
        menu->addItem(text.isEmpty() ? MvString(item.textId) : text, item.commandId, false);
    }
}

// Looks the name up as a text id, then returns the language text for that id.
MvString browserText(const char* textIdName) { return getLanguageText(getTextIdByName(textIdName)); }
