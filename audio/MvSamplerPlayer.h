// MvSamplerPlayer: one sampler slot. A whole sample of at most 30 s held in memory
// as stereo float frames, played with loop, speed and direction, a resonant filter
// and an optional tempo and phase sync to the leading deck. Each slot is the source
// of its own mixer channel. A slot can also record the master output into a file
// through its own recorder (recordIntoSamplers).
//
// Threads:
// - Render and PrepareRender run on the audio thread, and so does
//   recordIntoSamplers (from the master tap). They take no lock, allocate nothing
//   and never wait.
// - Everything else runs on the thread of the action (one at a time per slot). A
//   load decodes the whole file there, synchronously.
// - The sample (data and length together) is published through one atomic pointer
//   and read by the render only inside a section of `gate`. A load, replace or
//   unload unpublishes the old sample, waits for the sections that may still read it
//   and only then frees it; the render finds either the old or the new sample whole.
// - The filter parameters travel as one set under a sequence counter; the audio
//   thread designs the filter from a set it read whole and also carries out the
//   filter reset a stop asks for.
// - The recorder is made once (first SetRecording on), published atomically and
//   kept until the slot is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/CAudioSignalSource.h"
#include "audio/CBaseCodec.h"
#include "common/MvString.h"

class CDecoderSelector;
class CSoundSource;
class MvAudioFileRecorder;
class MvFilterBank;
class MvReaderGate;

class MvSamplerPlayer : public CAudioSignalSource {
public:
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxFrames = 1323000;     // 30 s at 44100 Hz
    static constexpr int kReadFrames = 44100;      // frames per decoder read
    static constexpr double kSyncLeadFrames = 970.2;  // the slot runs 22 ms ahead of the deck
    static constexpr int kMaxSyncPitch = 5000;     // a sync needing more than 50 % is refused
    static constexpr float kMaxFilterFrequency = 20000.0f;

    // Called on the audio thread when a sample that does not loop reaches its end,
    // with (0, slot index, -1). It must return at once: no lock it may wait on, no
    // allocation, no file, log or toolkit call.
    using EndCallback = void (*)(int zero, int slotIndex, int minusOne);

    // decoder: the front-end to read files with; null makes the program's own
    // (sampler owner index).
    explicit MvSamplerPlayer(int slotIndex, std::unique_ptr<CDecoderSelector> decoder = nullptr);
    ~MvSamplerPlayer() override;
    MvSamplerPlayer(const MvSamplerPlayer&) = delete;
    MvSamplerPlayer& operator=(const MvSamplerPlayer&) = delete;

    // ---- CAudioSignalSource (audio thread) -----------------------------------------
    void Render(float* block, int frames) override;
    void ClearBuffer(float*, int) override {}
    // 2646000 x beats / length when loaded with beats, else 0.
    float GetBPM() override;
    int GetPosition() override;
    int GetLength() override;
    void PrepareRender(int stage) override;

    // ---- control (the action's thread) ----------------------------------------------
    // Decodes path into memory (from the library's cue-in to cue-out when the track
    // has both). False, and the slot empty, when it cannot be opened, is empty or is
    // longer than 30 s.
    bool LoadFile(const MvString& path);
    // Copies count interleaved stereo frames (1 to kMaxFrames) as the sample.
    bool LoadFromBuffer(const float* frames, int count);
    void Unload();
    void SetPlaying(int on);
    void SetPosition(double frame);
    void SetLoop(int on) { loop = on; }
    void SetSync(int on) { sync = on; }
    void SetBeats(int n) { beats = n; }
    int GetLoop() const { return loop; }
    int GetSync() const { return sync; }
    int GetBeats() const { return beats; }
    int GetBaseRate() const { return baseRate; }
    int GetPitch() const { return pitch; }
    int IsLoaded() const { return length.load(std::memory_order_acquire) > 0; }
    int IsPlaying() const { return playing; }
    double GetSpeed() const { return speed; }
    // The caller derives the ratio from the base rate and its pitch control; a
    // value that is not finite is ignored.
    void SetSpeed(double ratio);
    void SetFilter(int lowPass, float frequency, float resonance);
    // on: makes the recorder (threaded, stereo) when there is none and starts it on
    // path; off: stops it. The result is the start's, or true for off.
    bool SetRecording(int on, const MvString& path);
    MvString GetRecordingFileName();
    float GetRecordingSeconds();
    // Path of the loaded file; empty for a sample from a buffer or none.
    MvString GetFileName();
    // An overview of the loaded sample for a display: count values, each the largest
    // magnitude of its stretch of frames (both channels). Returns how many were
    // written: count, or 0 (nothing written) when no sample is loaded.
    int CopyPeaks(float* out, int count);
    int GetSlotIndex() const { return slotIndex; }
    void SetEndCallback(EndCallback callback) { endCallback = callback; }

    // Tempo sync to deck d as a start with sync on does it (nothing for null).
    void SyncToDeck(CSoundSource* d);

    // Reads the recorder for recordIntoSamplers (audio thread).
    MvAudioFileRecorder* GetRecorder() const { return recorder.load(std::memory_order_acquire); }

    // ---- the arithmetic of the phase alignment (pure; for the tests) ----------------
    // Beat length in frames for a tempo: 2646000 / bpm when bpm is above 1, else
    // 22050, truncated, at least 1.
    static int BeatLengthOf(float bpm);
    // The part of the beat that has passed at position, 0..1 (as a deck measures
    // its own phase), in the direction of play.
    static double PhaseAt(double position, int beatLength, double activeSpeed);
    // The deck's phase kSyncLeadFrames later, kept within 0..1.
    static double LeadDeckPhase(double deckFraction, int deckBeatLength);
    // Slot phase minus deck phase, taken the short way round (|result| <= 0.5).
    static double PhaseDifference(double slotPhase, double deckPhase);
    // Where position goes when moved by x frames in a sample of length frames.
    static double MovedPosition(double position, double x, int length, bool looping);

    // The sync deck, for the tests.
    CSoundSource* GetSyncDeck() const { return syncDeck; }
    int IsSyncPending() const { return syncPending; }

private:
    struct TSample {
        std::unique_ptr<float[]> data;  // length x 2 interleaved
        int length = 0;
    };

    void Publish(std::unique_ptr<TSample> sample);
    void FinishLoad();
    void AlignPhase();
    void ApplyFilterParams();
    void EndOfOneShot(double rewindTo);

    std::atomic<int> syncPending{0};
    std::atomic<CSoundSource*> syncDeck{nullptr};
    std::atomic<EndCallback> endCallback{nullptr};
    std::unique_ptr<CDecoderSelector> decoder;
    TAudioFormat request{44100, 2, 32, 32, 0, 0};
    const int slotIndex;
    std::atomic<int> playing{0};
    std::atomic<int> length{0};  // of the published sample; 0 when empty
    std::atomic<int> loop{1};
    std::atomic<int> sync{0};
    std::atomic<int> beats{0};
    std::atomic<TSample*> sample{nullptr};
    std::unique_ptr<MvReaderGate> gate;
    std::atomic<double> position{0.0};
    std::atomic<double> speed{1.0};
    std::atomic<double> activeSpeed{1.0};
    std::atomic<int> baseRate{1};
    std::atomic<int> pitch{0};
    std::mutex nameMutex;  // control threads only
    MvString name;

    std::unique_ptr<MvFilterBank> filter;
    // The parameter set: written between two increments of filterSeq (odd while
    // writing); the audio thread applies a set whose even sequence it has not
    // applied yet and that did not change while it read it.
    std::mutex filterSetMutex;  // control threads only
    std::atomic<uint32_t> filterSeq{2};
    std::atomic<int> filterLowPassIn{0};
    std::atomic<float> filterFrequencyIn{-1.0f};
    std::atomic<float> filterResonanceIn{0.707f};
    uint32_t filterApplied = 0;        // audio thread
    float filterFrequency = -1.0f;     // audio thread: the set in use
    std::atomic<bool> filterResetRequest{false};

    std::atomic<MvAudioFileRecorder*> recorder{nullptr};
};

// The sampler table: at most kMaxSlots slots, filled at start-up.
// Appends a new slot with that index; null when the table is full.
MvSamplerPlayer* createSamplerPlayer(int slotIndex);
int getSamplerCount();
MvSamplerPlayer* getSamplerPlayer(int index);
// Deletes every slot of the table. Only when nothing renders or records them any
// more (shutdown, tests).
void destroySamplerPlayers();
// The master tap's part: every slot whose recorder records gets the frames
// (interleaved stereo). Audio thread.
void recordIntoSamplers(const float* frames, int count);
