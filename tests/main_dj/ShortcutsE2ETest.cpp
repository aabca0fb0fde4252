// Keyboard learn and the shortcut file through the program's real start-up and
// shutdown (one start per test process; CTest runs each test in a process of its
// own): a key learned in one run is in shortcuts_kb.xml after the close, and a file
// holding it makes the key drive the deck's play button in the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/event.h>

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeEditText.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvGlobalKeys.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

void click(MvSkinManager* m, MvDrawNode* node) {
    const float x = node->posx + node->width / 2, y = node->posy + node->height / 2;
    m->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    m->onMouse(mt_MOUSE_UP, x, y, 0, false, 0, 0);
}

// A typed character as the toolkit hands it to the main window.
void typeKey(MvMainFrame* frame, int character) {
    wxKeyEvent event(wxEVT_CHAR);
    event.m_keyCode = character;
    event.m_uniChar = wxChar(character);
    frame->ProcessWindowEvent(event);
}

}  // namespace

TEST(e2e_shortcuts, ALearnedKeyIsSavedAtTheClose) {
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    MvSkinManager* m = app.frame()->getSkinManager();
    auto* learn = dynamic_cast<MvNodeButton*>(m->getNode(nid_learn, -1));
    auto* play = dynamic_cast<MvNodeButton*>(m->getNode(nid_deck_play_pause, 0));
    ASSERT_NE(learn, nullptr);
    ASSERT_NE(play, nullptr);
    click(m, learn);
    ASSERT_TRUE(m->isLearnMode());
    click(m, play);
    ASSERT_EQ(m->getLearnTarget(), play);
    m->setFocusedNode(nullptr);  // the key goes to the global handler
    // While a modal dialog has the main window disabled, no key is taken.
    app.frame()->Disable();
    EXPECT_FALSE(onGlobalKey('k', 0, 0));
    app.frame()->Enable();
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, -1);
    typeKey(app.frame(), 'k');
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, nid_deck_play_pause);
    click(m, learn);
    ASSERT_FALSE(m->isLearnMode());
    app.shutDown();
    const std::string saved = readFileBytes(app.dataFolder() + "/Settings/shortcuts_kb.xml");
    EXPECT_NE(saved.find("<shortcut_kb action=\"deck_play_pause\" deck=\"0\" keys=\"1\">\n"
                         "\t<key code=\"107\" shift=\"0\" ch=\"0\" />\n</shortcut_kb>\n"),
              std::string::npos)
        << saved;
}

TEST(e2e_shortcuts, AKeyOfTheFileDrivesItsButtonAfterTheStart) {
    TempDir dir;
    const std::string track = dir.file("tone.wav");
    {
        std::vector<int16_t> samples(size_t(2 * 20 * 44100));
        for (size_t n = 0; n < samples.size() / 2; ++n)
            samples[2 * n] = samples[2 * n + 1] =
                int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 440.0 * double(n) / 44100.0)));
        ASSERT_TRUE(decktest::writeWav(track, samples));
    }
    AppHarness app([](const std::string& home) {
        const std::string settings = home + "/Documents/Qova-RUX3/Settings";
        std::filesystem::create_directories(settings);
        writeFileBytes(settings + "/shortcuts_kb.xml",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<settings version=\"2\">\n<shortcut_kb action=\"deck_play_pause\" deck=\"0\" keys=\"1\">\n"
                       "\t<key code=\"107\" shift=\"0\" ch=\"0\" />\n</shortcut_kb>\n</settings>\n");
    });
    ASSERT_TRUE(app.ok()) << app.reason();
    MvSkinManager* m = app.frame()->getSkinManager();
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, nid_deck_play_pause);
    EXPECT_EQ(getKeyMapping(107, 0).deck, 0);
    ASSERT_TRUE(g_decks[0]->LoadSong(MvString(track.c_str()), false, nullptr));
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->GetLength() > 0 && g_decks[0]->GetDecodedPercent() >= 100; }, 60s));
    ASSERT_FALSE(g_decks[0]->IsPlaying());
    m->setFocusedNode(nullptr);
    typeKey(app.frame(), 'k');
    EXPECT_TRUE(app.pumpUntil([&] { return g_decks[0]->IsPlaying() != 0; }, 30s));

    // Escape outside the search field ends the search: the field shows its prompt again
    // and the track list has the focus.
    auto* search = dynamic_cast<MvNodeEditText*>(m->getNode(nid_et_search, -1));
    ASSERT_NE(search, nullptr);
    const MvString prompt = search->getText();
    search->setText(MvString("abc"));
    m->setFocusedNode(nullptr);
    wxKeyEvent escape(wxEVT_CHAR);
    escape.m_keyCode = WXK_ESCAPE;
    app.frame()->ProcessWindowEvent(escape);
    EXPECT_EQ(search->getText().toStdString(), prompt.toStdString());
    EXPECT_EQ(m->getFocusedNode(), m->getNode(nid_playlist, -1));
    app.shutDown();
}
