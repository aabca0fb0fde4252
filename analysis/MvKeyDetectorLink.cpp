// The track analyser's link to the musical-key detector and the key notations.
#include "analysis/MvAudioDetection.h"
#include "analysis/MvKeyDetector.h"
#include "analysis/MvKeyIndex.h"

MvKeyDetectorInterface* createKeyDetector() {
    return new MvKeyDetectorAdapter<MvKeyDetector>();
}

void normalizeKeyName(char* name) {
    // Any recognised name becomes the wheel+sharp text ("08m/Am"); an unknown or
    // empty one becomes " ".
    if (name) keyTextFromIndex(keyIndexFromText(name), name, false, false);
}
