// MvAudioFileRecorder: records a stream of float frames into a WAV, AIFF or MP3
// file (44100 Hz, 16 bits), chosen by the file name's ending.
//
// Write runs on the audio thread: it converts the frames to 16-bit samples and
// appends them to a non-blocking staging ring (5 s); a writer thread moves them
// into the file every 250 ms. A block that does not fit (the writer fell more
// than five seconds behind) is dropped, counted and logged by the writer thread. A
// failed file write ends the recording: the file keeps what was written, with
// valid headers, the failure is logged and HasWriteError reports it.
#pragma once

#include "audio/CBaseCodec.h"
#include "audio/MvMasterRecorder.h"
#include "common/MvAudioFifo.h"
#include "common/MvString.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class CDecoderWAV;
class CDecoderAIF;
class CEncoderLame;
class MvWorkerThread;

class MvAudioFileRecorder : public MvMasterRecorder {
public:
    enum Kind { kNone = 0, kWav = 1, kAiff = 2, kMp3 = 3, kOgg = 4 };
    static constexpr int kSampleRate = 44100;
    static constexpr int kBufferBytes = 176400;  // one second of 16-bit stereo
    // The writer thread runs at the lowest priority: the ring gives it five seconds
    // of slack on a machine that is busy on every core.
    static constexpr int kStagingBytes = 5 * kBufferBytes;
    static constexpr int kWriterPeriodMs = 250;
    // While a WAV or AIFF file records, its header is brought up to date this often,
    // so that a recording cut off by a crash or a power loss keeps all but the last
    // seconds.
    static constexpr int kHeaderUpdateMs = 1000;

    // threaded: frames go through the staging ring and the writer thread (the
    // program's recorders); otherwise Write writes the file itself. mono: one
    // channel instead of two. lameLibrary: the MP3 encoder library to load.
    MvAudioFileRecorder(bool threaded, bool mono, const char* lameLibrary = nullptr);
    ~MvAudioFileRecorder() override;
    MvAudioFileRecorder(const MvAudioFileRecorder&) = delete;
    MvAudioFileRecorder& operator=(const MvAudioFileRecorder&) = delete;

    // Starts recording into path: ".wav" WAV, ".aif"/".aiff" AIFF, ".mp3" MP3 when
    // the encoder library is there. False while recording, for any other ending
    // or when the file cannot be created.
    bool Start(const MvString& path) override;
    // Interleaved frames (one float per channel); any count. The result is the
    // frames taken, 0 when not recording, after a write error or when the block
    // was dropped.
    int Write(const float* frames, int count) override;
    // Ends the recording: everything handed to Write before is written, the file
    // is completed and closed. Nothing when idle.
    void Stop() override;
    bool IsRecording() const override;
    // Seconds in the file so far (whole seconds for MP3); 0 when not recording.
    float GetSeconds() const override;

    MvString GetFileName() const;
    bool IsMp3Available() const;
    // The kind the path's ending selects (kNone for an unknown ending).
    Kind KindOfPath(const MvString& path) const;
    // Set when the last recording ended on a failed file write; cleared by Start.
    bool HasWriteError() const override { return writeError_.load(std::memory_order_acquire); }
    // Blocks (and their frames) dropped since Start because the writer fell behind.
    uint64_t GetDroppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }
    uint64_t GetDroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
    // The most audio the writer thread found waiting in the ring since Start, in
    // seconds (how far behind it fell).
    double GetLargestBacklogSeconds() const {
        return double(largestBacklog_.load(std::memory_order_relaxed)) / (channels_ * 2) / kSampleRate;
    }

    // The sample conversion: x 30000, clamped to 16 bits, truncated toward zero.
    static int16_t ToSample(float value);

private:
    static void drainCallback(void* self);
    // Moves the staged frames into the file; false after a failed write.
    bool drain();
    // Hands n frames of the drain buffer to the writer; ends the recording on failure.
    bool writeToFile(const int16_t* samples, int frames);
    void fail();
    void finish();
    void logDrops(bool final);
    void updateHeader();

    const bool threaded_;
    const int channels_;
    std::unique_ptr<CDecoderWAV> wav_;
    std::unique_ptr<CDecoderAIF> aiff_;
    std::unique_ptr<CEncoderLame> mp3_;
    CBaseCodec* writer_ = nullptr;  // control thread, and the writer thread while it runs
    Kind kind_ = kNone;
    TAudioFormat format_;

    mutable std::mutex control_;  // Start, Stop and the path
    MvString path_;

    std::atomic<bool> recording_{false};  // the audio thread stages while set
    std::atomic<int> activeWrites_{0};    // audio-thread Write calls in progress
    std::atomic<bool> failed_{false};     // the writer thread ended the recording
    std::atomic<bool> writeError_{false};
    std::atomic<float> seconds_{0.0f};
    std::atomic<uint64_t> droppedBlocks_{0};
    std::atomic<uint64_t> droppedFrames_{0};
    std::atomic<int> largestBacklog_{0};  // bytes
    uint64_t loggedDrops_ = 0;  // writer thread
    std::chrono::steady_clock::time_point headerUpdated_;  // writer thread
    bool headerUpdateFailed_ = false;                      // writer thread

    std::unique_ptr<int16_t[]> samples_;  // audio thread
    std::unique_ptr<int16_t[]> drained_;  // writer thread
    std::unique_ptr<MvAudioFifo> staging_;
    MvWorkerThread* thread_ = nullptr;
};
