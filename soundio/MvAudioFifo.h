// The non-blocking byte FIFO moved to common/ (the audio engine's recorder uses it too).
#pragma once

#include "common/MvAudioFifo.h"
