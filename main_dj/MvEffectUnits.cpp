/*
 * Each deck's two effect-unit rows, starting at rows 2 and 3.
 */
#include "main_dj/MvEffectUnits.h"

std::atomic<int> g_fxUnitRow[4][2] = {{2, 3}, {2, 3}, {2, 3}, {2, 3}};
