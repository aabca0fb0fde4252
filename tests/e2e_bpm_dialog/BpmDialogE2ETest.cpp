// The BPM value dialog and the tag editor opened from the skin, through the program's
// real start-up on a private X server and a JACK server of the test's own (dummy back
// end, ALSA hidden, so the JACK device is device 0): a generated drum track at 120 BPM
// on deck A, its `deck_bpm` text clicked, 125 typed and OK clicked (the deck's
// analysis then measures within a beat per minute of 125); the playlist's
// `list_tag_edit` button opens the tag editor on the track. The dialogs are kept as
// pictures. One start per process.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "main_dj/LibraryTestSupport.h"
#include "main_dj/WindowShots.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include "analysis/TempoTestAudio.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "gui/MvBpmDialog.h"
#include "gui/MvDialogs.h"
#include "gui/MvTagEditorDialog.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAddFilesDialog.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvTagEditorDialog.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using librarytest::ListScope;

namespace {

TestXServer& screen() {
    static std::unique_ptr<TestXServer> server = std::make_unique<TestXServer>(1600, 1000);
    return *server;
}

// What a modal dialog's test step saw: its picture, and whether it was shown at all.
struct ModalLook {
    std::atomic<bool> shown{false};
    TestWindowGrab grab;
    std::string title;
};
ModalLook g_tagEditorLook;
ModalLook g_addFilesLook;
ModalLook g_columnsLook;
unsigned g_dialogBackground = 0;  // the colour of an empty dialog on the test's screen

// In the modal loop: waits until the dialog is drawn, grabs it and ends it as Cancel.
// What is checked is what the dialog holds, not when it is first painted: once seen
// blank for ten seconds it is asked to paint again every ten seconds (on a starved X
// server a dialog was once seen never to get its first paint), and that is printed.
void grabThenCancel(wxDialog* dialog, ModalLook* look, std::chrono::steady_clock::time_point end,
                    std::chrono::steady_clock::time_point nudge) {
    look->title = dialog->GetTitle().ToStdString(wxConvUTF8);
    if (dialog->IsShown()) {
        look->shown = true;
        look->grab = grabTestWindow(screen().display(), look->title);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!windowshots::showsDialog(look->grab, g_dialogBackground) && now < end) {
        if (now >= nudge && dialog->IsShown()) {
            std::printf("dialog '%s' still blank: asked to paint again\n", look->title.c_str());
            dialog->Refresh();
            dialog->Update();
            nudge = now + 10s;
        }
        std::this_thread::sleep_for(10ms);
        wxTheApp->CallAfter([dialog, look, end, nudge] { grabThenCancel(dialog, look, end, nudge); });
        return;
    }
    dialog->EndModal(wxID_CANCEL);
}

// A busy machine may take long to draw a dialog (the X server and the program's software
// GL share the cores): two minutes before the grab counts as what the dialog shows.
void lookAtModal(wxDialog* dialog, ModalLook* look) {
    const auto now = std::chrono::steady_clock::now();
    const auto end = now + 120s, nudge = now + 10s;
    wxTheApp->CallAfter([dialog, look, end, nudge] { grabThenCancel(dialog, look, end, nudge); });
}

}  // namespace

TEST(SkinClicks, DeckBpmOpensTheDialogAndTypedBpmReachesTheDeckTagEditOpensTheEditor) {
    ASSERT_TRUE(screen().ok()) << "Xvfb could not be started";
    ASSERT_FALSE(AppHarness::startedInThisProcess()) << "one start per process";
    ScopedEnv display("DISPLAY", screen().display().c_str());
    JackTestLock jackLock;
    HiddenAlsa alsa;
    JackTestServer jack(44100, 1024, 2, 2);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_NE(g_decks[0], nullptr);
    const TestWindowGrab blank = windowshots::emptyDialogPicture(
        screen().display(), app.frame(), wxSize(300, 200),
        [&](const std::function<bool()>& condition) { return app.pumpUntil(condition); });
    ASSERT_TRUE(blank.found) << "an empty dialog was not shown";
    g_dialogBackground = windowshots::dominantColour(blank);

    // Drums at 120 BPM on deck A.
    const std::string track = app.home() + "/drums 120.wav";
    ASSERT_TRUE(decktest::writeWav(track, tempotest::makeTrack(tempotest::Pattern::Drums, 120.0, 30, 3)));
    ASSERT_TRUE(loadTrackIntoDeck(MvString(track.c_str()), nullptr, 0));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->GetBPM() > 0; }, 120s)) << "no tempo found";
    EXPECT_NEAR(g_decks[0]->GetBPM(), 120.0, 0.5);

    // The click on deck A's BPM text opens the dialog for deck A with its tempo.
    ASSERT_TRUE(windowshots::clickNode(app.frame(), nid_deck_bpm, 0)) << "no deck_bpm text on deck A";
    ASSERT_TRUE(app.pumpUntil([] { return g_bpmDialog.load() != nullptr; })) << "the click opened no dialog";
    CCatchEventsDialog* dialog = g_bpmDialog.load();
    EXPECT_EQ(dialog->deck, 0);
    ASSERT_TRUE(app.pumpUntil([&] { return dialog->IsShown(); }));
    auto* field = wxDynamicCast(dialog->FindWindow(kBpmDialogFieldId), wxTextCtrl);
    ASSERT_NE(field, nullptr);
    EXPECT_NEAR(parseBpmText(field->GetValue().ToStdString()), 120.0, 0.5) << field->GetValue().ToStdString();
    TestWindowGrab shot;
    app.pumpUntil([&] {
        shot = grabTestWindow(screen().display(), dialog->GetTitle().ToStdString(wxConvUTF8));
        return windowshots::showsDialog(shot, g_dialogBackground);
    }, 120s);
    EXPECT_TRUE(windowshots::showsDialog(shot, g_dialogBackground)) << "the BPM dialog is blank";
    EXPECT_TRUE(windowshots::savePicture(shot, "dialog_bpm"));

    // 125 typed, OK clicked: deck A reports 125 BPM and the dialog is gone.
    field->SetValue("125");
    wxWindow* ok = dialog->FindWindow(kBpmDialogOkId);
    ASSERT_NE(ok, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, kBpmDialogOkId);
    click.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(app.pumpUntil([] { return g_bpmDialog.load() == nullptr; })) << "OK left the dialog open";
    // The typed tempo locks the deck's analysis to 125 (it measures within a beat per
    // minute of it): the deck no longer reports the track's 120.
    EXPECT_TRUE(app.pumpUntil([] { return std::fabs(g_decks[0]->GetBPM() - 125.0) < 0.5; }))
        << "deck A reports " << g_decks[0]->GetBPM();
    app.pumpFor(300ms);
    EXPECT_NEAR(g_decks[0]->GetBPM(), 125.0, 0.5) << "the analysis took the tempo back";

    // The playlist's cursor on the track; `list_tag_edit` opens the tag editor with it.
    auto* playlist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_playlist, -1));
    ASSERT_NE(playlist, nullptr);
    MvTrackListRef rows = playlist->getShownList();
    std::unique_ptr<ListScope> ownList;
    if (!rows) {  // a skin without a library browser: the test hands the node a list
        ownList = std::make_unique<ListScope>("tag editor");
        playlist->setPendingList(ownList->get());
        playlist->applyPendingList();
        rows = playlist->getShownList();
    }
    ASSERT_TRUE(rows);
    MvMusicDatabase::getInstance()->addFileToList(MvString(track.c_str()), rows.get());
    ASSERT_GE(rows->getCount(), 1);
    rows->setCursor(rows->getCount() - 1, false, true);
    setTagEditorShownHook([](CCatchEventsDialog* d) { lookAtModal(d, &g_tagEditorLook); });
    ASSERT_TRUE(windowshots::clickNode(app.frame(), nid_list_tag_edit, -1)) << "no list_tag_edit button";
    EXPECT_TRUE(app.pumpUntil([] { return g_tagEditorLook.shown.load(); })) << "the click opened no tag editor";
    EXPECT_TRUE(windowshots::showsDialog(g_tagEditorLook.grab, g_dialogBackground)) << "the tag editor is blank";
    EXPECT_TRUE(windowshots::savePicture(g_tagEditorLook.grab, "dialog_tag_editor"));
    setTagEditorShownHook(nullptr);

    // The other two dialogs as pictures: Add files and the playlist's column order.
    setAddFilesDialogShownHook([](CEventsAddDialog* d) { lookAtModal(d, &g_addFilesLook); });
    setAddFilesButtonAction([](int) {});
    setDialogAnswerer(nullptr);  // the dialog itself, not the harness's answer
    runAddFilesDialog(MvString("Your music library is empty."));
    setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer(); });
    EXPECT_TRUE(g_addFilesLook.shown.load());
    EXPECT_TRUE(windowshots::showsDialog(g_addFilesLook.grab, g_dialogBackground)) << "the Add files dialog is blank";
    EXPECT_TRUE(windowshots::savePicture(g_addFilesLook.grab, "dialog_add_files"));
    setAddFilesDialogShownHook(nullptr);
    setAddFilesButtonAction(nullptr);

    setColumnsDialogShownHook([](CCatchEventsDialog* d) { lookAtModal(d, &g_columnsLook); });
    runColumnsDialog(playlist);
    EXPECT_TRUE(g_columnsLook.shown.load());
    EXPECT_TRUE(windowshots::showsDialog(g_columnsLook.grab, g_dialogBackground)) << "the column order dialog is blank";
    EXPECT_TRUE(windowshots::savePicture(g_columnsLook.grab, "dialog_column_order"));
    setColumnsDialogShownHook(nullptr);

    app.shutDown();
}
