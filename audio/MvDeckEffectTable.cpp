/*
 * Holds the ten deck effect rows in one constant table and returns a pointer into it by row. The
 * table is static, so the pointer stays valid for the life of the program.
 */
#include "audio/MvDeckEffectTable.h"

#include "main_dj/tables/MvNodeIds.h"

namespace {

// Pastes the stem into the seven node id names in the order nodeIds lists them: switch, dry/wet,
// knob 1 and knob 2, then the three value texts.
#define QOVA_DECK_FX_NODES(stem)                                                                  \
    {                                                                                              \
        nid_deck_fx_##stem, nid_deck_fx_##stem##_drywet, nid_deck_fx_##stem##_param1,              \
            nid_deck_fx_##stem##_param2, nid_deck_fx_##stem##_drywet_val, nid_deck_fx_##stem##_param1_val, \
            nid_deck_fx_##stem##_param2_val                                                        \
    }

// Each row's effectIndex picks a standard effect class. For example, Flanger's 4 lies in 2..7, the
// modulated delays, and Reverb's 8 is the plate reverb.
constexpr MvDeckEffect kDeckEffects[kDeckEffectRows] = {
    {"LP Cutoff", "Resonance", "-", 17, "fxCutoffLP", QOVA_DECK_FX_NODES(cutofflp)},
    {"HP Cutoff", "Resonance", "-", 18, "fxCutoffHP", QOVA_DECK_FX_NODES(cutoffhp)},
    {"Flanger", "Speed", "Feed", 4, "fxFlanger", QOVA_DECK_FX_NODES(flanger)},
    {"Echo", "Speed", "Feed", 9, "fxEcho", QOVA_DECK_FX_NODES(echo)},
    {"Beat Waw", "Speed", "-", 0, "fxBeatwaw", QOVA_DECK_FX_NODES(beatwaw)},
    {"Reverb", "Size", "Feed", 8, "fxReverb", QOVA_DECK_FX_NODES(reverb)},
    {"Bit Crusher", "-", "-", 15, "fxBitCrusher", QOVA_DECK_FX_NODES(bitcrusher)},
    {"Autopan", "Speed", "-", 1, "fxPan", QOVA_DECK_FX_NODES(pan)},
    {"Robot Delay", "Rate", "-", 7, "fxDelay", QOVA_DECK_FX_NODES(delay)},
    {"Tremolo", "Speed", "Feed", 6, "fxTremolo", QOVA_DECK_FX_NODES(tremolo)},
};

#undef QOVA_DECK_FX_NODES

}  // namespace

const MvDeckEffect* getDeckEffect(int row) {
    if (row < 0 || row >= kDeckEffectRows)
        return nullptr;
    return &kDeckEffects[row];
}
