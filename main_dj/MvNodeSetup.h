// Initial node set-up: the ranges and start values the sliders and knobs get before any
// skin is read, so every node of the vocabulary starts sensible whether the skin shows
// it or not.
#pragma once

class MvSkinManager;

// Ranges and start values of the per-deck and global sliders and knobs, all without
// notification (no handler runs).
void setUpInitialSliders(MvSkinManager* manager);

// The second pass over the global nodes, after the music database is read.
void setUpGlobalNodesSecondPass(MvSkinManager* manager);
