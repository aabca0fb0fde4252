// Opening the small dialogs against the frame budget (16.7 ms): the BPM value dialog from
// the handler of the skin's BPM text to the dialog on the screen, and the tag editor
// built and filled with a track's tags.
#include "support/TestToolkit.h"

#include "common/MvLanguage.h"
#include "gui/MvTagEditorDialog.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvTagEditorDialog.h"
#include "main_dj/handlers/MvLibraryHandlers.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

// One frame at 60 Hz, used to turn seconds into frames.
constexpr double kFrameSeconds = 1.0 / 60.0;

// Marks the benchmark skipped and returns false when there is no display or the language file does
// not load; the English file is found relative to this source file's path.
bool startToolkitAndTexts(benchmark::State& state) {
    if (!startToolkitForTests() || !toolkitHasDisplay()) {
        state.SkipWithError("no display");
        return false;
    }
    const std::string english =
        (std::filesystem::path(__FILE__).parent_path() / "../../languages/english.xml").lexically_normal().string();
    if (!loadLanguageStrings(MvString(english.c_str()))) {
        state.SkipWithError("no language file");
        return false;
    }
    return true;
}

void BM_BpmDialogOpen(benchmark::State& state) {
    if (!startToolkitAndTexts(state)) return;
    // Stubs for the dialog: only deck 0 exists, its BPM is 128, a forced lock is ignored and no
    // dialog counts as active.
    MvBpmDeckAccess access;
    access.hasDeck = [](int deck) { return deck == 0; };
    access.getBpm = [](int) { return 128.0f; };
    access.setForceLockBpm = [](int, float) {};
    access.isDialogActive = [](CCatchEventsDialog*) { return false; };
    setBpmDeckAccess(access);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The timed span ends once g_bpmDialog holds a dialog that is shown.
        FEditSongBPM(0, 0, 0, nullptr);
        CCatchEventsDialog* dialog = g_bpmDialog.load();
        if (!dialog || !dialog->IsShown()) {
            state.SkipWithError("the dialog was not shown");
            break;
        }
        // Closing, destroying and the idle pass below fall outside `seconds`, so the frames
        // counter counts only the opening.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        closeBpmDialog();
        // `exchange` takes the pointer and clears it at once, so a dialog left over is destroyed
        // only once.
        if (CCatchEventsDialog* left = g_bpmDialog.exchange(nullptr)) left->Destroy();
        wxTheApp->ProcessIdle();  // the closed dialog is deleted when idle
    }
    setBpmDeckAccess(MvBpmDeckAccess());
    // The max with 1 avoids dividing by zero after an early skip; e.g. an average of 5 ms is 5 /
    // 16.67 = 0.3 frames.
    state.counters["frames"] = seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1)) / kFrameSeconds;
}
BENCHMARK(BM_BpmDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

// Written by the shown hook, then read by the loop after runTagEditor returns.
std::chrono::steady_clock::time_point g_filled;

void BM_TagEditorOpen(benchmark::State& state) {
    if (!startToolkitAndTexts(state)) return;
    // Filled and about to be shown: the time is taken, and the dialog ends at once.
    setTagEditorShownHook([](CCatchEventsDialog* dialog) {
        g_filled = std::chrono::steady_clock::now();
        // The end is posted rather than called, so it runs inside the dialog's own event loop
        // after the hook returns.
        wxTheApp->CallAfter([dialog] { dialog->EndModal(wxID_CANCEL); });
    });
    MvTagEditorFields fields;
    fields.fileName = "/home/dj/Music/Artist - A Rather Long Title (Extended Mix).mp3";
    fields.title = "A Rather Long Title (Extended Mix)";
    fields.artist = "Artist";
    fields.album = "Album";
    fields.trackNumber = "7";
    fields.year = "2024";
    fields.genre = "House";
    fields.comment = "line one\nline two";
    fields.keyPosition = tagEditorKeyPosition(MvString("08m/Am"));
    double seconds = 0;
    for (auto _ : state) {
        // The editor gets a fresh copy each time, so every run starts from the same fields.
        MvTagEditorFields copy = fields;
        const auto start = std::chrono::steady_clock::now();
        runTagEditor(&copy);
        // Measured up to the hook and not to the return of runTagEditor, so the modal loop and its
        // end are not counted.
        seconds += std::chrono::duration<double>(g_filled - start).count();
        wxTheApp->ProcessIdle();
    }
    // Clears the hook so later code that opens the tag editor does not close it at once.
    setTagEditorShownHook(nullptr);
    state.counters["frames"] = seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1)) / kFrameSeconds;
}
BENCHMARK(BM_TagEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
