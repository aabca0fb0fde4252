// MvPreviewPlayer: pre-listening to a library file on the headphones without a
// deck. A worker decodes the file ahead into a FIFO; the mixer pulls the audio
// on the audio thread as its monitor-only channel.
//
// Three threads meet here. OpenFileName, Close, SeekToFrame and the queries come
// from the GUI or render thread; decoding runs on the worker; Render runs on the
// audio thread. Open, close, seek and the worker's pass are serialised by the
// player's mutex, which the audio thread never takes: it only reads the FIFO or
// plays silence, and wakes the worker through a relay.
//
// Every open and seek is a new request with its own generation. The FIFO is
// never reset: a request records how many bytes had been written into it, and
// the audio thread drops everything before that mark before it plays again, so
// no frame of an earlier request is heard after a frame of a later one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CBaseCodec.h"
#include "common/MvAudioFifo.h"
#include "common/MvString.h"

class CDecoderSelector;
class MvWakeRelay;
class MvWorkerThread;

class MvPreviewPlayer : public CAudioSignalSource {
public:
    // flags: 1 = playback reached the end.
    using StateCallback = void (*)(int flags, int tag, int selfId);

    static constexpr int kNotifyEnded = 1;
    static constexpr int kBlockFrames = 44100;       // frames per worker read
    static constexpr int kRingBytes = 705600;        // 2 s of stereo float frames
    static constexpr int kAheadBytes = 352800;       // the worker tops up below 1 s
    static constexpr int kWorkerPeriodMs = 300;
    static constexpr int kWorkerPriority = 1;        // lowest
    static constexpr int kFramesPerDecoderRead = 88200;

    MvPreviewPlayer(int selfId, int playOnOpen);
    // With a decoder front-end of the caller's (tests); its owner index should be
    // CDecoderSelector::kOwnerPreviewBase + selfId.
    MvPreviewPlayer(int selfId, int playOnOpen, std::unique_ptr<CDecoderSelector> decoder);
    ~MvPreviewPlayer() override;
    MvPreviewPlayer(const MvPreviewPlayer&) = delete;
    MvPreviewPlayer& operator=(const MvPreviewPlayer&) = delete;

    // Opens path and plays it from the start (when play-on-open is set). Opening
    // the file that is open already closes it and returns true.
    bool OpenFileName(const MvString& path);
    void Close();
    void SeekToFrame(int frame);
    int IsPlaying();
    MvString GetFileName();
    // The play position for the video thread: no notifications are delivered.
    int GetClockPosition();
    // Installed by the start-up; called from the thread that asks GetPosition.
    void SetStateCallback(StateCallback callback);
    int GetSelfId() const { return selfId; }
    int GetTag() const { return tag; }

    void Render(float* block, int frames) override;
    void ClearBuffer(float* block, int count) override;
    float GetBPM() override;
    // Delivers pending notifications to the state callback, then the position.
    int GetPosition() override;
    int GetLength() override;
    void PrepareRender(int stage) override;

    void SetMixInTime(double seconds) override;
    void SetMixOutTime(double seconds) override;
    void SetMixInFrame(int frame) override;
    void SetMixOutFrame(int frame) override;
    double GetMixInTime() override;
    double GetMixOutTime() override;
    int GetMixInFrame() override;
    int GetMixOutFrame() override;

    // The worker's pass (also called by tests and benchmarks to decode at once):
    // tops the FIFO up by one read when it holds less than a second.
    void DecodeStep();
    // Frames decoded ahead of the audio thread (an estimate off the audio thread).
    int GetBufferedFrames() const;

private:
    static void workerStep(void* self);
    void closeLocked();
    // Starts a new request at frame (the caller holds mutex).
    void publishRequestLocked(int frame, int playing);

    std::atomic<StateCallback> stateCallback{nullptr};
    const int selfId;
    const int tag = -1;
    const int playOnOpen;
    MvString fileName;  // guarded by mutex
    std::unique_ptr<CDecoderSelector> decoder;
    TAudioFormat request;

    std::atomic<int> open{0};
    std::atomic<int> length{0};
    std::atomic<int> playPosition{0};
    std::atomic<int> decodePosition{0};
    std::atomic<int> pendingNotifications{0};
    // generation x 2 + playing. The audio thread ends playback only by a
    // compare-exchange on the generation it played, so an end never stops a
    // newer request.
    std::atomic<uint32_t> playState{0};

    // The current request, published under a sequence count (odd while written).
    std::atomic<uint32_t> requestSeq{0};
    std::atomic<uint64_t> requestMark{0};  // FIFO bytes written before the request
    std::atomic<int> requestStart{0};      // its first frame

    // Serialises open, close, seek and the worker's pass.
    std::mutex mutex;
    uint64_t bytesWritten = 0;  // into the FIFO; under mutex
    std::vector<float> blockBuffer;

    // Audio thread only.
    uint64_t bytesRead = 0;
    uint32_t playedGeneration = 0;
    int playedStart = 0;
    uint64_t playedMark = 0;

    MvAudioFifo ring{kRingBytes};

    std::atomic<double> mixInSeconds{0.0}, mixOutSeconds{-1.0};
    std::atomic<int> mixInFrame{0}, mixOutFrame{-1};

    std::unique_ptr<MvWorkerThread> worker;
    std::unique_ptr<MvWakeRelay> wakeRelay;
};
