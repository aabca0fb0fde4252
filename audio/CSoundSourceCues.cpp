// The deck player: cues, hot cues, loops and the automatic cue points.
#include "audio/CSoundSource.h"

#include <cstdint>
#include <cstring>

float CSoundSource::FastLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = int((bits >> 23) & 255u) - 128;
    const uint32_t mantissaBits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    return float(e) + m * (2.0f - m / 3.0f) - 2.0f / 3.0f;
}

float CSoundSource::FastLog10(float x) { return FastLog2(x) / 3.3125f; }

void CSoundSource::DetectAutoCue(bool soft, float cueInLevelDb, float cueOutLevelDb) {
    const int len = length.load();
    if (len < 2646000 || !tempoKnown) return;
    MvReaderSection section(memoryGate);
    const TWaveform* wf = waveform.load();
    if (!wf) return;
    const float* curve = soft ? wf->envelope.get() : wf->curveA.get();
    const int n = wf->pointCount;
    auto level = [](float v) {
        if (v > 40) {
            if (v > 50 && v < 60)
                v -= 55;
            else if (v > 60 && v < 70)
                v -= 65;
            else if (v > 70 && v < 80)
                v -= 75;
        }
        return v > 0 ? 20.0f * FastLog10(v) : -318.7f;
    };

    MvLockExclusive lock(&detailsLock);
    const bool valid = detailsValid;
    const bool inByUser = valid && currentDetails.cue_in_user;
    const bool outByUser = valid && currentDetails.cue_out_user;
    if (!(inByUser && hotCues[kCueInIndex].load() > 0)) {
        int point = 0;
        for (int i = 0; i < n / 2; ++i) {
            if (level(curve[i]) > cueInLevelDb) {
                point = i;
                break;
            }
        }
        hotCues[kCueInIndex] = point * 100;
        if (valid) currentDetails.cue_in_user = false;
    }
    const int out = hotCues[kCueOutIndex].load();
    if (!(outByUser && out >= 1 && out <= len - 2)) {
        int point = n - 1;
        for (int i = n - 1; i > n / 2; --i) {
            if (level(curve[i]) > cueOutLevelDb) {
                point = i;
                break;
            }
        }
        hotCues[kCueOutIndex] = point * 100;
        if (valid) currentDetails.cue_out_user = false;
    }
}
