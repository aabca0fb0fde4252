// The video recorder: the video mix with the master sound into one MPEG file.
//
// The render thread hands it a copy of the mixed picture (pushVideoFrame), the audio
// thread every master block (pushAudio); an idle-priority worker converts, encodes and
// muxes both into the file: after each video frame, all the sound that has arrived.
// The container and codecs follow from the file name (".mpg": the MPEG program stream
// with MPEG-1 video and MP2 sound).
//
// Threads: pushVideoFrame on the render thread; pushAudio on the audio thread (no
// lock, allocation or log line); configure, start and stop on the thread of the
// command; the muxer on its own worker (idle priority, every 60 ms). Pictures are
// stamped on the sound's clock (the sample frames handed over, and the machine's time
// since the latest block), so that picture and sound keep together however the sound
// device's clock runs against the machine's; the audio thread moves that clock without
// a lock, and a small mutex that only the render and the command thread take orders
// the stamping against start and stop. stop only asks: a finisher thread of normal priority takes
// over from the worker and completes the file (the frames still queued, the sound
// still in the ring, the encoders' last output and the trailer) and reports a failure
// through takeFailure. A recording started meanwhile waits until that file is
// complete; it takes nothing before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/MvBoundedQueue.h"
#include "common/MvRingBuffer.h"
#include "common/MvStopwatch.h"
#include "common/MvString.h"
#include "opengl_directx/MvVideoMix.h"

class MvThread;
class MvWorkerThread;
struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwsContext;

// One picture waiting for the muxer. Owns its pixels (width x height x 4 bytes, rows
// packed, allocated with MvVideoRecorder::allocatePixels).
struct TVideoRecorderFrame {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool bottomUp = false;  // the first row in memory is the picture's bottom row
    double seconds = 0.0;   // the recording's time of the frame, by its sound
};

// The codec time base of a frame rate: numerator / denominator.
struct MvVideoTimeBase {
    int num;
    int den;
};

// One FFmpeg output file: streams, encoders, scaler and the sound FIFO. Used by one
// thread at a time (the recorder's worker, then stop once the worker is joined).
class MvVideoMux {
public:
    MvVideoMux();
    ~MvVideoMux();  // a session still open is ended (file completed)
    MvVideoMux(const MvVideoMux&) = delete;
    MvVideoMux& operator=(const MvVideoMux&) = delete;

    // Opens the file and writes its header: 0, or -1 with everything made freed and
    // the failure's text in lastError() (nothing is logged).
    int start(const char* path, int width, int height, double framesPerSecond, int videoBitRate,
              int audioBitRate);
    // Converts one picture (4 bytes a pixel, RGBA or BGRA) to the output size and
    // encodes it as often as its time asks (the lag rule): dropped when more than 1.1
    // frames early, repeated (at most 10 times) when more than 1.1 frames late.
    // 0, or -1 on a failure (logged, but for a write into the file: outputFailed).
    int writeVideoFrame(const uint8_t* pixels, int width, int height, bool bottomUp, bool rgba,
                        double microseconds);
    // Interleaved stereo 16-bit samples at 44100 Hz; whole encoder frames are encoded,
    // the rest waits for the next call. 0, or -1 on a failure (logged, but for a write
    // into the file: outputFailed).
    int writeAudio(const int16_t* samples, int bytes);
    // Encodes the waiting sound (its last frame padded with silence), drains both
    // encoders, writes the trailer, closes the file and frees the session. 0, or -1
    // when a write, the trailer or the close failed (the reason in lastError(); the file
    // is incomplete). Nothing (0) when not open.
    int end();
    // Frees the session without writing more: the file stays as it is.
    void abandon();

    bool isOpen() const { return open; }
    // A write into the file failed (writeVideoFrame and writeAudio answered -1): the
    // reason is in lastError(), nothing more is written.
    bool outputFailed() const { return failedOutput; }
    // Video frames handed to the encoder (the presentation time of the next one).
    int64_t framesEncoded() const { return videoFrames; }
    // Sample frames handed to the sound FIFO.
    int64_t audioSamplesWritten() const { return audioSamplesIn; }
    // The frames the latest picture's time asked for beyond the ten copies it may have:
    // how far the file is behind its clock (0 when it keeps up).
    int64_t framesBehind() const { return behind; }
    // Pictures not encoded because they came more than 1.1 frames early.
    int64_t framesDroppedEarly() const { return droppedEarly; }
    const std::string& lastError() const { return error; }

    // The codec time base for a frame rate (a rate matches within 0.02; any other: 1/15).
    static MvVideoTimeBase timeBaseFor(double framesPerSecond);

private:
    int fail(const char* text);
    int addVideoStream(int width, int height, double framesPerSecond, int bitRate);
    int addAudioStream(int bitRate);
    int sendVideo(const AVFrame* frame);
    int sendAudio(const AVFrame* frame);
    int drain(AVCodecContext* codec, AVStream* stream, const char* writeError);
    int outputFailure(const char* text, int code);
    void release();

    AVFormatContext* context = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVCodecContext* videoCodec = nullptr;
    AVCodecContext* audioCodec = nullptr;
    AVFrame* converted = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = -1, scalerHeight = -1, scalerFormat = -1;
    int64_t videoFrames = 0;
    int64_t behind = 0;
    int64_t droppedEarly = 0;
    int64_t audioSamplesIn = 0;
    int64_t audioSamplesOut = 0;  // presentation time of the next sound frame
    bool fileOpen = false;
    bool open = false;
    bool failedOutput = false;
    std::string error;
};

class MvVideoRecorder : public MvVideoMixRecorder {
public:
    static constexpr int kQueueFrames = 32;
    static constexpr int kSampleRate = 44100;
    static constexpr int kRingFrames = 44100;  // one second of stereo float
    static constexpr int kMaxPathBytes = 4095;
    static constexpr int kMinFrameSide = 100;

    MvVideoRecorder();
    ~MvVideoRecorder() override;  // stops a running recording (file completed)
    MvVideoRecorder(const MvVideoRecorder&) = delete;
    MvVideoRecorder& operator=(const MvVideoRecorder&) = delete;

    virtual const char* getName() const { return "ffmpeg-video"; }

    // False and nothing changed while recording. A rate <= 0 becomes 30; the size is
    // at least 640 x 360; sampleRate is not used (always 44100 Hz).
    bool configure(int width, int height, double framesPerSecond, int sampleRate, int videoBitRate,
                   int audioBitRate, bool rgbaInput);
    // False while recording, for an empty path or one over 4095 bytes. Otherwise the
    // recording runs: its clock starts and the worker opens the file at once. A
    // file that cannot be opened, and the first write into it that fails (a full disk),
    // end the recording by itself: one log line, the failure kept for takeFailure.
    bool start(const MvString& path);
    // Nothing when not recording. Otherwise the recording ends at once (nothing more is
    // taken) and a finisher of normal priority writes what is still queued and the
    // sound that has arrived and completes the file; stop does not wait for it.
    void stop();

    // Render thread. Takes ownership of pixels (from allocatePixels) and answers true;
    // answers false and leaves them to the caller when not recording, for null pixels,
    // a side under 100 pixels or a full queue (32 frames). A negative side means the
    // configured one.
    bool pushVideoFrame(uint8_t* pixels, int width, int height, bool bottomUp) override;
    // Audio thread: count interleaved stereo float frames at 44100 Hz into the ring
    // while recording; a block that does not fit is dropped whole, and the muxer puts
    // as much silence in its place, so that the sound keeps in time with the pictures.
    void pushAudio(const float* frames, int count);

    // The seconds in the file: frames written / frames per second.
    float getRecordedSeconds() const;

    bool isRecording() override { return recording.load(std::memory_order_acquire); }
    // The worker opened the file of the current recording.
    bool isSessionOpen() const { return sessionOpen.load(std::memory_order_acquire); }
    // A stopped recording's file is still being completed.
    bool isFinishing() const { return finishesRunning.load(std::memory_order_acquire) > 0; }
    // A recording that ended by itself (its file could not be made or written) or whose
    // file could not be completed: the text for the user, once; false when none.
    bool takeFailure(std::string* text);
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    double getFramesPerSecond() const { return framesPerSecond; }
    int getVideoBitRate() const { return videoBitRate; }
    int getAudioBitRate() const { return audioBitRate; }
    bool getRgbaInput() const { return rgbaInput; }
    MvString getPath() const;
    // Counters of the current (or last) recording.
    int getFramesTaken() const { return framesTaken.load(std::memory_order_relaxed); }
    int64_t getFramesWritten() const { return framesWritten.load(std::memory_order_relaxed); }
    // Pictures the queue took (pushVideoFrame answered true).
    int64_t getFramesQueued() const { return framesQueued.load(std::memory_order_relaxed); }
    // The recording's time (by its sound) of the latest picture the muxer took, in
    // seconds.
    double getLastFrameSeconds() const { return lastFrameSeconds.load(std::memory_order_relaxed); }
    // How many frames the file is behind the latest picture's time: a picture late by
    // more than ten frames is written ten times only (0 when the file keeps up).
    int64_t getFramesBehind() const { return framesBehind.load(std::memory_order_relaxed); }
    // Pictures the muxer left out because they came more than 1.1 frames early.
    int64_t getFramesDroppedEarly() const { return framesDroppedEarly.load(std::memory_order_relaxed); }
    int64_t getAudioFramesTaken() const { return audioFramesTaken.load(std::memory_order_relaxed); }
    int64_t getDroppedFrames() const { return droppedFrames.load(std::memory_order_relaxed); }
    int64_t getDroppedAudioBlocks() const { return droppedAudio.load(std::memory_order_relaxed); }
    // Sample frames of silence written in place of dropped blocks.
    int64_t getSilenceFramesWritten() const { return silenceWritten.load(std::memory_order_relaxed); }

    // The buffers pushVideoFrame takes: width x height x 4 bytes (new[]).
    static uint8_t* allocatePixels(int width, int height);
    static void freePixels(uint8_t* pixels);
    // The same from the recorder's few spare buffers of the last size (render thread):
    // a buffer the muxer is done with comes back instead of being freed, so that a
    // capture does not map fresh pages every frame. releasePixels takes back one that
    // pushVideoFrame refused.
    uint8_t* acquirePixels(int width, int height);
    void releasePixels(uint8_t* pixels, int width, int height);

    // One float sample as the file's 16-bit sample: x 32767, rounded to nearest
    // (ties to even), clamped.
    static int16_t toSample(float value);

private:
    struct Run;
    struct Finish;
    static void workerStep(void* run);
    static void finishStep(void* finish);
    void runStep(const Run& step);
    void finishRecording(Finish& finish);
    void beginRecording();
    void beginQuietly();
    void endRun(Run* ended);
    void openSession(const std::string& target, uint64_t ofGeneration);
    void muxQueued(const Run* step, uint64_t ofGeneration, const std::string& target);
    void takeFrame(const TVideoRecorderFrame& frame);
    void takeAudio();
    void discardQueue();
    void discardAudio();
    void endRecordingAfterFailure(uint64_t ofGeneration);
    void endAfterWriteFailure(uint64_t ofGeneration, const std::string& target);
    void reportFailure(const std::string& text);
    std::string pathText() const;
    double soundClockSeconds() const;
    void recycle(uint8_t* pixels, size_t bytes);
    void emptySpares();

    // Orders stamping against the moment recording goes on and off.
    std::mutex clockMutex;
    // The sound clock: written by the audio thread (and by the start), read by the
    // render thread; the sequence is odd while a write is under way.
    struct SoundClock {
        std::atomic<uint32_t> sequence{0};
        std::atomic<int64_t> frames{0};   // sample frames handed over
        std::atomic<int64_t> counter{0};  // MvStopwatch::readCounter at the latest block
    };
    SoundClock soundClock;

    mutable std::mutex pathMutex;  // path: command thread and worker
    MvString path;
    std::string utf8Path;

    // start, stop and the destructor, one at a time: run and finisher are theirs.
    std::mutex controlMutex;
    Run* run = nullptr;           // the current recording's worker
    MvThread* finisher = nullptr; // the last finisher started
    std::atomic<int> finishesRunning{0};
    // Each start makes a new generation; stop marks it stopped.
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> stoppedGeneration{0};

    std::atomic<bool> recording{false};
    // Frames and sound are taken (the recording runs and has begun). Set and cleared
    // under clockMutex.
    std::atomic<bool> accepting{false};
    // The recording's counters and clock started (false while it waits for the last
    // file to be completed).
    std::atomic<bool> begun{false};
    std::atomic<bool> startPending{false};
    std::atomic<bool> sessionOpen{false};
    std::atomic<bool> queueFull{false};  // a drop episode is running (logged once)
    std::mutex failureMutex;
    std::string failure;  // the text for the user, under failureMutex
    std::atomic<bool> failurePending{false};
    std::atomic<int32_t> framesTaken{0};
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> framesQueued{0};
    std::atomic<double> lastFrameSeconds{0.0};
    std::atomic<int64_t> framesBehind{0};
    std::atomic<int64_t> framesDroppedEarly{0};
    std::atomic<int64_t> audioFramesTaken{0};
    std::atomic<int64_t> droppedFrames{0};
    std::atomic<int64_t> droppedAudio{0};
    std::atomic<int64_t> droppedAudioFrames{0};  // not yet replaced by silence
    std::atomic<int64_t> silenceWritten{0};

    // Settings: written by configure while idle, read by the worker, the render thread
    // (a negative frame side, the recorded seconds) and the command thread.
    std::atomic<double> framesPerSecond{30.0};
    std::atomic<int> width{960};
    std::atomic<int> height{540};
    std::atomic<int> videoBitRate{1000000};
    std::atomic<int> audioBitRate{128000};
    std::atomic<bool> rgbaInput{true};

    std::unique_ptr<int16_t[]> sampleBuffer;  // one second of stereo samples
    std::unique_ptr<float[]> floatBuffer;
    MvBoundedQueue<TVideoRecorderFrame> frameQueue{kQueueFrames};
    // Spare pixel buffers with their sizes; spareBytes is the size last asked for.
    struct Spare {
        uint8_t* pixels;
        size_t bytes;
    };
    static constexpr int kSpareBuffers = 4;
    MvBoundedQueue<Spare> spares{kSpareBuffers};
    std::atomic<size_t> spareBytes{0};
    MvRingBuffer audioRing{kRingFrames * 8};
    MvVideoMux mux;
};
