#include "audio/MvBrightCrate.h"

std::atomic<MvBrightCrate*> g_brightCrate{nullptr};
