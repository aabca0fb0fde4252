// The DSP helpers live with the analysers, which use them too; the audio engine keeps
// including them from here.
#pragma once

#include "analysis/MvDspVector.h"
