// The preferences window of the program: its 53 bound controls, the labels and lists the
// program fills, store changes from other threads shown on the GUI thread, and the
// controllers list read from the published snapshot.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include "control/MvHardwareController.h"
#include "control/MvPublishedControllers.h"
#include "gui/MvPreferences.h"
#include "gui/MvPreferencesDialog.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvPreferencesWindow.h"
#include "main_dj/MvAudioObjects.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fixture for the dialog tests: each test gets a fresh store in its own temporary folder and a
// newly made dialog bound to it, and both are taken down again afterwards.
struct PreferencesDialogApply : ::testing::Test {
    void SetUp() override {
        // Without a toolkit and a display no window can be made, so the test fails here instead of
        // crashing later on a null dialog.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        // The store is given onPreferenceChanged, the path by which each setInt in these tests
        // reaches the dialog's controls and labels.
        store = new MvPreferences(dir.file("preferences.xml").c_str(), &onPreferenceChanged);
        // createPreferencesDialog reports 1 when the dialog was made; the dialog is then fetched
        // through getPreferencesDialog, which TearDown expects to be null again after
        // destroyPreferencesDialog.
        ASSERT_EQ(createPreferencesDialog(nullptr, store), 1);
        dialog = getPreferencesDialog();
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        // The dialog goes before the store it was given, and the published controller lists are
        // emptied so that no snapshot carries over into the next test.
        destroyPreferencesDialog();
        EXPECT_EQ(getPreferencesDialog(), nullptr);
        delete store;
        publishControllerLists({});
    }
    template <class T>
    T* find(int id) {
        // wxDynamicCast yields null both when no child has the id and when the child is of another
        // class, so a control of the wrong kind shows up as a null pointer.
        return wxDynamicCast(dialog->FindWindow(id), T);
    }
    std::string labelOf(int id) {
        auto* label = find<wxStaticText>(id);
        // A missing label returns the text "<missing>" instead of crashing, so the failed
        // expectation prints which label was absent.
        return label ? label->GetLabel().ToStdString(wxConvUTF8) : "<missing>";
    }
    // Runs the work on a second thread while the GUI thread's loop runs; returns once the
    // steps the work queued have run.
    template <class Fn>
    void fromOtherThread(Fn fn) {
        std::thread worker;
        // The worker is started from inside the running loop, so MainLoop is already dispatching
        // when fn queues its CallAfter steps; the worker's last CallAfter queues the exit behind
        // them, so every step fn queued has run when the loop ends. The by-reference captures hold
        // because this function waits for both the loop and the join.
        wxTheApp->CallAfter([&] {
            worker = std::thread([&] {
                fn();
                wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
            });
        });
        wxTheApp->MainLoop();
        worker.join();
    }
    TempDir dir;
    MvPreferences* store = nullptr;
    MvPreferencesDialog* dialog = nullptr;
};

using ControllersList = PreferencesDialogApply;

// A main device of four outputs and two inputs whose output latency is 2848 frames.
struct FourOutputDevice : MvAudioDevice {
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 2; }
    int GetOutputChannels() const override { return 4; }
    int GetOutputLatency() const override { return 2848; }
};
// Router whose CreateDevice hands back a FourOutputDevice whatever the arguments, so opening the
// devices gives the labels a device with known channels and latency.
struct StandInRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    MvAudioDevice* CreateDevice(int, MvAudioCallback, MvAudioCallback, int, MvAudioMessageTarget*, int) override {
        return new FourOutputDevice;
    }
};
// Renderer that writes nothing; it only gives the router something to render through.
struct SilentRenderer : MvBusRenderer {
    void Render(float* const*, float*, float*, float*, int) override {}
};
// The router the apply path and the labels read, for the life of the object.
struct ScopedRouter {
    // The renderer is declared before the router, so it is built first and destroyed after the
    // router that points to it.
    SilentRenderer renderer;
    StandInRouter router{&renderer, nullptr, nullptr, 0};
    ScopedRouter() {
        router.OpenDevices(0, -1, 2848, nullptr, 1);
        g_audioRouter = &router;
    }
    // Clearing the global keeps later tests from reaching a router that no longer exists.
    ~ScopedRouter() { g_audioRouter = nullptr; }
};

}  // namespace

// Every binding must name an existing control whose class matches its kind; both choice kinds sit
// on combo boxes, and any other kind is reported as a failure with its key.
TEST_F(PreferencesDialogApply, FiftyThreeBindingsEachOnAControlOfItsKind) {
    const auto& bindings = dialog->getBindings();
    EXPECT_EQ(bindings.size(), 53u);
    for (const auto& [key, binding] : bindings) {
        wxWindow* control = dialog->FindWindow(binding.controlId);
        ASSERT_NE(control, nullptr) << key;
        switch (binding.kind) {
        case kBindCheckBox: EXPECT_NE(wxDynamicCast(control, wxCheckBox), nullptr) << key; break;
        case kBindSlider: EXPECT_NE(wxDynamicCast(control, wxSlider), nullptr) << key; break;
        case kBindChoiceIndex:
        case kBindChoiceText: EXPECT_NE(wxDynamicCast(control, wxComboBox), nullptr) << key; break;
        case kBindText: EXPECT_NE(wxDynamicCast(control, wxTextCtrl), nullptr) << key; break;
        default: ADD_FAILURE() << key << " kind " << binding.kind;
        }
    }
    EXPECT_EQ(labelOf(kPrefVersionTextId), "v3.5.5.0");
    auto* timecodes = find<wxComboBox>(kPrefTimecodeListId);
    // The program fills the timecode list with eight entries; the first, second and last are
    // compared byte for byte as UTF-8.
    ASSERT_EQ(timecodes->GetCount(), 8u);
    EXPECT_EQ(timecodes->GetString(0).ToStdString(wxConvUTF8), "Mivra\xE2\x84\xA2 native");
    EXPECT_EQ(timecodes->GetString(1).ToStdString(wxConvUTF8), "MsPinky\xE2\x84\xA2/Torq\xE2\x84\xA2 vinyl");
    EXPECT_EQ(timecodes->GetString(7).ToStdString(wxConvUTF8), "MsPinky\xE2\x84\xA2/Qova\xE2\x84\xA2 Kesto vinyl");
}

TEST_F(PreferencesDialogApply, LabelsFollowTheStore) {
    struct Case {
        const char* key;
        int value;
        int labelId;
        const char* text;
    };
    // The cases run in order against one store, so the row marked unchanged depends on the row
    // above it: CutoffFilter 9 leaves the text that 2 set. AutoMixFadeTime 60 shows 6.0s, tenths
    // of a second; AutoMixLimitTrack steps by 30 seconds, 3 giving 1m30s and 4 giving 2m0s, and 0
    // reads as no limit.
    const Case cases[] = {
        {"AutoMixFadeTime", 60, 10055, "6.0s"},       {"AutoMixLimitTrack", 0, 10058, "no limit"},
        {"AutoMixLimitTrack", 1, 10058, "30s"},       {"AutoMixLimitTrack", 3, 10058, "1m30s"},
        {"AutoMixLimitTrack", 4, 10058, "2m0s"},      {"PitchRange", 0, 10061, ""},
        {"PitchRange", 5, 10061, "32%"},              {"KeyStepperSemitone", 2, 10067, "Half semitone"},
        {"SamplerMode", 1, 10073, "Stutter"},         {"CutoffFilter", 2, 10064, "LowPass && HighPass"},
        {"CutoffFilter", 9, 10064, "LowPass && HighPass"},  // unchanged
        {"CutoffFilter", 3, 10064, "HighPass"},
    };
    for (const Case& c : cases) {
        // The label is read right after the write, so the store's callback must have updated it
        // during setInt on this thread.
        store->setInt(c.key, c.value);
        EXPECT_EQ(labelOf(c.labelId), c.text) << c.key << " " << c.value;
    }
}

TEST_F(PreferencesDialogApply, AWriteOnAnotherThreadIsShownOnTheGuiThread) {
    // Setting 3 first makes the worker's later write of 5 a real change.
    store->setInt("PitchRange", 3);
    // The worker's write is queued onto the GUI thread; by the time fromOtherThread returns it has
    // run, so the slider and its label already show 5 and 32%.
    fromOtherThread([&] { store->setInt("PitchRange", 5); });
    EXPECT_EQ(find<wxSlider>(10060)->GetValue(), 5);
    EXPECT_EQ(labelOf(10061), "32%");
    // The dialog's own write leaves the control as the user set it.
    auto* box = find<wxCheckBox>(10052);
    // The click is sent the way the toolkit delivers it: the box is checked first, then the event
    // carries 1 with the box as its object.
    box->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, 10052);
    click.SetEventObject(box);
    click.SetInt(1);
    box->GetEventHandler()->ProcessEvent(click);
    int value = 0;
    // The handler wrote the key, and the store's notification of that same write must not undo the
    // box the user checked.
    EXPECT_TRUE(store->getInt("DetectMusicalKey", &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(box->GetValue());
}

TEST_F(PreferencesDialogApply, RoutingEntriesOfADevice) {
    // Each list starts with "none", then the 1 + 2 pair, then one mono entry per output; output
    // names follow the numbers, the pair's joined by " / ", so empty names leave only the padding.
    // With no outputs only "none" remains.
    EXPECT_EQ(routingChoiceEntries({"", "", ""}),
              (std::vector<std::string>{"none", "1 + 2   ", "1 (mono) ", "2 (mono) ", "3 (mono) "}));
    EXPECT_EQ(routingChoiceEntries({"out_1", "out_2"}),
              (std::vector<std::string>{"none", "1 + 2  out_1 / out_2", "1 (mono) out_1", "2 (mono) out_2"}));
    EXPECT_EQ(routingChoiceEntries({}), (std::vector<std::string>{"none"}));
    // The no-device entry leaves only "none" in every routing choice.
    find<wxComboBox>(kPrefAudioDeviceId)->SetSelection(0);
    fillAudioDeviceLists(dialog);
    for (int id : kPrefRoutingChoiceIds) {
        auto* choice = find<wxComboBox>(id);
        ASSERT_EQ(choice->GetCount(), 1u) << id;
        EXPECT_EQ(choice->GetString(0), "none");
    }
}

TEST_F(PreferencesDialogApply, LatencyTextAndMasterEffectsNoteFollowTheRouter) {
    ScopedRouter scoped;
    ASSERT_EQ(g_audioRouter->GetOutputLatency(), 2848);
    // The expected texts match 2848 frames at 44100 a second: 64.58 ms, shown as 64.6 ms and
    // rounded to 65 on the slider; with true the slider is moved to the device's value.
    updateLatencyText(true);
    EXPECT_EQ(labelOf(kPrefLatencyTextId), "64.6 ms");
    EXPECT_EQ(find<wxSlider>(kPrefLatencySliderId)->GetValue(), 65) << "the slider follows the opened device";
    find<wxSlider>(kPrefLatencySliderId)->SetValue(40);
    // With false only the text is refreshed, and the slider keeps the 40 set by hand.
    updateLatencyText(false);
    EXPECT_EQ(labelOf(kPrefLatencyTextId), "64.6 ms");
    EXPECT_EQ(find<wxSlider>(kPrefLatencySliderId)->GetValue(), 40) << "a latency write leaves the slider";

    // Every deck and the sampler output on pair 1: the master effects are usable;
    // deck B on pair 2: they are not; back on pair 1: usable again.
    const char* const outputs[5] = {"RoutingOutDeckA", "RoutingOutDeckB", "RoutingOutDeckC", "RoutingOutDeckD",
                                    "RoutingOutSamplerMic"};
    // Each routing write goes through the store, so the note is refreshed after every single key.
    for (const char* key : outputs) store->setInt(key, 1);
    EXPECT_EQ(labelOf(kPrefMasterFxNoteId), "Current audio settings: master FX can be used");
    store->setInt("RoutingOutDeckB", 2);
    EXPECT_EQ(labelOf(kPrefMasterFxNoteId), "Current audio settings: master FX can NOT be used");
    // Headphones on pair 2 do not change the note: it says NOT because deck B is on pair 2, and
    // once deck B is back on pair 1 the note says usable although the headphones stay on pair 2.
    store->setInt("RoutingOutHeadphones", 2);
    EXPECT_EQ(labelOf(kPrefMasterFxNoteId), "Current audio settings: master FX can NOT be used");
    store->setInt("RoutingOutDeckB", 1);
    EXPECT_EQ(labelOf(kPrefMasterFxNoteId), "Current audio settings: master FX can be used");
}

TEST_F(PreferencesDialogApply, APasswordIsInNoLogOrOutputLine) {
    // Both the log and standard output are captured while the field is set one growing value at a
    // time, as typing would.
    LogCapture log;
    testing::internal::CaptureStdout();
    dialog->Show();
    auto* field = find<wxTextCtrl>(kPrefPasswordId);
    for (const char* typed : {"h", "hu", "hun", "hunt", "hunter2x"}) field->SetValue(typed);
    // Closing the dialog is what stores the field's last value.
    dialog->Close();
    const std::string output = testing::internal::GetCapturedStdout();
    char stored[kPreferenceTextSize] = {};
    ASSERT_TRUE(store->getString("BroadcastPass", stored));
    EXPECT_STREQ(stored, "hunter2x");
    // The OnClose line shows the capture saw the dialog's output, so the absent password is not
    // merely an empty capture.
    EXPECT_NE(output.find("OnClose"), std::string::npos);
    EXPECT_EQ(output.find("hunter2x"), std::string::npos);
    // Searching for the four-letter prefix also catches any partial value logged while typing.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("hunt"), std::string::npos) << line;
}

TEST_F(ControllersList, FromTheSnapshotAndCleared) {
    MvPublishedControllers lists;
    // Each entry pairs a name with a flag; a set flag adds ", using script" to the row.
    lists.midiInputs = {{"Fake Pad", true}, {"Other", false}};
    lists.hidDevices = {{"Fake HID", true}, {"Plain HID", false}};
    publishControllerLists(lists);
    auto* list = find<wxListBox>(kPrefControllersListId);
    fillControllersList(list);
    // Three rows: both MIDI inputs, but of the HID devices only the flagged one, so the HID device
    // with the flag false is left out.
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(list->GetString(0), "Fake Pad  |  MIDI, using script");
    EXPECT_EQ(list->GetString(1), "Other  |  MIDI");
    EXPECT_EQ(list->GetString(2), "Fake HID  |  HID, using script");
    // A click selects; the list's callback takes the selection away again.
    list->SetSelection(1);
    wxCommandEvent select(wxEVT_LISTBOX, kPrefControllersListId);
    select.SetEventObject(list);
    select.SetInt(1);
    // The event goes through the list's own handler as a click would; its callback clears the
    // selection, so none remains.
    list->GetEventHandler()->ProcessEvent(select);
    wxArrayInt selected;
    EXPECT_EQ(list->GetSelections(selected), 0);

    // Refilled while another thread republishes.
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (int round = 0; !stop.load(); ++round) {
            MvPublishedControllers next;
            // Round r publishes r % 5 + 1 inputs, between one and five, with alternating flags.
            for (int i = 0; i <= round % 5; ++i) next.midiInputs.emplace_back("Pad " + std::to_string(i), i % 2 == 0);
            publishControllerLists(std::move(next));
        }
    });
    // Each fill reads one whole snapshot, so the row count stays between one and five however the
    // publishes interleave with it.
    for (int i = 0; i < 200; ++i) {
        fillControllersList(list);
        EXPECT_GE(list->GetCount(), 1u);
        EXPECT_LE(list->GetCount(), 5u);
    }
    // stop ends the publisher's loop so the join can return.
    stop.store(true);
    publisher.join();
}
