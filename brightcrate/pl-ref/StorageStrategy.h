#pragma once
// The streaming client's storage: content objects in the cache databases (user.db with
// content.db and storage.db attached), media files in two folders under the cache root
// ("tmp" for the temporary area, "locker" for the permanent one), each registered in
// storage.files. One recursive mutex serialises every operation.
//
// A media name is one path element chosen by the client: not empty, no '/', no NUL, not "."
// or "..", at most 255 bytes; any other name raises pl::storage::StorageError and touches
// nothing. The temporary area keeps at most 50 files: each new temporary file removes up to
// ten of the least recently used others (never itself).
//
// A download is written to a private file in the folder "partial" and becomes a media file
// (renamed into its area, then registered) only when it is committed whole; a file left there
// by a run that ended mid-download is deleted by a later start once it is an hour old.
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brightcrate/pl-ref/sql/QueryCollections.h"
#include "brightcrate/pl-ref/sql/Sql.h"
#include "pl/Strategies.h"

namespace pl::ref {

class StorageStrategy : public pl::StorageStrategy {
public:
    static constexpr int kMaxTemporaryFiles = 50;
    static constexpr int kMaxEvictionsPerFile = 10;
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxRootBytes = 4095;

    // The cache lives in <dataFolder>/Brightcrate (made, with its two area folders, mode 0700).
    // Throws the SQL layer's errors when a database cannot be opened or brought up to date,
    // StorageError when a folder cannot be made.
    explicit StorageStrategy(std::string dataFolder);
    ~StorageStrategy() override;
    StorageStrategy(const StorageStrategy&) = delete;
    StorageStrategy& operator=(const StorageStrategy&) = delete;

    void saveObject(const JSONNode& object) override;
    // In one transaction: a list of thousands costs one commit, not one each. An object
    // that fails is rolled back alone (logged); the others are kept.
    void saveObjects(const std::list<JSONNode>& objects) override;
    std::list<JSONNode> findObjects(Object::Type type, const std::string& column, const int64_t& value) override;
    // Reads no row past <limit>.
    std::list<JSONNode> findFirstObjects(Object::Type type, const std::string& column, const int64_t& value,
                                         size_t limit) override;
    std::list<JSONNode> searchObjects(Object::Type type, const std::string& column,
                                      const std::string& pattern) override;
    JSONNode fetchObject(Object::Type type, int64_t id) override;
    void removeObject(Object::Type type, const JSONNode& object) override;
    void removeObjectById(Object::Type type, int64_t id) override;

    std::shared_ptr<std::istream> _openStream(const std::string& name, Permanence permanence) override;
    std::shared_ptr<std::iostream> _createStream(const std::string& name, Permanence permanence) override;
    void _removeStream(const std::string& name, Permanence permanence) override;
    std::unique_ptr<PartialStream> _createPartialStream(const std::string& name, Permanence permanence) override;
    // Inside a batch the access dates of opened files are kept (with their times) and written
    // in one transaction when the last batch ends, before an eviction ranks the files, at
    // every kMaxPendingAccesses and when the storage closes.
    void _beginAccessBatch() override;
    void _endAccessBatch() override;
    // Removes, in one transaction, the songs of content.db that no user's locker and no
    // playlist lists and that are not among <inUse>, with their territories and artist links,
    // then the artists, releases and labels (and their images) no song or release refers to
    // any more; the number of songs removed.
    size_t _removeUnusedSongs(const std::vector<int64_t>& inUse) override;
    // What the file system says is free for this user on the area's disk. Never throws and
    // makes no folder: a missing area is measured at the nearest folder on the way to it.
    uint64_t _freeBytes(Permanence permanence) override;
    static constexpr size_t kMaxPendingAccesses = 1000;
    // Oldest access first; at most kMaxRoomEvictions files a call. A file a stream of this
    // storage still reads (a deck playing it, a load delivering it) is passed over: its room
    // would come back only when the stream closes. Nothing is removed unless the files that
    // may go free enough for <wanted>.
    uint64_t _makeTemporaryRoom(uint64_t wanted) override;
    // Removes one entry of the temporary area, its file with it; a row no file of the
    // area can match: only the row goes.
    void removeTemporaryEntry(const std::string& name);
    static constexpr int kMaxRoomEvictions = 200;
    // Names of temporary files read at once that are kept in sight before the closed ones
    // are dropped.
    static constexpr size_t kMaxWatchedNames = 256;

    // The cache root ("<data folder>/Brightcrate"), its folders made when missing.
    std::string rootFolder() const;
    // The folder of an area.
    std::string areaFolder(Permanence permanence) const;
    // The folder of the downloads being written.
    std::string partialFolder() const;
    static constexpr int kStalePartialSeconds = 3600;
    // True for a name the media operations accept.
    static bool isValidMediaName(const std::string& name);

protected:
    virtual std::shared_ptr<std::ifstream> _openInputFile(const std::string& path);
    virtual std::shared_ptr<std::fstream> _openOutputFile(const std::string& path);
    virtual void _removeFile(const std::string& path);

private:
    class FilePartialStream;
    sql::QueryCollection& _getQueries(const std::string& typeName);
    // Registers <name> in its area (replacing an earlier row); the new row's id. Under mutex_.
    int64_t _register(const std::string& name, bool isTemp);
    // Moves a written partial file into its area and registers it.
    void _commitPartial(const std::string& partialPath, const std::string& name, Permanence permanence);
    void _removeStalePartials();
    // Writes the kept access dates. Under mutex_.
    void _writeAccessDates();
    void _evictTemporaryFiles(int64_t keptFileId);
    // A stream opened on the temporary file <name> is still open. Under mutex_.
    bool _heldTemporary(const std::string& name);

    std::string dataFolder_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<sql::Database> database_;
    std::map<std::string, std::shared_ptr<sql::QueryCollection>> queries_;
    int accessBatches_ = 0;                                  // under mutex_
    std::vector<std::pair<int64_t, int64_t>> pendingAccesses_;  // file id, Unix time; under mutex_
    // The streams opened on temporary files, by name (the closed ones are dropped as they
    // are met); under mutex_.
    std::map<std::string, std::vector<std::weak_ptr<std::istream>>> temporaryReaders_;
};

}  // namespace pl::ref
