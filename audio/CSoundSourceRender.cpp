// The deck player: the render.
//
// This is the plain direct path: cubic interpolation at the target speed, the
// silence-and-wake rule for audio that is not decoded yet, the play/pause gain and
// the fade-out tail, and the end of the track. Speed ramps, loops, cue return,
// brake, scratch, the splicer and the key-lock rings are not part of it yet.
//
// Everything here runs on the audio thread: no lock, no allocation, no log line.
// The whole block is one reader section, so nothing it reads is freed under it.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/MvWakeRelay.h"

namespace {

// One frame of the track scaled to floats; silence for a block that is not decoded.
inline void readFrame(const CSoundSource& deck, long long index, int len, float* l, float* r) {
    if (index < 2 || index >= len - 1) {
        index = len > 0 ? index % len : 0;
        if (index < 0) index = -index;
    }
    const int block = int(index / CSoundSource::kBlockFrames);
    *l = *r = 0.0f;
    if (block < 0 || block >= CSoundSource::kMaxBlocks) return;
    const CSoundSource::TBlock* b = deck.blocks[block].load(std::memory_order_acquire);
    if (!b) return;
    const int o = int(index % CSoundSource::kBlockFrames) * 2;
    *l = float(b->samples[o]) * CSoundSource::kSampleScale;
    *r = float(b->samples[o + 1]) * CSoundSource::kSampleScale;
}

}  // namespace

void CSoundSource::Render(float* frames, int count) { RenderDirect(frames, count); }

void CSoundSource::RenderDirect(float* out, int count) {
    if (!out || count <= 0) return;
    const size_t bytes = size_t(count) * 2 * sizeof(float);
    if (count > kMaxRenderFrames || !sourceOpen) {
        std::memset(out, 0, bytes);
        return;
    }
    MvReaderSection section(memoryGate);
    if (!sourceOpen) {
        std::memset(out, 0, bytes);
        return;
    }
    const int len = length.load();
    const int trackBlocks = blockCount.load();
    double pos = position.load();

    double jump = pendingJump.load();
    if (jump >= 0 && pendingJump.compare_exchange_strong(jump, -1.0)) {
        JumpTo(jump);
        pos = jump;
        position = pos;
    }

    const double speed = targetSpeed.load();
    currentSpeed = speed;
    lastTarget = speed;
    const bool isPlaying = playing.load() != 0;

    // The audio under the play range must be decoded; otherwise silence and a wake.
    const double s = (count + 10) * speed;
    const int f1 = std::clamp(int(std::rint(pos - s)), 0, std::max(len - 1, 0));
    const int f2 = std::clamp(int(std::rint(pos + s)), 0, std::max(len - 1, 0));
    int b1 = std::clamp(f1 / kBlockFrames, 0, std::max(trackBlocks - 1, 0));
    int b2 = std::clamp(f2 / kBlockFrames, 0, std::max(trackBlocks - 1, 0));
    if (b1 > b2) std::swap(b1, b2);
    for (int b = b1; b <= b2; ++b) {
        if (b < 0 || b >= kMaxBlocks) {
            std::memset(out, 0, bytes);
            if (wakeRelay) wakeRelay->request(kWakeDecoder);
            return;
        }
        if (loadRequest.load() || !blocks[b].load(std::memory_order_acquire)) {
            std::memset(out, 0, bytes);
            lastOutput[0] = lastOutput[1] = 0.0f;
            if (isPlaying && !loadRequest.load() && sourceReady && !instantStop) position = pos + count * speed;
            if (wakeRelay) wakeRelay->request(kWakeDecoder);
            return;
        }
    }

    auto gainFor = [&](double v) {
        if (!scratching && !brake && !analogControl && std::fabs(v) > 0.6) return kGainLength;
        return int(std::rint(std::min(std::fabs(v), 1.0) * kGainLength));
    };
    int counter = gainCounter.load();
    if (isPlaying) counter = gainFor(speed);
    float factor = float(counter) / float(kGainLength);

    int i = 0;
    while (isPlaying && i < count) {
        pos += speed;
        bool atEnd = false;
        if (pos > len - 1) {
            pos = len - 1;
            atEnd = true;
        } else if (pos < 0) {
            pos = 0;
            atEnd = true;
        }
        if (atEnd) {
            out[2 * i] = lastOutput[0] * factor;
            out[2 * i + 1] = lastOutput[1] * factor;
            ++i;
            break;
        }
        const long long i0 = (long long)std::floor(pos);
        const float t = float(pos - double(i0));
        float p[4][2];
        for (int k = 0; k < 4; ++k) readFrame(*this, i0 - 2 + k, len, &p[k][0], &p[k][1]);
        const float t2 = t * t, t3 = t2 * t;
        for (int c = 0; c < 2; ++c) {
            const float v = p[1][c] * (2 * t3 - 3 * t2 + 1) + p[2][c] * (3 * t2 - 2 * t3) +
                            (p[2][c] - p[0][c]) / 2 * (t3 - 2 * t2 + t) + (p[3][c] - p[1][c]) / 2 * (t3 - t2);
            lastOutput[c] = v * factor;
            out[2 * i + c] = lastOutput[c];
        }
        ++i;
    }
    // The tail: the last value fades out over at most kGainLength frames, across blocks.
    for (; i < count; ++i) {
        out[2 * i] = lastOutput[0] * factor;
        out[2 * i + 1] = lastOutput[1] * factor;
        if (counter >= 1) {
            --counter;
            factor = float(counter) / float(kGainLength);
        } else {
            lastOutput[0] = lastOutput[1] = 0.0f;
        }
    }
    gainCounter = counter;
    if (isPlaying) position = pos;
}
