// The shortcut files at start-up and shutdown: 2000 learned keys (every learnable node
// of the factory's skin manager gets keys in its slots until 2000 are given) and one
// MIDI assignment per learnable node (up to 2000), written and read back.
//
// BM_ShortcutFileSave / BM_ShortcutFileLoad (arg 0: keyboard file, 1: MIDI file):
// entries = the lines written or read; budget_share_pct = the time of one file /
// 1.5 s start-up x 100 (printed with a unit "s" that is none).
#include <benchmark/benchmark.h>

#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/MvShortcutFiles.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace {

constexpr int kEntries = 2000;

struct Setup {
    std::unique_ptr<MvSkinManager> manager;
    int keys = 0;
    int midi = 0;
};

void assignEntries(Setup& s) {
    registerStandardNodeClasses();
    s.manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(s.manager.get());
    resetLearnedMappings();
    int code = 30;
    for (int slot = 0; slot < MvSkinManager::kSlotCount; ++slot) {
        MvDrawNode* n = s.manager->getNode(slot);
        if (!n || !n->isLearnable()) continue;
        for (int k = 0; k < n->getShortcutCapacity() && s.keys < kEntries; ++k, ++s.keys)
            n->setShortcut(k, code++, 0);
        if (n->getMidiCapacity() > 0 && s.midi < kEntries) {
            n->setMidiAssignment(s.midi % 16, (s.midi & 256) != 0, (s.midi / 16) % 256, false);
            ++s.midi;
        }
    }
}

void report(benchmark::State& state, int entries) {
    state.counters["entries"] = entries;
    state.counters["budget_share_pct"] = benchmark::Counter(double(state.iterations()) * 1.5 / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ShortcutFileSave(benchmark::State& state) {
    Setup s;
    assignEntries(s);
    TempDir dir;
    const bool kb = state.range(0) == 0;
    const std::string path = dir.file(kb ? "shortcuts_kb.xml" : "shortcuts_midi.xml");
    for (auto _ : state) benchmark::DoNotOptimize(kb ? FSaveShortcuts_KB(path.c_str()) : FSaveShortcuts_MIDI(path.c_str()));
    report(state, kb ? s.keys : s.midi);
    setControlSkinManager(nullptr);
    resetLearnedMappings();
}
BENCHMARK(BM_ShortcutFileSave)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ShortcutFileLoad(benchmark::State& state) {
    Setup s;
    assignEntries(s);
    TempDir dir;
    const bool kb = state.range(0) == 0;
    const std::string path = dir.file(kb ? "shortcuts_kb.xml" : "shortcuts_midi.xml");
    if (kb)
        FSaveShortcuts_KB(path.c_str());
    else
        FSaveShortcuts_MIDI(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(kb ? FLoadShortcuts_KB(path.c_str()) : FLoadShortcuts_MIDI(path.c_str()));
    report(state, kb ? s.keys : s.midi);
    setControlSkinManager(nullptr);
    resetLearnedMappings();
}
BENCHMARK(BM_ShortcutFileLoad)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
