/*
 * Keeps the streaming client's cache under <data folder>/Brightcrate: three SQLite files (user,
 * content, storage) and media files in a tmp folder for temporary ones and a locker folder for the
 * rest. Every media file has a row in storage.files, and finding, ranking and evicting go through
 * those rows. A download is written to a uniquely named file in partial and renamed into its area
 * on commit; a new temporary file then evicts the least recently used ones past
 * kMaxTemporaryFiles. Object saves and lookups go through a query collection for each type, made
 * on first use. One recursive mutex guards the database, the list of read temporary files and the
 * batched access dates.
 */
#include "brightcrate/pl-ref/StorageStrategy.h"

#include "common/MvLog.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <vector>

#include "brightcrate/pl-ref/sql/Schema.h"

namespace pl::ref {

namespace {

// Instance codes of StorageError raised here.
constexpr int32_t kUnknownType = 1;
constexpr int32_t kNotRegistered = 2;
constexpr int32_t kRemovedOutside = 3;
constexpr int32_t kBadName = 4;
constexpr int32_t kBadFolder = 5;
constexpr int32_t kCannotCreate = 6;
constexpr int32_t kCannotWrite = 7;

// Makes <path> a folder of mode 0700 (a wider existing one is narrowed); the parents of the
// cache root are made with the default mode.
void ensurePrivateFolder(const std::string& path, bool makeParents) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        // Only the cache root, made with makeParents, gets its missing parents; the area folders
        // rely on the root having just been made.
        if (error == ENOENT && makeParents) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
            if (::mkdir(path.c_str(), 0700) == 0) return;
            error = errno;
        }
        struct stat st {};
        // An EEXIST whose path is not a folder is reported as ENOTDIR, since "file exists" would
        // not say what is wrong.
        if (error != EEXIST || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            PL_THROW(storage::StorageError, kBadFolder,
                     "Cannot make the cache folder '" + path + "': " + std::strerror(error == EEXIST ? ENOTDIR : error) +
                         ".",
                     "pl::ref::StorageStrategy::rootFolder");
        // The mode is narrowed only on a folder the process owns; a folder owned by another user
        // is used as it is.
        if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(path.c_str(), 0700);
    }
}

// A permanence of 0 is the tmp area; every other value is the locker.
bool isTemporary(pl::StorageStrategy::Permanence permanence) { return permanence == 0; }

void checkName(const std::string& name, const char* function) {
    if (!StorageStrategy::isValidMediaName(name))
        PL_THROW(storage::StorageError, kBadName, "Invalid media file name '" + name + "'.", function);
}

}  // namespace

bool StorageStrategy::isValidMediaName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    // The name must be one path component inside an area folder. The explicit length keeps the NUL
    // byte in the set, which a plain literal would end at.
    return name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

StorageStrategy::StorageStrategy(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {
    // rootFolder makes the folders that openCache and the partial sweep depend on, so it runs
    // first.
    const std::string root = rootFolder();
    const sql::CachePaths paths{root + "/user.db", root + "/content.db", root + "/storage.db"};
    database_ = sql::openCache(paths);
    _removeStalePartials();
}

// ---- partial media files ----

class StorageStrategy::FilePartialStream : public pl::StorageStrategy::PartialStream {
public:
    // The file is created or emptied here; isOpen tells the caller whether that worked.
    FilePartialStream(StorageStrategy& owner, std::string name, Permanence permanence, std::string path)
        : owner_(owner), name_(std::move(name)), permanence_(permanence), path_(std::move(path)),
          file_(path_, std::ios::out | std::ios::trunc | std::ios::binary) {}
    ~FilePartialStream() override {
        // An uncommitted download leaves nothing behind: its partial file is deleted when the
        // stream goes away.
        if (committed_) return;
        file_.close();
        std::remove(path_.c_str());
    }
    bool isOpen() const { return file_.is_open() && !file_.fail(); }
    std::ostream& stream() override { return file_; }
    void commit() override {
        static const char* const kFunction = "pl::ref::StorageStrategy::PartialStream::commit";
        if (committed_) return;
        file_.flush();
        // Checked before close and again after it, because the final write can fail inside close.
        const bool written = bool(file_);
        file_.close();
        if (!written || file_.fail())
            PL_THROW(storage::StorageError, kCannotWrite, "The media file '" + name_ + "' could not be written.",
                     kFunction);
        // committed_ is set only after the move and the registration both succeed; on a throw the
        // destructor still deletes whatever partial is left.
        owner_._commitPartial(path_, name_, permanence_);
        committed_ = true;
    }

private:
    StorageStrategy& owner_;
    const std::string name_;
    const Permanence permanence_;
    const std::string path_;
    std::ofstream file_;
    bool committed_ = false;
};

std::string StorageStrategy::partialFolder() const { return rootFolder() + "/partial"; }

std::unique_ptr<pl::StorageStrategy::PartialStream> StorageStrategy::_createPartialStream(const std::string& name,
                                                                                          Permanence permanence) {
    static const char* const kFunction = "pl::ref::StorageStrategy::_createPartialStream";
    // Shared by every instance; combined with the process id it gives names such as "1234-7.part",
    // so two processes or two downloads never write one file.
    static std::atomic<uint64_t> serial{0};
    checkName(name, kFunction);
    // A name of its own for every download: two of one song never share a file.
    const std::string path = partialFolder() + "/" + std::to_string(::getpid()) + "-" +
                             std::to_string(serial.fetch_add(1) + 1) + ".part";
    // Cleared so that errno after the open belongs to it; EIO stands in when the stream failed
    // without setting errno.
    errno = 0;
    auto partial = std::make_unique<FilePartialStream>(*this, name, permanence, path);
    if (!partial->isOpen())
        PL_THROW(storage::StorageError, kCannotCreate,
                 "Cannot create the file named '" + name + "': " + std::strerror(errno ? errno : EIO) + ".",
                 kFunction);
    return partial;
}

void StorageStrategy::_commitPartial(const std::string& partialPath, const std::string& name, Permanence permanence) {
    static const char* const kFunction = "pl::ref::StorageStrategy::PartialStream::commit";
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const bool isTemp = isTemporary(permanence);
    const std::string path = areaFolder(permanence) + "/" + name;
    // rename within one file system replaces a file of the same name already in the area.
    if (std::rename(partialPath.c_str(), path.c_str()) != 0) {
        const int error = errno ? errno : EIO;
        PL_THROW(storage::StorageError, kCannotWrite,
                 "Cannot store the file named '" + name + "': " + std::strerror(error) + ".", kFunction);
    }
    int64_t fileId = 0;
    try {
        fileId = _register(name, isTemp);
    } catch (...) {
        // Unregistered, the file would never be found or evicted.
        _removeFile(path);
        throw;
    }
    // Eviction runs only after the new row exists, so the new file can be passed over by its id.
    if (isTemp) _evictTemporaryFiles(fileId);
}

void StorageStrategy::_removeStalePartials() {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // A missing partial folder gives an empty loop through ec instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(partialFolder(), ec)) {
        std::error_code age;
        const auto modified = std::filesystem::last_write_time(entry.path(), age);
        // Files younger than kStalePartialSeconds are left, because they may still be being
        // written.
        if (age || now - modified < std::chrono::seconds(kStalePartialSeconds)) continue;
        std::error_code gone;
        if (entry.is_regular_file(gone) && std::filesystem::remove(entry.path(), gone))
            debugLog("removed an unfinished download left by an earlier run");
    }
}

StorageStrategy::~StorageStrategy() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    try {
        // Batched access dates are written before the database closes so the next run ranks files
        // by them; a failure only logs.
        _writeAccessDates();
    } catch (const Error& e) {
        debugLog("warning: access dates of media files not written '%s'", e.getMessage().c_str());
    }
    // The query collections are built on the database, so they go before it.
    queries_.clear();
    database_.reset();
}

std::string StorageStrategy::rootFolder() const {
    std::string root = dataFolder_;
    // Example: "/home/u/data" and "/home/u/data/" both give "/home/u/data/Brightcrate".
    if (root.empty() || root.back() != '/') root += '/';
    root += "Brightcrate";
    // The longest area path ("/locker") plus a name must still be a path the system takes.
    if (root.size() > kMaxRootBytes)
        PL_THROW(storage::StorageError, kBadFolder, "The cache folder path is longer than 4095 bytes.",
                 "pl::ref::StorageStrategy::rootFolder");
    // Each call, including each areaFolder call, makes any folder that has gone missing again and
    // narrows its mode.
    ensurePrivateFolder(root, true);
    ensurePrivateFolder(root + "/tmp", false);
    ensurePrivateFolder(root + "/locker", false);
    ensurePrivateFolder(root + "/partial", false);
    return root;
}

uint64_t StorageStrategy::_freeBytes(Permanence permanence) {
    // Asked while a download runs: it makes no folder and never throws. A folder that is gone,
    // or whose name a file took, is measured at the nearest folder on the way to it (the one
    // it would be made in); a file system that cannot say counts as unlimited.
    try {
        std::string path = dataFolder_;
        if (path.empty() || path.back() != '/') path += '/';
        path += std::string("Brightcrate") + (isTemporary(permanence) ? "/tmp" : "/locker");
        for (;;) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                struct statvfs disk {};
                if (::statvfs(path.c_str(), &disk) != 0) return UINT64_MAX;
                // f_bavail counts the blocks an unprivileged process may use, in units of
                // f_frsize.
                return uint64_t(disk.f_bavail) * uint64_t(disk.f_frsize);
            }
            if (path == "/" || path == ".") return UINT64_MAX;
            const size_t slash = path.find_last_of('/');
            // Example: ".../Brightcrate/tmp" missing is measured at ".../Brightcrate", then at the
            // data folder; a relative path with no slash ends at ".".
            path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        }
    } catch (...) {
        return UINT64_MAX;
    }
}

void StorageStrategy::removeTemporaryEntry(const std::string& name) {
    // A valid name removes both row and file; a name that cannot be a file in the area only loses
    // its row, so no path is ever built from it.
    if (isValidMediaName(name)) {
        _removeStream(name, Temporary);
        return;
    }
    auto drop = database_->prepare("DELETE FROM storage.files WHERE file_name = ? AND is_temp = ?");
    drop->bind(1, name);
    drop->bind(2, true);
    drop->step();
}

// The caller holds mutex_. Readers that have been released are pruned here, and a name with none
// left is dropped from the map.
bool StorageStrategy::_heldTemporary(const std::string& name) {
    auto it = temporaryReaders_.find(name);
    if (it == temporaryReaders_.end()) return false;
    auto& readers = it->second;
    readers.erase(std::remove_if(readers.begin(), readers.end(),
                                 [](const std::weak_ptr<std::istream>& r) { return r.expired(); }),
                  readers.end());
    if (!readers.empty()) return true;
    temporaryReaders_.erase(it);
    return false;
}

uint64_t StorageStrategy::_makeTemporaryRoom(uint64_t wanted) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    uint64_t free = _freeBytes(Temporary);
    // Example: 100 MiB wanted with 40 MiB free needs 60 MiB more; with 40 MiB or more wanted
    // nothing is touched.
    if (free >= wanted) return free;
    int removed = 0;
    try {
        // The ranking goes by the access dates: the kept ones first.
        _writeAccessDates();
        std::vector<std::string> names;
        {
            auto select = database_->prepare(
                "SELECT file_name FROM storage.files WHERE is_temp = 1 ORDER BY last_accessed_date ASC, created_date "
                "ASC, file_id ASC LIMIT ?");
            select->bind(1, int32_t(kMaxRoomEvictions));
            while (select->step()) names.push_back(select->fetch<std::string>(0));
        }
        // What each file would give back: the blocks it takes on the disk, none while a stream
        // still reads it (a deck playing it keeps them until it lets go), none when another
        // name holds its data too.
        const std::string folder = areaFolder(Temporary);
        std::vector<std::string> removable;
        uint64_t freeable = 0, held = 0;
        for (const std::string& name : names) {
            if (_heldTemporary(name)) {
                ++held;
                continue;
            }
            removable.push_back(name);
            struct stat st {};
            if (isValidMediaName(name) && ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_nlink == 1)
                freeable += uint64_t(st.st_blocks) * 512u;
        }
        // A load that cannot fit however many go removes none of them.
        if (wanted - free > freeable) {
            debugLog("temporary media files kept: removing them would free %llu MiB (%llu more are in use), %llu MiB "
                     "more are needed",
                     static_cast<unsigned long long>(freeable >> 20), static_cast<unsigned long long>(held),
                     static_cast<unsigned long long>((wanted - free) >> 20));
            return free;
        }
        for (const std::string& name : removable) {
            // Free space is measured again after each removal, so removing stops as soon as enough
            // is free and newer files stay.
            if (free >= wanted) break;
            removeTemporaryEntry(name);
            ++removed;
            // A removable name whose file is missing or held elsewhere frees no blocks; it loses
            // its row and the loop goes on to the next one.
            free = _freeBytes(Temporary);
        }
    } catch (const Error& e) {
        debugLog("warning: temporary media files not removed '%s'", e.getMessage().c_str());
    }
    if (removed > 0) debugLog("removed %d temporary media files to keep room on the disk", removed);
    return free;
}

std::string StorageStrategy::areaFolder(Permanence permanence) const {
    // Goes through rootFolder, so the folder exists when this returns and the call can throw.
    return rootFolder() + (isTemporary(permanence) ? "/tmp" : "/locker");
}

sql::QueryCollection& StorageStrategy::_getQueries(const std::string& typeName) {
    // A collection made once is reused for every later call with that type name.
    if (auto it = queries_.find(typeName); it != queries_.end()) return *it->second;
    sql::Database& db = *database_;
    std::shared_ptr<sql::QueryCollection> made;
    if (typeName == "artist") made = std::make_shared<sql::ArtistQueryCollection>(db);
    else if (typeName == "label") made = std::make_shared<sql::LabelQueryCollection>(db);
    else if (typeName == "lockerSong") made = std::make_shared<sql::LockerQueryCollection>(db);
    else if (typeName == "playEvent") made = std::make_shared<sql::PlayEventQueryCollection>(db);
    else if (typeName == "playlist") made = std::make_shared<sql::PlaylistQueryCollection>(db);
    else if (typeName == "playlistSong") made = std::make_shared<sql::PlaylistSongQueryCollection>(db);
    else if (typeName == "release") made = std::make_shared<sql::ReleaseQueryCollection>(db);
    else if (typeName == "song") made = std::make_shared<sql::SongQueryCollection>(db);
    else if (typeName == "tag" || typeName == "genre") made = std::make_shared<sql::TagQueryCollection>(db);
    else if (typeName == "user") made = std::make_shared<sql::UserQueryCollection>(db);
    else if (typeName == "userArtist") made = std::make_shared<sql::DualIdQueryCollection>(db, "user", "artist");
    else if (typeName == "userLabel") made = std::make_shared<sql::DualIdQueryCollection>(db, "user", "label");
    else if (typeName == "userPlaylist") made = std::make_shared<sql::UserPlaylistQueryCollection>(db);
    else if (typeName == "userRelease") made = std::make_shared<sql::DualIdQueryCollection>(db, "user", "release");
    else if (typeName == "userSong") made = std::make_shared<sql::DualIdQueryCollection>(db, "user", "song");
    else
        PL_THROW(storage::StorageError, kUnknownType, "Unknown content type '" + typeName + "'",
                 "pl::ref::StorageStrategy::_getQueries");
    return *queries_.emplace(typeName, std::move(made)).first->second;
}

void StorageStrategy::saveObject(const JSONNode& object) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // The type is read from the object's "__pl_type__" member.
    _getQueries(object.getString("__pl_type__")).save(object);
}

void StorageStrategy::saveObjects(const std::list<JSONNode>& objects) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    sql::Transaction transaction(*database_);
    transaction.begin();
    for (const JSONNode& object : objects) {
        // Each save is a savepoint of its own inside this one: a failure undoes only it.
        sql::Transaction one(*database_);
        try {
            one.begin();
            _getQueries(object.getString("__pl_type__")).save(object);
            one.commit();
        } catch (const Error& e) {
            debugLog("warning: object not stored '%s'", e.getMessage().c_str());
        }
    }
    transaction.commit();
}

size_t StorageStrategy::_removeUnusedSongs(const std::vector<int64_t>& inUse) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    sql::Transaction transaction(*database_);
    transaction.begin();
    database_->execute(
        "CREATE TEMP TABLE IF NOT EXISTS kept_songs (song_id INTEGER PRIMARY KEY);\n"
        "CREATE TEMP TABLE IF NOT EXISTS unused_songs (song_id INTEGER PRIMARY KEY);\n"
        "DELETE FROM temp.kept_songs;\n"
        "DELETE FROM temp.unused_songs;");
    {
        // OR IGNORE lets inUse hold the same id twice.
        auto keep = database_->prepare("INSERT OR IGNORE INTO temp.kept_songs ( song_id ) VALUES ( ? )");
        for (int64_t id : inUse) {
            keep->bind(1, id);
            keep->step();
        }
    }
    // Each list's ids are looked up in an index SQLite builds once for the statement.
    database_->execute(
        "INSERT INTO temp.unused_songs SELECT song_id FROM content.songs WHERE song_id NOT IN (SELECT song_id FROM "
        "locker_songs) AND song_id NOT IN (SELECT song_id FROM playlist_songs) AND song_id NOT IN (SELECT song_id FROM "
        "temp.kept_songs);");
    // Counted before the deletions, since the list is what they remove.
    const size_t removed = size_t(database_->queryInt("SELECT count(*) FROM temp.unused_songs"));
    if (removed > 0) {
        // The rows that only the songs removed used; the cache may run with or without
        // foreign-key enforcement, so nothing is left to a cascade.
        database_->execute(
            "DELETE FROM content.song_territories WHERE song_id IN (SELECT song_id FROM temp.unused_songs);\n"
            "DELETE FROM content.song_artists WHERE song_id IN (SELECT song_id FROM temp.unused_songs);\n"
            "DELETE FROM content.songs WHERE song_id IN (SELECT song_id FROM temp.unused_songs);\n"
            "DELETE FROM content.artist_images WHERE artist_id NOT IN (SELECT artist_id FROM content.song_artists);\n"
            "DELETE FROM content.artists WHERE artist_id NOT IN (SELECT artist_id FROM content.song_artists);\n"
            "DELETE FROM content.release_images WHERE release_id NOT IN (SELECT release_id FROM content.songs WHERE "
            "release_id IS NOT NULL);\n"
            "DELETE FROM content.releases WHERE release_id NOT IN (SELECT release_id FROM content.songs WHERE release_id "
            "IS NOT NULL);\n"
            "DELETE FROM content.label_images WHERE label_id NOT IN (SELECT label_id FROM content.songs WHERE label_id IS "
            "NOT NULL UNION SELECT label_id FROM content.releases WHERE label_id IS NOT NULL);\n"
            "DELETE FROM content.labels WHERE label_id NOT IN (SELECT label_id FROM content.songs WHERE label_id IS NOT "
            "NULL UNION SELECT label_id FROM content.releases WHERE label_id IS NOT NULL);");
    }
    database_->execute("DELETE FROM temp.kept_songs;\nDELETE FROM temp.unused_songs;");
    transaction.commit();
    return removed;
}

std::list<JSONNode> StorageStrategy::findObjects(Object::Type type, const std::string& column, const int64_t& value) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<JSONNode> found = _getQueries(Object::typeToString(type)).find(column, value, false);
    // The vector from the collection is moved, not copied, into the list the interface returns.
    return std::list<JSONNode>(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::list<JSONNode> StorageStrategy::findFirstObjects(Object::Type type, const std::string& column, const int64_t& value,
                                                      size_t limit) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<JSONNode> found = _getQueries(Object::typeToString(type)).findFirst(column, value, limit);
    return std::list<JSONNode>(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::list<JSONNode> StorageStrategy::searchObjects(Object::Type type, const std::string& column,
                                                   const std::string& pattern) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<JSONNode> found = _getQueries(Object::typeToString(type)).search(column, pattern, false);
    return std::list<JSONNode>(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

JSONNode StorageStrategy::fetchObject(Object::Type type, int64_t id) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // An unknown type throws the StorageError of _getQueries before any lookup.
    return _getQueries(Object::typeToString(type)).fetch(id, false);
}

void StorageStrategy::removeObject(Object::Type type, const JSONNode& object) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    _getQueries(Object::typeToString(type)).remove(object);
}

void StorageStrategy::removeObjectById(Object::Type type, int64_t id) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    _getQueries(Object::typeToString(type)).removeById(id);
}

std::shared_ptr<std::istream> StorageStrategy::_openStream(const std::string& name, Permanence permanence) {
    static const char* const kFunction = "pl::ref::StorageStrategy::_openStream";
    // The name is checked before the lock is taken, so a bad name never waits on another thread.
    checkName(name, kFunction);
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const bool isTemp = isTemporary(permanence);
    int64_t fileId = 0;
    {
        auto select = database_->prepare("SELECT file_id FROM storage.files WHERE file_name = ? AND is_temp = ?");
        select->bind(1, name);
        select->bind(2, isTemp);
        if (!select->step())
            PL_THROW(storage::NotFoundError, kNotRegistered, "No file found named '" + name + "'.", kFunction);
        fileId = select->fetch<int64_t>(0);
    }
    std::shared_ptr<std::ifstream> stream = _openInputFile(areaFolder(permanence) + "/" + name);
    if (stream && stream->is_open() && !stream->fail()) {
        if (isTemp) {
            // Kept in sight while it is read: making room passes its file over.
            if (temporaryReaders_.size() >= kMaxWatchedNames)
                for (auto it = temporaryReaders_.begin(); it != temporaryReaders_.end();)
                    it = _heldTemporary(it->first) ? std::next(it) : temporaryReaders_.erase(it);
            temporaryReaders_[name].push_back(stream);
        }
        // Inside a batch the time is kept in memory as Unix seconds; once kMaxPendingAccesses are
        // waiting they are written together.
        if (accessBatches_ > 0) {
            pendingAccesses_.emplace_back(fileId, int64_t(std::time(nullptr)));
            if (pendingAccesses_.size() >= kMaxPendingAccesses) _writeAccessDates();
            return stream;
        }
        auto touch = database_->prepare(
            "UPDATE storage.files   SET last_accessed_date = CURRENT_TIMESTAMP WHERE file_id = ?");
        touch->bind(1, fileId);
        touch->step();
        return stream;
    }
    // A row whose file can no longer be opened is dropped, so later lookups give kNotRegistered
    // without trying the file.
    auto drop = database_->prepare("DELETE FROM storage.files WHERE file_id = ?");
    drop->bind(1, fileId);
    drop->step();
    PL_THROW(storage::NotFoundError, kRemovedOutside, "File named '" + name + "' was removed.", kFunction);
}

std::shared_ptr<std::iostream> StorageStrategy::_createStream(const std::string& name, Permanence permanence) {
    static const char* const kFunction = "pl::ref::StorageStrategy::_createStream";
    checkName(name, kFunction);
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const bool isTemp = isTemporary(permanence);
    const std::string path = areaFolder(permanence) + "/" + name;
    // Unlike a download this writes at the final path straight away, and an existing file of the
    // name is emptied.
    std::shared_ptr<std::fstream> stream = _openOutputFile(path);
    if (!stream || !stream->is_open() || stream->fail())
        PL_THROW(storage::StorageError, kCannotCreate,
                 "Cannot create the file named '" + name + "': " + std::strerror(errno ? errno : EIO) + ".",
                 kFunction);
    int64_t fileId = 0;
    try {
        fileId = _register(name, isTemp);
    } catch (...) {
        // Unregistered, the file would never be found or evicted.
        stream->close();
        _removeFile(path);
        throw;
    }
    // The new file is registered before eviction runs, so it is ranked like the others and kept by
    // its id.
    if (isTemp) _evictTemporaryFiles(fileId);
    return stream;
}

int64_t StorageStrategy::_register(const std::string& name, bool isTemp) {
    auto insert = database_->prepare(
        "INSERT INTO storage.files ( file_name, is_temp, last_accessed_date, created_date ) VALUES ( ?, ?, "
        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP )");
    insert->bind(1, name);
    insert->bind(2, isTemp);
    insert->step();
    // The rowid of this insert; it is read under mutex_ on the same connection, so no other insert
    // can come in between.
    return int64_t(sqlite3_last_insert_rowid(database_->handle()));
}

void StorageStrategy::_removeStream(const std::string& name, Permanence permanence) {
    checkName(name, "pl::ref::StorageStrategy::_removeStream");
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    auto drop = database_->prepare("DELETE FROM storage.files WHERE file_name = ? AND is_temp = ?");
    drop->bind(1, name);
    drop->bind(2, isTemporary(permanence));
    drop->step();
    // The statement is released before the file is removed.
    drop.reset();
    _removeFile(areaFolder(permanence) + "/" + name);
}

void StorageStrategy::_beginAccessBatch() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Batches nest: access dates are held in memory until the outermost one ends.
    ++accessBatches_;
}

void StorageStrategy::_endAccessBatch() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // An end with no batch open stays at zero and still writes whatever is pending.
    if (accessBatches_ > 0) --accessBatches_;
    if (accessBatches_ > 0) return;
    try {
        _writeAccessDates();
    } catch (const Error& e) {
        debugLog("warning: access dates of media files not written '%s'", e.getMessage().c_str());
    }
}

void StorageStrategy::_writeAccessDates() {
    if (pendingAccesses_.empty() || !database_) return;
    std::vector<std::pair<int64_t, int64_t>> pending;
    // The list is emptied before the writes, so dates that fail to be written are not tried again.
    pending.swap(pendingAccesses_);
    // One commit for all of them.
    sql::Transaction transaction(*database_);
    transaction.begin();
    for (const auto& [fileId, when] : pending) {
        // datetime(?, 'unixepoch') turns the stored Unix seconds into the same text form
        // CURRENT_TIMESTAMP writes.
        auto touch = database_->prepare(
            "UPDATE storage.files SET last_accessed_date = datetime(?, 'unixepoch') WHERE file_id = ?");
        touch->bind(1, when);
        touch->bind(2, fileId);
        touch->step();
    }
    transaction.commit();
}

void StorageStrategy::_evictTemporaryFiles(int64_t keptFileId) {
    // The ranking goes by the access dates: the kept ones first.
    _writeAccessDates();
    sql::Transaction transaction(*database_);
    transaction.begin();
    // Newest first: the most recently used files stay, the file just made always stays.
    // The dates have one-second steps, so the id breaks the remaining ties.
    std::vector<std::string> names;
    {
        auto select = database_->prepare(
            "SELECT file_name FROM storage.files WHERE is_temp = 1 AND file_id <> ? ORDER BY last_accessed_date "
            "DESC, created_date DESC, file_name DESC, file_id DESC LIMIT ? OFFSET ?");
        select->bind(1, keptFileId);
        // At most kMaxEvictionsPerFile files go per call, so a larger backlog shrinks over several
        // calls.
        select->bind(2, int32_t(kMaxEvictionsPerFile));
        // The file just made is excluded by id and counts as the one kept beyond the offset.
        // Example: with a limit of 3 and five temporary files, the four others are ranked newest
        // first, two are skipped and two are removed, leaving three.
        select->bind(3, int32_t(kMaxTemporaryFiles - 1));
        while (select->step()) names.push_back(select->fetch<std::string>(0));
    }
    for (const std::string& name : names) {
        // Each eviction deletes its file at once; only the row deletions wait for the commit.
        removeTemporaryEntry(name);
    }
    transaction.commit();
}

std::shared_ptr<std::ifstream> StorageStrategy::_openInputFile(const std::string& path) {
    return std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
}

std::shared_ptr<std::fstream> StorageStrategy::_openOutputFile(const std::string& path) {
    errno = 0;
    // in | out | trunc creates a missing file and empties an existing one.
    return std::make_shared<std::fstream>(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
}

// The result is ignored: a file that is already gone is not an error.
void StorageStrategy::_removeFile(const std::string& path) { std::remove(path.c_str()); }

}  // namespace pl::ref
