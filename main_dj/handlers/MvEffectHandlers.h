// The deck effect handlers: the nodes of each row of the deck effect table (an on/off
// switch, a dry/wet knob and two parameter knobs with their value texts), the two
// compact effect units of a deck ("deck_fx1_" and "deck_fx2_" nodes) that show one
// chosen row each and drive that row's own nodes, the x/y pad that drives two chosen
// effects at once, and the effect-selection buttons of skins without effect access.
//
// Every handler has the node callback form (value, tag, deck, node); the row nodes carry
// the row's channel effect index as tag, the unit nodes the unit (0 or 1), the pad
// choosers the axis (0 x, 1 y). Handlers run on the GUI thread (mouse, keys) or the
// render thread (MIDI, scripts, controllers); the channel setters store values the audio
// thread takes at its next block. Rows, units and decks are checked before any per-deck
// table is indexed; a missing deck channel or node leaves that part out.
#pragma once

#include <atomic>

class MvDrawNode;
class MvSkinManager;

// Rows of the deck effect table driven by each deck's pad axes (start: rows 2 and 0).
extern std::atomic<int> g_padFxRowX[4];
extern std::atomic<int> g_padFxRowY[4];

// The table row whose channel effect index is effectIndex, or -1.
int deckEffectRowOfIndex(int effectIndex);

// Shows the row chosen for the unit (0 or 1) of the deck in the unit's nodes: switch,
// knob values and value texts copied from the row's nodes (no handler runs), labels,
// and the two parameter choosers.
void updateDeckFxUnit(int unit, int deck);

// Switches the deck's two pad effects on or off when switching is asked (through their
// dry/wet), then sets the x effect's dry/wet to x and the y effect's to y (0..1).
void setPadFx(int deck, float x, float y, int switching, int on);

// Start-up, first pass: binds the handlers, makes the row buttons and the unit toggles
// switches, and gives the row, unit and pad nodes their tags and the unit knobs their
// range 0..1000.
void bindEffectHandlers(MvSkinManager* manager);
// Start-up, second pass (after the choosers got their items): every deck's units
// select their rows (g_fxUnitRow) with notification, and every row button of every
// deck is switched off with notification, so every effect starts off.
void startDeckEffects(MvSkinManager* manager);
// Units back to rows 2 and 3, pads to rows 2 and 0 (start-up state; for tests).
void resetEffectHandlerState();

// The row handlers (tag: channel effect index).
void FDeckFxButton(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxDryWet(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxParam1(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxParam2(int value, int tag, int deck, MvDrawNode* node);

// The effect units (tag: unit).
void FDeckFxChoose(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxNext(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxPrev(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxToggle(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxUnitDryWet(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxUnitParam1(int value, int tag, int deck, MvDrawNode* node);
void FDeckFxUnitParam2(int value, int tag, int deck, MvDrawNode* node);

// The x/y pad (chooser tag: axis).
void FPadFxChoose(int value, int tag, int deck, MvDrawNode* node);
void FPadFx(int value, int x, int y, int button, int tag, int deck, MvDrawNode* node);

// The effect-selection buttons of skins without effect access.
void FFxAdd(int value, int tag, int deck, MvDrawNode* node);
void FFxSel(int value, int tag, int deck, MvDrawNode* node);
void FFxSamplesSel(int value, int tag, int deck, MvDrawNode* node);
