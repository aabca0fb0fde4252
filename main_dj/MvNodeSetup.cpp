#include "main_dj/MvNodeSetup.h"

#include "audio/MvDeckEffectTable.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

namespace {

constexpr int kNotSet = -100000;

struct SliderStart {
    int nodeId;
    int minimum;
    int maximum;
    int value;  // kNotSet: the range only
};

void applyStart(MvSkinManager* manager, const SliderStart& s, int deck) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(s.nodeId, deck));
    if (!slider) return;
    if (s.value == kNotSet) {
        slider->setMin(s.minimum);
        slider->setMax(s.maximum);
    } else {
        slider->setRange(s.minimum, s.maximum, s.value, false);
    }
}

}  // namespace

void setUpInitialSliders(MvSkinManager* manager) {
    if (!manager) return;
    static const SliderStart deckSliders[] = {
        {nid_deck_volume, 0, 127, 127},
        {nid_deck_gain, -120, 120, 0},
        {nid_deck_pitch, -1600, 1600, kNotSet},
        {nid_deck_pitch_key, -48, 48, kNotSet},
        {nid_deck_eq_low, -120, 120, 0},
        {nid_deck_eq_mid, -120, 120, 0},
        {nid_deck_eq_high, -120, 120, 0},
        {nid_deck_cutoff_filter, -64, 0, 0},
    };
    for (int deck = 0; deck < 4; ++deck) {
        for (const SliderStart& s : deckSliders) applyStart(manager, s, deck);
        // The effect rows' dry/wet and two knobs: 0..1000; the audio objects set the
        // start values from the channel's effects.
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* effect = getDeckEffect(row);
            if (!effect) continue;
            for (int k = 1; k <= 3; ++k) applyStart(manager, {effect->nodeIds[k], 0, 1000, kNotSet}, deck);
        }
    }

    static const SliderStart globalSliders[] = {
        {nid_mic_gain, -120, 120, 0},
        {nid_master_balance, -64, 64, 0},
        {nid_master_volume, 0, 127, 127},
        {nid_monitor_volume, 0, 127, 127},
        {nid_microphone_volume, 0, 127, 127},
        {nid_master_gain, -120, 120, 0},
        {nid_monitor_gain, -40, 0, 0},
        {nid_monitor_gain2, -40, 0, 0},
        {nid_cf_curve, 0, 100, 50},
        {nid_crossfader, 0, 127, 63},
        {nid_cf_audio, 0, 127, 63},
        {nid_cf_video, 0, 127, 63},
        {nid_cf_video_alt, 0, 127, 63},
        {nid_cue_pfl_mix, 0, 127, 63},
        {nid_cue_pgm_mix, 0, 127, kNotSet},
        {nid_mic_eq_low, -120, 120, kNotSet},
        {nid_mic_eq_mid, -120, 120, kNotSet},
        {nid_mic_eq_high, -120, 120, kNotSet},
    };
    for (const SliderStart& s : globalSliders) applyStart(manager, s, -1);
    // A double click on a crossfader centres it.
    for (int id : {nid_crossfader, nid_cf_audio, nid_cf_video, nid_cf_video_alt})
        if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(id, -1))) slider->setDoubleClickValue(true, 63);
}

void setUpGlobalNodesSecondPass(MvSkinManager* manager) {
    if (!manager) return;
    // The sampler master and the eight samplers (each monitor switched on with its handler).
    setUpSamplerNodes(manager);
}
