// The preferences window through the program's real start-up, on a private X server and
// a JACK server of the test's own (dummy back end, 4 playback and 8 capture ports; ALSA
// hidden, so the JACK device is device 0): the skin's `cfg` button opens it, ticking a
// box and closing it writes preferences.xml, and the Audio page lists the server's
// ports. The four pages are kept as pictures. One start per process.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "main_dj/WindowShots.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include "gui/MvDrawNode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvPreferencesDialog.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvPreferencesWindow.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioDevice.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/notebook.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The toolkit keeps its connection until the test program ends: so does the screen.
TestXServer& screen() {
    static std::unique_ptr<TestXServer> server = std::make_unique<TestXServer>(1600, 1000);
    return *server;
}

// The program on the test's screen and JACK server.
struct Session {
    std::unique_ptr<ScopedEnv> display;
    JackTestLock jackLock;
    HiddenAlsa alsa;
    std::unique_ptr<JackTestServer> jack;
    std::unique_ptr<AppHarness> app;

    void start() {
        ASSERT_TRUE(screen().ok()) << "Xvfb could not be started";
        ASSERT_FALSE(AppHarness::startedInThisProcess()) << "one start per process";
        display = std::make_unique<ScopedEnv>("DISPLAY", screen().display().c_str());
        jack = std::make_unique<JackTestServer>(44100, 1024, 4, 8);
        ASSERT_TRUE(jack->ready()) << "jackd could not be started";
        app = std::make_unique<AppHarness>();
        ASSERT_TRUE(app->ok()) << app->reason();
        ASSERT_EQ(getAudioDeviceOutputChannels(0), 4);
        ASSERT_EQ(getAudioDeviceInputChannels(0), 8);
    }
    ~Session() {
        if (app && app->ok()) app->shutDown();
    }
};

template <class T>
T* find(int id) {
    MvPreferencesDialog* dialog = getPreferencesDialog();
    return dialog ? wxDynamicCast(dialog->FindWindow(id), T) : nullptr;
}

// A choice made in a read-only combo box: the selection and its event.
void choose(wxComboBox* combo, int index) {
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetEventObject(combo);
    event.SetInt(index);
    event.SetString(combo->GetString(unsigned(index)));
    combo->GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> entriesOf(wxComboBox* combo) {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < combo->GetCount(); ++i) entries.push_back(combo->GetString(i).ToStdString(wxConvUTF8));
    return entries;
}

int intOf(const char* key) {
    int v = -99;
    MvPreferences* store = getPreferences();
    return store && store->getInt(key, &v) ? v : -99;
}

// Where the toolkit centres a window of that size on its parent: the middle of the
// parent, kept on the display.
wxPoint centredOn(wxWindow* parent, wxSize size) {
    const wxRect p = parent->GetScreenRect();
    const wxRect area = wxDisplay(parent).GetClientArea();
    int x = p.x + (p.width - size.x) / 2, y = p.y + (p.height - size.y) / 2;
    x = std::max(area.x, std::min(x, area.x + area.width - size.x));
    y = std::max(area.y, std::min(y, area.y + area.height - size.y));
    return {x, y};
}

using windowshots::differingShare;
using windowshots::savePicture;

}  // namespace

TEST(Cfg, OpensTheDialogCentredOnceAndATickedBoxIsWrittenOnClose) {
    Session s;
    s.start();
    if (::testing::Test::HasFatalFailure()) return;
    MvPreferencesDialog* dialog = getPreferencesDialog();
    ASSERT_NE(dialog, nullptr) << "made at start-up";
    EXPECT_FALSE(dialog->IsShown());

    ASSERT_TRUE(windowshots::clickNode(s.app->frame(), nid_cfg, -1)) << "no cfg button";
    ASSERT_TRUE(s.app->pumpUntil([&] { return dialog->IsShown(); })) << "cfg did not open the dialog";
    auto* pages = find<wxNotebook>(kPrefNotebookId);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->GetSelection(), 0) << "opens on General";
    const wxPoint centred = centredOn(s.app->frame(), dialog->GetSize());
    EXPECT_TRUE(s.app->pumpUntil([&] { return dialog->GetPosition() == centred; }, 30s))
        << dialog->GetPosition().x << "," << dialog->GetPosition().y << " for " << centred.x << "," << centred.y;

    // The four pages as pictures, each unlike an empty dialog of the same size.
    const std::string title = dialog->GetTitle().ToStdString(wxConvUTF8);
    const TestWindowGrab blank = windowshots::emptyDialogPicture(
        screen().display(), s.app->frame(), dialog->GetSize(),
        [&](const std::function<bool()>& condition) { return s.app->pumpUntil(condition); });
    ASSERT_TRUE(blank.found) << "the empty dialog was not shown";
    const char* const names[4] = {"general", "audio", "control", "broadcast"};
    const unsigned face = windowshots::dominantColour(blank);
    auto faceShare = [face](const TestWindowGrab& g) {
        size_t n = 0;
        for (unsigned p : g.pixels) n += p == face;
        return g.pixels.empty() ? 0.0 : double(n) / double(g.pixels.size());
    };
    TestWindowGrab previous;
    for (int page = 0; page < 4; ++page) {
        pages->SetSelection(size_t(page));
        // Each page once it is drawn and still: the dialog's face around it (not what was
        // under the window), unlike the empty dialog and unlike the page before.
        TestWindowGrab shot, last;
        double share = 0, change = 0;
        s.app->pumpUntil([&] {
            last = std::move(shot);
            shot = grabTestWindow(screen().display(), title);
            share = differingShare(shot, blank);
            change = page == 0 ? 1.0 : differingShare(shot, previous);
            return share > 0.05 && change > 0.01 && faceShare(shot) > 0.01 && shot.pixels == last.pixels;
        }, 30s);
        EXPECT_TRUE(shot.found) << names[page];
        EXPECT_GT(share, 0.05) << names[page] << " page, " << shot.width << "x" << shot.height << " against "
                               << blank.width << "x" << blank.height;
        EXPECT_GT(change, 0.01) << names[page] << " page looks like the page before";
        EXPECT_GT(faceShare(shot), 0.01) << names[page] << " page not drawn";
        EXPECT_TRUE(savePicture(shot, std::string("preferences_") + names[page])) << names[page];
        previous = shot;
    }
    pages->SetSelection(0);

    // Ticking "Detect Musical Key" and closing writes the file before shutdown, 0600.
    MvPreferences* store = getPreferences();
    ASSERT_NE(store, nullptr);
    const std::string path = store->getPath();
    auto* box = find<wxCheckBox>(10052);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->GetValue()) << "off by default";
    box->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, 10052);
    tick.SetEventObject(box);
    tick.SetInt(1);
    box->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(intOf("DetectMusicalKey"), 1);
    dialog->Close();
    EXPECT_FALSE(dialog->IsShown());
    const std::string bytes = readFileBytes(path);
    EXPECT_NE(bytes.find("name=\"DetectMusicalKey\" value=\"1\""), std::string::npos) << bytes;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Moved by the user and opened again: it stays where it was put.
    const wxPoint moved = centred + wxPoint(37, 23);
    dialog->Move(moved);
    ASSERT_TRUE(windowshots::clickNode(s.app->frame(), nid_cfg, -1));
    ASSERT_TRUE(s.app->pumpUntil([&] { return dialog->IsShown(); })) << "cfg did not open the dialog again";
    s.app->pumpFor(200ms);
    EXPECT_EQ(dialog->GetPosition(), moved) << "centred again";
    dialog->Close();

    // The other ways in: the "showCfg" action and the Preferences menu command.
    const int press[1] = {127}, release[1] = {0};
    ASSERT_TRUE(callAction("showCfg", press, 1));
    ASSERT_TRUE(callAction("showCfg", release, 1));
    EXPECT_TRUE(s.app->pumpUntil([&] { return dialog->IsShown(); })) << "showCfg did not open the dialog";
    dialog->Close();
    wxCommandEvent command(wxEVT_MENU, wxID_PREFERENCES);
    command.SetEventObject(s.app->frame());
    s.app->frame()->GetEventHandler()->ProcessEvent(command);
    EXPECT_TRUE(s.app->pumpUntil([&] { return dialog->IsShown(); })) << "the menu command did not open the dialog";

    // Shutdown with the dialog open: it goes, with the pointer and the latency hook,
    // and the file is written with the change.
    ASSERT_NE(getAsyncMessageHooks().updateLatencyText, nullptr);
    store->setInt("PitchRange", 2);
    s.app->shutDown();
    EXPECT_EQ(getPreferencesDialog(), nullptr);
    EXPECT_EQ(getAsyncMessageHooks().updateLatencyText, nullptr);
    EXPECT_NE(readFileBytes(path).find("name=\"PitchRange\" value=\"2\""), std::string::npos);
}

TEST(AudioPage, JackPortsRoutingOfAChosenDeviceAndAnUnknownDevice) {
    Session s;
    s.start();
    if (::testing::Test::HasFatalFailure()) return;
    MvPreferencesDialog* dialog = getPreferencesDialog();
    ASSERT_NE(dialog, nullptr);
    showPreferencesDialog();
    ASSERT_TRUE(s.app->pumpUntil([&] { return dialog->IsShown(); }));
    auto* main = find<wxComboBox>(kPrefAudioDeviceId);
    auto* second = find<wxComboBox>(kPrefAudioDevice2Id);
    ASSERT_TRUE(main && second);

    // The JACK device is entry 1 (after the no-device entry) and selected; the second
    // device choice lists block devices only.
    char device[256] = {};
    ASSERT_TRUE(getAudioDeviceName(0, device, sizeof(device)));
    ASSERT_GE(main->GetCount(), 2u);
    EXPECT_EQ(main->GetString(1).ToStdString(wxConvUTF8), device);
    EXPECT_EQ(main->GetSelection(), 1);
    for (const std::string& entry : entriesOf(second)) EXPECT_NE(entry, device);

    // The server's port names in the routing entries: 2 pairs and 4 mono outputs, 4
    // pairs and 8 mono inputs.
    auto portName = [](bool output, int channel) {
        char name[64] = {};
        EXPECT_TRUE(getAudioChannelName(output, 0, channel, name, sizeof(name)));
        return std::string(name);
    };
    const std::string out1 = portName(true, 0), out2 = portName(true, 1), in1 = portName(false, 0);
    EXPECT_NE(out1.find("playback"), std::string::npos) << out1;
    EXPECT_NE(in1.find("capture"), std::string::npos) << in1;
    const std::vector<std::string> outputs = entriesOf(find<wxComboBox>(kPrefRoutingChoiceIds[0]));
    ASSERT_EQ(outputs.size(), 7u);
    EXPECT_EQ(outputs[1], "1 + 2  " + out1 + " / " + out2);
    EXPECT_EQ(outputs[3], "1 (mono) " + out1);
    const std::vector<std::string> inputs = entriesOf(find<wxComboBox>(kPrefRoutingChoiceIds[10]));
    ASSERT_EQ(inputs.size(), 13u);
    EXPECT_EQ(inputs[5], "1 (mono) " + in1);

    // The no-device entry chosen: only "none" in every routing choice.
    choose(main, 0);
    ASSERT_TRUE(s.app->pumpUntil([] { return find<wxComboBox>(kPrefRoutingChoiceIds[0])->GetCount() == 1; }));
    for (int id : kPrefRoutingChoiceIds) EXPECT_EQ(entriesOf(find<wxComboBox>(id)), std::vector<std::string>{"none"});

    // The JACK device chosen again: the eleven choices show the routing it brings.
    choose(main, 1);
    const MvDerivedRouting derived = deriveRouting(4, 8);
    const int keyOfChoice[11] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14};
    auto routingShown = [&] {
        for (int k = 0; k < 11; ++k)
            if (find<wxComboBox>(kPrefRoutingChoiceIds[k])->GetSelection() != derived.values[keyOfChoice[k]])
                return false;
        return true;
    };
    EXPECT_TRUE(s.app->pumpUntil(routingShown));
    for (int k = 0; k < 11; ++k) {
        const char* key = kRoutingKeys[keyOfChoice[k]];
        EXPECT_EQ(find<wxComboBox>(kPrefRoutingChoiceIds[k])->GetSelection(), derived.values[keyOfChoice[k]]) << key;
        EXPECT_EQ(intOf(key), derived.values[keyOfChoice[k]]) << key;
    }
    EXPECT_EQ(find<wxComboBox>(kPrefRoutingChoiceIds[5])->GetSelection(), 2) << "headphones on the second pair";
    EXPECT_EQ(find<wxComboBox>(kPrefRoutingChoiceIds[0])->GetCount(), 7u);

    // A stored device that is not there selects nothing.
    getPreferences()->setString("AudioDevice", "Card That Is Gone");
    EXPECT_TRUE(s.app->pumpUntil([&] { return main->GetSelection() == wxNOT_FOUND; }))
        << "selected " << main->GetSelection();
    dialog->Close();
}
