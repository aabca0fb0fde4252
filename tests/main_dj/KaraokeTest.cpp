// Karaoke: the next-singer banner as the video renderer takes it over (this test plays
// the renderer's part with SwapVideoOverlayItems), its hand-over between producers on
// two threads and a renderer, loading the next singer into deck 1 with and without the
// question, and the singer name prompt of the side list menu.
#include "ControlTestSupport.h"
#include "support/TestPaths.h"
#include "main_dj/MvControlContext.h"

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui/MvOverlayGraphics.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTrackList.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoOverlay.h"
#include "support/TestToolkit.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace controltest;
using namespace std::chrono_literals;

namespace {

std::string installContent() { return std::string(QOVA_BINARY_DIR) + "/install-content"; }

// What a taken item shows, copied while the renderer holds it.
struct Shown {
    int type = -1;
    std::string text, font;
    double left = 0, top = 0, width = 0, height = 0;
    int fontSize = 0;
    float red = 0, green = 0, blue = 0;
    int pixelWidth = 0, pixelHeight = 0;
    bool hasPixels = false;
};

std::vector<Shown> takeBanner(bool* taken = nullptr) {
    int count = 0;
    MvOverlayItem* list = SwapVideoOverlayItems(&count);
    if (taken) *taken = list != nullptr;
    std::vector<Shown> out;
    for (int i = 0; list && i < count; ++i) {
        const MvOverlayItem& item = list[i];
        Shown s;
        s.type = item.type;
        s.text = item.text;
        s.font = item.fontName;
        s.left = item.left;
        s.top = item.top;
        s.width = item.width;
        s.height = item.height;
        s.fontSize = item.fontSize;
        s.red = item.red;
        s.green = item.green;
        s.blue = item.blue;
        s.pixelWidth = item.pixelWidth;
        s.pixelHeight = item.pixelHeight;
        s.hasPixels = item.bufferCount == 1 && item.buffers && item.buffers[0];
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> lines(const std::vector<Shown>& banner) {
    std::vector<std::string> out;
    for (size_t i = 2; i < banner.size(); ++i) out.push_back(banner[i].text);
    return out;
}

class KaraokeFixture : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        savedInstall = g_installFolder;
        g_installFolder = MvString(installContent().c_str());
        g_shutdownDone = false;
        releaseVideoOverlayLists();
        resetNextSingerBanner();
        sidelist = node<MvNodePlaylist>(nid_sidelist, -1);
        ASSERT_NE(sidelist, nullptr);
        list = MvTrackList::create(MvString("automix"), true, kListAutomix, -1);
        sidelist->setPendingList(list);
        sidelist->applyPendingList();
    }
    void TearDown() override {
        // The banner rebuilds the test's side list changes posted to the shell's worker
        // end first: they read the installation folder, the list and the database that go
        // below, and write the banner reset below (as the program's shutdown stops the
        // worker before what its tasks use).
        holdShellTasks(false);
        waitForShellTasks();
        setDialogAnswerer(nullptr);
        releaseVideoOverlayLists();
        resetNextSingerBanner();
        g_shutdownDone = false;
        g_installFolder = savedInstall;
        MvTrackList::destroy(list);
        waitForShellTasks();  // what the list's end asked for
        ControlFixture::TearDown();
    }

    // A row of the side list (appended) naming a track of the database.
    int addRow(const std::string& singer, const std::string& artist = "Artist", const std::string& title = "Title",
               const std::string& path = std::string()) {
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString((path.empty() ? dir.file("t" + std::to_string(next++) + ".wav") : path).c_str());
        t.tags[kTagArtist] = MvString(artist.c_str());
        t.tags[kTagTitle] = MvString(title.c_str());
        database.addTrack(&t);
        database.add(t);
        MvTrackListItem item;
        item.trackId = t.id;
        item.singerName = MvString(singer.c_str());
        list->insertItem(item, -1, false, true);
        return t.id;
    }

    // The banner rebuilt by the shell's worker, as the program asks for it.
    static void rebuildBanner() {
        updateNextSingerBanner();
        waitForShellTasks();
    }

    TempDir dir;
    MvString savedInstall;
    MvNodePlaylist* sidelist = nullptr;
    MvTrackList* list = nullptr;
    int next = 0;
};

using KaraokeBanner = KaraokeFixture;

}  // namespace

TEST_F(KaraokeBanner, NamedRowsTwoFiveAndSevenAreTheThreeLines) {
    ASSERT_TRUE(std::filesystem::exists(installContent() + "/black160x90.png"));
    for (int row = 0; row < 10; ++row) {
        const bool named = row == 2 || row == 5 || row == 7 || row == 9;
        addRow(named ? "Singer" + std::to_string(row) : "", "Artist" + std::to_string(row), "Song" + std::to_string(row));
    }
    rebuildBanner();
    const std::vector<Shown> banner = takeBanner();
    ASSERT_EQ(banner.size(), 5u);

    const Shown& background = banner[0];
    EXPECT_EQ(background.type, kOverlayPicture);
    EXPECT_EQ(background.text, installContent() + "/black160x90.png");
    EXPECT_EQ(background.left, 0.0);
    EXPECT_EQ(background.top, 0.0);
    EXPECT_EQ(background.width, 2.0);
    EXPECT_EQ(background.height, 2.0);
    EXPECT_TRUE(background.hasPixels);
    EXPECT_EQ(background.pixelWidth, 160);
    EXPECT_EQ(background.pixelHeight, 90);

    const Shown& heading = banner[1];
    EXPECT_EQ(heading.type, kOverlayText);
    EXPECT_EQ(heading.text, "Next singer ...");
    EXPECT_EQ(heading.font, "Arial");
    EXPECT_EQ(heading.left, 0.5);
    EXPECT_EQ(heading.top, 0.8);
    EXPECT_EQ(heading.width, 0.15);
    EXPECT_EQ(heading.fontSize, 72);
    EXPECT_FLOAT_EQ(heading.red, 0.6f);
    EXPECT_FLOAT_EQ(heading.green, 0.6f);
    EXPECT_FLOAT_EQ(heading.blue, 1.0f);
    EXPECT_TRUE(heading.hasPixels);

    EXPECT_EQ(lines(banner), (std::vector<std::string>{"1. Singer2: Artist2 - Song2", "2. Singer5: Artist5 - Song5",
                                                       "3. Singer7: Artist7 - Song7"}));
    const double tops[3] = {0.6, 0.425, 0.25};
    for (int k = 0; k < 3; ++k) {
        const Shown& line = banner[size_t(k) + 2];
        EXPECT_NEAR(line.top, tops[k], 1e-12) << k;
        EXPECT_EQ(line.left, 0.5);
        EXPECT_EQ(line.width, 0.085);
        EXPECT_EQ(line.fontSize, 48);
        EXPECT_EQ(line.font, "Arial");
        EXPECT_FLOAT_EQ(line.red, 1.0f);
        EXPECT_TRUE(line.hasPixels) << k;
    }
}

TEST_F(KaraokeBanner, LongNamesArtistsAndTitlesAreCutAtWholeCharacters) {
    struct Case {
        const char* text;
        size_t limit;
        const char* shown;
    } cases[] = {
        {"Anna", 24, "Anna"},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", 24, "ABCDEFGHIJKLMNOPQRSTUVWX"},             // 24 bytes: whole
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 24, "ABCDEFGHIJKLMNOPQRSTUVWX..."},    // 30 bytes
        {"xZo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB", 24,
         "xZo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo..."},  // the cut inside an "ë"
        {"ABCDEFGHIJKLMNOP", 15, "ABCDEFGHIJKLMNO..."},                           // 16 bytes
        {"Les Amies de C\xC3\xA9line", 15, "Les Amies de C..."},                  // the cut inside an "é"
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 16,
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC..."},      // three-byte characters
        {"\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA4", 5, "\xF0\x9F\x8E\xA4..."},           // four-byte characters
    };
    for (const Case& c : cases) EXPECT_EQ(cutUtf8(c.text, c.limit), c.shown) << c.text;

    addRow("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "ABCDEFGHIJKLMNOP", "Short");
    addRow("xZo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB",
           "Les Amies de C\xC3\xA9line", "Les Amies de C\xC3\xA9line");
    rebuildBanner();
    const std::vector<Shown> banner = takeBanner();
    EXPECT_EQ(lines(banner),
              (std::vector<std::string>{"1. ABCDEFGHIJKLMNOPQRSTUVWX...: ABCDEFGHIJKLMNO... - Short",
                                        "2. xZo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB" "Zo\xC3\xAB"
                                        "Zo...: Les Amies de C... - Les Amies de C..."}));
    for (size_t i = 2; i < banner.size(); ++i) EXPECT_TRUE(banner[i].hasPixels) << i;
}

TEST_F(KaraokeBanner, NoSingerNamesHandsOverAnEmptyBanner) {
    addRow("Anna");
    rebuildBanner();
    ASSERT_EQ(takeBanner().size(), 3u);
    list->setSingerName(0, MvString(""));
    addRow("");
    rebuildBanner();
    bool taken = false;
    EXPECT_TRUE(takeBanner(&taken).empty());
    EXPECT_TRUE(taken) << "a list of 0 items replaces the banner";
}

TEST_F(KaraokeBanner, NothingIsHandedOverAfterShutdownSavedEverything) {
    addRow("Anna");
    g_shutdownDone = true;
    rebuildBanner();
    bool taken = true;
    EXPECT_TRUE(takeBanner(&taken).empty());
    EXPECT_FALSE(taken);
}

TEST_F(KaraokeBanner, WithBothBanksBusyTheNewestNamesWaitForTheTick) {
    addRow("Anna");
    rebuildBanner();  // bank A, taken below
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Anna: Artist - Title"});
    list->setSingerName(0, MvString("Bert"));
    rebuildBanner();  // bank B, waiting to be taken; A is still drawn
    list->setSingerName(0, MvString("Cleo"));
    rebuildBanner();  // no bank free: waits
    EXPECT_TRUE(nextSingerBannerPending());
    list->setSingerName(0, MvString("Dora"));
    rebuildBanner();  // the newest waits instead
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Bert: Artist - Title"});
    // The pass released A: the tick hands the newest names over (to the worker that
    // prepares them).
    retryPendingNextSingerBanner();
    waitForShellTasks();
    EXPECT_FALSE(nextSingerBannerPending());
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Dora: Artist - Title"});
    // Nothing waits: the tick hands nothing over.
    retryPendingNextSingerBanner();
    waitForShellTasks();
    bool taken = false;
    EXPECT_EQ(lines(takeBanner(&taken)), std::vector<std::string>{"1. Dora: Artist - Title"});
}

// The tick reads no picture and lays out no text: it hands the waiting names to the
// shell's worker, which prepares the banner and hands it to the video pass. While that
// worker is held, the tick returns and nothing reaches the pass.
TEST_F(KaraokeBanner, TheTickOnlyHandsTheWaitingNamesOver) {
    addRow("Anna");
    rebuildBanner();
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Anna: Artist - Title"});
    list->setSingerName(0, MvString("Bert"));
    rebuildBanner();
    list->setSingerName(0, MvString("Cleo"));
    rebuildBanner();  // no bank free: waits
    ASSERT_TRUE(nextSingerBannerPending());
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Bert: Artist - Title"});
    holdShellTasks(true);
    retryPendingNextSingerBanner();
    retryPendingNextSingerBanner();  // once on its way, not again
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Bert: Artist - Title"})
        << "the tick prepared the banner itself";
    EXPECT_TRUE(nextSingerBannerPending());
    holdShellTasks(false);
    waitForShellTasks();
    EXPECT_FALSE(nextSingerBannerPending());
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Cleo: Artist - Title"});
    EXPECT_EQ(nextSingerBannerLines(), std::vector<std::string>{"1. Cleo: Artist - Title"});
}

TEST_F(KaraokeBanner, TheAutomixListsChangesRedrawIt) {
    list->setChangeCallback(&OnSidelistChanged);
    addRow("Anna");
    addRow("Bert");
    list->notifyChanged();
    waitForShellTasks();
    EXPECT_EQ(lines(takeBanner()), (std::vector<std::string>{"1. Anna: Artist - Title", "2. Bert: Artist - Title"}));
    list->removeItems(0, true);
    waitForShellTasks();
    EXPECT_EQ(lines(takeBanner()), std::vector<std::string>{"1. Bert: Artist - Title"});
    list->setChangeCallback(nullptr);
}

// The automix takes the next singer's row out of the side list on the render thread's
// tick, inside the skin's lock (with both decks empty it starts mixing at once and loads
// the first row). The tick hands the banner to the shell's worker and goes on: it reads
// no picture and lays out no text. While that worker is held the banner stays as it was;
// released, the worker brings the new one.
TEST_F(KaraokeBanner, ASideListChangedByTheTickLeavesTheBannerToTheShellsWorker) {
    makeDecks(2);
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall preferences(&store);
    store.setInt("AutoMixOn", 1);
    store.setInt("AutoMixFadeTime", 10);
    g_startupRefreshTimer = -1.0f;
    list->setChangeCallback(&OnSidelistChanged);
    for (const char* singer : {"Anna", "Bert", "Cleo"}) {
        const std::string path = dir.file(std::string(singer) + ".wav");
        decktest::writeWav(path, std::vector<int16_t>(size_t(44100) * 2, 1000));
        addRow(singer, "Artist", "Title", path);
    }
    rebuildBanner();
    const std::vector<std::string> three = {"1. Anna: Artist - Title", "2. Bert: Artist - Title",
                                            "3. Cleo: Artist - Title"};
    EXPECT_EQ(lines(takeBanner()), three);

    holdShellTasks(true);
    MvFrameTickState state;
    for (int tick = 0; tick < 10 && list->getCount() == 3; ++tick)
        runLockedFrameTick(state, manager.get(), nullptr, 1.0f / 60);
    const int rowsLeft = list->getCount();
    // Still the banner of the three: the tick built none.
    const std::vector<std::string> shownAfterTick = lines(takeBanner());
    holdShellTasks(false);
    waitForShellTasks();
    list->setChangeCallback(nullptr);
    stopAutoMixFade();
    ASSERT_EQ(rowsLeft, 2) << "the automix took no row";
    EXPECT_EQ(shownAfterTick, three) << "the tick built the banner itself";
    EXPECT_EQ(lines(takeBanner()),
              (std::vector<std::string>{"1. Bert: Artist - Title", "2. Cleo: Artist - Title"}));
}

// ---- producers on two threads against a renderer ----
// Two threads change the side list and ask for the banner; the shell's worker builds it;
// a renderer swaps it in as the video pass does.

namespace {
using KaraokeBannerThreads = KaraokeFixture;
}

TEST_F(KaraokeBannerThreads, TwoProducersAndASwappingRendererOnlyEverShowWholeLists) {
    // As in the program, the toolkit knows its GUI thread: the picture decoder's log
    // switch is then each producer thread's own.
    ASSERT_TRUE(startToolkitForTests());
    addRow("T0-start");
    addRow("T1-start");
    constexpr int kUpdates = 5000;  // per thread: 10,000 in all
    std::atomic<int> running{2};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::string failure;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (failure.empty()) failure = what;
        failed = true;
    };
    const std::string background = installContent() + "/black160x90.png";
    auto checkWhole = [&](const std::vector<Shown>& banner) {
        if (banner.empty()) return;
        if (banner.size() != 4) return fail("count " + std::to_string(banner.size()));
        if (banner[0].text != background || !banner[0].hasPixels) return fail("background: " + banner[0].text);
        if (banner[1].text != "Next singer ..." || !banner[1].hasPixels) return fail("heading: " + banner[1].text);
        for (int k = 0; k < 2; ++k) {
            const Shown& line = banner[size_t(k) + 2];
            const std::string prefix = std::to_string(k + 1) + ". T" + std::to_string(k) + "-";
            if (line.text.compare(0, prefix.size(), prefix) != 0 || !line.hasPixels || line.pixelWidth <= 0)
                return fail("line: " + line.text);
        }
    };
    std::vector<Shown> last;
    int taken = 0;
    std::thread renderer([&] {
        while (running.load() > 0) {
            std::vector<Shown> banner = takeBanner();
            checkWhole(banner);
            if (!banner.empty()) ++taken;
            retryPendingNextSingerBanner();  // the tick's part
            std::this_thread::sleep_for(1ms);
        }
        // The producers are done: whatever waits goes over.
        for (int i = 0; i < 1000 && (nextSingerBannerPending() || i < 3); ++i) {
            last = takeBanner();
            checkWhole(last);
            if (!last.empty()) ++taken;
            retryPendingNextSingerBanner();
            waitForShellTasks();
        }
        last = takeBanner();
        checkWhole(last);
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 2; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kUpdates; ++i) {
                list->setSingerName(t, MvString(("T" + std::to_string(t) + "-" + std::to_string(i)).c_str()));
                updateNextSingerBanner();
            }
            --running;
        });
    for (auto& p : producers) p.join();
    renderer.join();
    EXPECT_FALSE(failed.load()) << failure;
    EXPECT_GT(taken, 0);
    EXPECT_FALSE(nextSingerBannerPending());
    EXPECT_EQ(lines(last), (std::vector<std::string>{"1. T0-4999: Artist - Title", "2. T1-4999: Artist - Title"}));
}

// ---- next singer ----

namespace {

class NextSinger : public KaraokeFixture {
protected:
    void SetUp() override {
        KaraokeFixture::SetUp();
        resetDeckHandlerState();
        bindDeckHandlers(manager.get());
        bindKaraokeHandlers(manager.get());
        makeDecks(1);
        setDialogAnswerer([this](const MvDialogRequest& r) {
            std::lock_guard<std::mutex> lock(asked);
            requests.push_back(r);
            askedOnMainThread = wxThread::IsMain();
            if (onQuestion) onQuestion();
            MvDialogAnswer a;
            a.ok = answerOk;
            a.text = MvString(answerText.c_str());
            return a;
        });
    }
    // A generated WAV of the given length named after the singer, a row of the side list.
    std::string addSong(const std::string& singer, int seconds) {
        const std::string path = dir.file(singer + ".wav");
        std::vector<int16_t> samples(size_t(seconds) * 44100 * 2, 1000);
        decktest::writeWav(path, samples);
        addRow(singer, "Artist", singer + " song", path);
        return path;
    }
    // Deck 1 plays a 20-s track with secondsLeft to go.
    void playDeckOne(double secondsLeft) {
        const std::string path = writeToneWav(dir, 20);
        ASSERT_TRUE(loadTrack(deck(0), path));
        deck(0).SetPosition((20.0 - secondsLeft) * 44100.0);
        deck(0).PlayPause(1);
        float block[64];
        deck(0).Render(block, 16);
        ASSERT_TRUE(deck(0).IsPlaying());
        ASSERT_NEAR(deck(0).GetPosition(), (20.0 - secondsLeft) * 44100.0, 4410.0);
    }
    std::string requested() {
        MvLockShared lock(&deck(0).detailsLock);
        return deck(0).requestedPath.toStdString();
    }
    std::vector<std::string> singers() {
        std::vector<std::string> out;
        for (int r = 0; r < list->getCount(); ++r) out.push_back(list->getSingerName(r).toStdString());
        return out;
    }
    void press() { ASSERT_TRUE(controlButtonCallRelease(manager->getNode(nid_load_next_singer, -1), 0)); }
    int questions(MvDialogRequest::Kind kind) {
        std::lock_guard<std::mutex> lock(asked);
        int n = 0;
        for (const auto& r : requests) n += r.kind == kind ? 1 : 0;
        return n;
    }

    std::mutex asked;
    std::vector<MvDialogRequest> requests;
    std::atomic<bool> askedOnMainThread{false};
    std::function<void()> onQuestion;
    bool answerOk = true;
    std::string answerText;
};

}  // namespace

TEST_F(NextSinger, AnEmptySideListShowsTheMessageAndLoadsNothing) {
    press();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(requests[0].message.toStdString(), "Please put some tracks in the sidelist");
    EXPECT_EQ(requested(), "");
}

TEST_F(NextSinger, FourSecondsLeftLoadsRowZeroAndPlaysItWithoutAsking) {
    const std::string anna = addSong("Anna", 3);
    addSong("Bert", 3);
    playDeckOne(4.0);
    press();
    EXPECT_EQ(questions(MvDialogRequest::OkCancel), 0);
    EXPECT_EQ(requested(), anna);
    EXPECT_EQ(singers(), std::vector<std::string>{"Bert"});
    deck(0).DecoderThread();
    EXPECT_EQ(deck(0).IsPlaying(), 1);
    EXPECT_EQ(g_playAfterLoad[0].load(), 0);
}

TEST_F(NextSinger, SixSecondsLeftAsksAndCancelKeepsTheRow) {
    addSong("Anna", 3);
    playDeckOne(6.0);
    const std::string playing = requested();
    answerOk = false;
    press();
    ASSERT_EQ(questions(MvDialogRequest::OkCancel), 1);
    EXPECT_EQ(requests[0].message.toStdString(), getLanguageText(getTextIdByName("txt_confirm_load_deck")).toStdString());
    EXPECT_EQ(requested(), playing);
    EXPECT_EQ(singers(), std::vector<std::string>{"Anna"});

    answerOk = true;
    press();
    EXPECT_EQ(questions(MvDialogRequest::OkCancel), 2);
    EXPECT_EQ(requested(), dir.file("Anna.wav"));
    EXPECT_TRUE(singers().empty());
}

TEST_F(NextSinger, SelectedRowsStayAndOnlyRowZeroGoes) {
    const std::string anna = addSong("Anna", 3);
    for (const char* s : {"Bert", "Cleo", "Dora", "Emil"}) addSong(s, 3);
    list->selectItem(3, 1);
    list->selectItem(4, 1);
    press();
    EXPECT_EQ(requested(), anna);
    EXPECT_EQ(singers(), (std::vector<std::string>{"Bert", "Cleo", "Dora", "Emil"}));
    EXPECT_EQ(list->getSelectedCount(), 2);
}

TEST_F(NextSinger, ARowInsertedAtTheTopWhileTheQuestionIsOpenStays) {
    const std::string anna = addSong("Anna", 3);
    addSong("Bert", 3);
    const std::string zoe = dir.file("Zoe.wav");
    decktest::writeWav(zoe, std::vector<int16_t>(44100 * 2, 1000));
    playDeckOne(6.0);
    onQuestion = [&] {
        // Meanwhile a drop puts another singer first.
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString(zoe.c_str());
        database.addTrack(&t);
        database.add(t);
        MvTrackListItem item;
        item.trackId = t.id;
        item.singerName = MvString("Zoe");
        list->insertItem(item, 0, true, true);
    };
    press();
    EXPECT_EQ(requested(), anna);
    EXPECT_EQ(singers(), (std::vector<std::string>{"Zoe", "Bert"}));
}

TEST_F(NextSinger, TheSingerPromptSetsTheNameAndTheBanner) {
    addRow("", "Artist", "Anna song");
    addSong("Bert", 3);
    list->setCursor(0, false, true);
    answerText = "Anna";
    onListMenuCommand(sidelist, 0, 130);
    waitForShellTasks();
    ASSERT_EQ(questions(MvDialogRequest::TextEntry), 1);
    EXPECT_EQ(requests[0].message.toStdString(), "Singer's name");
    EXPECT_EQ(requests[0].caption.toStdString(), "Please enter the singer's name");
    EXPECT_EQ(requests[0].defaultText.toStdString(), "");
    EXPECT_EQ(singers(), (std::vector<std::string>{"Anna", "Bert"}));
    EXPECT_EQ(lines(takeBanner()), (std::vector<std::string>{"1. Anna: Artist - Anna song", "2. Bert: Artist - Bert song"}));

    // An empty answer changes nothing and hands nothing over.
    list->setCursor(1, false, true);
    answerText = "";
    onListMenuCommand(sidelist, 0, 130);
    waitForShellTasks();
    ASSERT_EQ(questions(MvDialogRequest::TextEntry), 2);
    EXPECT_EQ(requests[1].defaultText.toStdString(), "Bert");
    EXPECT_EQ(singers(), (std::vector<std::string>{"Anna", "Bert"}));
    int count = 0;
    MvOverlayItem* drawn = SwapVideoOverlayItems(&count);
    list->setCursor(-1, false, true);
    EXPECT_EQ(count, 4);
    EXPECT_NE(drawn, nullptr);
    EXPECT_FALSE(nextSingerBannerPending());
}

TEST_F(NextSinger, PressedFromAnotherThreadItAsksOnTheGuiThreadAndTheCallerGoesOn) {
    ASSERT_TRUE(startToolkitForTests());
    ASSERT_NE(wxTheApp, nullptr);
    const std::string anna = addSong("Anna", 3);
    playDeckOne(6.0);
    std::thread midi([this] { press(); });
    midi.join();
    // The caller returned while this (the GUI) thread was blocked in join.
    EXPECT_EQ(questions(MvDialogRequest::OkCancel), 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (questions(MvDialogRequest::OkCancel) == 0 && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(questions(MvDialogRequest::OkCancel), 1);
    EXPECT_TRUE(askedOnMainThread.load());
    EXPECT_EQ(requested(), anna);
}

TEST_F(NextSinger, TwoSingersOfOneSongEachKeepTheirOwnRow) {
    // Anna and Bert asked for the same song; while the question is open Bert's row is
    // moved to the top. The answer still belongs to the row asked about.
    const struct {
        const char* what;
        std::function<void()> ask;
        std::vector<std::string> after;
    } cases[] = {
        {"load the next singer", [&] { press(); }, {"Bert"}},
        {"the singer's name prompt",
         [&] {
             list->setCursor(1, false, true);
             onListMenuCommand(sidelist, 0, 130);
         },
         {"Berta", "Anna"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list->clear();
        const std::string song = addSong("Anna", 3);
        MvTrackListItem bert;
        ASSERT_TRUE(list->getItem(0, &bert));
        bert.singerName = MvString("Bert");
        list->insertItem(bert, -1, true, true);
        ASSERT_EQ(singers(), (std::vector<std::string>{"Anna", "Bert"}));
        if (c.after.size() == 1) playDeckOne(6.0);  // the question comes with a deck still playing
        answerOk = true;
        answerText = "Berta";
        onQuestion = [&] { list->moveItem(1, 0); };
        c.ask();
        onQuestion = nullptr;
        EXPECT_EQ(singers(), c.after);
    }
}
