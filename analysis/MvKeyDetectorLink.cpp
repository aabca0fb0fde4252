// The track analyser's link to the musical-key detector.
//
// This build has no key detector yet: analysers get none, and key detection
// yields an empty key text. Linking the detector means replacing the two
// bodies below, e.g.
//   return new MvKeyDetectorAdapter<MvKeyDetector>();
//   keyTextFromIndex(keyIndexFromText(name), name, false, false);
#include "analysis/MvAudioDetection.h"

MvKeyDetectorInterface* createKeyDetector() {
    return nullptr;
}

void normalizeKeyName(char* name) {
    // A name that names no key reads " ".
    if (name && name[0] == 0) {
        name[0] = ' ';
        name[1] = 0;
    }
}
