// The deck that leads the mix: of decks 1 and 2, the one the crossfader favours
// (position 64 or more favours deck 2) when it plays, else the other one when that
// one plays, else the favoured one. Decks 3 and 4 never lead.
//
// The engine does not own the decks or the crossfader; start-up installs how to
// reach them (tests install their own decks). Install before the first call and
// call from the control threads only (never the audio thread).
#pragma once

#include <functional>

class CSoundSource;

struct MvLeadingDeckLookups {
    // The player of deck 0 (deck 1) or 1 (deck 2); null when it does not exist.
    std::function<CSoundSource*(int deckIndex)> deck;
    // The crossfader position, 0..127.
    std::function<int()> crossfader;
};

// Installs the lookups; an empty record removes them.
void setLeadingDeckLookups(MvLeadingDeckLookups lookups);

// The leading deck; null unless both deck players exist (or nothing is installed).
CSoundSource* getLeadingDeck();

// The rule itself, for callers that already hold the two decks.
CSoundSource* chooseLeadingDeck(CSoundSource* deck1, CSoundSource* deck2, int crossfader);
