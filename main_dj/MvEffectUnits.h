// The row of the deck effect table that each of a deck's two effect units shows
// (unit 0: the "deck_fx1_" nodes, unit 1: the "deck_fx2_" nodes). The units' choice
// handlers set it; start-up selects rows 2 and 3. Read from any thread.
#pragma once

#include <atomic>

extern std::atomic<int> g_fxUnitRow[4][2];
