// The storage strategy: content objects through the cache's collections, media files in the
// two areas with their register, eviction of the temporary area, hostile names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <thread>

#include "brightcrate/PlStorageStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "brightcrate/pl-ref/sql/Sql.h"
#include "support/TestSupport.h"

namespace {

using Area = pl::StorageStrategy::Permanence;
using Rows = pl::ref::sql::Database::Rows;

// True whenever stat succeeds, for files and folders alike.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
    struct stat st {};
    // Keeps only the permission bits (07777), so a folder made 0700 compares equal to 0700. A
    // missing path gives -1.
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

size_t filesIn(const std::string& folder) {
    size_t n = 0;
    // Counts entries one level deep. It throws if the folder is missing, as directory_iterator
    // does.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// Runs the action and returns the instance code of the Error it throws, or -1 if it returns
// normally. Exceptions of any other type propagate to the test.
template <typename Error>
int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.getInstanceCode();
    }
    return -1;
}

class StorageFixture : public ::testing::Test {
public:
    // Each test gets a fresh strategy rooted in its own temporary folder. Construction alone
    // creates the cache folders and the user.db checked by later tests.
    void SetUp() override { storage = std::make_unique<pl::ref::StorageStrategy>(dir.path()); }

    std::string root() const { return dir.path() + "/Brightcrate"; }
    std::string tmp(const std::string& name) const { return root() + "/tmp/" + name; }
    std::string locker(const std::string& name) const { return root() + "/locker/" + name; }
    // The register, read through a connection of the test's own.
    Rows files(const std::string& where = "1") {
        pl::ref::sql::Database db(root() + "/storage.db");
        return db.execute("SELECT file_id, file_name, is_temp, last_accessed_date, created_date FROM files WHERE " +
                          where + " ORDER BY file_id");
    }
    void sql(const std::string& text) {
        pl::ref::sql::Database db(root() + "/storage.db");
        db.execute(text);
    }
    void create(const std::string& name, Area area, const std::string& bytes = "data") {
        // Creation registers the name. The bytes are flushed so they are on disk when the test
        // reads the file directly.
        auto stream = storage->_createStream(name, area);
        *stream << bytes;
        stream->flush();
    }

    // dir is declared before storage, so storage is destroyed first and the folder goes only
    // afterwards.
    TempDir dir;
    std::unique_ptr<pl::ref::StorageStrategy> storage;
};

// Two names over one fixture, so the eviction tests are reported as their own group.
class StorageStrategy : public StorageFixture {};
class StorageEviction : public StorageFixture {};

TEST_F(StorageStrategy, UnknownContentTypeRaisesCodeOneAndWritesNothing) {
    // An unknown type name makes the save fail with code 1, and no tag row is written.
    const JSONNode object = JSONWorker::parse(R"({"__pl_type__":"tagg","tag_id":1,"tag_name":"x"})");
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->saveObject(object); }), 1);
    // Type values outside the known set also give code 1, on fetch and on remove.
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->fetchObject(pl::Object::Type(99), 1); }), 1);
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->removeObjectById(pl::Object::Type(-1), 1); }), 1);
    pl::ref::sql::Database db(root() + "/content.db");
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM tags"), 0);
}

// Tags and genres share one table. A genre saved with genre_id and genre_name reads back through
// tag_name, and removing by either type removes the shared row.
TEST_F(StorageStrategy, TagsAndGenresAreTwoCollectionsOverOneTable) {
    storage->saveObject(JSONWorker::parse(R"({"__pl_type__":"tag","tag_id":5,"tag_name":"House"})"));
    storage->saveObject(JSONWorker::parse(R"({"__pl_type__":"genre","genre_id":6,"genre_name":"Techno"})"));
    EXPECT_EQ(storage->fetchObject(pl::Object::Genre, 5).getString("tag_name"), "House");
    EXPECT_EQ(storage->fetchObject(pl::Object::Tag, 6).getString("tag_name"), "Techno");
    // The LIKE pattern '%o%' matches both House and Techno.
    EXPECT_EQ(storage->searchObjects(pl::Object::Tag, "tag_name", "%o%").size(), 2u);
    storage->removeObjectById(pl::Object::Genre, 5);
    EXPECT_EQ(storage->findObjects(pl::Object::Tag, "tag_id", 5).size(), 0u);
    EXPECT_EQ(storage->findObjects(pl::Object::Tag, "tag_id", 6).size(), 1u);
}

TEST_F(StorageStrategy, SavingAListKeepsAllButTheObjectThatFails) {
    std::list<JSONNode> objects;
    objects.push_back(JSONWorker::parse(R"({"__pl_type__":"tag","tag_id":1,"tag_name":"One"})"));
    // A song whose release is incomplete fails half-way: only its own rows are undone.
    objects.push_back(JSONWorker::parse(
        R"({"__pl_type__":"song","song_id":9,"song_title":"S","updated_on":"","duration":1,"track":1,"disk":1,)"
        R"("bpm":1.0,"song_key":"","parental_advisory":false,"release":{"release_id":4},)"
        R"("label":{"label_id":3,"label_name":"L","updated_on":"","images":{}},"artists":[]})"));
    // An unknown type also fails, but saving carries on with the rest of the list. That is why the
    // second tag is still stored.
    objects.push_back(JSONWorker::parse(R"({"__pl_type__":"nosuch","x":1})"));
    objects.push_back(JSONWorker::parse(R"({"__pl_type__":"tag","tag_id":2,"tag_name":"Two"})"));
    LogCapture log;
    storage->saveObjects(objects);
    EXPECT_EQ(storage->fetchObject(pl::Object::Tag, 1).getString("tag_name"), "One");
    EXPECT_EQ(storage->fetchObject(pl::Object::Tag, 2).getString("tag_name"), "Two");
    pl::ref::sql::Database db(root() + "/content.db");
    // No song row and no label row remain: the label written before the failure was undone
    // together with the song.
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM songs"), 0);
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM labels"), 0);
    int warnings = 0;
    for (const std::string& line : log.lines()) warnings += line.find("warning: object not stored") != std::string::npos;
    // Two warnings are expected, one for the song and one for the unknown type.
    EXPECT_EQ(warnings, 2);
}

// The register's answers, one case per row.
TEST_F(StorageStrategy, OpenStreamCases) {
    // Each case runs its setup, then opens the name twice. The codes are 2 for a name not
    // registered in that area, 3 for a registered name whose file is gone, and -1 when the open
    // succeeds.
    struct Case {
        const char* what;
        std::function<void(StorageFixture&)> setup;
        const char* name;
        Area area;
        int firstCode;   // -1: opens
        int secondCode;  // of a second attempt
    };
    const Case cases[] = {
        {"never registered", [](StorageFixture&) {}, "none", Area::Temporary, 2, 2},
        {"registered in the other area", [](StorageFixture& f) { f.create("other", Area::Permanent); }, "other",
         Area::Temporary, 2, 2},
        {"registered in the locker", [](StorageFixture& f) { f.create("kept", Area::Permanent); }, "kept",
         Area::Permanent, -1, -1},
        {"file deleted outside", [](StorageFixture& f) {
             f.create("gone", Area::Temporary);
             std::remove(f.tmp("gone").c_str());
         },
         "gone", Area::Temporary, 3, 2},
    };
    // All cases share one fixture and run in order. Their distinct names keep the registers of
    // earlier cases from interfering.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup(*this);
        auto open = [&] { storage->_openStream(c.name, c.area); };
        EXPECT_EQ(codeOf<pl::storage::NotFoundError>(open), c.firstCode);
        EXPECT_EQ(codeOf<pl::storage::NotFoundError>(open), c.secondCode);
    }
    // The row of the deleted file was dropped by the first failed open, which is why the second
    // open reported 2 instead of 3.
    EXPECT_TRUE(files("file_name = 'gone'").empty());
}

// Creating the same name again truncates the file and registers it under a new file_id.
TEST_F(StorageStrategy, CreatingTwiceEmptiesTheFileAndGivesANewRow) {
    create("song", Area::Temporary, "first version");
    const Rows before = files();
    ASSERT_EQ(before.size(), 1u);
    create("song", Area::Temporary, "2nd");
    const Rows after = files();
    ASSERT_EQ(after.size(), 1u);
    // A different file_id shows the old row was replaced, not kept.
    EXPECT_NE(after[0][0], before[0][0]);
    EXPECT_EQ(readFileBytes(tmp("song")), "2nd");
    std::string read;
    std::getline(*storage->_openStream("song", Area::Temporary), read);
    EXPECT_EQ(read, "2nd");
}

TEST_F(StorageStrategy, OpeningSetsTheLastAccessDate) {
    create("song", Area::Permanent);
    // Both dates are set back first, so the open visibly moves last_accessed_date and leaves
    // created_date alone.
    sql("UPDATE files SET last_accessed_date = '2001-01-01 00:00:00', created_date = '2001-01-01 00:00:00'");
    storage->_openStream("song", Area::Permanent);
    const Rows rows = files();
    ASSERT_EQ(rows.size(), 1u);
    // The dates are stored as sortable text, so a freshly written date compares greater than this
    // literal.
    EXPECT_GT(rows[0][3], "2020");
    EXPECT_EQ(rows[0][4], "2001-01-01 00:00:00");
}

// A download written aside is found only once committed; dropped, it leaves nothing.
TEST_F(StorageStrategy, APartialFileIsFoundOnlyOnceCommitted) {
    // The same steps run in both areas. The name differs per area so the two runs do not collide.
    for (Area area : {Area::Temporary, Area::Permanent}) {
        SCOPED_TRACE(int(area));
        const std::string name = "song" + std::to_string(int(area));
        auto partial = storage->_createPartialStream(name, area);
        partial->stream() << "half";
        // Before commit, the name is unknown in either area (code 2) and has no register row.
        for (Area other : {Area::Temporary, Area::Permanent})
            EXPECT_EQ(codeOf<pl::storage::NotFoundError>([&] { storage->_openStream(name, other); }), 2);
        EXPECT_TRUE(files("file_name = '" + name + "'").empty());
        partial->stream() << " and the rest";
        // Commit registers the name and places the whole file in the area's folder, where both a
        // raw read and _openStream see it.
        partial->commit();
        EXPECT_EQ(files("file_name = '" + name + "'").size(), 1u);
        const std::string path = area == Area::Temporary ? tmp(name) : locker(name);
        EXPECT_EQ(readFileBytes(path), "half and the rest");
        std::string read;
        std::getline(*storage->_openStream(name, area), read);
        EXPECT_EQ(read, "half and the rest");
        // Releasing the handle after commit keeps the file.
        partial.reset();  // committed: kept
        EXPECT_TRUE(exists(path));
    }
    {
        auto dropped = storage->_createPartialStream("dropped", Area::Permanent);
        dropped->stream() << "never whole";
    }
    EXPECT_TRUE(files("file_name = 'dropped'").empty());
    EXPECT_FALSE(exists(locker("dropped")));
    EXPECT_EQ(filesIn(root() + "/partial"), 0u);
    EXPECT_EQ(modeOf(root() + "/partial"), 0700);
    // A partial stream's name must also be a single path element, or creation fails with code 4.
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_createPartialStream("../x", Area::Temporary); }), 4);
}

// What a run that ended mid-download left is deleted by a later start once it is old; a
// download another instance is writing right now is left alone.
TEST_F(StorageStrategy, UnfinishedDownloadsOfAnEarlierRunAreRemoved) {
    // Two leftovers are placed in the partial folder, and only the old one gets a write time two
    // hours in the past.
    const std::string old = root() + "/partial/123-1.part", fresh = root() + "/partial/123-2.part";
    writeFileBytes(old, "cut off");
    writeFileBytes(fresh, "being written");
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    // The strategy is reset first, so the old instance is gone before the new one runs its
    // start-up cleanup.
    storage.reset();
    storage = std::make_unique<pl::ref::StorageStrategy>(dir.path());
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(fresh));
    // Leftover partial files are never registered.
    EXPECT_TRUE(files().empty());
}

// Removing a name that was never registered, or one registered only in the other area, changes
// nothing and does not throw.
TEST_F(StorageStrategy, RemovingAnUnregisteredNameIsSilent) {
    create("kept", Area::Temporary);
    EXPECT_NO_THROW(storage->_removeStream("never", Area::Temporary));
    EXPECT_NO_THROW(storage->_removeStream("kept", Area::Permanent));
    EXPECT_EQ(files().size(), 1u);
    EXPECT_TRUE(exists(tmp("kept")));
    storage->_removeStream("kept", Area::Temporary);
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(exists(tmp("kept")));
}

// Every name that is not exactly one path element is refused with code 4 by create, open and
// remove in both areas. This covers traversal, empty and dot names, a slash, an embedded NUL, 256
// bytes and an absolute path.
TEST_F(StorageStrategy, NamesThatAreNotOnePathElementAreRefusedEverywhere) {
    // Files a traversal would reach: the cache root's and the data folder's.
    writeFileBytes(root() + "/x", "root file");
    writeFileBytes(dir.file("x"), "data file");
    // Building the string with length 3 keeps the embedded NUL, which a C string literal would cut
    // off.
    const std::string names[] = {"../x", "../../x", "", ".", "..", "a/b", std::string("a\0b", 3),
                                 std::string(256, 'n'), "/etc/passwd"};
    for (const std::string& name : names) {
        SCOPED_TRACE("name '" + name + "'");
        for (Area area : {Area::Temporary, Area::Permanent}) {
            EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_createStream(name, area); }), 4);
            EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_openStream(name, area); }), 4);
            EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_removeStream(name, area); }), 4);
        }
    }
    // The two files a traversal could reach are unchanged, and nothing was registered or created
    // in either area.
    EXPECT_EQ(readFileBytes(root() + "/x"), "root file");
    EXPECT_EQ(readFileBytes(dir.file("x")), "data file");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(filesIn(root() + "/tmp"), 0u);
    EXPECT_EQ(filesIn(root() + "/locker"), 0u);
    // The longest name that is one element is taken.
    const std::string longest(255, 'l');
    create(longest, Area::Temporary);
    EXPECT_TRUE(exists(tmp(longest)));
}

TEST_F(StorageStrategy, AFileThatCannotBeCreatedRaisesAndRegistersNothing) {
    // Running as root, permissions do not stop a write: a folder in the file's place does.
    std::filesystem::create_directory(tmp("blocked"));
    // A folder in the file's place makes creation fail with code 6, and no row is added.
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_createStream("blocked", Area::Temporary); }), 6);
    EXPECT_TRUE(files().empty());
    // An area folder that is a file: the folder cannot be made.
    std::filesystem::remove_all(root() + "/locker");
    writeFileBytes(root() + "/locker", "not a folder");
    // A file holding the area folder's name means the folder cannot be made, so creation fails
    // with code 5.
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { storage->_createStream("song", Area::Permanent); }), 5);
    EXPECT_TRUE(files().empty());
}

TEST_F(StorageStrategy, FoldersAreTheOwnersOnlyAndComeBackWhenRemoved) {
    // After construction, the root and both areas are 0700 and user.db is 0600.
    EXPECT_EQ(modeOf(root()), 0700);
    EXPECT_EQ(modeOf(root() + "/tmp"), 0700);
    EXPECT_EQ(modeOf(root() + "/locker"), 0700);
    EXPECT_EQ(modeOf(root() + "/user.db"), 0600);
    std::filesystem::remove_all(root() + "/tmp");
    ::chmod(root().c_str(), 0755);
    create("song", Area::Temporary);
    EXPECT_EQ(modeOf(root() + "/tmp"), 0700);
    EXPECT_EQ(modeOf(root()), 0700);
}

TEST_F(StorageStrategy, ARootPathLongerThanTheSystemTakesIsRefused) {
    storage.reset();
    const std::string longFolder = dir.path() + "/" + std::string(4096, 'd');
    // A root path over 4096 bytes makes the constructor itself throw code 5.
    EXPECT_EQ(codeOf<pl::storage::StorageError>([&] { pl::ref::StorageStrategy s(longFolder); }), 5);
}

// The free space downloads look at is that of the disk their area is on, as the file system
// reports it to this user: a file written into the area takes its size off it, and removing it
// gives the size back. The cache lives on the RAM disk here, which other tests of the suite
// write to as well: a look that another writer's file disturbed (before or after) is looked at
// again, until one is clean on both sides; only a figure that never follows the file fails.
TEST_F(StorageStrategy, TheFreeSpaceIsThatOfTheAreasDisk) {
    // The fixture's strategy is dropped, because this test uses its own strategy rooted on
    // /dev/shm.
    storage.reset();
    struct stat shm {};
    ASSERT_EQ(::stat("/dev/shm", &shm), 0) << "the suite needs the RAM disk /dev/shm";
    // The process id in the folder name keeps concurrent suite runs apart.
    const std::string folder = "/dev/shm/qova-free-space-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // The destructor removes the folder even when an ASSERT ends the test early. The error_code
    // overload keeps that removal from throwing.
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{folder};
    pl::ref::StorageStrategy onShm(folder);
    // Each look writes 8 MiB (8388608 bytes) and accepts a change within 1 MiB (1048576 bytes)
    // either way, trying up to 500 looks.
    constexpr int64_t kBytes = 8 << 20;
    constexpr int64_t kNear = 1 << 20;
    constexpr int kLooks = 500;
    for (auto area : {Area::Temporary, Area::Permanent}) {
        SCOPED_TRACE(area == Area::Temporary ? "temporary" : "permanent");
        const std::string file = onShm.areaFolder(area) + "/written";
        int64_t taken = 0, given = 0;
        bool clean = false;
        for (int look = 0; look < kLooks && !clean; ++look) {
            // A look measures free space three times: before the write, with the file present, and
            // after removal. For example, a drop of 8388608 and a return of 8300000 are both
            // within 1048576 of kBytes, so that look counts as clean.
            const int64_t before = int64_t(onShm._freeBytes(area));
            writeFileBytes(file, std::string(size_t(kBytes), 'x'));
            const int64_t written = int64_t(onShm._freeBytes(area));
            std::filesystem::remove(file);
            const int64_t after = int64_t(onShm._freeBytes(area));
            taken = before - written;
            given = after - written;
            // Both changes must be near the file size in the same look. A disturbed look simply
            // loops again.
            clean = std::llabs(taken - kBytes) < kNear && std::llabs(given - kBytes) < kNear;
        }
        // The values reported are taken and given from the last look.
        EXPECT_TRUE(clean) << "the free space never followed the file: it took " << taken << " and gave back "
                           << given << " of " << kBytes << " bytes";
    }
}

// The look-up never throws and makes nothing: with the area's folder or the cache's folder gone,
// or its name taken by a file, it reports the free space of the nearest folder there is on the
// way to it, and leaves what it finds alone.
TEST_F(StorageStrategy, TheFreeSpaceLookUpMakesNothingAndNeverThrows) {
    // Each case rebuilds the cache with both areas, breaks it in its own way, then asks each area
    // for its free bytes.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* file;  // what stays a file, if anything
        const char* gone;  // what stays missing, if anything
    };
    const std::string r = root();
    const Case cases[] = {
        {"the area folders are files",
         [&] {
             for (const char* area : {"/tmp", "/locker"}) {
                 std::filesystem::remove_all(r + area);
                 writeFileBytes(r + area, "x");
             }
         },
         "/locker", nullptr},
        {"the area folders are gone",
         [&] {
             std::filesystem::remove_all(r + "/tmp");
             std::filesystem::remove_all(r + "/locker");
         },
         nullptr, "/locker"},
        {"the cache folder is a file",
         [&] {
             std::filesystem::remove_all(r);
             writeFileBytes(r, "x");
         },
         "", nullptr},
        {"the cache folder is gone", [&] { std::filesystem::remove_all(r); }, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is reset before each case, because earlier cases left files in place of
        // folders or left folders missing.
        std::filesystem::remove_all(r);
        std::filesystem::create_directories(r + "/tmp");
        std::filesystem::create_directories(r + "/locker");
        c.arrange();
        for (auto area : {Area::Temporary, Area::Permanent}) {
            uint64_t free = 0;
            // The look-up must not throw, must return something positive and not UINT64_MAX, and
            // must be within 64 MiB of the data folder's disk.
            EXPECT_NO_THROW(free = storage->_freeBytes(area));
            EXPECT_GT(free, 0u);
            EXPECT_NE(free, UINT64_MAX);
            // That of the data folder's disk (another writer may change it between the looks).
            EXPECT_NEAR(double(free), double(std::filesystem::space(dir.path()).available), 64.0 * 1024 * 1024);
        }
        // The file must still be a regular file, not replaced by a folder. An empty string means
        // the root itself.
        if (c.file) {
            EXPECT_TRUE(std::filesystem::is_regular_file(r + c.file));
        }
        // The missing folder must not have been created by the look-up.
        if (c.gone) {
            EXPECT_FALSE(exists(r + c.gone));
        }
    }
}

// With HOME and XDG_CONFIG_HOME redirected, the program's strategy builds its cache under HOME's
// documents folder, with storage.db and mode 0700.
TEST_F(StorageStrategy, TheProgramsStorageLivesInItsDataFolder) {
    storage.reset();
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() + "/config").c_str());
    mv_pl::StorageStrategy programs;
    const std::string cache = dir.path() + "/Documents/Qova-RUX3/Brightcrate";
    EXPECT_TRUE(exists(cache + "/storage.db"));
    EXPECT_EQ(modeOf(cache), 0700);
    EXPECT_EQ(programs.rootFolder(), cache);
}

TEST_F(StorageStrategy, TwoThreadsUseObjectsAndStreamsAtOnce) {
    std::atomic<int> failures{0};
    // Each thread works on its own id range (1000 to 1059 and 2000 to 2059). It saves and reads
    // back tags, and creates, opens and sometimes removes files, all concurrently.
    auto work = [&](int base) {
        try {
            for (int i = 0; i < 60; ++i) {
                const int id = base + i;
                JSONNode tag = JSONWorker::parse(R"({"__pl_type__":"tag"})");
                tag.raw()["tag_id"] = id;
                tag.raw()["tag_name"] = "t" + std::to_string(id);
                storage->saveObject(tag);
                if (storage->fetchObject(pl::Object::Tag, id).getString("tag_name") != "t" + std::to_string(id))
                    ++failures;
                const std::string name = "m" + std::to_string(id);
                create(name, Area::Permanent);
                storage->_openStream(name, Area::Permanent);
                // Every third file is removed: i = 0, 3, ..., 57 is 20 files per thread. That
                // leaves 60 - 20 = 40 per thread, 80 in all.
                if (i % 3 == 0) storage->_removeStream(name, Area::Permanent);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            // Any exception counts as a failure, and its text is reported too.
            ++failures;
        }
    };
    std::thread a(work, 1000), b(work, 2000);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // All 120 tags are found, 60 from each thread.
    EXPECT_EQ(storage->searchObjects(pl::Object::Tag, "tag_name", "t%").size(), 120u);
    EXPECT_EQ(files().size(), 80u);
}

TEST_F(StorageEviction, FiftyTemporaryFilesOrFewerEvictNothing) {
    // Fifty temporary files fit under the limit, and the permanent file is not counted against it.
    for (int i = 0; i < 50; ++i) create("t" + std::to_string(i), Area::Temporary);
    create("p", Area::Permanent);
    EXPECT_EQ(files("is_temp = 1").size(), 50u);
    EXPECT_EQ(filesIn(root() + "/tmp"), 50u);
}

TEST_F(StorageEviction, TheNewestStayAndTheOneJustMadeIsNeverChosen) {
    for (int i = 0; i < 50; ++i) create("old" + std::to_string(100 + i), Area::Temporary);
    create("locker", Area::Permanent);
    // Every row is set back an hour. Then old100 alone is touched a minute ago, which makes it the
    // newest of the old files.
    sql("UPDATE files SET last_accessed_date = datetime('now', '-1 hour'), created_date = datetime('now', '-1 hour')");
    // Used a moment ago: the old file that stays longest.
    sql("UPDATE files SET last_accessed_date = datetime('now', '-1 minute') WHERE file_name = 'old100'");
    std::shared_ptr<std::iostream> last;
    for (int i = 0; i < 5; ++i) {
        // Each new temporary file evicts one old file and is itself kept, so the temporary count
        // stays at 50. The last handle is still held while the next eviction runs.
        last = storage->_createStream("new" + std::to_string(i), Area::Temporary);
        EXPECT_EQ(files("is_temp = 1").size(), 50u);
    }
    // The last stream is still open and still writable.
    *last << "still writing";
    last->flush();
    EXPECT_TRUE(last->good());
    EXPECT_EQ(readFileBytes(tmp("new4")), "still writing");
    // All five new files stay, and so do old100 and the permanent file.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(files("file_name = 'new" + std::to_string(i) + "'").size(), 1u) << i;
    EXPECT_EQ(files("file_name = 'old100'").size(), 1u);
    EXPECT_EQ(files("file_name = 'locker'").size(), 1u);
    EXPECT_EQ(filesIn(root() + "/tmp"), 50u);
    // Ties on the dates go by name, newest first: the five smallest names of the old ones went.
    for (int i = 101; i < 106; ++i) {
        EXPECT_TRUE(files("file_name = 'old" + std::to_string(i) + "'").empty()) << i;
        EXPECT_FALSE(exists(tmp("old" + std::to_string(i)))) << i;
    }
}

TEST_F(StorageEviction, AtMostTenFilesGoPerCreation) {
    for (int i = 0; i < 50; ++i) create("a" + std::to_string(i), Area::Temporary);
    // Twenty more, registered by an earlier run of the program.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "b" + std::to_string(i);
        writeFileBytes(tmp(name), "b");
        sql("INSERT INTO files (file_name, is_temp, last_accessed_date, created_date) VALUES ('" + name +
            "', 1, datetime('now', '-1 day'), datetime('now', '-1 day'))");
    }
    // Creating c gives 71 and removes at most ten, leaving 61. Then d gives 62 and ends at 52, and
    // e gives 53 and ends at 50, which is back at the limit.
    create("c", Area::Temporary);
    EXPECT_EQ(files("is_temp = 1").size(), 61u);
    create("d", Area::Temporary);
    EXPECT_EQ(files("is_temp = 1").size(), 52u);
    create("e", Area::Temporary);
    EXPECT_EQ(files("is_temp = 1").size(), 50u);
    EXPECT_EQ(filesIn(root() + "/tmp"), 50u);
    // The day-old b files were the oldest, so they went first.
    EXPECT_EQ(files("file_name LIKE 'b%'").size(), 0u);
}

}  // namespace

namespace {
// A song as the cache stores it, with its artists, release and label, two territories and
// an image on each of those.
JSONNode storedSong(int64_t id, const std::vector<int64_t>& artists, int64_t release, int64_t label) {
    // Builds the song's JSON text. The artists are joined with commas, each carrying one image,
    // and the release and the label carry one image each.
    std::string text = R"({"song_id":)" + std::to_string(id) +
                       R"(,"song_title":"S","updated_on":"","duration":1,"track":1,"disk":1,"bpm":1.0,"song_key":"A",)"
                       R"("parental_advisory":false,"territories":["GB","DE"],"artists":[)";
    for (size_t i = 0; i < artists.size(); ++i)
        text += std::string(i ? "," : "") + R"({"artist_id":)" + std::to_string(artists[i]) +
                R"(,"artist_name":"A","updated_on":"","images":{"75x75":"https://img.example/a"}})";
    text += R"(],"release":{"release_id":)" + std::to_string(release) +
            R"(,"release_title":"R","updated_on":"","release_date":"2020-01-01","album_art":{"75x75":"https://img.example/r"}},)"
            R"("label":{"label_id":)" + std::to_string(label) +
            R"(,"label_name":"L","updated_on":"","images":{"75x75":"https://img.example/l"}},"__pl_type__":"song"})";
    return JSONWorker::parse(text);
}
}  // namespace

// The songs that no locker and no playlist lists and no deck holds leave the cache, with their
// territories and artist links and the artists, releases and labels (with their images) that
// nothing else refers to; whatever a kept song still uses stays.
TEST_F(StorageStrategy, SongsNothingUsesGoWithWhatOnlyTheyUse) {
    // Song 1: in a locker; 2: in a playlist; 3: on a deck; 4 and 5: unused. Song 4 shares
    // artist 11 and release 21 with song 1; release 25 of song 5 has label 35.
    storage->saveObject(storedSong(1, {11, 12}, 21, 31));
    storage->saveObject(storedSong(2, {13}, 22, 32));
    storage->saveObject(storedSong(3, {14}, 23, 33));
    storage->saveObject(storedSong(4, {11, 15}, 21, 34));
    storage->saveObject(storedSong(5, {16}, 25, 35));
    // Song 1 is kept by a locker row and song 2 by a playlist row. Song 3 is kept only while its
    // id is passed as in use.
    storage->saveObject(JSONWorker::parse(R"({"user_id":7,"song_id":1,"__pl_type__":"lockerSong"})"));
    storage->saveObject(JSONWorker::parse(R"({"playlist_id":50,"song_id":2,"rank":1,"__pl_type__":"playlistSong"})"));
    pl::ref::sql::Database content(root() + "/content.db");
    // Reads the first column of a query as strings, so the ids compare as text.
    auto ids = [&](const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& row : content.execute(sql)) out.push_back(row[0]);
        return out;
    };
    using Ids = std::vector<std::string>;
    struct Step {
        const char* name;
        std::vector<int64_t> inUse;
        size_t removed;
        Ids songs, territories, artists, artistImages, releases, releaseImages, labels, labelImages;
    };
    // The steps run in order over the same data. With 3 in use, songs 4 and 5 go, taking artists
    // 15 and 16, release 25 and labels 34 and 35; artist 11 and release 21 stay for song 1. With
    // nothing in use, song 3 goes. The third step finds nothing to remove.
    const Step steps[] = {
        {"song 3 on a deck", {3}, 2, {"1", "2", "3"}, {"1", "2", "3"}, {"11", "12", "13", "14"},
         {"11", "12", "13", "14"}, {"21", "22", "23"}, {"21", "22", "23"}, {"31", "32", "33"},
         {"31", "32", "33"}},
        {"song 3 off the deck", {}, 1, {"1", "2"}, {"1", "2"}, {"11", "12", "13"}, {"11", "12", "13"},
         {"21", "22"}, {"21", "22"}, {"31", "32"}, {"31", "32"}},
        {"nothing left to remove", {}, 0, {"1", "2"}, {"1", "2"}, {"11", "12", "13"}, {"11", "12", "13"},
         {"21", "22"}, {"21", "22"}, {"31", "32"}, {"31", "32"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // _removeUnusedSongs returns the number of songs it removed.
        EXPECT_EQ(storage->_removeUnusedSongs(s.inUse), s.removed);
        EXPECT_EQ(ids("SELECT song_id FROM songs ORDER BY 1"), s.songs);
        EXPECT_EQ(ids("SELECT DISTINCT song_id FROM song_territories ORDER BY 1"), s.territories);
        EXPECT_EQ(ids("SELECT DISTINCT song_id FROM song_artists ORDER BY 1"), s.territories);
        EXPECT_EQ(ids("SELECT artist_id FROM artists ORDER BY 1"), s.artists);
        EXPECT_EQ(ids("SELECT artist_id FROM artist_images ORDER BY 1"), s.artistImages);
        EXPECT_EQ(ids("SELECT release_id FROM releases ORDER BY 1"), s.releases);
        EXPECT_EQ(ids("SELECT release_id FROM release_images ORDER BY 1"), s.releaseImages);
        EXPECT_EQ(ids("SELECT label_id FROM labels ORDER BY 1"), s.labels);
        EXPECT_EQ(ids("SELECT label_id FROM label_images ORDER BY 1"), s.labelImages);
    }
    // What stays reads back whole.
    const JSONNode kept = storage->fetchObject(pl::Object::Song, 1);
    EXPECT_EQ(kept.at("artists").size(), 2u);
    EXPECT_EQ(kept.at("territories").size(), 2u);
    EXPECT_EQ(codeOf<pl::storage::NotFoundError>([&] { storage->fetchObject(pl::Object::Song, 4); }), 7);
}
