// Initial node set-up: the ranges, start values, switch modes, tags, fixed texts,
// labels, hints and drop-down items the pre-created nodes get at start-up, so every
// node of the vocabulary starts sensible whether the skin shows it or not. A skin only
// places and draws the nodes; the handlers read their values in these terms.
//
// All of it runs on the GUI thread during start-up. Selections are made without
// notification: where the set-up selects an item, no handler is bound yet or none is
// meant to run.
#pragma once

class MvSkinManager;

// First pass, before the handlers are bound: switch modes, tags, fixed texts, zooms,
// the search box's placeholder (its callbacks are not bound yet, so none runs).
void setUpNodesBeforeBinding(MvSkinManager* manager);

// Ranges and start values of the per-deck and global sliders and knobs, all without
// notification (no handler runs).
void setUpInitialSliders(MvSkinManager* manager);

// First pass, after the bindings: every node's label and hint from the language file,
// then the deck letters of "label_deck".
void setUpNodeLabelsAndHints(MvSkinManager* manager);

// Second pass, after the music database is loaded and the start-up window closed: the
// jog wheels at zero, cue and loop labels, drop-down contents, effect-unit tags,
// equaliser reset, the global switches, tags and the sampler controls.
void setUpNodesSecondPass(MvSkinManager* manager);
