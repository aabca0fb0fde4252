// Building the preferences window (four pages laid out, lists filled, 53 controls bound,
// store attached) against the start-up goal, and showing every bound key against a frame.
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include "gui/MvPreferences.h"
#include "gui/MvPreferencesDialog.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvPreferencesWindow.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr double kStartupGoalSeconds = 1.5;
constexpr double kFrameSeconds = 1.0 / 60.0;

// Each of the fixed 20 iterations builds a new dialog and refreshes every bound control; only that
// is timed, while the destroy and idle step leave each iteration with no dialog open.
void BM_PreferencesDialogCreate(benchmark::State& state) {
    if (!startToolkitForTests() || !toolkitHasDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    TempDir dir;
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    registerPreferenceDefaults(&store, "Default", "", "NO AUDIO OUTPUT");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        createPreferencesDialog(nullptr, &store);
        MvPreferencesDialog* dialog = getPreferencesDialog();
        // Every binding is refreshed once, so the measured build includes showing each key's
        // current value, not just laying out the pages.
        for (const auto& binding : dialog->getBindings()) dialog->updateControl(binding.first.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        destroyPreferencesDialog();
        wxTheApp->ProcessIdle();  // the destroyed dialog is deleted when idle
    }
    // With Iterations(20) the divisor is 20, so a 30 ms mean build gives a startup_share_pct of 30
    // / 1500 x 100 = 2%.
    const double perDialog = seconds / double(state.iterations());
    state.counters["startup_share_pct"] = 100.0 * perDialog / kStartupGoalSeconds;
}
BENCHMARK(BM_PreferencesDialogCreate)->Unit(benchmark::kMillisecond)->Iterations(20);

// Unlike the create benchmark, the dialog is built once before the loop and only the refresh of
// every bound key is timed.
void BM_PreferencesUpdateAllControls(benchmark::State& state) {
    if (!startToolkitForTests() || !toolkitHasDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    TempDir dir;
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    registerPreferenceDefaults(&store, "Default", "", "NO AUDIO OUTPUT");
    createPreferencesDialog(nullptr, &store);
    MvPreferencesDialog* dialog = getPreferencesDialog();
    std::vector<std::string> keys;
    // Keys are copied out first, so each timed pass only walks the plain list.
    for (const auto& binding : dialog->getBindings()) keys.push_back(binding.first);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& key : keys) dialog->updateControl(key.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["keys"] = double(keys.size());
    // A pass of 800 us gives 0.8 / 16.67 x 100, about 4.8% of one frame.
    state.counters["frame_share_pct"] = 100.0 * seconds / double(state.iterations()) / kFrameSeconds;
    // The dialog is destroyed only after the counters are set.
    destroyPreferencesDialog();
    wxTheApp->ProcessIdle();  // the destroyed dialog is deleted when idle
}
BENCHMARK(BM_PreferencesUpdateAllControls)->Unit(benchmark::kMicrosecond);

}  // namespace
