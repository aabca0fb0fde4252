// CLiveInputSource: a routed line input in the mixer. The router's input callback
// writes the device input into its input block; Render, in the same device
// callback, plays it through (inactive, or without a deck) or, when active, lets it
// steer the deck: timecode types 1 to 7 through the timecode decoder, type 0 through
// the analog-tone analyser, and then plays the deck's audio instead.
//
// There are five: one per deck and the microphone's, which has no deck.
// SetActive, SetTimecodeType, SetRelative and RememberDeckKeyLock come from the GUI
// and render threads: they only store atomics. A type change is applied by Render
// between two blocks, so it never overlaps a decoder block and the audio thread
// takes no lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CLiveInputAnalyser.h"
#include "soundio/MvAudioRouter.h"

class CSoundSource;
class MvTimecodeDecoder;

class CLiveInputSource : public CAudioSignalSource, public MvRoutedInput {
public:
    static constexpr int kStepFrames = 32;
    // Below this mean level the medium counts as stopped.
    static constexpr double kSilentLevel = 0.025;
    // A deck further than this from the medium is moved to it.
    static constexpr double kJumpSeconds = 0.05;
    // Positions past this many seconds are folded back by it.
    static constexpr double kFoldSeconds = 760.9;

    // deck: the deck it steers (not owned), null for the microphone's input.
    CLiveInputSource(CSoundSource* deck, int blockFrames);
    ~CLiveInputSource() override;
    CLiveInputSource(const CLiveInputSource&) = delete;
    CLiveInputSource& operator=(const CLiveInputSource&) = delete;

    void SetActive(int on);
    int IsActive() const { return active.load(std::memory_order_relaxed); }
    void RememberDeckKeyLock();
    int GetRememberedKeyLock() const { return rememberedKeyLock.load(std::memory_order_relaxed); }
    // 0 analog tone, 1..7 timecode (others read as 1's format); applied at the next block.
    void SetTimecodeType(int type);
    int GetTimecodeType() const { return requestedType.load(std::memory_order_relaxed); }
    // The type and decoder preset the last block ran with (audio thread's view).
    int GetAppliedTimecodeType() const { return appliedType.load(std::memory_order_relaxed); }
    int GetAppliedPreset() const { return appliedPreset.load(std::memory_order_relaxed); }
    // Relative mode: control starts the deck but never moves its position.
    void SetRelative(int on) { relative.store(on ? 1 : 0, std::memory_order_relaxed); }
    int IsRelative() const { return relative.load(std::memory_order_relaxed); }
    CSoundSource* GetDeck() const { return deck; }
    CLiveInputAnalyser& GetAnalyser() { return analyser; }
    // The preset the decoder is set to (audio thread's view).
    int GetDecoderPreset() const;

    // The decoder preset of a timecode type (-1: analog control, preset unchanged).
    static int PresetForType(int type);
    // A decoded position in symbols as seconds on the medium.
    static double SecondsForPosition(int type, double symbols);

    // CAudioSignalSource
    void Render(float* block, int frames) override;
    void ClearBuffer(float* block, int count) override;
    float GetBPM() override;
    int GetPosition() override;
    int GetLength() override;
    void PrepareRender(int stage) override;

    // MvRoutedInput
    float* GetInputBlock() override { return input.data(); }
    int GetInputBlockFrames() const override { return inputFrames; }

protected:
    // One block through the timecode decoder: fills up to `room` steps, returns how
    // many it filled. Tests put a scripted reading here.
    virtual int DecodeTimecode(const float* l, const float* r, int frames, double* speedOut, double* levelOut,
                               double* positionOut, int room);

private:
    void applyTypeChange();
    // Steers the deck from the timecode decoder; false when the block gave no step.
    bool controlByTimecode(const float* block, int frames, double* speedOut);
    void controlByTone(float* block, int frames, double* speedOut);
    void moveDeck(double frame);

    std::atomic<int> requestedType{1};
    std::atomic<int> active{0};
    int lastPositionWord = 0;
    std::atomic<int> rememberedKeyLock{0};
    std::atomic<int> relative{0};
    CSoundSource* const deck;
    CLiveInputAnalyser analyser;
    MvTimecodeDecoder* decoder = nullptr;
    int inputFrames;
    std::vector<float> input;
    std::atomic<int> appliedType{1};
    std::atomic<int> appliedPreset{4};
    // Work of the audio thread, sized at construction.
    std::vector<float> left;
    std::vector<float> right;
    std::vector<double> speeds;
    std::vector<double> levels;
    std::vector<double> positions;
};
