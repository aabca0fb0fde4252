/*
 * Reads an iTunes library XML property list into a map of tracks keyed by Track ID and a list of
 * playlists, then imports them into the music database and track lists. parseITunesXML streams the
 * file with a libxml2 text reader and expands only each track or playlist dictionary into a small
 * tree, which readTrack or readPlaylist reads through forEachPair. The process-wide library is
 * either one installed with setITunesLibrary or one built on the first getITunesLibrary call by
 * locating and parsing the file. Imports look up each file's media type on the calling thread,
 * then store tracks in batches of kImportBatch on the database's store thread and append their
 * rows to the list.
 */
#include "library/MvITunesLibrary.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "analysis/MvKeyIndex.h"
#include "common/MvLog.h"
#include "common/MvUtils.h"
#include "common/MvXml.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTagFile.h"
#include "library/MvTrackList.h"
#include "platform/MvPaths.h"
#include "platform/MvPlatform.h"

namespace {

// True whenever stat succeeds, so a directory with that name also counts.
bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// An empty folder stays empty, which locateLibraryFile relies on to fall back; "C:\Music" becomes
// "C:\Music/".
void withSlash(std::string& folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
}

// The element's text. Most elements hold one text node, which is read in place;
// otherwise the text is gathered into scratch.
const char* textOf(xmlNodePtr node, std::string& scratch) {
    if (!node) return "";
    xmlNodePtr child = node->children;
    if (!child) return "";
    // The fast path points into the node's own content, valid only while the expanded tree lives;
    // the slow path points into scratch, valid until scratch changes.
    if (child->type == XML_TEXT_NODE && !child->next && child->content)
        return reinterpret_cast<const char*>(child->content);
    // Cleared first so a node with no content yields "" rather than an earlier text.
    scratch.clear();
    if (xmlChar* content = xmlNodeGetContent(node)) {
        scratch = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    return scratch.c_str();
}

// The element's text as a decimal integer, held to the int range (never wrapped).
int plistInteger(xmlNodePtr node) {
    std::string scratch;
    const char* text = textOf(node, scratch);
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // No digits at all yields 0: "abc" gives 0, "12abc" gives 12 and "99999999999" gives INT_MAX.
    if (end == text) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Case-insensitive, so "track id" matches "Track ID".
bool keyIs(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// Calls fn(key, value, kind) for the key and value pairs of a dictionary element: each
// value is the next element after a key that is not a key itself.
template <typename Fn>
void forEachPair(xmlNodePtr dict, Fn fn) {
    std::string key;
    const char* keyText = nullptr;
    for (xmlNodePtr child = dict->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const int kind = getPlistNodeKind(child);
        // Unknown elements are skipped without dropping a pending key, so one between a key and
        // its value does not break the pairing.
        if (kind == kPlistOther) continue;
        if (kind == kPlistKey) {
            keyText = textOf(child, key);
            continue;
        }
        // A value with no key before it is ignored; with two keys in a row, the later key pairs
        // with the value.
        if (!keyText) continue;
        fn(keyText, child, kind);
        keyText = nullptr;
    }
}

void readTrack(xmlNodePtr dict, std::map<int, MvITunesTrack>& tracks) {
    MvITunesTrack t;
    bool hasId = false;
    int id = 0;
    std::string scratch;
    forEachPair(dict, [&](const char* key, xmlNodePtr value, int kind) {
        // Dates, booleans and nested values are ignored for tracks; a Track ID given as a string
        // is still parsed by plistInteger.
        if (kind != kPlistInteger && kind != kPlistString) return;
        // Texts of integer values are the number's decimal text.
        auto text = [&]() {
            // Integer texts are rebuilt from the clamped number, so "007" becomes "7".
            if (kind == kPlistInteger) return MvString(std::to_string(plistInteger(value)).c_str());
            return MvString(textOf(value, scratch));
        };
        if (keyIs(key, "Track ID")) {
            id = plistInteger(value);
            hasId = true;
        } else if (keyIs(key, "Artist")) {
            t.tags[kTagArtist] = text();
        } else if (keyIs(key, "Name")) {
            t.tags[kTagTitle] = text();
        } else if (keyIs(key, "BPM")) {
            t.bpm = plistInteger(value);
            t.tags[kTagBpm] = MvString(std::to_string(t.bpm).c_str());
        } else if (keyIs(key, "Total Time")) {
            t.totalTimeMs = plistInteger(value);
            // A negative duration prints as "00:00"; 245000 ms gives 4 minutes and 245 % 60 = 5
            // seconds, "04:05". Minutes are not wrapped, so 3600000 ms gives "60:00".
            const int ms = t.totalTimeMs > 0 ? t.totalTimeMs : 0;
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%02d:%02d", ms / 60000, ms / 1000 % 60);
            t.tags[kTagTime] = MvString(buffer);
        } else if (keyIs(key, "Genre")) {
            t.tags[kTagGenre] = text();
        } else if (keyIs(key, "MusicalKey")) {
            t.tags[kTagKey] = text();
        } else if (keyIs(key, "Comments")) {
            t.tags[kTagComment] = text();
        } else if (keyIs(key, "Album")) {
            t.tags[kTagAlbum] = text();
        } else if (keyIs(key, "Track Number")) {
            t.tags[kTagTrackNo] = text();
        } else if (keyIs(key, "Year")) {
            t.tags[kTagYear] = text();
        } else if (keyIs(key, "Location")) {
            fileUrlToPath(text(), &t.tags[kTagFileName]);
        } else if (keyIs(key, "Rating")) {
            // Integer division truncates: 100 gives 5, 60 gives 3, 59 gives 2.
            t.rating = plistInteger(value) / 20;
        } else if (keyIs(key, "Size")) {
            t.size = plistInteger(value);
        }
    });
    // A dictionary without a Track ID is dropped; a repeated id replaces the earlier track.
    if (hasId) tracks[id] = std::move(t);
}

void readPlaylist(xmlNodePtr dict, std::vector<MvITunesPlaylist>& playlists) {
    MvITunesPlaylist p;
    bool folder = false;
    forEachPair(dict, [&](const char* key, xmlNodePtr value, int kind) {
        if (keyIs(key, "Name")) {
            getPlistString(value, &p.name);
        } else if (keyIs(key, "Playlist Persistent ID")) {
            getPlistString(value, &p.persistentId);
        } else if (keyIs(key, "Playlist ID")) {
            p.playlistId = plistInteger(value);
        } else if (keyIs(key, "Master")) {
            // A "Visible" key later in the same dictionary can still set visible back to true.
            p.visible = false;  // the whole library, whatever the value says
        } else if (keyIs(key, "Visible")) {
            p.visible = isPlistTrue(value);
        } else if (keyIs(key, "Folder")) {
            folder = isPlistTrue(value);
        } else if (keyIs(key, "Distinguished Kind")) {
            // Marked distinguished as well as smart so that no suffix is appended below.
            p.distinguished = true;
            p.smart = true;
        } else if (keyIs(key, "Smart Info") || keyIs(key, "Smart Criteria")) {
            p.smart = true;
        } else if (keyIs(key, "Playlist Items") && kind == kPlistArray) {
            // Every integer child of each item dictionary is taken as a track id, in order and
            // with duplicates kept.
            for (xmlNodePtr item = value->children; item; item = item->next) {
                if (getPlistNodeKind(item) != kPlistDict) continue;
                for (xmlNodePtr v = item->children; v; v = v->next)
                    if (getPlistNodeKind(v) == kPlistInteger) p.trackIds.push_back(plistInteger(v));
            }
        }
        // "Music", "Movies", "TV Shows", "Podcasts", "Audiobooks", "Party Shuffle" and
        // "All Items" mark built-in playlists; nothing is taken from them.
    });
    // Unnamed, hidden and folder playlists are not listed.
    if (p.name.isEmpty() || !p.visible || folder) return;
    // A user smart playlist "Recent" is listed as "Recent (smart list)".
    if (p.smart && !p.distinguished) p.name = p.name + MvString(" (smart list)");
    playlists.push_back(std::move(p));
}

// The streaming walk. The reader stands on the start tag of a non-empty element at
// depth `depth`; fn is called on each child element (it may expand it), which is then
// skipped. 1 when the reader reached the element's end tag, 0 or -1 when the document
// ended or broke first.
template <typename Fn>
int forEachChildElement(xmlTextReaderPtr r, int depth, Fn fn) {
    // The first read leaves the start tag, so the loop starts inside the element.
    int ret = readXMLReader(r);
    while (ret == 1) {
        const int d = xmlTextReaderDepth(r);
        // Back at the element's depth or above means its end tag was reached.
        if (d <= depth) return 1;
        if (d == depth + 1 && xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) {
            if (fn() < 0) return -1;
            // xmlTextReaderNext skips the child's whole subtree, so fn need not consume it; a
            // negative result from fn ends the walk at once.
            ret = xmlTextReaderNext(r);
            continue;
        }
        ret = readXMLReader(r);
    }
    return ret;
}

bool nameIs(xmlTextReaderPtr r, const char* name) {
    const xmlChar* n = xmlTextReaderConstName(r);
    return n && xmlStrcmp(n, BAD_CAST name) == 0;
}

// Expands the reader's current element and hands it to read; -1 when it cannot.
template <typename Fn>
int expandAnd(xmlTextReaderPtr r, Fn read) {
    // The expanded tree lasts only until the reader moves on, so read must not keep node pointers.
    xmlNodePtr node = xmlTextReaderExpand(r);
    if (!node) return -1;
    read(node);
    return 1;
}

std::mutex g_installedMutex;
// When set, this library is returned by getITunesLibrary in place of the own one.
std::atomic<MvITunesLibrary*> g_installed{nullptr};
std::atomic<bool> g_ownReady{false};  // the own library is located and parsed

}  // namespace

MvString MvITunesLibrary::locateLibraryFile() {
    std::string music;
    // Falls back to the home folder's Music when the shell folder value is missing or empty.
    if (!readRegistryString(kRegistryCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "My Music", &music) ||
        music.empty())
        music = getHomeFolder() + "/Music/";
    withSlash(music);
    std::string itunes;
    // Two vendor key paths are tried for the iTunes folder, the first one first.
    if (!readRegistryString(kRegistryCurrentUser, "Software\\Apple Computer, Inc.\\iTunes", "Win2KMyMusicFolder",
                            &itunes) ||
        itunes.empty())
        readRegistryString(kRegistryCurrentUser, "Software\\Apple Inc.\\iTunes", "Win2KMyMusicFolder", &itunes);
    withSlash(itunes);
    // An empty iTunes value, or a bare "/", falls back to the music folder.
    const std::string base = itunes.size() >= 2 ? itunes : music;
    // Candidates are tried in this order and the first that exists wins.
    for (const char* name : {"iTunes/iTunes Music Library.xml", "iTunes/iTunes Library.xml", "iTunes Music Library.xml"})
        if (exists(base + name)) return MvString((base + name).c_str());
    // When none exists this default is returned anyway, and create then finds it missing and
    // leaves iTunesIsOK false.
    return MvString((base + "iTunes Library.xml").c_str());
}

void MvITunesLibrary::create() {
    libraryPath = locateLibraryFile();
    iTunesIsOK = !libraryPath.isEmpty() && exists(libraryPath.toStdString());
    // Parsing runs only on an existing file; on failure the flag is cleared and the lists are
    // already empty.
    if (iTunesIsOK && !parseITunesXML()) {
        debugLog("error: iTunes XML parsing");
        iTunesIsOK = false;
    }
    debugLog("iTunesIsOK = %d (xml='%s')", iTunesIsOK ? 1 : 0, libraryPath.toStdString().c_str());
}

bool MvITunesLibrary::parseITunesXML() {
    // Cleared first so that a second parse does not append to the first.
    playlists.clear();
    tracks.clear();
    const std::string path = libraryPath.toStdString();
    xmlTextReaderPtr r = openXMLReader(path.c_str());
    if (!r) {
        debugLog("parseITunesXML - XML not parsed successfully");
        return false;
    }
    // Closes the reader and empties both lists, so a failed parse never leaves partial results.
    auto fail = [&](const char* line) {
        debugLog("%s", line);
        closeXMLReader(r);
        playlists.clear();
        tracks.clear();
        return false;
    };
    // The root element.
    int ret;
    // Skips comments, the doctype and processing instructions before the root element.
    while ((ret = readXMLReader(r)) == 1 && xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) {
    }
    if (ret != 1) {
        struct stat st{};
        // End of input before any element, or a failed read of a zero-byte file, is reported as
        // empty rather than as broken.
        const bool empty = ret == 0 || (::stat(path.c_str(), &st) == 0 && st.st_size == 0);
        return fail(empty ? "parseITunesXML - XML is empty" : "parseITunesXML - XML not parsed successfully");
    }
    if (!nameIs(r, "plist")) return fail("parseITunesXML - XML root node not OK");

    bool foundDict = false;
    bool broken = false;
    if (!xmlTextReaderIsEmptyElement(r)) {
        ret = forEachChildElement(r, 0, [&]() -> int {
            // Only the first dict under plist is read; every other child is skipped.
            if (foundDict || !nameIs(r, "dict")) return 1;
            foundDict = true;
            if (xmlTextReaderIsEmptyElement(r)) return 1;
            // The root dictionary: each key with the element after it.
            std::string key;
            const char* keyText = "";
            bool haveKey = false;
            const int end = forEachChildElement(r, 1, [&]() -> int {
                // Children alternate key then value; non-key elements met while waiting for a key
                // are skipped.
                if (!haveKey) {
                    if (nameIs(r, "key")) {
                        xmlChar* text = xmlTextReaderReadString(r);
                        key = text ? reinterpret_cast<const char*>(text) : "";
                        keyText = key.c_str();
                        // The key text is copied into key before the libxml2 buffer is freed.
                        xmlFree(text);
                        haveKey = true;
                    }
                    return 1;
                }
                haveKey = false;
                // An empty value such as <dict/> consumes the key with nothing to read.
                if (xmlTextReaderIsEmptyElement(r)) return 1;
                // Children of the Tracks dict are id keys and track dicts; only the dicts are
                // expanded and read.
                if (keyIs(keyText, "Tracks") && nameIs(r, "dict"))
                    return forEachChildElement(r, 2, [&]() -> int {
                        if (!nameIs(r, "dict")) return 1;
                        return expandAnd(r, [&](xmlNodePtr node) { readTrack(node, tracks); });
                    });
                if (keyIs(keyText, "Playlists") && nameIs(r, "array"))
                    return forEachChildElement(r, 2, [&]() -> int {
                        if (!nameIs(r, "dict")) return 1;
                        return expandAnd(r, [&](xmlNodePtr node) { readPlaylist(node, playlists); });
                    });
                return 1;
            });
            // An inner walk that stops before its end tag fails the outer walk too.
            return end == 1 ? 1 : -1;
        });
        broken = ret != 1;
        // The rest of the document must be well-formed too.
        while (!broken && (ret = readXMLReader(r)) == 1) {
        }
        broken = broken || ret < 0;
    }
    if (broken) return fail("parseITunesXML - XML not parsed successfully");
    // A well-formed plist with no dict is still a failure.
    if (!foundDict) return fail("parseITunesXML - XML root dict not found");
    closeXMLReader(r);
    return true;
}

// ---- the process-wide library ---------------------------------------------------------------------

MvITunesLibrary* getITunesLibrary() {
    // An installed library wins even after the own one was built; the own one is never freed.
    if (MvITunesLibrary* installed = g_installed.load()) return installed;
    static std::once_flag once;
    static MvITunesLibrary* own = nullptr;
    // Concurrent first callers wait for one create; a failed create is not retried and leaves
    // iTunesIsOK false.
    std::call_once(once, [] {
        own = new MvITunesLibrary;  // lives until the process ends
        own->create();
        // Set only after create, so isITunesLibraryReady can be polled without starting a parse.
        g_ownReady.store(true);
    });
    return own;
}

bool isITunesLibraryReady() { return g_installed.load() != nullptr || g_ownReady.load(); }

// Stores the pointer only and deletes nothing; nullptr makes getITunesLibrary return the own
// library again.
void setITunesLibrary(MvITunesLibrary* library) {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    g_installed.store(library);
}

bool isITunesLibraryOK() { return getITunesLibrary()->iTunesIsOK; }

int getITunesPlaylistCount() {
    MvITunesLibrary* lib = getITunesLibrary();
    return lib->iTunesIsOK ? int(lib->playlists.size()) : 0;
}

bool getITunesPlaylistInfo(int index, MvString* name, int* playlistId) {
    // The outputs get these defaults before any check, so they are set even when false is
    // returned.
    if (name) *name = MvString("-");
    if (playlistId) *playlistId = -1;
    MvITunesLibrary* lib = getITunesLibrary();
    if (!lib->iTunesIsOK || index < 0 || index >= int(lib->playlists.size())) return false;
    if (name) *name = lib->playlists[size_t(index)].name;
    if (playlistId) *playlistId = lib->playlists[size_t(index)].playlistId;
    return true;
}

namespace {

// Stores one iTunes track in the database (see importITunesTrack); mediaType was
// found on the disk before. The track's id, or -1.
int storeITunesTrack(const MvITunesTrack& it, int mediaType) {
    const std::string keyText = it.tags[kTagKey].toStdString();
    MvTrackDetails fresh;
    fresh.reset(true);
    for (int f = 0; f < kTagFieldCount; ++f) fresh.tags[f] = it.tags[f];
    fresh.gnr1 = genreIndexFromName(it.tags[kTagGenre]);
    // pitch_key is set only when the track has key text.
    if (!keyText.empty()) fresh.pitch_key = keyIndexFromText(keyText.c_str());
    fresh.bpm = float(it.bpm);
    fresh.duration_ms = it.totalTimeMs;
    fresh.size = it.size;
    fresh.rating = float(it.rating);
    fresh.mediatype = mediaType;

    // The lambda merges into the stored record t: the listed text tags always take the iTunes
    // values, while key, BPM, time, rating, size and media type are filled only where t lacks
    // them.
    return MvMusicDatabase::getInstance()->addOrUpdateTrack(&fresh, [&](MvTrackDetails& t) {
        for (MvTagField f : {kTagArtist, kTagTitle, kTagGenre, kTagComment, kTagAlbum, kTagTrackNo, kTagYear})
            t.tags[f] = it.tags[f];
        if (t.tags[kTagKey].isEmpty()) {
            t.tags[kTagKey] = it.tags[kTagKey];
            t.pitch_key = keyText.empty() ? 0 : keyIndexFromText(keyText.c_str());
        }
        if (t.tags[kTagBpm].isEmpty()) {
            t.tags[kTagBpm] = it.tags[kTagBpm];
            t.bpm = float(it.bpm);
        }
        // Time is replaced when either its text or a positive duration is missing.
        if (t.tags[kTagTime].isEmpty() || t.duration_ms <= 0) {
            t.tags[kTagTime] = it.tags[kTagTime];
            t.duration_ms = it.totalTimeMs;
        }
        if (t.rating <= 0) t.rating = float(it.rating);
        if (t.size <= 0) t.size = it.size;
        if (t.mediatype <= 0) t.mediatype = mediaType;
    });
}

// Tracks whose files are looked at before they are stored together.
constexpr size_t kImportBatch = 64;

// Stores a batch of tracks and appends their rows on the database's store thread:
// the files were looked at on the calling thread, with no lock held.
void storeITunesBatch(std::vector<std::pair<const MvITunesTrack*, int>>& batch, MvTrackList* list) {
    if (batch.empty()) return;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    db->runOnStoreThread(
        [&] {
            std::vector<MvTrackListItem> rows;
            rows.reserve(batch.size());
            for (const auto& [track, mediaType] : batch) {
                const int id = storeITunesTrack(*track, mediaType);
                // A track that failed to store adds no row.
                if (id < 0) continue;
                rows.emplace_back();
                rows.back().trackId = id;
            }
            for (const MvTrackListItem& row : rows) list->insertItem(row, -1, false, true);
        },
        true);
    // Cleared only after runOnStoreThread returns, since the task reads the batch by reference.
    batch.clear();
    // One change notification per batch rather than per row.
    list->notifyChanged();
}

}  // namespace

int importITunesTrack(const MvITunesTrack& it, MvTrackList* list) {
    const MvString& path = it.tags[kTagFileName];
    if (path.isEmpty()) return -1;  // no file to play (a stream or a purchase not downloaded)
    const int mediaType = mediaTypeFromPath(path);  // looks at the disk: before any lock
    const int id = storeITunesTrack(it, mediaType);
    if (id >= 0 && list) {
        MvTrackListItem row;
        row.trackId = id;
        list->insertItem(row, -1, true, true);
    }
    return id;
}

bool importITunesPlaylist(int index, MvTrackList* list) {
    MvITunesLibrary* lib = getITunesLibrary();
    if (!list || !lib->iTunesIsOK) return false;
    // Index -1 means the whole library; any other index must name a listed playlist.
    if (index != -1 && (index < 0 || index >= int(lib->playlists.size()))) return false;
    std::vector<std::pair<const MvITunesTrack*, int>> batch;
    batch.reserve(kImportBatch);
    auto add = [&](const MvITunesTrack& track) {
        const MvString& path = track.tags[kTagFileName];
        if (path.isEmpty()) return;  // no file to play (a stream or a purchase not downloaded)
        batch.emplace_back(&track, mediaTypeFromPath(path));
        // Every kImportBatch tracks with files are stored in one go.
        if (batch.size() >= kImportBatch) storeITunesBatch(batch, list);
    };
    if (index == -1) {
        // The whole library goes in ascending Track ID order.
        for (const auto& [id, track] : lib->tracks) add(track);
    } else {
        // Playlist order is kept; ids missing from tracks are skipped and repeated ids are
        // imported again.
        for (int id : lib->playlists[size_t(index)].trackIds) {
            auto it = lib->tracks.find(id);
            if (it != lib->tracks.end()) add(it->second);
        }
    }
    // Flushes the rest, under kImportBatch; an empty batch does nothing.
    storeITunesBatch(batch, list);
    return true;
}

void queueITunesPlaylistImport(int index, MvTrackList* list) {
    if (!list) return;
    // index and list are captured by value, and the import runs whenever the queued task runs.
    MvMusicDatabase::getInstance()->queueTask([index, list] { importITunesPlaylist(index, list); }, list);
}
