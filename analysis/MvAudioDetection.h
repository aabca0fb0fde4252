// The track analyser: tempo, loudness gain and musical key of a whole track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/MvReplayGain.h"

// What the analyser needs of a musical-key detector. One detector serves one
// analyser, on one thread at a time.
class MvKeyDetectorInterface {
public:
    virtual ~MvKeyDetectorInterface() = default;
    // Starts an analysis of keyFrames frames at sampleRate.
    virtual bool reset(int keyFrames, int sampleRate) = 0;
    // Blocks of at most 44100 frames at 16-bit scale; stride is the number of
    // interleaved channels (1 here). Returns the frame count.
    virtual int addSamples(float* samples, int frames, int stride) = 0;
    // Writes the plain key name ("C#m", "A"; empty for no key) into out (at least
    // 8 bytes). False, with an empty text, when nothing was fed since reset.
    virtual bool getResult(char* out) = 0;
};

// Wraps any default-constructible detector class that has these three operations
// (getResult may also take a trailing "verbose" flag; false is passed).
template <class Detector>
class MvKeyDetectorAdapter final : public MvKeyDetectorInterface {
public:
    bool reset(int keyFrames, int sampleRate) override { return bool(detector.reset(keyFrames, sampleRate)); }
    int addSamples(float* samples, int frames, int stride) override {
        return int(detector.addSamples(samples, frames, stride));
    }
    bool getResult(char* out) override {
        if constexpr (requires(Detector& d) { d.getResult(out, false); })
            return bool(detector.getResult(out, false));
        else
            return bool(detector.getResult(out));
    }
    Detector detector;
};

// The link to the key detector built into the program (MvKeyDetectorLink.cpp):
// a new detector, or null when the program has none ...
MvKeyDetectorInterface* createKeyDetector();
// ... and the conversion of a detected key name, in place in a buffer of
// MvAudioDetection::kKeyNameSize bytes, to the stored notation ("08m/Am";
// " " for a name that names no key).
void normalizeKeyName(char* name);

using MvKeyDetectorFactory = MvKeyDetectorInterface* (*)();
using MvKeyNameNormalizer = void (*)(char* name);
// Replaces the two functions above for analysers made from now on (a null
// argument restores the built-in one). Set before analysers are made.
void setKeyDetectorHooks(MvKeyDetectorFactory factory, MvKeyNameNormalizer normalizer);

// Abstract track analyser. Feed a whole track of 44100 Hz audio in blocks of at
// most one second: reset, addSamples per block, finish, then the getters.
// The caller keeps three curves of one value per 100 samples (441 per second)
// for the whole track and passes each block's part: curveA receives the tempo
// estimator's own curve, envelope the energy envelope (may be null), curveB is
// only read (a second onset curve; pass zeros).
class MvAudioDetection {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kMaxBlockFrames = 44100;
    static constexpr int kKeyNameSize = 64;

    explicit MvAudioDetection(int smoothEnvelope);
    virtual ~MvAudioDetection();
    MvAudioDetection(const MvAudioDetection&) = delete;
    MvAudioDetection& operator=(const MvAudioDetection&) = delete;

    // Called when a tempo is forced; nothing to do.
    virtual void prepare() {}
    // Starts an analysis; a negative keyFrames means totalFrames, 0 turns key
    // detection off for this track.
    virtual void reset(int totalFrames, int keyFrames);
    // One interleaved block (at most 44100 frames; longer blocks are ignored).
    virtual void addSamples(const int16_t samples[], int frames, int channels, float curveA[], float curveB[],
                            float envelope[], bool forKey);
    virtual void addFloatSamples(const float samples[], int frames, int channels, float curveA[], float curveB[],
                                 float envelope[], bool forKey);
    virtual void setFoldRange(float lower, float upper);
    // Subtracts the mark levels from marked values.
    virtual void foldValues(float values[], int count);
    // Ends the analysis: normalises the envelope, takes gain and key (once per
    // reset) and runs the tempo search, which may write beat marks into marks.
    // Nonzero on success.
    virtual int finish(float curveA[], float curveB[], float envelope[], int count, int tempoHint, float marks[]);
    virtual float getGain();
    // Copies the key text ("08m/Am"; " " when none was found, empty when key
    // detection did not run) into out, cut to outSize bytes.
    virtual void getKeyName(char out[], size_t outSize = kKeyNameSize);
    virtual float getBpm() = 0;
    virtual float getBpmAt(int frame) = 0;
    // One RMS value per complete run of 100 samples, smoothed when chosen.
    virtual void computeEnvelope(const float samples[], int count, float out[]);
    // Loudness and key input; scales the block to 16-bit range in place.
    virtual void feedBlock(float mono[], int count, bool forKey);

    // Asked between the steps of finish, on the thread that runs it: true makes
    // finish give up and return 0 (the owner wants the analysis no more, e.g. its
    // deck loads another track). Set before finish runs.
    void setCancelCheck(std::function<bool()> check) { cancelCheck = std::move(check); }
    bool cancelRequested() const { return cancelCheck && cancelCheck(); }

    // A block was fed since the last reset.
    bool isDataFed() const { return dataFed; }
    // The last finish measured a loudness gain: false after a second finish
    // without reset (gain 0) and when the track was too short for one window.
    bool isGainValid() const { return gainValid; }
    bool isKeyEnabled() const { return keyEnabled; }
    int getTotalFrames() const { return totalFrames; }
    int getKeyFrames() const { return keyFrames; }
    float getFoldLower() const { return foldLower; }
    float getFoldUpper() const { return foldUpper; }

protected:
    virtual void onReset() = 0;
    virtual void processBlock(const float mono[], int count, float curveA[], float curveB[]) = 0;
    virtual int estimate(float curveA[], float curveB[], int count, int tempoHint, float marks[]) = 0;

    float foldLower = 0;
    float foldUpper = 0;
    std::unique_ptr<float[]> monoBuffer;
    // Scratch block for estimators that filter a copy of the block.
    std::unique_ptr<float[]> workBuffer;
    bool smoothEnvelope = false;
    float lastEnvelope = 0;
    bool dataFed = false;
    float gainDb = 0;
    bool gainEnabled = true;
    bool gainDone = false;
    bool gainValid = false;
    MvReplayGain replayGain;
    char keyName[kKeyNameSize] = {};
    bool keyEnabled = false;
    bool keyDone = false;
    std::unique_ptr<MvKeyDetectorInterface> keyDetector;
    MvKeyNameNormalizer keyNormalizer = nullptr;
    int totalFrames = 0;
    int keyFrames = 0;
    std::function<bool()> cancelCheck;

private:
    void analyseMonoBlock(int frames, float curveA[], float curveB[], float envelope[], bool forKey);
};

// A new analyser with the current tempo estimator, or the older one when
// useOldBpmDetection; null when out of memory.
MvAudioDetection* createAudioDetection(int smoothEnvelope, bool useOldBpmDetection);
