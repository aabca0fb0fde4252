// Adding files to the music database: accepted files and media types, the synchronous
// addFileToList and the background worker on real folders with links, pipes and
// broken files.
#include "library/MvMusicDatabase.h"
#include "library/MvTagFile.h"
#include "library/MvTrackList.h"

#include "LibraryTestSupport.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace libtest;
using Clock = std::chrono::steady_clock;

// Tagged audio files of four formats, made once per test program.
class AudioFixtures {
public:
    // A function-local static, so the fixtures are built on the first call only and every later
    // test of the program reuses the same files; C++ makes that first construction happen once
    // even if two threads call at the same time.
    static AudioFixtures& get() {
        static AudioFixtures f;
        return f;
    }
    // The fixture's path ("mp3", "flac", "ogg", "m4a"); empty when it could not be made.
    std::string path(const std::string& ext) { return made_.count(ext) ? dir_.file("tagged." + ext) : std::string(); }
    // True only when the sine wave and all four encodes were made; a test that needs any fixture
    // asserts on this before calling path().
    bool ok() const { return ok_; }

private:
    // Makes a two-second 44.1 kHz stereo 16-bit 440 Hz sine as WAV with sox, then encodes it with
    // ffmpeg into each format, tagging artist "Artist", genre "Rock" and the extension itself as
    // title. ReadTrackFromFile relies on these numbers: 2 s gives duration_ms 2000 and time
    // "00:02", and the title of the FLAC file reads "flac".
    AudioFixtures() {
        const std::string wav = dir_.file("sine.wav");
        // The -n input with "synth 2 sine 440" produces the tone from nothing, so no source audio
        // file is needed.
        ok_ = makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(wav) + " synth 2 sine 440", wav);
        const std::pair<const char*, const char*> encodes[] = {
            {"mp3", "-c:a libmp3lame -b:a 128k"}, {"flac", "-c:a flac"}, {"ogg", "-c:a libvorbis"}, {"m4a", "-c:a aac"}};
        // Formats are tried in this order; because each encode is run only while ok_ still holds,
        // the first failure skips every later format, and made_ then lacks them all, so path()
        // answers empty for those.
        for (const auto& [ext, codec] : encodes) {
            const std::string out = dir_.file(std::string("tagged.") + ext);
            const bool made = ok_ && makeFixture("ffmpeg -v error -y -i " + shellQuote(wav) + " " + codec +
                                                     " -metadata artist=Artist -metadata title=" + ext +
                                                     " -metadata genre=Rock " + shellQuote(out),
                                                 out);
            if (made) made_.insert(ext);
            ok_ = ok_ && made;
        }
    }
    // Holds every fixture file; as a member of the static instance it lives until the test program
    // exits, so paths handed out stay valid across tests.
    TempDir dir_;
    std::set<std::string> made_;
    bool ok_ = false;
};

// Writes a zip with the minizip API, each entry holding the four bytes "data"; only the entry
// names matter to the media tests. A failing ASSERT here returns from this helper only, and the
// calling test goes on marked as failed.
void writeZip(const std::string& path, const std::vector<std::string>& names) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const std::string& name : names) {
        // Zero-initialised, so the entries carry no dates or attributes.
        zip_fileinfo fi{};
        ASSERT_EQ(zipOpenNewFileInZip(z, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(z, "data", 4), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Overwrites an existing target; without an error_code argument std::filesystem::copy_file throws
// on failure, which fails the test.
void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Waits until the condition holds or the time is up; returns the condition's value.
template <typename F>
bool waitFor(F condition, int ms) {
    // Polls every 2 ms; for ms = 100 that is about 50 checks.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        // The condition is checked once more after the deadline, so one that came true during the
        // last sleep still counts.
        if (Clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A database whose worker runs at normal priority: an idle-priority thread starves on
// a busy test machine.
class WorkerTest : public testing::Test {
protected:
    // Installs this database as the shared instance for the life of the test; the destructor
    // uninstalls it.
    WorkerTest() : db(3) { MvMusicDatabase::setInstance(&db); }
    ~WorkerTest() override {
        // The worker stops before the lists are destroyed, so no pass is still adding rows to a
        // list while it goes.
        db.stopWorker();
        for (MvTrackList* l : lists) {
            ChangeCounter::reset(l);
            MvTrackList::destroy(l);
        }
        MvMusicDatabase::setInstance(nullptr);
    }
    // Unlike the shared fixture's makeList, this one adds no rows; resetting the counter means
    // every count seen later comes from the requests the test queues.
    MvTrackList* makeList() {
        MvTrackList* l = MvTrackList::create(MvString("list"), true, kListPlaylist, -1);
        l->setChangeCallback(&ChangeCounter::callback);
        ChangeCounter::reset(l);
        lists.push_back(l);
        return l;
    }
    // Waits for the list's n-th change notification (one per finished request).
    bool waitForNotifications(MvTrackList* list, int n, int seconds = 60) {
        // Counts only grow, so n is the total since makeList: a test's second request on the same
        // list waits for n = 2, not 1.
        return waitFor([&] { return ChangeCounter::get(list) >= n; }, seconds * 1000);
    }
    // Answers an empty string for a row that does not exist, so the comparisons fail instead of
    // reading past the list.
    std::string pathOfRow(MvTrackList* list, int row) {
        MvTrackListItem item;
        MvTrackDetails track;
        if (!list->getItemTrack(row, &item, &track)) return std::string();
        return track.tags[kTagFileName].toStdString();
    }

    MvMusicDatabase db;
    std::vector<MvTrackList*> lists;
};

// Each named file is written with one byte so it exists; missing.mp3 and noextension are never
// written, and x.cda$ is never written either.
TEST(MediaFileNames, AcceptedFilesAndMediaTypes) {
    TempDir dir;
    const auto f = [&](const char* name) { return dir.file(name); };
    for (const char* name : {"song.mp3", "._song.mp3", "Karaoke.mp3", "Karaoke.cdg", "A.MP3", "a.CDG", "Alone.MP3",
                             "clip.mpe", "notes.txt", "voice.wav", "voice.Cdg", "tune.FLAC"})
        writeFileBytes(f(name), "x");
    writeZip(f("withcdg.zip"), {"x/readme.txt", "x/Track.CDG"});
    writeZip(f("nocdg.zip"), {"x/Track.mp3"});

    // Each case gives the expected answer with the existence check on and off, and the expected
    // media type.
    struct Case {
        std::string path;
        bool acceptedChecked;    // checkExists true
        bool acceptedUnchecked;  // checkExists false
        int mediaType;
    };
    // From the table: names starting with "._" are refused both ways; Karaoke.mp3 and A.MP3, which
    // have a .cdg beside them differing only in case, expect the same type as voice.wav with its
    // voice.Cdg, while Alone.MP3 without one does not; a zip counts only when it holds a .CDG
    // entry; missing.mp3 passes only unchecked, yet x.cda$ passes checked though it is not on
    // disk.
    const Case cases[] = {
        {f("song.mp3"), true, true, 0},
        {f("._song.mp3"), false, false, 0},
        {f("Karaoke.mp3"), true, true, 2},
        {f("A.MP3"), true, true, 2},
        {f("Alone.MP3"), true, true, 0},
        {f("voice.wav"), true, true, 2},
        {f("clip.mpe"), true, true, 1},
        {f("tune.FLAC"), true, true, 0},
        {f("withcdg.zip"), true, true, 2},
        {f("nocdg.zip"), false, false, 2},
        {f("missing.mp3"), false, true, 0},
        {f("x.cda$"), true, true, 0},
        {f("notes.txt"), false, false, 0},
        {f("noextension"), false, false, 0},
    };
    // SCOPED_TRACE puts the path into every failure message of the iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isSupportedMediaFile(MvString(c.path.c_str()), true), c.acceptedChecked);
        EXPECT_EQ(isSupportedMediaFile(MvString(c.path.c_str()), false), c.acceptedUnchecked);
        EXPECT_EQ(mediaTypeFromPath(MvString(c.path.c_str())), c.mediaType);
    }
}

// A FIFO named like a zip: opening it to read an archive would wait for a writer that never comes,
// so the watchdog aborts the program if the check hangs for 10 s.
TEST(MediaFileNames, ZipThatIsAPipeDoesNotBlock) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.zip");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    runWithWatchdog(10, [&] { EXPECT_FALSE(isSupportedMediaFile(MvString(pipe.c_str()), false)); });
}

// readTrackFromFile needs both outputs: with either pointer null it answers false.
TEST(ReadTrackFromFile, FillsTagsPropertiesAndType) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok()) << "fixtures need sox and ffmpeg";
    MvTagFile tf;
    MvTrackDetails t;
    EXPECT_FALSE(readTrackFromFile(MvString(fx.path("mp3").c_str()), nullptr, &tf));
    EXPECT_FALSE(readTrackFromFile(MvString(fx.path("mp3").c_str()), &t, nullptr));
    ASSERT_TRUE(readTrackFromFile(MvString(fx.path("flac").c_str()), &t, &tf));
    EXPECT_EQ(t.tags[kTagArtist].toStdString(), "Artist");
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), "flac");
    EXPECT_EQ(t.tags[kTagFileName].toStdString(), fx.path("flac"));
    EXPECT_EQ(t.tags[kTagTime].toStdString(), "00:02");
    EXPECT_EQ(t.gnr1, 17);  // "Rock"
    EXPECT_EQ(t.sr, 44100);
    EXPECT_EQ(t.ch, 2);
    EXPECT_EQ(t.duration_ms, 2000);
    EXPECT_GT(t.size, 0);
    EXPECT_EQ(t.mediatype, 0);
    EXPECT_GT(t.dtAdded, 1600000000);
    // The tag file is not left open after the read.
    EXPECT_FALSE(tf.isOpen);
    EXPECT_FALSE(readTrackFromFile(MvString("/nonexistent/x.mp3"), &t, &tf));
}

// The text file and the missing MP3 are refused: no track is stored and no row appears.
TEST_F(WorkerTest, AddFileToListAddsSupportedFilesOnly) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    MvTrackList* list = makeList();
    writeFileBytes(dir.file("notes.txt"), "text");
    db.addFileToList(MvString(dir.file("notes.txt").c_str()), list);
    db.addFileToList(MvString(dir.file("missing.mp3").c_str()), list);
    EXPECT_EQ(db.getTrackCount(), 0);
    EXPECT_EQ(list->getCount(), 0);

    copyFile(fx.path("ogg"), dir.file("song.ogg"));
    const MvString song(dir.file("song.ogg").c_str());
    db.addFileToList(song, list);
    // A null list is accepted; the path is already stored, so the track count stays 1 and the list
    // still has one row.
    db.addFileToList(song, nullptr);
    EXPECT_EQ(db.getTrackCount(), 1);
    ASSERT_EQ(list->getCount(), 1);
    MvTrackDetails t;
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, song, &t));
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), "ogg");
    EXPECT_EQ(ids(list), std::vector<int>{t.id});
    EXPECT_GE(ChangeCounter::get(list), 1);  // the synchronous form notifies
}

// Seven files should be taken: four songs at the root, two in sub, and the empty broken.mp3. The
// loop link, the a/b link cycle, link.mp3 (the same file as song.mp3), the pipe, the text file and
// ._hidden.mp3 must each be skipped or reached at most once.
TEST_F(WorkerTest, AddingAFolderWithLinksPipesAndBrokenFiles) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    const std::string root = dir.path();
    for (const char* ext : {"mp3", "flac", "ogg", "m4a"}) copyFile(fx.path(ext), root + "/song." + ext);
    std::filesystem::create_directory(root + "/sub");
    copyFile(fx.path("mp3"), root + "/sub/one.mp3");
    copyFile(fx.path("flac"), root + "/sub/two.flac");
    // sub/loop points back at the root; following it would reach every file again, which the inode
    // check below reports.
    ASSERT_EQ(symlink("..", (root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("b", (root + "/a").c_str()), 0);
    ASSERT_EQ(symlink("a", (root + "/b").c_str()), 0);
    ASSERT_EQ(symlink("song.mp3", (root + "/link.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe.mp3").c_str(), 0600), 0);
    // An empty file still becomes a track; its title is taken from its name, as checked below.
    writeFileBytes(root + "/broken.mp3", "");
    writeFileBytes(root + "/notes.txt", "text");
    copyFile(fx.path("mp3"), root + "/._hidden.mp3");

    MvTrackList* list = makeList();
    db.queueAddFolder(MvString(root.c_str()), list, true);
    ASSERT_TRUE(waitForNotifications(list, 1)) << "the scan did not end within 10 s";

    // The subfolder's two files first, then the root's four and the broken one.
    ASSERT_EQ(list->getCount(), 7);
    // The order of the two subfolder rows is not fixed, hence a set.
    std::set<std::string> subRows = {pathOfRow(list, 0), pathOfRow(list, 1)};
    EXPECT_EQ(subRows, (std::set<std::string>{root + "/sub/one.mp3", root + "/sub/two.flac"}));
    std::set<int> distinct;
    std::set<std::string> inodes;
    for (int r = 0; r < list->getCount(); ++r) {
        const std::string p = pathOfRow(list, r);
        struct stat st{};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        // Device and inode name a file whatever path reached it, so song.mp3 and link.mp3 would
        // collide here.
        EXPECT_TRUE(inodes.insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).second)
            << p << " reached twice";
        EXPECT_EQ(p.find("._hidden"), std::string::npos);
        EXPECT_EQ(p.find("pipe.mp3"), std::string::npos);
        EXPECT_EQ(p.find("notes.txt"), std::string::npos);
    }
    EXPECT_EQ(db.getTrackCount(), 7);
    MvTrackDetails broken;
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString((root + "/broken.mp3").c_str()), &broken));
    EXPECT_EQ(broken.tags[kTagTitle].toStdString(), "broken");
    MvTrackDetails flac;
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString((root + "/song.flac").c_str()), &flac));
    EXPECT_EQ(flac.tags[kTagTitle].toStdString(), "flac");
    EXPECT_EQ(flac.duration_ms, 2000);

    // Again: the rows double, the tracks stay.
    db.queueAddFolder(MvString(root.c_str()), list, true);
    // The second request's notification is the list's second. Each path is found already stored,
    // so the rows go to 14 and the tracks stay at 7.
    ASSERT_TRUE(waitForNotifications(list, 2));
    EXPECT_EQ(list->getCount(), 14);
    EXPECT_EQ(db.getTrackCount(), 7);

    // A pipe queued on its own blocks nothing: the file after it is added.
    copyFile(fx.path("ogg"), root + "/after.ogg");
    // Two requests, two more notifications: the total to wait for becomes 4.
    db.queueAddFile(MvString((root + "/pipe.mp3").c_str()), list);
    db.queueAddFile(MvString((root + "/after.ogg").c_str()), list);
    ASSERT_TRUE(waitForNotifications(list, 4));
    EXPECT_EQ(list->getCount(), 15);
    // Only after.ogg adds a row, so it is row 14, the last of 15.
    EXPECT_EQ(pathOfRow(list, 14), root + "/after.ogg");
}

// With recursion off only top.mp3 is taken, not sub/below.mp3.
TEST_F(WorkerTest, NonRecursiveFolderSkipsSubfolders) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    copyFile(fx.path("mp3"), dir.file("top.mp3"));
    std::filesystem::create_directory(dir.file("sub"));
    copyFile(fx.path("mp3"), dir.file("sub/below.mp3"));
    MvTrackList* list = makeList();
    db.queueAddFolder(MvString(dir.path().c_str()), list, false);
    ASSERT_TRUE(waitForNotifications(list, 1));
    ASSERT_EQ(list->getCount(), 1);
    EXPECT_EQ(pathOfRow(list, 0), dir.file("top.mp3"));
}

TEST_F(WorkerTest, FolderIsTakenAtOnceAndFileAfterAPeriod) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    std::filesystem::create_directory(dir.file("f"));
    std::filesystem::create_directory(dir.file("empty"));
    copyFile(fx.path("mp3"), dir.file("f/one.mp3"));
    copyFile(fx.path("mp3"), dir.file("single.mp3"));
    const MvString single(dir.file("single.mp3").c_str()), empty(dir.file("empty").c_str());

    // A file alone is taken by the worker's periodic pass: nothing else wakes it.
    MvTrackList* periodic = makeList();
    db.queueAddFile(single, periodic);
    ASSERT_TRUE(waitFor([&] { return periodic->getCount() > 0; }, 60000));

    // With a period far longer than the test, only a wake explains a pass. The empty
    // folder's pass leaves the worker in the long wait.
    db.setWorkerPeriod(3600 * 1000);
    MvTrackList* settle = makeList();
    db.queueAddFolder(empty, settle, false);
    ASSERT_TRUE(waitForNotifications(settle, 1));
    // The empty folder's notification may come before its pass ends; the sleep lets that pass
    // finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a pass already under way ends

    MvTrackList* folderList = makeList();
    db.queueAddFolder(MvString(dir.file("f").c_str()), folderList, false);
    ASSERT_TRUE(waitFor([&] { return folderList->getCount() > 0; }, 60000)) << "the folder waited for a period";
    // The folder's rows are stored while its pass may still run: let that pass end
    // before a file is queued, so that only a wake could take the file.
    MvTrackList* settleAgain = makeList();
    db.queueAddFolder(empty, settleAgain, false);
    ASSERT_TRUE(waitForNotifications(settleAgain, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // A queued file does not wake the worker...
    MvTrackList* fileList = makeList();
    db.queueAddFile(single, fileList);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // 300 ms with neither a row nor a notification shows that queueing a file alone started no
    // pass.
    EXPECT_EQ(fileList->getCount(), 0) << "the file woke the worker";
    EXPECT_EQ(ChangeCounter::get(fileList), 0);
    // ...and is taken on the worker's next pass.
    db.setWorkerPeriod(MvMusicDatabase::kWorkerPeriodMs);
    // The folder request wakes the worker; its pass, or a periodic one at the restored period,
    // takes the waiting file.
    db.queueAddFolder(empty, settle, false);
    ASSERT_TRUE(waitFor([&] { return fileList->getCount() > 0; }, 60000));
    EXPECT_EQ(pathOfRow(fileList, 0), dir.file("single.mp3"));
}

TEST_F(WorkerTest, GuiThreadAndWorkerAddTheSameFilesOnce) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    constexpr int kFiles = 200;
    std::vector<MvString> paths;
    for (int i = 0; i < kFiles; ++i) {
        const std::string p = dir.file("song" + std::to_string(i) + ".mp3");
        copyFile(fx.path("mp3"), p);
        paths.emplace_back(p.c_str());
    }
    MvTrackList* workerList = makeList();
    MvTrackList* guiList = makeList();
    runWithWatchdog(60, [&] {
        db.queueAddFolder(MvString(dir.path().c_str()), workerList, false);
        // The GUI thread adds the files in reverse while the worker scans the folder, so the two
        // meet midway and both try to store the same paths. A failing ASSERT inside the lambda
        // ends only the lambda.
        for (int i = kFiles - 1; i >= 0; --i) db.addFileToList(paths[size_t(i)], guiList);
        ASSERT_TRUE(waitForNotifications(workerList, 1, 50));
    });
    // 200 tracks and 200 distinct ids: each path was stored once, whichever thread got there
    // first.
    EXPECT_EQ(db.getTrackCount(), kFiles);
    EXPECT_EQ(workerList->getCount(), kFiles);
    EXPECT_EQ(guiList->getCount(), kFiles);
    std::set<int> idsSeen;
    for (const MvString& p : paths) {
        const int id = db.findTrackId(-1, p);
        EXPECT_GE(id, 0);
        idsSeen.insert(id);
    }
    EXPECT_EQ(int(idsSeen.size()), kFiles);
    // Both lists name the same tracks.
    std::vector<int> a = ids(workerList), b = ids(guiList);
    EXPECT_EQ(std::set<int>(a.begin(), a.end()), std::set<int>(b.begin(), b.end()));
}

TEST_F(WorkerTest, PlaylistDeletedWhileAddsStillNameIt) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    copyFile(fx.path("mp3"), dir.file("song.mp3"));
    std::filesystem::create_directory(dir.file("marker"));
    const MvString song(dir.file("song.mp3").c_str());
    // Created directly rather than through makeList, so the fixture does not destroy it a second
    // time.
    MvTrackList* doomed = MvTrackList::create(MvString("doomed"), true, kListPlaylist, -1);
    // A thousand requests for the same path all name the list destroyed on the next line.
    for (int i = 0; i < 1000; ++i) db.queueAddFile(song, doomed);
    MvTrackList::destroy(doomed);
    // Requests are taken in order: once the marker's is done, the 1,000 are too.
    MvTrackList* marker = makeList();
    db.queueAddFolder(MvString(dir.file("marker").c_str()), marker, false);
    ASSERT_TRUE(waitForNotifications(marker, 1, 30));
    // A single track: the thousand requests for one path stored it once, and the destroyed list
    // caused no crash.
    EXPECT_EQ(db.getTrackCount(), 1);
}

TEST_F(WorkerTest, StoppedWorkerTakesNothingAndFreesTheQueue) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    copyFile(fx.path("mp3"), dir.file("song.mp3"));
    MvTrackList* list = makeList();
    for (int i = 0; i < 100; ++i) db.queueAddFile(MvString(dir.file("song.mp3").c_str()), list);
    // The second stop must be harmless.
    db.stopWorker();
    db.stopWorker();
    // The worker may have taken any number of the hundred requests before the stop, so the count
    // is read rather than assumed.
    const int rowsAtStop = list->getCount();
    db.queueAddFile(MvString(dir.file("song.mp3").c_str()), list);
    db.queueAddFolder(MvString(dir.path().c_str()), list, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Neither a file nor a folder queued after the stop adds rows within 400 ms.
    EXPECT_EQ(list->getCount(), rowsAtStop);
    // The stop dropped the queued requests and with them their references: the list
    // is freed with its last one (ASan reports a leak otherwise).
}

TEST_F(WorkerTest, ScanEndsSoonAfterStop) {
    AudioFixtures& fx = AudioFixtures::get();
    ASSERT_TRUE(fx.ok());
    TempDir dir;
    for (int i = 0; i < 300; ++i) copyFile(fx.path("mp3"), dir.file("s" + std::to_string(i) + ".mp3"));
    MvTrackList* list = makeList();
    db.queueAddFolder(MvString(dir.path().c_str()), list, false);
    // A first row shows the scan of the 300 files is under way.
    waitFor([&] { return list->getCount() > 0; }, 60000);
    // The stop must return within 10 s even with the scan running.
    runWithWatchdog(10, [&] { db.stopWorker(); });
    const int rows = list->getCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // No rows arrive after the stop has returned.
    EXPECT_EQ(list->getCount(), rows);
}

}  // namespace
