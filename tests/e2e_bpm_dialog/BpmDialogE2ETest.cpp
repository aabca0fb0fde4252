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
    std::atomic<bool> opened{false};  // the program handed the dialog over
    std::atomic<bool> shown{false};   // its window was seen on the screen
    TestWindowGrab grab;              // read once the watcher was joined
    std::thread watcher;
    wxDialog* dialog = nullptr;  // GUI thread: the dialog while its modal loop may run
};
ModalLook g_tagEditorLook;
ModalLook g_addFilesLook;
ModalLook g_columnsLook;
unsigned g_dialogBackground = 0;  // the colour of an empty dialog on the test's screen

// Called as the program is about to run the dialog modally: a thread of the test looks at
// the screen until the dialog is drawn, keeps that picture and ends the dialog as Cancel.
// What is checked is what the dialog holds, not when it is first painted: a busy machine
// may take long to draw it (the X server and the program's software GL share the
// cores), so the grab counts as what the dialog shows after two minutes. The GUI thread
// is left alone meanwhile: it runs the modal loop and paints the dialog, and the one
// event the test posts there is the end.
void lookAtModal(wxDialog* dialog, ModalLook* look) {
    look->opened = true;
    look->dialog = dialog;
    const std::string title = dialog->GetTitle().ToStdString(wxConvUTF8);
    look->watcher = std::thread([look, title] {
        const auto end = std::chrono::steady_clock::now() + 120s;
        TestWindowGrab grab;
        for (;;) {
            grab = grabTestWindow(screen().display(), title);
            if (grab.found) look->shown = true;
            if (windowshots::showsDialog(grab, g_dialogBackground) || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(50ms);
        }
        look->grab = std::move(grab);
        // Handled by the dialog's modal loop (the program shows the dialog right after
        // handing it over, and no other loop runs on the GUI thread in between).
        wxTheApp->CallAfter([look] {
            if (look->dialog && look->dialog->IsModal()) look->dialog->EndModal(wxID_CANCEL);
        });
    });
}

// Once the dialog's modal loop returned: the watcher has ended it (or is about to return);
// an end that comes later finds no dialog.
void joinLook(ModalLook& look) {
    if (look.watcher.joinable()) look.watcher.join();
    look.dialog = nullptr;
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
    EXPECT_TRUE(app.pumpUntil([] { return g_tagEditorLook.opened.load(); })) << "the click opened no tag editor";
    joinLook(g_tagEditorLook);
    EXPECT_TRUE(g_tagEditorLook.shown.load()) << "the tag editor was not seen on the screen";
    EXPECT_TRUE(windowshots::showsDialog(g_tagEditorLook.grab, g_dialogBackground)) << "the tag editor is blank";
    EXPECT_TRUE(windowshots::savePicture(g_tagEditorLook.grab, "dialog_tag_editor"));
    setTagEditorShownHook(nullptr);

    // The other two dialogs as pictures: Add files and the playlist's column order.
    setAddFilesDialogShownHook([](CEventsAddDialog* d) { lookAtModal(d, &g_addFilesLook); });
    setAddFilesButtonAction([](int) {});
    setDialogAnswerer(nullptr);  // the dialog itself, not the harness's answer
    runAddFilesDialog(MvString("Your music library is empty."));
    setDialogAnswerer([](const MvDialogRequest&) { return MvDialogAnswer(); });
    joinLook(g_addFilesLook);
    EXPECT_TRUE(g_addFilesLook.shown.load());
    EXPECT_TRUE(windowshots::showsDialog(g_addFilesLook.grab, g_dialogBackground)) << "the Add files dialog is blank";
    EXPECT_TRUE(windowshots::savePicture(g_addFilesLook.grab, "dialog_add_files"));
    setAddFilesDialogShownHook(nullptr);
    setAddFilesButtonAction(nullptr);

    setColumnsDialogShownHook([](CCatchEventsDialog* d) { lookAtModal(d, &g_columnsLook); });
    runColumnsDialog(playlist);
    joinLook(g_columnsLook);
    EXPECT_TRUE(g_columnsLook.shown.load());
    EXPECT_TRUE(windowshots::showsDialog(g_columnsLook.grab, g_dialogBackground)) << "the column order dialog is blank";
    EXPECT_TRUE(windowshots::savePicture(g_columnsLook.grab, "dialog_column_order"));
    setColumnsDialogShownHook(nullptr);

    app.shutDown();
}
