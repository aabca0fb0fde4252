// The control layer's test bench: a real skin manager with every node the factory
// makes, real decks playing a generated WAV file (their workers' bodies run by the
// test), sampler slots, and a receiver that records every notification.
#pragma once

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvValueQueries.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace controltest {

struct Sent {
    std::string name;
    int deck;
    int intValue;
    double value;
    std::string text;
};

// Records every notification it receives.
class Recorder : public MvNotificationReceiver {
public:
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({name, deck, intValue, value, text});
    }
    std::vector<Sent> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }
    // The notifications of one name and deck among those taken.
    static std::vector<int> values(const std::vector<Sent>& all, const std::string& name, int deck) {
        std::vector<int> v;
        for (const Sent& s : all)
            if (s.name == name && s.deck == deck) v.push_back(s.intValue);
        return v;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
};

// A stereo WAV of a 440 Hz tone.
inline std::string writeToneWav(const TempDir& dir, int seconds) {
    const std::string path = dir.file("tone.wav");
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n) {
        const int16_t s = int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * 440.0 * double(n) / 44100.0)));
        samples[2 * n] = samples[2 * n + 1] = s;
    }
    decktest::writeWav(path, samples);
    return path;
}

// A deck with the real decoder front-end and no worker threads.
inline std::unique_ptr<CSoundSource> makeDeck(int index) {
    CSoundSourceServices s;
    s.startWorkers = false;
    s.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(); };
    return std::make_unique<CSoundSource>(index, MvString("Deck"), s);
}

// Loads the file as (artist, title) and decodes it at once.
inline bool loadTrack(CSoundSource& deck, const std::string& path, const char* artist = "Artist",
                      const char* title = "Title") {
    MvTrackDetails details;
    details.tags[kTagArtist] = MvString(artist);
    details.tags[kTagTitle] = MvString(title);
    if (!deck.LoadSong(MvString(path.c_str()), false, &details)) return false;
    deck.DecoderThread();
    float block[64];
    deck.Render(block, 16);  // takes the jump to the opening position
    return deck.GetLength() > 0;
}

// Installs a settings store as the application's for the life of the object.
class PreferencesInstall {
public:
    explicit PreferencesInstall(MvPreferences* store) { g_preferences.store(store); }
    ~PreferencesInstall() { g_preferences.store(nullptr); }
    PreferencesInstall(const PreferencesInstall&) = delete;
    PreferencesInstall& operator=(const PreferencesInstall&) = delete;
};

// The skin manager with the factory's nodes, installed as the control layer's; the
// notification table zeroed; a recorder registered.
class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        resetNotifications();
        resetValueScrollers();
        addNotificationReceiver(&recorder, 0);
    }
    void TearDown() override {
        removeNotificationReceiver(&recorder);
        setControlSkinManager(nullptr);
        for (auto*& d : g_decks) d = nullptr;
        for (auto*& s : g_samplers) s = nullptr;
        decks.clear();
        samplers.clear();
        resetNotifications();
    }

    // Makes the deck players 0..count-1 as g_decks.
    void makeDecks(int count) {
        for (int d = 0; d < count; ++d) {
            decks.push_back(makeDeck(d));
            g_decks[d] = decks.back().get();
        }
    }
    CSoundSource& deck(int d) { return *g_decks[d]; }

    template <class T = MvNodeButton>
    T* node(int nodeId, int deck) {
        return dynamic_cast<T*>(manager->getNode(nodeId, deck));
    }

    std::unique_ptr<MvSkinManager> manager;
    Recorder recorder;
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    std::vector<std::unique_ptr<CSoundSource>> decks;
    std::vector<std::unique_ptr<MvSamplerPlayer>> samplers;
};

}  // namespace controltest
