/*
 * Keeps the installed deck and crossfader lookups behind a mutex and applies the leading-deck rule
 * to the decks they return.
 */
#include "audio/MvLeadingDeck.h"

#include <mutex>

#include "audio/CSoundSource.h"

namespace {
std::mutex lookupsMutex;
MvLeadingDeckLookups installed;
}  // namespace

void setLeadingDeckLookups(MvLeadingDeckLookups lookups) {
    std::lock_guard<std::mutex> lock(lookupsMutex);
    installed = std::move(lookups);
}

CSoundSource* chooseLeadingDeck(CSoundSource* deck1, CSoundSource* deck2, int crossfader) {
    if (!deck1 || !deck2) return nullptr;
    // For example, crossfader 64 with deck 2 stopped and deck 1 playing returns deck 1.
    CSoundSource* favoured = crossfader >= 64 ? deck2 : deck1;
    CSoundSource* other = favoured == deck1 ? deck2 : deck1;
    if (favoured->IsPlaying()) return favoured;
    if (other->IsPlaying()) return other;
    return favoured;
}

CSoundSource* getLeadingDeck() {
    MvLeadingDeckLookups lookups;
    {
        std::lock_guard<std::mutex> lock(lookupsMutex);
        // The lookups are copied under the lock and called outside it. A lookup that installs new
        // lookups therefore cannot deadlock.
        lookups = installed;
    }
    if (!lookups.deck) return nullptr;
    CSoundSource* deck1 = lookups.deck(0);
    CSoundSource* deck2 = lookups.deck(1);
    // Without a crossfader lookup the position is 0, which favours deck 1.
    const int crossfader = lookups.crossfader ? lookups.crossfader() : 0;
    return chooseLeadingDeck(deck1, deck2, crossfader);
}
