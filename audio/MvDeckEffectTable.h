// The ten built-in effects a deck offers through its skin nodes: names, knob
// labels, the channel effect index each row drives, the name its on/off state is
// published under to scripts, and the seven per-deck nodes that show and control it.
#pragma once

constexpr int kDeckEffectRows = 10;

struct MvDeckEffect {
    char name[16];
    char knob1Label[16];  // "-" when the knob does nothing
    char knob2Label[16];
    int effectIndex;      // channel effect index 0..31
    char notification[16];
    // Node ids: on/off switch, dry/wet slider, knob-1 slider, knob-2 slider,
    // dry/wet value text, knob-1 value text, knob-2 value text.
    int nodeIds[7];
};

// Row 0..9 in the order skins and scripts select them; null outside.
const MvDeckEffect* getDeckEffect(int row);
