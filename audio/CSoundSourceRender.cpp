// The deck player: the render paths.
//
// Render picks a path for every block. The direct path reads the decoded blocks with
// a cubic interpolator at any speed: speed ramps, brake, scratch, reverse, loops and
// slip mode, the cue return, the end of the track and the fades; with key lock on it
// keeps the pitch by a time-domain splicer that skips or repeats whole pieces. The
// key-lock path plays the stretch rings that the stretch worker keeps ahead of the
// play head. A change of path, and a switch of rings, cross-fade.
//
// Everything here runs on the audio thread: no lock, no allocation, no log line. The
// workers are woken through wakeRelay; a key-lock block that finds the stretcher
// behind is only counted, and the stretch worker writes the log line for it
// (ReportStretchStarvation). The whole block is one reader section of memoryGate, so
// nothing it reads is freed under it.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "audio/MvWakeRelay.h"
#include "common/MvLog.h"

namespace {

constexpr int kPathFadeFrames = 44;  // a change of render path
constexpr int kRingFadeFrames = 88;  // a switch of stretch rings
constexpr double kHalfPi = 1.57079632679489661923;

inline double signOf(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }
inline int signOf(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// out = from x (1 - w) + out x w over the first `frames` frames, w rising from 0 by
// one step per float (left and right counted apart); the rest stays as it is.
void crossFade(float* out, const float* from, int count, int frames) {
    const int floats = 2 * std::min(count, frames);
    for (int k = 0; k < floats; ++k) {
        const float w = float(k) / float(floats);
        out[k] = from[k] * (1.0f - w) + out[k] * w;
    }
}

// Frames of the decoded track inside one render block; remembers the block it looked
// up last. Valid only inside the caller's reader section.
class FrameReader {
public:
    FrameReader(const CSoundSource& d, int len) : deck(d), length(len) {}

    // Frame `index` (0 <= index < length); silence when its block is not decoded.
    void read(long long index, float* l, float* r) {
        const int block = int(index / CSoundSource::kBlockFrames);
        if (block != cachedIndex) {
            cachedIndex = block;
            cached = (block >= 0 && block < CSoundSource::kMaxBlocks)
                         ? deck.blocks[block].load(std::memory_order_acquire)
                         : nullptr;
        }
        if (!cached) {
            *l = *r = 0.0f;
            return;
        }
        const int o = int(index - static_cast<long long>(block) * CSoundSource::kBlockFrames) * 2;
        *l = float(cached->samples[o]) * CSoundSource::kSampleScale;
        *r = float(cached->samples[o + 1]) * CSoundSource::kSampleScale;
    }

    // A frame of the cubic's four: inside the track as it is; near either end every
    // index becomes |index mod length|.
    void readWrapped(long long index, bool wrap, float* l, float* r) {
        if (wrap) {
            index %= length;
            if (index < 0) index = -index;
        }
        read(index, l, r);
    }

    // A frame for the splicer: index mod length; a negative one lies outside the track
    // and is silence.
    void readSplice(long long index, float* l, float* r) {
        index %= length;
        if (index < 0) {
            *l = *r = 0.0f;
            return;
        }
        read(index, l, r);
    }

private:
    const CSoundSource& deck;
    const int length;
    int cachedIndex = -1;
    const CSoundSource::TBlock* cached = nullptr;
};

}  // namespace

// ---- the choice of path ------------------------------------------------------------------

void CSoundSource::Render(float* out, int count) {
    if (!out || count <= 0) return;
    if (count > kMaxRenderFrames) {
        std::memset(out, 0, size_t(count) * 2 * sizeof(float));
        return;
    }
    MvReaderSection section(memoryGate);
    const bool highQuality = highQualityTimeStretch.load() != 0;
    const bool wantKeyLock = highQuality && keyLock.load() && !scratching.load() && !instantStop.load() &&
                             !momentum.load() && !cueReturnPending.load() && !brake.load() &&
                             !analogControl.load() && direction.load() == 1;
    const int wanted = wantKeyLock ? kPathKeyLock : kPathDirect;
    if (!highQuality || wanted == renderPath.load()) {
        if (wantKeyLock)
            RenderKeyLock(out, count, true);
        else
            RenderDirect(out, count);
        return;
    }

    // The path changes: both render this block and the old one fades into the new.
    float* previous = scratchBlock.get();
    if (wantKeyLock) {
        // A jump asked for now belongs to both paths (the direct one must not take it
        // away from the key-lock path by its own restored position).
        double jump = pendingJump.load();
        if (jump >= 0 && pendingJump.compare_exchange_strong(jump, -1.0)) {
            JumpTo(jump);
            position = jump;
        }
        const double saved = position.load();
        RenderDirect(previous, count);
        position = saved;
        RenderKeyLock(out, count, true);
    } else {
        RenderKeyLock(previous, count, false);
        RenderDirect(out, count);
    }
    crossFade(out, previous, count, kPathFadeFrames);
    renderPath = wanted;
}

// ---- the direct path -----------------------------------------------------------------------

void CSoundSource::RenderDirect(float* out, int count) {
    if (!out || count <= 0) return;
    const size_t bytes = size_t(count) * 2 * sizeof(float);
    if (count > kMaxRenderFrames || !sourceOpen) {
        std::memset(out, 0, bytes);
        return;
    }
    MvReaderSection section(memoryGate);
    const int len = length.load();
    if (!sourceOpen || len <= 0) {
        std::memset(out, 0, bytes);
        return;
    }
    const int trackBlocks = std::clamp(blockCount.load(), 1, kMaxBlocks);

    // The block works on copies and publishes them at the end. `published` is what
    // `position` held when this block last read or wrote it: a position that another
    // thread sets meanwhile is kept.
    double pos = position.load();
    double published = pos;
    double cur = currentSpeed.load();
    double last = lastTarget.load();
    double step = speedStep.load();
    auto jumpTo = [&](double frame) {
        position.store(pos);
        JumpTo(frame);
        pos = frame;
        position.store(pos);
        published = pos;
    };
    auto publish = [&] {
        if (pos != published) {
            double expected = published;
            position.compare_exchange_strong(expected, pos);
        }
        currentSpeed.store(cur);
        lastTarget.store(last);
        speedStep.store(step);
    };

    // A value that is not a number would poison every later block.
    if (!std::isfinite(pos)) pos = 0.0;
    if (!std::isfinite(cur) || !std::isfinite(last) || !std::isfinite(step)) cur = last = step = 0.0;

    // Back at the start after running backwards: forward again at the last target.
    if (pos <= 0 && cur < 0 && direction.load() == 1) cur = last;

    // The cue return: stop, end any loop, back to the selected cue.
    if (cueReturnPending.load() && cueReturnPending.exchange(0)) {
        if (playing.load()) NotifyPlayState(0);
        playing = 0;
        scratchMode = 0;
        barSkipAccumulator = 0;
        ExitLoop(true);
        const int c = SelectedCueFrame();
        if (c < len) jumpTo(c);
    }

    // Positioned by a scratch while paused: the CUE button then sets a cue point.
    if (scratching.load() && !wasPlaying.load() && !movedByScratch.load()) movedByScratch = 1;

    double jump = pendingJump.load();
    if (jump >= 0 && pendingJump.compare_exchange_strong(jump, -1.0)) jumpTo(jump);

    // The audio under the play range must be decoded; otherwise silence, the position
    // runs on and the decoder is woken.
    {
        const double s = (count + 10) * cur;
        const double hi = double(len - 1);
        const int f1 = int(std::rint(std::clamp(pos - s, 0.0, hi)));
        const int f2 = int(std::rint(std::clamp(pos + s, 0.0, hi)));
        int b1 = std::clamp(f1 / kBlockFrames, 0, trackBlocks - 1);
        int b2 = std::clamp(f2 / kBlockFrames, 0, trackBlocks - 1);
        if (b1 > b2) std::swap(b1, b2);
        for (int b = b1; b <= b2; ++b) {
            if (loadRequest.load() || !blocks[b].load(std::memory_order_acquire)) {
                std::memset(out, 0, bytes);
                lastOutput[0] = lastOutput[1] = 0.0f;
                if (playing.load() && !loadRequest.load() && sourceReady.load() && !instantStop.load())
                    pos += count * cur;
                publish();
                if (wakeRelay) wakeRelay->request(kWakeDecoder);
                return;
            }
        }
    }

    // The gain: full at normal speeds, following the speed below 0.6 and while
    // scratching, braking or steered by the live input; a stop fades from its value.
    auto gainFor = [&](double v, bool analogCounts) {
        if (!scratching.load(std::memory_order_relaxed) && !brake.load(std::memory_order_relaxed) &&
            !(analogCounts && analogControl.load(std::memory_order_relaxed)) && std::fabs(v) > 0.6)
            return kGainLength;
        return int(std::rint(std::min(std::fabs(v), 1.0) * kGainLength));
    };
    if (heldAtTrackEnd && pos > 0 && pos < len - 1) heldAtTrackEnd = false;
    int counter = gainCounter.load();
    // Held at an end of the track the fade goes on across blocks instead of starting
    // again with every block.
    if (playing.load() && !heldAtTrackEnd) counter = gainFor(cur, true);
    float factor = float(counter) / float(kGainLength);

    const bool keyLockOn = keyLock.load() != 0;
    float beatLengthForLoopIn = -1.0f;  // looked up when needed, once per block
    int loopBeats = 0, loopBeatLength = -1;
    auto loopBeatsNow = [&] {
        if (loopBeatLength < 0) {
            loopBeatLength = int(std::rint(GetBeatLength()));
            cachedBeatLength = loopBeatLength;
        }
        loopBeats = LoopBeatsOf(loopLength.load(), loopBeatLength);
    };
    bool loopBeatsKnown = false;
    auto quantumBoundary = [&] {
        if (!loopBeatsKnown) {
            loopBeatsNow();
            loopBeatsKnown = true;
        }
        return loopBeats < 1 || loopBeats >= 64 || passCount.load() % (64 / loopBeats) == 0;
    };

    int spCounter = splicerCounter;
    int spOffset = splicerOffset.load();
    int spCorrection = splicerCorrection.load();
    FrameReader reader(*this, len);

    int i = 0;
    for (; i < count; ++i) {
        if (!playing.load(std::memory_order_relaxed)) break;  // the tail fades the last value

        if (instantStop.load(std::memory_order_relaxed) && instantStop.exchange(0)) {
            last = 0.0;
            cur = 0.0;
            counter = 0;
            factor = 0.0f;
        }
        bool mom = momentum.load(std::memory_order_relaxed) != 0;
        const bool analog = analogControl.load(std::memory_order_relaxed) != 0;
        const bool braking = brake.load(std::memory_order_relaxed) != 0;
        const bool scr = scratching.load(std::memory_order_relaxed) != 0;
        if (mom) {
            cur = std::clamp(cur, -4.0, 4.0);
            counter = gainFor(cur, false);
            factor = float(counter) / float(kGainLength);
        }
        double target = targetSpeed.load(std::memory_order_relaxed);
        if (!std::isfinite(target)) target = last;
        bool rampAnew = false;
        if (braking && !analog) {
            if (target != 0.0) targetSpeed.compare_exchange_strong(target, 0.0);
            target = 0.0;
            if (mom) {
                momentum = 0;
                mom = false;
                rampAnew = true;
            }
        }

        // Speed ramp: a new target gets a step that reaches it linearly in N frames;
        // with momentum the step is worked out anew every frame, so the speed glides
        // towards the target exponentially. A step that does not lead to the target
        // (left from an earlier ramp) is worked out anew as well.
        if (target != last || mom || rampAnew || (cur != last && (last - cur) * step <= 0)) {
            last = target;
            const double diff = target - cur;
            const bool inside = pos > 0 && pos < len - 1;
            double n;
            if (braking)
                n = analog ? 1000.0 : 62500.0;
            else if (analog)
                n = 1000.0;
            else if (!inside)
                n = 1.0;
            else if (mom)
                n = 75000.0;
            else
                n = std::clamp(2500.0 * std::fabs(target), 500.0, 2000.0);
            step = diff / n;
        }
        if (cur != last) {
            double next = cur + step;
            // A step that passes the target lands on it; so does one that reaches it
            // but for the rounding of the sum of the steps.
            if ((last - next) * signOf(step) <= std::fabs(step) * 1e-4) next = last;
            cur = next;
            if (mom && std::fabs(cur - last) <= 0.01) {
                cur = last;
                momentum = 0;
                mom = false;
            }
            counter = gainFor(cur, true);
            factor = float(counter) / float(kGainLength);
        }

        // Advance: the splicer moves one frame at a time in the play direction and
        // skips or repeats a piece once a period; otherwise the position moves by the
        // speed.
        const bool splice = keyLockOn && !scr && !braking;
        if (splice) {
            if (cur != 0) pos += signOf(cur);
            if (++spCounter >= kSplicerPeriod) {
                pos += spOffset * signOf(cur);
                spCounter = 0;
                const int base = int(std::rint((std::fabs(cur) - 1.0) * kSplicerPeriod));
                spOffset = base - spCorrection;
                const int reference = kSplicerWindow * signOf(spOffset) + int(std::rint(pos)) + kSplicerPeriod;
                int candidate = 0;
                float best = 0.0f;
                for (int k = -148; k <= 148; k += 4) {
                    const float score = Correlate(reference, kSplicerWindow, k - spOffset);
                    if (score > best) {
                        best = score;
                        candidate = k;
                    }
                }
                const int coarse = candidate;
                for (int k = coarse - 3; k <= coarse + 3; ++k) {
                    const float score = Correlate(reference, kSplicerWindow, k - spOffset);
                    if (score > best) {
                        best = score;
                        candidate = k;
                    }
                }
                spOffset = base - spCorrection - candidate;
                spCorrection = -candidate;
                splicerCandidate = candidate;
                splicerReference = reference;
            }
        } else {
            pos += cur;
        }

        // A loop-in point is dropped once the play head is 32 beats away from it.
        if (loopInSet.load(std::memory_order_relaxed)) {
            if (beatLengthForLoopIn < 0) beatLengthForLoopIn = GetBeatLength();
            if (std::fabs(pos - loopStart.load()) >= 32.0 * beatLengthForLoopIn) ExitLoop(false);
        }

        // Loops and the ends of the track.
        if (!loopActive.load(std::memory_order_relaxed) || scr) {
            if (pos > len - 1 || pos < 0) {
                pos = pos < 0 ? 0.0 : double(len - 1);
                out[2 * i] = lastOutput[0] * factor;
                out[2 * i + 1] = lastOutput[1] * factor;
                heldAtTrackEnd = true;
                ++i;
                break;
            }
        } else {
            if (pendingLoopChange.load(std::memory_order_relaxed) && quantumBoundary()) {
                const int ps = pendingLoopStart.load(), pe = pendingLoopEnd.load();
                const int ls = loopStart.load(), le = loopEnd.load(), ll = loopLength.load();
                passCount = 0;
                if (ps == ls && pe == le) {
                    pendingLoopChange = 0;
                } else if ((ps < pos && pos < pe) || (std::abs(ps - ls) > ll - 50 && (pos < ls || pos > le))) {
                    TakeOverPendingLoop();
                    loopBeatsNow();
                }
            }
            if (exitAfterPass.load(std::memory_order_relaxed) && quantumBoundary()) pos += EndLoopAfterPass();
            if (loopActive.load(std::memory_order_relaxed)) {
                const int ls = loopStart.load(), le = loopEnd.load();
                if (pos > le || pos < ls) {
                    jumpTo(pos > le ? ls : le);
                    passCount.fetch_add(1);
                    slipAccumulator = slipAccumulator.load() + loopLength.load();
                }
            }
        }

        // The output frame.
        if (heldAtTrackEnd) {
            heldAtTrackEnd = false;
            counter = gainFor(cur, true);
            factor = float(counter) / float(kGainLength);
        }
        const double i0d = std::floor(pos);
        const long long i0 = static_cast<long long>(i0d);
        float l, r;
        if (splice) {
            float al, ar, bl, br;
            reader.readSplice(i0, &al, &ar);
            const int x = spOffset != 0 ? kSplicerWindow : 0;
            const int p = spCounter - kSplicerPeriod + x;
            if (p >= 0 && spOffset != 0) {
                reader.readSplice(static_cast<long long>(signOf(cur) * spOffset) + i0, &bl, &br);
                const double theta = double(p) / double(x) * kHalfPi;
                const float c = float(std::cos(theta)), s = float(std::sin(theta));
                const float c2 = c * c, s2 = s * s;
                l = al * c2 + bl * s2;
                r = ar * c2 + br * s2;
            } else {
                l = al;
                r = ar;
            }
        } else {
            const float t = float(pos - i0d);
            const bool wrap = !(i0 >= 2 && i0 < len - 1);
            float p[4][2];
            for (int k = 0; k < 4; ++k) reader.readWrapped(i0 - 2 + k, wrap, &p[k][0], &p[k][1]);
            const float t2 = t * t, t3 = t2 * t;
            const float h1 = 2 * t3 - 3 * t2 + 1, h2 = 3 * t2 - 2 * t3, h3 = t3 - 2 * t2 + t, h4 = t3 - t2;
            l = p[1][0] * h1 + p[2][0] * h2 + (p[2][0] - p[0][0]) / 2 * h3 + (p[3][0] - p[1][0]) / 2 * h4;
            r = p[1][1] * h1 + p[2][1] * h2 + (p[2][1] - p[0][1]) / 2 * h3 + (p[3][1] - p[1][1]) / 2 * h4;
        }
        lastOutput[0] = l * factor;
        lastOutput[1] = r * factor;
        out[2 * i] = lastOutput[0];
        out[2 * i + 1] = lastOutput[1];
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
    splicerCounter = spCounter;
    splicerFade = std::max(0, spCounter - kSplicerPeriod + kSplicerWindow);
    splicerOffset = spOffset;
    splicerCorrection = spCorrection;
    publish();
}

float CSoundSource::Correlate(int start, int frames, int shift) {
    const int len = length.load();
    if (frames <= 0 || len <= 0) return 0.0f;
    if (shift < 0) {
        if (start + shift < 0 || start + frames >= len) return 0.0f;
    } else if (start < 0 || start + frames + shift >= len) {
        return 0.0f;
    }
    MvReaderSection section(memoryGate);
    long long sum = 0;
    int j = start;
    const int end = start + frames;
    while (j < end) {
        const int ba = j / kBlockFrames, bb = (j + shift) / kBlockFrames;
        if (ba >= kMaxBlocks || bb >= kMaxBlocks) return 0.0f;
        const TBlock* a = blocks[ba].load(std::memory_order_acquire);
        const TBlock* b = blocks[bb].load(std::memory_order_acquire);
        if (!a || !b) return 0.0f;
        const int oa = j - ba * kBlockFrames, ob = j + shift - bb * kBlockFrames;
        const int run = std::min({end - j, kBlockFrames - oa, kBlockFrames - ob});
        const int16_t* pa = a->samples + 2 * oa;
        const int16_t* pb = b->samples + 2 * ob;
        for (int k = 0; k < 2 * run; ++k) sum += int(pa[k]) * int(pb[k]);
        j += run;
    }
    return float(double(sum) * double(kSampleScale) * double(kSampleScale));
}

// ---- the key-lock path -------------------------------------------------------------------------

void CSoundSource::RenderKeyLock(float* out, int count, bool advance) {
    if (!out || count <= 0) return;
    const size_t bytes = size_t(count) * 2 * sizeof(float);
    if (count > kMaxRenderFrames || !sourceOpen) {
        std::memset(out, 0, bytes);
        return;
    }
    MvReaderSection section(memoryGate);
    const int len = sourceOpen ? length.load() : 0;

    double jump = pendingJump.load();
    if (jump >= 0 && pendingJump.compare_exchange_strong(jump, -1.0)) {
        JumpTo(jump);
        position = jump;
    }

    // Nothing to play. At the end of the track the key-lock path stops the deck. The
    // last frame played fades out as in the direct path rather than stopping dead.
    double pos = position.load();
    if (len <= 0 || !playing.load() || pos >= len - 1) {
        if (len > 0 && pos >= len - 1 && advance) {
            position = double(len - 1);
            playing = 0;
        }
        int counter = gainCounter.load();
        float l = lastOutput[0], r = lastOutput[1];
        for (int i = 0; i < count; ++i) {
            const float factor = float(counter) / float(kGainLength);
            out[2 * i] = l * factor;
            out[2 * i + 1] = r * factor;
            if (counter >= 1)
                --counter;
            else
                l = r = 0.0f;
        }
        if (advance) {
            gainCounter = counter;
            lastOutput[0] = l;
            lastOutput[1] = r;
        }
        return;
    }

    if (advance && loopInSet.load() && std::fabs(pos - loopStart.load()) >= 32.0 * GetBeatLength()) ExitLoop(false);

    bool played = false;
    if (loopActive.load() && !scratching.load()) {
        const int beatLength = int(std::rint(GetBeatLength()));
        cachedBeatLength = beatLength;
        int beats = LoopBeatsOf(loopLength.load(), beatLength);
        auto boundary = [&] { return beats < 1 || beats >= 64 || passCount.load() % (64 / beats) == 0; };
        if (pendingLoopChange.load() && boundary()) {
            const int ps = pendingLoopStart.load(), pe = pendingLoopEnd.load();
            const int ls = loopStart.load(), le = loopEnd.load(), ll = loopLength.load();
            passCount = 0;
            if (ps == ls && pe == le) {
                pendingLoopChange = 0;
            } else if ((ps < pos && pos < pe) ||
                       (std::abs(ps - ls) > ll - 50 && (std::fabs(pos - ls) <= count || std::fabs(pos - le) <= count))) {
                TakeOverPendingLoop();
                beats = LoopBeatsOf(loopLength.load(), beatLength);
            }
        }
        if (exitAfterPass.load() && boundary()) {
            const double slip = EndLoopAfterPass();
            if (slip != 0) {
                pos += slip;
                position = pos;
            }
        }
        if (loopActive.load()) {
            const int ls = loopStart.load(), le = loopEnd.load();
            if (pos > le || pos < ls) {
                const double to = pos > le ? ls : le;
                JumpTo(to);
                position = to;
                passCount.fetch_add(1);
                slipAccumulator = slipAccumulator.load() + loopLength.load();
            }
        }
        if (loopActive.load()) {
            const int ls = loopStart.load(), le = loopEnd.load();
            const double p = position.load();
            const double ratio = RenderFromStretchRing(out, count, advance);
            const double e = p + count * ratio;
            if (e > le && ratio > 0) {
                // The loop turns inside this block: the frames that lie beyond the loop's
                // last frame come from the loop start, so that every pass is exactly as
                // long as the loop.
                const int inside = int(std::floor((le - p) / ratio)) + 1;
                const int n = std::clamp(count - inside, 0, count - 1);
                if (advance) {
                    JumpTo(ls);
                    position = double(ls);
                    passCount.fetch_add(1);
                    slipAccumulator = slipAccumulator.load() + loopLength.load();
                } else {
                    position = double(ls);
                }
                if (n > 0) {
                    float* turn = loopTurnBlock.get();
                    RenderFromStretchRing(turn, n, advance);
                    std::memcpy(out + 2 * size_t(count - n), turn, size_t(n) * 2 * sizeof(float));
                }
            }
            if (!advance) position = p;
            played = true;
        }
    }
    if (!played) RenderFromStretchRing(out, count, advance);
    // After a block the rings could not serve, the fade-out's state stays for the
    // next block.
    if (advance && !ringMissed) {
        gainCounter = kGainLength;
        lastOutput[0] = out[2 * count - 2];
        lastOutput[1] = out[2 * count - 1];
    }
}

void CSoundSource::FadeOutRingMiss(float* out, int count, bool advance) {
    int counter = gainCounter.load();
    float l = lastOutput[0], r = lastOutput[1];
    for (int i = 0; i < count; ++i) {
        const float factor = float(counter) / float(kGainLength);
        out[2 * i] = l * factor;
        out[2 * i + 1] = r * factor;
        if (counter >= 1)
            --counter;
        else
            l = r = 0.0f;
    }
    if (advance) {
        gainCounter = counter;
        lastOutput[0] = l;
        lastOutput[1] = r;
        ringMissed = true;
    }
}

void CSoundSource::FadeInAfterRingMiss(float* out, int count, bool advance) {
    if (!ringMissed) return;
    // What the fade-out would have played next fades into the new sound.
    int counter = gainCounter.load();
    float l = lastOutput[0], r = lastOutput[1];
    // (Over the whole block when it is shorter than the fade.)
    const int n = std::min(count, kGainLength);
    for (int i = 0; i < n; ++i) {
        const float w = float(i + 1) / float(n + 1);
        const float factor = float(counter) / float(kGainLength);
        out[2 * i] = l * factor * (1.0f - w) + out[2 * i] * w;
        out[2 * i + 1] = r * factor * (1.0f - w) + out[2 * i + 1] * w;
        if (counter >= 1)
            --counter;
        else
            l = r = 0.0f;
    }
    if (advance) ringMissed = false;
}

double CSoundSource::RenderFromStretchRing(float* out, int count, bool advance) {
    const int a = activeRing.load() & 1;
    const double ratio = rings[a].ratio.load();
    if (advance) {
        // A later switch to the direct path goes on at the same speed.
        const double speed = direction.load() * ratio;
        currentSpeed = speed;
        lastTarget = speed;
    }
    const double pos = position.load();
    const int previous = lastRenderRing.load() & 1;
    if (previous == a) {
        if (ReadStretchRing(out, count, pos, a)) {
            FadeInAfterRingMiss(out, count, advance);
            if (advance) position = pos + count * ratio;
        } else {
            // The stretcher is behind the play head (after a jump, for one): the last
            // frame heard fades out rather than stopping dead, and the position stays.
            FadeOutRingMiss(out, count, advance);
            stretchStarved.fetch_add(1, std::memory_order_relaxed);
            if (wakeRelay) wakeRelay->request(kWakeStretch);
        }
    } else {
        // The worker has switched rings: the old one fades into the new one. A ring
        // that cannot serve the range is replaced by the fade of the last frame heard.
        float* old = ringSwitchBlock.get();
        if (ringMissed || !ReadStretchRing(old, count, pos, previous)) FadeOutRingMiss(old, count, false);
        if (ReadStretchRing(out, count, pos, a)) {
            crossFade(out, old, count, kRingFadeFrames);
            if (advance) ringMissed = false;
        } else {
            if (wakeRelay) wakeRelay->request(kWakeStretch);
            FadeOutRingMiss(out, count, advance);
        }
        if (advance) position = pos + count * ratio;
    }
    lastRenderRing = a;
    return ratio;
}

void CSoundSource::ReportStretchStarvation() {
    if (stretchStarved.load() == 0) return;
    using namespace std::chrono;
    const long long now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (lastStarvationLogMs >= 0 && now - lastStarvationLogMs < 1000) return;
    stretchStarved = 0;
    lastStarvationLogMs = now;
    debugLog("dsp thread wake now");
}
