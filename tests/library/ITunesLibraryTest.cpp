// The iTunes library: finding the file in the music folder, reading the property
// list (generated libraries and hand-written cases), listing playlists and importing
// tracks into the music database and a list.
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTagFile.h"
#include "library/MvTrackList.h"

#include "LibraryTestSupport.h"
#include "support/TestHttpServer.h"
#include "support/TestITunesWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libtest;
using trackgen::ITunesLibraryShape;

// A home folder of its own (music folder "<home>/Music"), a database of its own and an
// installed library for each test.
class ITunesTest : public LibraryTest {
protected:
    // HOME points at the temporary folder, so every path the library derives from the home folder
    // lands inside it. XDG_CONFIG_HOME is given no value, so the user-dirs.dirs written under
    // <home>/.config in the first test is the one that is read.
    ITunesTest() : home_("HOME", dir.path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
        std::filesystem::create_directories(dir.file("Music/iTunes"));
    }
    // The fixture installs the address of its own lib, which dies with the fixture, so the
    // installed pointer is cleared before later tests could reach it.
    ~ITunesTest() override { setITunesLibrary(nullptr); }

    std::string music(const std::string& name) const { return dir.file("Music/" + name); }
    // Parses the file into lib, as the first use of the library would, and installs it.
    bool load(const std::string& path) {
        // emplace destroys any library from an earlier load, so the pointer installed before is
        // stale until it is installed again a few lines below.
        lib.emplace();
        // The path is set before parsing because parseITunesXML reads the file named there.
        lib->libraryPath = MvString(path.c_str());
        lib->iTunesIsOK = lib->parseITunesXML();
        setITunesLibrary(&*lib);
        return lib->iTunesIsOK;
    }
    // Gives the file-name tag of a row, or an empty string when getItemTrack fails, so a missing
    // row never matches an expected path.
    std::string pathOfRow(MvTrackList* list, int row) {
        MvTrackListItem item;
        MvTrackDetails t;
        return list->getItemTrack(row, &item, &t) ? t.tags[kTagFileName].toStdString() : std::string();
    }

    TempDir dir;
    ScopedEnv home_;
    ScopedEnv config_;
    std::optional<MvITunesLibrary> lib;
};

// Wraps the given keys and values in the root dict of a plist document; callers write only the
// dict's contents.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

}  // namespace

TEST_F(ITunesTest, FindsTheFileInTheMusicFolderInTheGivenOrder) {
    LogCapture log;
    // With no library file present, create still settles on the first candidate name, marks the
    // library not OK and logs the path it tried.
    MvITunesLibrary none;
    none.create();
    EXPECT_FALSE(none.iTunesIsOK);
    EXPECT_EQ(none.libraryPath.toStdString(), music("iTunes Library.xml"));
    EXPECT_TRUE(log.contains("iTunesIsOK = 0 (xml='" + music("iTunes Library.xml") + "')"));

    const std::string valid = plist("<key>Tracks</key><dict/>");
    const char* const order[] = {"iTunes Library.xml", "iTunes Music Library.xml", "iTunes/iTunes Library.xml",
                                 "iTunes/iTunes Music Library.xml"};
    // Earlier files stay on disk as each later one is written, yet the newest name is returned
    // each time. So the array runs from the least to the most preferred name, and "iTunes/iTunes
    // Music Library.xml" wins over the rest.
    for (const char* name : order) {
        writeFileBytes(music(name), valid);
        EXPECT_EQ(MvITunesLibrary::locateLibraryFile().toStdString(), music(name));
    }
    // A link placed there counts; the music folder follows user-dirs.dirs.
    std::filesystem::create_directories(dir.file("Musik/iTunes"));
    std::filesystem::create_directories(dir.file(".config"));
    // The music folder becomes "$HOME/Musik", so the "Musik/iTunes" candidates are searched
    // instead of the "Music" ones that already exist.
    writeFileBytes(dir.file(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    writeFileBytes(dir.file("elsewhere.xml"), valid);
    // The candidate is a symbolic link to a file outside the music folder. The expected path is
    // the link's own path, not its target.
    std::filesystem::create_symlink(dir.file("elsewhere.xml"), dir.file("Musik/iTunes/iTunes Library.xml"));
    EXPECT_EQ(MvITunesLibrary::locateLibraryFile().toStdString(), dir.file("Musik/iTunes/iTunes Library.xml"));
    MvITunesLibrary linked;
    // create follows the link and parses the target, which is a valid plist, so the library is OK.
    linked.create();
    EXPECT_TRUE(linked.iTunesIsOK);
}

TEST_F(ITunesTest, GeneratedLibraryListsTheShownPlaylists) {
    const std::string file = music("iTunes/iTunes Library.xml");
    // Writes a library with 30 tracks and 4 user playlists.
    ASSERT_TRUE(trackgen::writeTestITunesLibrary(file, 30, 4));
    ASSERT_TRUE(load(file));
    EXPECT_TRUE(isITunesLibraryOK());
    EXPECT_EQ(lib->tracks.size(), 30u);
    // Not listed: the library itself ("Master"), a hidden list and a folder.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Music", 5001}, {"Top Rated (smart list)", 5004}, {"Warm-up & \xC2\xAB" "early\xC2\xBB", 5005},
        {"Playlist 1", 5006}, {"Playlist 2", 5007}, {"Playlist 3", 5008}, {"Playlist 4", 5009}};
    // Only seven playlists are visible through the global accessors. Skipped entries leave gaps in
    // the ids, e.g. 5002 and 5003 between "Music" and the smart list.
    ASSERT_EQ(getITunesPlaylistCount(), int(expected.size()));
    for (int i = 0; i < int(expected.size()); ++i) {
        MvString name;
        int id = 0;
        ASSERT_TRUE(getITunesPlaylistInfo(i, &name, &id));
        EXPECT_EQ(name.toStdString(), expected[size_t(i)].first);
        EXPECT_EQ(id, expected[size_t(i)].second);
    }
    // The first shown playlist is distinguished, and it must not count as a smart list that lacks
    // that mark.
    EXPECT_FALSE(lib->playlists[0].smart && !lib->playlists[0].distinguished);
    EXPECT_TRUE(lib->playlists[0].distinguished);
    // Past the end and below 0: "-" and -1.
    for (int index : {int(expected.size()), -1, 1000}) {
        MvString name("x");
        int id = 7;
        EXPECT_FALSE(getITunesPlaylistInfo(index, &name, &id));
        EXPECT_EQ(name.toStdString(), "-");
        EXPECT_EQ(id, -1);
    }
    // Null output pointers are accepted for a valid index and still return true.
    EXPECT_TRUE(getITunesPlaylistInfo(0, nullptr, nullptr));

    // Every key of a generated track lands where it belongs.
    trackgen::Generator g(12345);
    const MvTrackDetails first = g.make(0);
    const MvITunesTrack& t = lib->tracks.at(ITunesLibraryShape::trackId(0));
    EXPECT_EQ(t.tags[kTagFileName].toStdString(), first.tags[kTagFileName].toStdString());
    EXPECT_EQ(t.tags[kTagArtist].toStdString(), first.tags[kTagArtist].toStdString());
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), first.tags[kTagTitle].toStdString());
    EXPECT_EQ(t.tags[kTagKey].toStdString(), first.tags[kTagKey].toStdString());
    EXPECT_EQ(t.tags[kTagTime].toStdString(), first.tags[kTagTime].toStdString());
    // The track number is written as "1" for generated index 0.
    EXPECT_EQ(t.tags[kTagTrackNo].toStdString(), "1");
    EXPECT_EQ(t.bpm, int(first.bpm));
    EXPECT_EQ(t.rating, int(first.rating));
    EXPECT_TRUE(t.tags[kTagNumber].isEmpty());
}

TEST_F(ITunesTest, TrackAndPlaylistFields) {
    const std::string file = dir.file("lib.xml");
    // Track 2 has no Track ID and is dropped. Track 3 appears twice. Five playlists are listed,
    // and only "Smart" and "Shown" are expected to survive.
    writeFileBytes(file, plist(
        "<key>Tracks</key><dict>\n"
        "<key>1</key><dict><key>Track ID</key><integer>1</integer>"
        "<key>Total Time</key><integer>3723900</integer><key>Rating</key><integer>80</integer>"
        "<key>Size</key><integer>99999999999</integer><key>Name</key><string>Long</string>"
        "<key>location</key><string>file://localhost/C:/Users/dj/My%20Music/long.mp3</string>"
        "<key>Date Added</key><date>2020-01-01T00:00:00Z</date><key>Artist</key><true/>"
        "<key>BPM</key><integer>126</integer><key>Year</key><integer>1999</integer></dict>\n"
        "<key>2</key><dict><key>Name</key><string>no id</string></dict>\n"
        "<key>3</key><dict><key>Track ID</key><integer>3</integer><key>Name</key><string>old</string></dict>\n"
        "<key>3</key><dict><key>Track ID</key><integer>3</integer><key>Size</key><integer>-99999999999</integer>"
        "<key>Name</key><string>new</string><key>Location</key><string>file:///music/new.mp3</string></dict>\n"
        "</dict>\n"
        "<key>Playlists</key><array>\n"
        "<dict><key>Name</key><string>Smart</string><key>Smart Criteria</key><data>AA==</data>"
        "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>3</integer></dict>"
        "<dict><key>Track ID</key><integer>99</integer></dict><dict><key>Track ID</key><integer>1</integer></dict>"
        "</array></dict>\n"
        "<dict><key>Name</key><string>Master false</string><key>Master</key><false/></dict>\n"
        "<dict><key>Name</key><string>Shown</string><key>Visible</key><true/><key>Folder</key><false/></dict>\n"
        "<dict><key>Name</key><string></string></dict>\n"
        "<dict><key>Playlist ID</key><integer>4</integer></dict>\n"
        "</array>\n"));
    ASSERT_TRUE(load(file));
    ASSERT_EQ(lib->tracks.size(), 2u);
    const MvITunesTrack& t = lib->tracks.at(1);
    // 3723900 ms is 3723.9 s, which is 62 minutes and 3.9 seconds, shown as "62:03" with the
    // fraction dropped.
    EXPECT_EQ(t.tags[kTagTime].toStdString(), "62:03");
    EXPECT_EQ(t.totalTimeMs, 3723900);
    // A rating of 80 on the file's scale becomes 4, i.e. 80 / 20.
    EXPECT_EQ(t.rating, 4);
    EXPECT_EQ(t.size, INT_MAX);  // held, never wrapped
    EXPECT_EQ(t.tags[kTagFileName].toStdString(), "/Users/dj/My Music/long.mp3");
    EXPECT_TRUE(t.tags[kTagArtist].isEmpty());  // a boolean is no text
    EXPECT_EQ(t.tags[kTagBpm].toStdString(), "126");
    EXPECT_EQ(t.tags[kTagYear].toStdString(), "1999");
    // A later dictionary with the same id replaces the earlier one.
    EXPECT_EQ(lib->tracks.at(3).tags[kTagTitle].toStdString(), "new");
    // The negative size is held at the other end of the range.
    EXPECT_EQ(lib->tracks.at(3).size, INT_MIN);

    ASSERT_EQ(lib->playlists.size(), 2u);
    EXPECT_EQ(lib->playlists[0].name.toStdString(), "Smart (smart list)");
    // Playlist track ids are kept verbatim, including 99, for which no track exists.
    EXPECT_EQ(lib->playlists[0].trackIds, (std::vector<int>{3, 99, 1}));
    EXPECT_EQ(lib->playlists[1].name.toStdString(), "Shown");

    // A playlist in its order, the id without a track skipped.
    MvTrackList* list = makeList(0, kListITunes);
    ASSERT_TRUE(importITunesPlaylist(0, list));
    // The rows follow the playlist order 3, 99, 1, with 99 dropped, giving two rows.
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(pathOfRow(list, 0), "/music/new.mp3");
    EXPECT_EQ(pathOfRow(list, 1), "/Users/dj/My Music/long.mp3");
    MvTrackDetails stored;
    // Importing also stores the track in the database, with duration, rating, tempo and clamped
    // size carried over.
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString("/Users/dj/My Music/long.mp3"), &stored));
    EXPECT_EQ(stored.duration_ms, 3723900);
    EXPECT_EQ(stored.rating, 4.0f);
    EXPECT_EQ(stored.bpm, 126.0f);
    EXPECT_EQ(stored.size, INT_MAX);
    // Only indexes 0 and 1 exist, and a null list is refused as well.
    EXPECT_FALSE(importITunesPlaylist(2, list));
    EXPECT_FALSE(importITunesPlaylist(0, nullptr));
}

TEST_F(ITunesTest, ImportAllInIdOrderAndKnownTracksKeepTheirOwnValues) {
    const std::string file = dir.file("lib.xml");
    ASSERT_TRUE(trackgen::writeTestITunesLibrary(file, 12, 1));
    ASSERT_TRUE(load(file));
    trackgen::Generator g(12345);
    std::vector<MvTrackDetails> made;
    for (int i = 0; i < 12; ++i) made.push_back(g.make(i));

    // The database knows track 5 already, with its own tempo, length, cue and key.
    MvTrackDetails known = makeTrack(made[5].tags[kTagFileName].toStdString().c_str(), "Old artist", "Old title");
    known.tags[kTagBpm] = MvString("128.0");
    known.bpm = 128.0f;
    known.tags[kTagTime] = MvString("03:00");
    known.duration_ms = 180000;
    known.tags[kTagKey] = MvString("08m/Am");
    known.pitch_key = 8;
    known.cues[0] = 44100;
    known.rating = 2;
    known.gnr1 = 77;
    // This track is added before the import, so the import must find it by path rather than add it
    // again.
    const int knownId = db.addTrack(&known);
    MvTrackList* search = makeList();
    db.search(MvString("old"), search);
    // The old title makes the track findable by "old" before the import; the search further down
    // checks that this changes.
    EXPECT_EQ(search->getCount(), 1);

    MvTrackList* list = makeList(0, kListITunes);
    // Index -1 imports every track in the library, in track-id order, rather than a single
    // playlist.
    ASSERT_TRUE(importITunesPlaylist(-1, list));
    ASSERT_EQ(list->getCount(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(pathOfRow(list, i), made[size_t(i)].tags[kTagFileName].toStdString());
    // Twelve tracks in total shows that the known track was reused and not duplicated.
    EXPECT_EQ(db.getTrackCount(), 12);

    MvTrackDetails t;
    ASSERT_TRUE(db.getTrack(knownId, &t));
    // Artist and title are taken from iTunes, while the tempo, length, key, cue, rating and genre
    // index set above stay as they were.
    EXPECT_EQ(t.tags[kTagArtist].toStdString(), made[5].tags[kTagArtist].toStdString());
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), made[5].tags[kTagTitle].toStdString());
    EXPECT_EQ(t.tags[kTagBpm].toStdString(), "128.0");
    EXPECT_EQ(t.bpm, 128.0f);
    EXPECT_EQ(t.duration_ms, 180000);
    EXPECT_EQ(t.tags[kTagKey].toStdString(), "08m/Am");
    EXPECT_EQ(t.cues[0], 44100);
    EXPECT_EQ(t.rating, 2.0f);
    EXPECT_EQ(t.gnr1, 77);
    // Row 5 points at the database id the track already had.
    EXPECT_EQ(list->getItems()[5].trackId, knownId);
    // Its search text follows the new artist and title.
    db.search(MvString("old"), search);
    EXPECT_EQ(search->getCount(), 0);

    // A new track takes everything from iTunes.
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, made[2].tags[kTagFileName], &t));
    EXPECT_EQ(t.tags[kTagGenre].toStdString(), made[2].tags[kTagGenre].toStdString());
    // A new track's genre index is derived from its genre name.
    EXPECT_EQ(t.gnr1, genreIndexFromName(made[2].tags[kTagGenre]));
    EXPECT_EQ(t.pitch_key, made[2].pitch_key);
    EXPECT_EQ(t.duration_ms, made[2].duration_ms);

    // Rows are plain: not selected, no marks, no time added.
    for (const MvTrackListItem& r : list->getItems()) {
        EXPECT_FALSE(r.selected);
        // The value -1 marks a row with no time added.
        EXPECT_EQ(r.added, -1);
    }
}

TEST_F(ITunesTest, BrokenFilesAreNotOkAndSayWhy) {
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    };
    // Each broken text is paired with the reason it must produce in the log. The last case uses an
    // internal entity declaration and must be refused outright.
    const Case cases[] = {
        {"unparsable", "<?xml version=\"1.0\"?>\n<plist><dict><key>Tracks</key><dict>", "XML not parsed successfully"},
        {"mismatched", "<plist><dict></plist>", "XML not parsed successfully"},
        {"empty", "", "XML is empty"},
        {"other root", "<?xml version=\"1.0\"?><dict><key>Tracks</key><dict/></dict>", "XML root node not OK"},
        {"no dict", "<plist version=\"1.0\"><array/></plist>", "XML root dict not found"},
        {"empty plist", "<plist/>", "XML root dict not found"},
        {"entities", "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict/></plist>", "XML not parsed successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(music("iTunes/iTunes Library.xml"), c.text);
        LogCapture log;
        MvITunesLibrary l;
        l.create();
        EXPECT_FALSE(l.iTunesIsOK);
        EXPECT_TRUE(l.tracks.empty());
        // The reason shows up with the parser's prefix, next to a general error line and the final
        // not-OK state.
        EXPECT_TRUE(log.contains(std::string("parseITunesXML - ") + c.line));
        EXPECT_TRUE(log.contains("error: iTunes XML parsing"));
        EXPECT_TRUE(log.contains("iTunesIsOK = 0"));
    }
    // Not OK answers as such everywhere.
    ASSERT_FALSE(load(music("iTunes/iTunes Library.xml")));
    EXPECT_FALSE(isITunesLibraryOK());
    EXPECT_EQ(getITunesPlaylistCount(), 0);
    EXPECT_FALSE(importITunesPlaylist(-1, makeList()));
}

TEST_F(ITunesTest, DoctypeNamingADtdFetchesNothing) {
    // Any fetch of the DTD would reach this server and show up in its connection count.
    TestHttpServer server([](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(TestHttpServer::response(200, "<!ENTITY x \"y\">", "application/xml-dtd"));
    });
    const std::string dtd = server.url("/PropertyList-1.0.dtd");
    // Both the PUBLIC and the SYSTEM form name the server's DTD. Parsing must still succeed,
    // reading only the local file.
    for (const std::string& doctype : {"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"" + dtd + "\">",
                                       "<!DOCTYPE plist SYSTEM \"" + dtd + "\">"}) {
        writeFileBytes(dir.file("lib.xml"), "<?xml version=\"1.0\"?>\n" + doctype +
                                                "\n<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
                                                "<key>Track ID</key><integer>1</integer></dict></dict></dict></plist>");
        EXPECT_TRUE(load(dir.file("lib.xml")));
        EXPECT_EQ(lib->tracks.size(), 1u);
    }
    // Zero connections proves that neither doctype caused a request for the DTD.
    EXPECT_EQ(server.connectionCount(), 0);
}

// The process's own library is made once, by whichever thread comes first.
TEST_F(ITunesTest, ProcessLibraryIsMadeOnce) {
    // With nothing installed, the calls below reach the process library instead of this fixture's.
    setITunesLibrary(nullptr);
    LogCapture log;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Four threads ask at the same time, so the first use races between them.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += isITunesLibraryOK() ? 1 : 0; });
    for (std::thread& t : threads) t.join();
    int made = 0;
    // Each creation logs one "iTunesIsOK = " line, so counting those lines counts how many times
    // the library was made.
    for (const std::string& l : log.lines()) made += l.find("iTunesIsOK = ") != std::string::npos;
    EXPECT_LE(made, 1);  // 0 when an earlier test of this program made it
    // All threads see the same library, so either all of them get OK or none do.
    EXPECT_TRUE(ok == 0 || ok == 4);
    EXPECT_EQ(getITunesLibrary(), getITunesLibrary());
}
