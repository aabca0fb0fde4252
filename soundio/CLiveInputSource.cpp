/*
 * Feeds a routed line input into the mixer and, when the source is active, lets it drive a deck.
 * Render applies any requested timecode type and copies the input block out. For an active source
 * with a deck, it then reads a speed from the timecode decoder (type 1 and up) or from the tone
 * analyser (type 0), sets that speed on the deck, may move the deck's position, and renders the
 * deck over the block. Settings from the GUI arrive as atomics.
 */
#include "soundio/CLiveInputSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/MvTimecodeDecoder.h"
#include "audio/CSoundSource.h"

namespace {
constexpr int kInputBlockFrames = 4410;
}

// The input block holds at least kInputBlockFrames. The step arrays hold one more than the steps a
// full block can give, so the room that controlByTimecode passes always fits.
CLiveInputSource::CLiveInputSource(CSoundSource* d, int blockFrames)
    : deck(d),
      analyser(std::max(blockFrames, kInputBlockFrames)),
      inputFrames(std::max(blockFrames, kInputBlockFrames)),
      input(size_t(inputFrames) * 2, 0.0f),
      left(size_t(inputFrames)),
      right(size_t(inputFrames)),
      speeds(size_t(inputFrames / kStepFrames + 1)),
      levels(size_t(inputFrames / kStepFrames + 1)),
      positions(size_t(inputFrames / kStepFrames + 1)) {
    decoder = createTimecodeDecoder(inputFrames, 44100.0);
    setTimecodePreset(decoder, 4);
    setTimecodeSensitivity(decoder, 1.0);
    setTimecodeDecodePositions(decoder, true);
    // The key lock in force at construction is what SetActive puts back, until RememberDeckKeyLock
    // stores a new one.
    rememberedKeyLock = deck ? deck->GetKeyLock() : 0;
}

CLiveInputSource::~CLiveInputSource() { destroyTimecodeDecoder(decoder); }

void CLiveInputSource::SetActive(int on) {
    active.store(on ? 1 : 0, std::memory_order_relaxed);
    if (!deck) return;
    // Control runs with key lock off; leaving control puts back the remembered setting.
    deck->SetKeyLock(on ? 0 : rememberedKeyLock.load(std::memory_order_relaxed));
}

void CLiveInputSource::RememberDeckKeyLock() {
    rememberedKeyLock.store(deck ? deck->GetKeyLock() : 0, std::memory_order_relaxed);
}

void CLiveInputSource::SetTimecodeType(int type) { requestedType.store(type, std::memory_order_release); }

int CLiveInputSource::PresetForType(int type) {
    switch (type) {
        // Type 0 has no preset: applyTypeChange then records the type but leaves the decoder's
        // preset as it was. Unknown types get type 1's preset.
        case 0: return -1;
        case 1: return 4;
        case 2: return 5;
        case 3: return 0;
        case 4: return 1;
        case 5: return 2;
        case 6: return 3;
        case 7: return 6;
        default: return 4;
    }
}

double CLiveInputSource::SecondsForPosition(int type, double symbols) {
    double seconds = symbols / (type == 2 ? 172.265625 : 86.1328125);
    // The fold is subtracted once: 86132.8125 symbols for a type other than 2 is 1000 s, which
    // becomes 239.1 s.
    if (seconds >= kFoldSeconds) seconds -= kFoldSeconds;
    return seconds;
}

void CLiveInputSource::applyTypeChange() {
    const int type = requestedType.load(std::memory_order_acquire);
    if (type == appliedType.load(std::memory_order_relaxed)) return;
    const int preset = PresetForType(type);
    if (preset >= 0 && preset != appliedPreset.load(std::memory_order_relaxed)) {
        setTimecodePreset(decoder, preset);
        appliedPreset.store(preset, std::memory_order_relaxed);
    }
    appliedType.store(type, std::memory_order_relaxed);
}

void CLiveInputSource::moveDeck(double frame) {
    const double target = std::rint(frame);
    // The negated < also refuses a NaN target; targets at or past the deck's length are ignored.
    if (!(target < double(deck->GetLength()))) return;
    // Relative mode starts the deck as well; only the jump is skipped there.
    deck->PlayPause(1);
    if (!relative.load(std::memory_order_relaxed)) deck->SetPosition(target);
}

int CLiveInputSource::GetDecoderPreset() const { return decoder->preset(); }

int CLiveInputSource::DecodeTimecode(const float* l, const float* r, int frames, double* speedOut,
                                     double* levelOut, double* positionOut, int room) {
    // A decoder that is not ready leaves the arrays as they are: such a block reads as no step.
    std::fill_n(levelOut, room, std::nan(""));
    // steps goes in as the capacity and comes back as the count filled.
    int steps = room;
    processTimecodeBlock(decoder, l, r, frames, speedOut, levelOut, positionOut, &steps);
    return steps;
}

bool CLiveInputSource::controlByTimecode(const float* block, int frames, double* speedOut) {
    for (int i = 0; i < frames; ++i) {
        left[size_t(i)] = block[2 * i];
        right[size_t(i)] = block[2 * i + 1];
    }
    // One step per kStepFrames frames, so a block shorter than one step gives no reading.
    const int room = frames / kStepFrames;
    if (room <= 0) return false;
    const int steps = std::min(DecodeTimecode(left.data(), right.data(), frames, speeds.data(), levels.data(),
                                              positions.data(), room),
                               room);
    if (steps <= 0) return false;

    double speed = 0.0, level = 0.0, position = 0.0;
    int placed = 0;
    for (int i = 0; i < steps; ++i) {
        speed += speeds[size_t(i)];
        level += levels[size_t(i)];
        // Only positive positions count as decoded and enter the mean.
        if (positions[size_t(i)] > 0.0) {
            position += positions[size_t(i)];
            ++placed;
        }
    }
    speed /= steps;
    level /= steps;
    // A NaN level left from DecodeTimecode makes the mean non-finite and discards the whole block.
    if (!std::isfinite(speed) || !std::isfinite(level)) return false;
    *speedOut = level < kSilentLevel ? 0.0 : speed;

    if (placed > 0) {
        const double seconds = SecondsForPosition(appliedType.load(std::memory_order_relaxed), position / placed);
        // Example: deck at 10.00 s and medium at 10.08 s differ by 0.08, more than kJumpSeconds,
        // so the deck moves to the medium.
        if (std::isfinite(seconds) &&
            std::fabs(deck->GetPosition() / double(kEngineSampleRate) - seconds) > kJumpSeconds)
            moveDeck(seconds * kEngineSampleRate);
    }
    return true;
}

void CLiveInputSource::controlByTone(float* block, int frames, double* speedOut) {
    *speedOut = analyser.Analyse(block, frames);
    const int w = analyser.GetCurrentWord();
    const int v = analyser.GetPreviousWord();
    // Two positive words within 2 of each other count as a steady reading. The deck moves only
    // when that reading is more than 1 from the last word followed: after 10, a reading of 11
    // stays put, while 13 moves to 13 times kWordFrames.
    if (w > 0 && v > 0 && std::abs(v - w) < 3) {
        if (std::abs(lastPositionWord - w) > 1) moveDeck(double(w) * CLiveInputAnalyser::kWordFrames);
        lastPositionWord = w;
    }
}

void CLiveInputSource::Render(float* block, int frames) {
    if (!block || frames <= 0) return;
    applyTypeChange();
    // Never read past the input block: the rest of a longer request is silence.
    const int n = std::min(frames, inputFrames);
    std::memcpy(block, input.data(), sizeof(float) * 2 * size_t(n));
    if (n < frames) std::memset(block + 2 * size_t(n), 0, sizeof(float) * 2 * size_t(frames - n));
    // Without a deck (the microphone's input) the line always passes through.
    if (!active.load(std::memory_order_relaxed) || !deck) return;

    double speed = 0.0;
    bool steered = true;
    // The applied type, not the requested one, so the reading matches the preset the decoder runs.
    if (appliedType.load(std::memory_order_relaxed) >= 1)
        steered = controlByTimecode(block, n, &speed);
    else
        controlByTone(block, n, &speed);
    // A block that gave no reading leaves the deck's speed as it is.
    if (steered) deck->SetAnalogSpeed(speed);
    // The deck's render replaces the copied input in the block.
    deck->Render(block, frames);
}

void CLiveInputSource::ClearBuffer(float*, int) {}

float CLiveInputSource::GetBPM() { return deck ? deck->GetBPM() : 0.0f; }

int CLiveInputSource::GetPosition() { return deck ? deck->GetPosition() : 0; }

int CLiveInputSource::GetLength() { return deck ? deck->GetLength() : -1; }

void CLiveInputSource::PrepareRender(int stage) {
    if (deck) deck->PrepareRender(stage);
}
