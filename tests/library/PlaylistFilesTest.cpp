// Playlist files: ".m3u" and ".fdl" imports (the paths queued for the database
// worker, in order) and the ".m3u" export, end to end with real tagged files.
#include "library/MvMusicDatabase.h"
#include "library/MvPlaylistFiles.h"
#include "library/MvTrackList.h"

#include "LibraryTestSupport.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libtest;

std::vector<std::string> strings(const std::vector<MvString>& paths) {
    std::vector<std::string> out;
    for (const MvString& p : paths) out.push_back(p.toStdString());
    return out;
}

// The playlist of the first case: comments, a drive letter, relative and absolute
// lines, a one-character line, an over-long line and a last line without a line end.
std::string mixedPlaylist(const std::string& lineEnd) {
    return "#EXTM3U" + lineEnd + "#EXTINF:200,Artist - Title" + lineEnd + "C:\\Music\\a.mp3" + lineEnd + "b.mp3" +
           lineEnd + "/abs/c.mp3" + lineEnd + "x" + lineEnd + std::string(5000, 'L') + ".mp3" + lineEnd + "sub\\d.mp3";
}

}  // namespace

TEST(PlaylistFiles, M3uLinesBecomePathsInFileOrder) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Lists"));
    const std::string lists = dir.file("Lists");
    const std::vector<std::string> expected = {"/Music/a.mp3", lists + "/b.mp3", "/abs/c.mp3", lists + "/sub/d.mp3"};
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"list.m3u", mixedPlaylist("\n")},
        {"crlf.m3u", mixedPlaylist("\r\n")},
        {"bom.m3u", "\xEF\xBB\xBF" + mixedPlaylist("\r\n")},
        {"UPPER.M3U", mixedPlaylist("\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(lists + "/" + c.name, c.text);
        LogCapture log;
        std::vector<MvString> paths;
        ASSERT_TRUE(readM3uFile(MvString((lists + "/" + c.name).c_str()), &paths));
        EXPECT_EQ(strings(paths), expected);
        // The over-long line is skipped with one line, and the reading goes on.
        int skipped = 0;
        for (const std::string& l : log.lines()) skipped += l.find("longer than 4096 bytes") != std::string::npos;
        EXPECT_EQ(skipped, 1);
    }

    // Lines up to 4096 bytes are taken; a leading backslash is relative to the folder.
    std::vector<MvString> paths;
    const std::string longest = "/" + std::string(4091, 'p') + ".mp3";
    parseM3uText(longest + "\n\\lead.mp3\nD:x.mp3", "/pl", &paths);
    EXPECT_EQ(strings(paths), (std::vector<std::string>{longest, "/pl/lead.mp3", "/x.mp3"}));
}

TEST_F(LibraryTest, ImportListKindsAndFailures) {
    TempDir dir;
    MvTrackList* list = makeList(3);
    LogCapture log;

    // A missing file: logged, the list untouched even with clearFirst.
    EXPECT_FALSE(list->importList(MvString(dir.file("gone.m3u").c_str()), true));
    EXPECT_TRUE(log.contains("error: importList: file not found"));
    EXPECT_EQ(list->getCount(), 3);

    // Another extension with clearFirst: emptied, false, nothing logged.
    writeFileBytes(dir.file("list.txt"), "a.mp3\n");
    log.clear();
    EXPECT_FALSE(list->importList(MvString(dir.file("list.txt").c_str()), true));
    EXPECT_EQ(list->getCount(), 0);
    EXPECT_TRUE(log.lines().empty());

    // ".fdl": "song" elements with "fnam", in order; others skipped.
    writeFileBytes(dir.file("a.fdl"), "<?xml version=\"1.0\"?>\n<list><song fnam=\"/m/one.mp3\"/><song/>"
                                      "<other fnam=\"/m/no.mp3\"/><song fnam=\"/m/two &amp; three.mp3\" x=\"1\"/>"
                                      "<song fnam=\"\"/></list>");
    std::vector<MvString> paths;
    ASSERT_TRUE(readFdlFile(MvString(dir.file("a.fdl").c_str()), &paths));
    EXPECT_EQ(strings(paths), (std::vector<std::string>{"/m/one.mp3", "/m/two & three.mp3"}));
    EXPECT_TRUE(list->importList(MvString(dir.file("a.fdl").c_str()), false));
    writeFileBytes(dir.file("empty.FDL"), "<list/>");
    EXPECT_TRUE(list->importList(MvString(dir.file("empty.FDL").c_str()), false));

    // The extension in upper case.
    writeFileBytes(dir.file("UP.M3U"), "a.mp3\n");
    EXPECT_TRUE(list->importList(MvString(dir.file("UP.M3U").c_str()), false));

    // Another root.
    writeFileBytes(dir.file("b.fdl"), "<playlist><song fnam=\"/m/one.mp3\"/></playlist>");
    log.clear();
    EXPECT_FALSE(list->importList(MvString(dir.file("b.fdl").c_str()), false));
    EXPECT_TRUE(log.contains("error: importList: XML not ok"));

    // A name that looks like a pattern is the file of that name only.
    writeFileBytes(dir.file("x.m3u"), "a.mp3\n");
    log.clear();
    EXPECT_FALSE(list->importList(MvString(dir.file("*.m3u").c_str()), false));
    EXPECT_TRUE(log.contains("error: importList: file not found"));
}

// A pipe, or a folder, named like a playlist is refused at once: reading a pipe would
// wait for a writer for ever. The list is left as it was.
TEST_F(LibraryTest, ImportRefusesPipesAndFolders) {
    TempDir dir;
    MvTrackList* list = makeList(3);
    for (const char* name : {"x.m3u", "x.fdl", "folder.m3u"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        if (std::string(name) == "folder.m3u")
            std::filesystem::create_directory(path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        LogCapture log;
        auto done = std::async(std::launch::async, [&] { return list->importList(MvString(path.c_str()), true); });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Let the blocked reader go before failing.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            FAIL() << "importList blocked on " << name;
        }
        EXPECT_FALSE(done.get());
        EXPECT_TRUE(log.contains("error: importList: not a regular file"));
        EXPECT_EQ(list->getCount(), 3);
    }
}

TEST_F(LibraryTest, ExportEmptyListAndFailedExportKeepsTheOldFile) {
    TempDir dir;
    MvTrackList* list = makeList();
    ASSERT_TRUE(list->exportList(MvString(dir.file("empty.m3u").c_str())));
    EXPECT_EQ(readFileBytes(dir.file("empty.m3u")), "");

    // A folder that does not exist: false, logged.
    const int id = addTrack("/music/a-rather-long-folder-name/and-a-long-file-name.mp3");
    list->insertItem(row(id), -1, false, true);
    LogCapture log;
    EXPECT_FALSE(list->exportList(MvString(dir.file("missing/set.m3u").c_str())));
    EXPECT_TRUE(log.contains("error: exportList: could not open file"));

    // A write that fails half-way (the file size limit of the process): false, and the
    // old file is whole.
    writeFileBytes(dir.file("old.m3u"), "/music/old.mp3\r\n");
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool exported = list->exportList(MvString(dir.file("old.m3u").c_str()));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(exported);
    EXPECT_EQ(readFileBytes(dir.file("old.m3u")), "/music/old.mp3\r\n");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);  // empty.m3u and old.m3u: no temporary file left
}

// ---- what is held while a file is written ----

namespace {

// Every write(2) of the test program passes here; the test arms a step that runs at the
// first write of one thread, where that thread's export puts bytes on the disk.
std::atomic<std::function<void()>*> g_atFirstWrite{nullptr};
std::atomic<std::thread::id> g_writingThread{};

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (g_atFirstWrite.load() && std::this_thread::get_id() == g_writingThread.load())
        if (std::function<void()>* step = g_atFirstWrite.exchange(nullptr)) (*step)();
    return ::syscall(SYS_write, fd, data, size);
}

// The export writes its file with neither the list's nor the library's lock held: while
// the bytes go to the disk, another thread changes the list and the library.
TEST_F(LibraryTest, ExportWritesItsFileWithNoLockHeld) {
    TempDir dir;
    MvTrackList* list = makeList();
    std::string expected;
    for (int i = 0; i < 3000; ++i) {  // more than the writer's buffer: bytes go out mid-list
        const std::string path = "/music/a-folder-with-a-long-name/track number " + std::to_string(i) + ".mp3";
        list->insertItem(row(addTrack(path.c_str())), -1, false, true);
        expected += path + "\r\n";
    }
    std::atomic<bool> changed{false};
    bool changedWhileWriting = false;
    std::thread other;
    std::function<void()> step = [&] {
        other = std::thread([&] {
            list->insertItem(row(addTrack("/music/added-meanwhile.mp3")), -1, false, true);
            changed.store(true);
        });
        // A generous deadline: a lock held here would keep the other thread out for good.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!changed.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        changedWhileWriting = changed.load();
    };
    g_writingThread.store(std::this_thread::get_id());
    g_atFirstWrite.store(&step);
    const bool exported = list->exportList(MvString(dir.file("set.m3u").c_str()));
    g_atFirstWrite.store(nullptr);
    if (other.joinable()) other.join();
    ASSERT_TRUE(exported);
    EXPECT_TRUE(changedWhileWriting) << "the export held a lock while it wrote";
    // The file holds the list as it was when the export began.
    EXPECT_EQ(readFileBytes(dir.file("set.m3u")), expected);
    EXPECT_EQ(list->getCount(), 3001);
}

namespace {

// The music library's worker at normal priority (an idle one starves on a busy machine).
class PlaylistRoundTrip : public testing::Test {
protected:
    PlaylistRoundTrip() : db(3) { MvMusicDatabase::setInstance(&db); }
    ~PlaylistRoundTrip() override {
        db.stopWorker();
        for (MvTrackList* l : lists) MvTrackList::destroy(l);
        MvMusicDatabase::setInstance(nullptr);
    }
    MvTrackList* makeList() {
        lists.push_back(MvTrackList::create(MvString("list"), true, kListPlaylist, -1));
        return lists.back();
    }
    MvMusicDatabase db;
    std::vector<MvTrackList*> lists;
};

}  // namespace

TEST_F(PlaylistRoundTrip, ExportThenImportGivesTheSameTracks) {
    TempDir dir;
    const std::string wav = dir.file("sine.wav");
    ASSERT_TRUE(makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(wav) + " synth 1 sine 440", wav));
    std::filesystem::create_directory(dir.file("m\xC3\xBCsic"));
    std::vector<std::string> files;
    for (const char* name : {"one.mp3", "two three.mp3", "caf\xC3\xA9.mp3"}) {
        const std::string out = dir.file(std::string("m\xC3\xBCsic/") + name);
        ASSERT_TRUE(makeFixture("ffmpeg -v error -y -i " + shellQuote(wav) + " -c:a libmp3lame -metadata artist=A " +
                                    "-metadata title=" + shellQuote(name) + " " + shellQuote(out),
                                out));
        files.push_back(out);
    }
    MvTrackList* source = makeList();
    for (const std::string& f : files) db.addFileToList(MvString(f.c_str()), source);
    ASSERT_EQ(source->getCount(), 3);
    // A row whose track is gone is left out.
    MvTrackListItem gone;
    gone.trackId = 999;
    source->insertItem(gone, 1, false, true);

    const std::string m3u = dir.file("set.m3u");
    ASSERT_TRUE(source->exportList(MvString(m3u.c_str())));
    EXPECT_EQ(readFileBytes(m3u), files[0] + "\r\n" + files[1] + "\r\n" + files[2] + "\r\n");
    const int tracksBefore = db.getTrackCount();

    MvTrackList* target = makeList();
    ASSERT_TRUE(target->importList(MvString(m3u.c_str()), true));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target->getCount() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<int> expected;
    for (const MvTrackListItem& i : source->getItems())
        if (i.trackId != 999) expected.push_back(i.trackId);
    EXPECT_EQ(ids(target), expected);
    EXPECT_EQ(db.getTrackCount(), tracksBefore);
    EXPECT_EQ(target->getSortColumn(), 0);
}
