// The deck displays and the automix through the program's real start-up, tick and
// shutdown, on a JACK server of the test's own (ALSA hidden, so the JACK device is the
// program's device): a track loaded into a deck runs its time display; and a data
// folder whose automix list holds three tracks plays by itself when "AutoMixOn" is
// stored, with the automix list and the play count written back at shutdown.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvString.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeText.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A tone file of the given length and pitch.
void writeTone(const std::string& path, int seconds, double hz) {
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n)
        samples[2 * n] = samples[2 * n + 1] = int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0)));
    decktest::writeWav(path, samples);
}

std::string nodeText(int nodeId, int deck) {
    auto* text = dynamic_cast<MvNodeText*>(getControlNode(nodeId, deck));
    return text ? text->getText().toStdString() : std::string();
}

// A client of the server that listens to the program's first output and keeps the RMS
// of the latest 100 ms.
struct Listener {
    jack_client_t* client = nullptr;
    // Set before the client is activated; JACK's own hand-over to its process thread
    // is invisible to the thread checker.
    std::atomic<jack_port_t*> in{nullptr};
    std::atomic<double> windowSum{0};
    std::atomic<int> windowCount{0};
    std::atomic<double> lastRms{0};

    explicit Listener(const std::string& server) {
        for (int i = 0; i < 600 && !client; ++i) {  // up to 30 s
            jack_status_t st{};
            client = jack_client_open("qova-e2e-listener", jack_options_t(JackNoStartServer | JackServerName), &st,
                                      server.c_str());
            if (!client) std::this_thread::sleep_for(50ms);
        }
        if (!client) return;
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Listener::process, this);
        jack_activate(client);
    }
    ~Listener() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    QOVA_JACK_LISTENER_PROCESS static int process(jack_nframes_t n, void* arg) {
        auto* l = static_cast<Listener*>(arg);
        const float* b = static_cast<const float*>(jack_port_get_buffer(l->in.load(), n));
        double s = l->windowSum.load();
        for (jack_nframes_t k = 0; k < n; ++k) s += double(b[k]) * b[k];
        const int count = l->windowCount.load() + int(n);
        if (count >= 4410) {
            l->lastRms.store(std::sqrt(s / count));
            s = 0;
            l->windowSum.store(0);
            l->windowCount.store(0);
        } else {
            l->windowSum.store(s);
            l->windowCount.store(count);
        }
        return 0;
    }
    bool listenToProgram() {
        if (!client) return false;
        const char** ports = jack_get_ports(client, "^qova-rux3:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        const bool ok = ports && ports[0] && jack_connect(client, ports[0], jack_port_name(in.load())) == 0;
        if (ports) jack_free(ports);
        return ok;
    }
    double dbfs() const {
        const double r = lastRms.load();
        return r > 0 ? 20.0 * std::log10(r) : -200.0;
    }
};

// The program started on a JACK server of the test's own, with a 440-Hz tone of the
// given length in the music folder.
struct ProgramWithATone {
    ProgramWithATone(const std::string& name, int seconds)
        : app([this, name, seconds](const std::string& home) {
              std::filesystem::create_directories(home + "/Music");
              track = home + "/Music/" + name;
              writeTone(track, seconds, 440.0);
          }) {}

    JackTestLock jackLock;
    HiddenAlsa alsa;
    JackTestServer jack{44100, 1024};
    std::string track;
    AppHarness app;
};

TEST(DeckDisplays, ALoadedTrackRunsItsTimeDisplay) {
    ProgramWithATone program("tone.wav", 12);
    ASSERT_TRUE(program.jack.ready()) << "jackd could not be started";
    AppHarness& app = program.app;
    const std::string& track = program.track;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_NE(g_decks[0], nullptr);

    g_playAfterLoad[0] = 1;
    ASSERT_TRUE(loadTrackIntoDeck(MvString(track.c_str()), nullptr, 0));
    // The tick shows the opened track's position; the time moves while it plays.
    ASSERT_TRUE(app.pumpUntil([] {
        const std::string t = nodeText(nid_deck_elapsed, 0);
        return !t.empty() && t != "00:00.0";
    })) << "elapsed: '" << nodeText(nid_deck_elapsed, 0) << "'";
    const std::string first = nodeText(nid_deck_elapsed, 0);
    EXPECT_TRUE(app.pumpUntil([&first] { return nodeText(nid_deck_elapsed, 0) != first; }, 60s));
    EXPECT_EQ(nodeText(nid_deck_remained, 0).size(), std::string("00:00.0").size());
    EXPECT_NE(nodeText(nid_deck_remained, 0), "00:00.0");
    app.shutDown();
}

// A track played to its end stops and goes back to its cue point (the start): the time
// display shows no time gone and the whole length to go, and the deck does not play.
TEST(DeckDisplays, ATrackPlayedToItsEndStopsAtItsCuePoint) {
    ProgramWithATone program("short.wav", 3);
    ASSERT_TRUE(program.jack.ready()) << "jackd could not be started";
    AppHarness& app = program.app;
    const std::string& track = program.track;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_NE(g_decks[1], nullptr);

    g_playAfterLoad[1] = 1;
    ASSERT_TRUE(loadTrackIntoDeck(MvString(track.c_str()), nullptr, 1));
    CSoundSource* deck = g_decks[1];
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetLength() > 0 && deck->IsPlaying(); })) << "the track does not play";
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetPosition() > 44100; })) << "the track does not move";
    ASSERT_TRUE(app.pumpUntil([&] { return !deck->IsPlaying(); }, 120s)) << "the deck plays on at its end";
    EXPECT_EQ(deck->GetPosition(), 0);
    EXPECT_TRUE(app.pumpUntil([] {
        return nodeText(nid_deck_elapsed, 1) == "00:00.0" && nodeText(nid_deck_remained, 1) == "00:03.0";
    })) << "elapsed '" << nodeText(nid_deck_elapsed, 1) << "', remaining '" << nodeText(nid_deck_remained, 1) << "'";
    app.pumpFor(1s);
    EXPECT_FALSE(deck->IsPlaying()) << "the deck started again";
    EXPECT_EQ(deck->GetPosition(), 0);
    app.shutDown();
}

TEST(Automix, PlaysTheAutomixListByItselfAndCountsThePlay) {
    JackTestLock jackLock;
    HiddenAlsa alsa;
    JackTestServer jack(44100, 1024);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    std::string databasePath;
    AppHarness app([&databasePath](const std::string& home) {
        const std::string data = home + "/Documents/Qova-RUX3";
        std::filesystem::create_directories(data + "/Database");
        std::filesystem::create_directories(data + "/Settings");
        std::filesystem::create_directories(home + "/Music");
        std::string tracks, items;
        for (int i = 1; i <= 3; ++i) {
            const std::string path = home + "/Music/track" + std::to_string(i) + ".wav";
            writeTone(path, 20, 220.0 * i);
            tracks += "<track fnam=\"" + path + "\" id=\"" + std::to_string(i) + "\" titl=\"Track " +
                      std::to_string(i) + "\" playCount=\"0\" />\n";
            items += "    <item id=\"" + std::to_string(i) + "\"/>\n";
        }
        databasePath = data + "/Database/database.xml";
        writeFileBytes(databasePath, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                     "<database version=\"1\">\n<tracks>\n" + tracks +
                                         "</tracks>\n<lists>\n"
                                         "  <list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n" +
                                         items +
                                         "  </list>\n"
                                         "  <list name=\"Automix\" type=\"212\" subtype=\"-1\" cursor=\"-1\">\n" +
                                         items + "  </list>\n</lists>\n</database>\n");
        writeFileBytes(data + "/Settings/preferences.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n"
                       "\t<pref name=\"AudioDevice\" value=\"JACK Audio Connection Kit\" type=\"3\" />\n"
                       "\t<pref name=\"AutoMixOn\" value=\"1\" type=\"1\" />\n"
                       "\t<pref name=\"AutoMixFadeTime\" value=\"10\" type=\"1\" />\n"
                       "</preferences>\n");
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();

    // The library browser gives the side list the automix list; where it is not part of
    // the program yet, the test hands the list over as the browser would.
    auto* sidelist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_sidelist, -1));
    ASSERT_NE(sidelist, nullptr);
    if (!sidelist->getShownList()) {
        for (const MvTrackListRef& list : getRegisteredTrackLists())
            if (list && list->getType() == kListAutomix) sidelist->setPendingList(list.get());
        sidelist->applyPendingList();
    }
    MvTrackListRef automix = sidelist->getShownList();
    ASSERT_TRUE(automix);

    // The automix starts by itself after start-up: sound reaches the output.
    Listener listener(jack.name());
    ASSERT_TRUE(app.pumpUntil([&listener] { return listener.listenToProgram(); }, 60s));
    const bool heard = app.pumpUntil([&listener] { return listener.dbfs() > -40.0; }, 60s);
    EXPECT_TRUE(heard) << "output at " << listener.dbfs() << " dBFS";
    // The deck that plays was loaded from the list, the other deck took the next track;
    // the deck's display update has counted the first track's play (a slow open on a
    // loaded machine may come late).
    const auto firstPlays = [] {
        MvTrackDetails first;
        MvMusicDatabase* db = MvMusicDatabase::getInstance();
        return db && db->getTrack(1, &first) ? int(first.playCount) : -1;
    };
    EXPECT_TRUE(app.pumpUntil([&] { return automix->getCount() == 1 && firstPlays() >= 1; }, 60s))
        << automix->getCount() << " rows left, track 1 played " << firstPlays();
    app.shutDown();

    const std::string saved = readFileBytes(databasePath);
    // Every automix list of the file together (the browser's own and the one read from
    // database.xml while the reader's list factory is not the browser's).
    size_t count = 0, lists = 0;
    for (size_t list = saved.find("type=\"212\""); list != std::string::npos;
         list = saved.find("type=\"212\"", list + 1)) {
        ++lists;
        const std::string rows = saved.substr(list, saved.find("</list>", list) - list);
        for (size_t at = rows.find("<item"); at != std::string::npos; at = rows.find("<item", at + 1)) ++count;
    }
    ASSERT_GE(lists, 1u) << saved;
    EXPECT_EQ(count, 1u) << saved.substr(saved.find("<lists>"));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(saved, match, std::regex("<track [^>]*id=\"1\"[^>]*>")));
    EXPECT_NE(match.str().find("playCount=\"1\""), std::string::npos) << match.str();
}

}  // namespace
