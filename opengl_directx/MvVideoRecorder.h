// The video recorder: the video mix with the master sound into one MPEG file.
//
// The render thread hands it a copy of the mixed picture (pushVideoFrame), the audio
// thread every master block (pushAudio); a worker converts, encodes and muxes both into
// the file: all the sound that has arrived at every step and between any two pictures,
// whether pictures come or not. Each picture is placed at its time on the sound's
// clock and encoded once; when the encoder falls behind, the pictures it cannot take
// are left out and the one before stays on screen (at no encoding cost), so the
// pictures keep in step with the sound however loaded the machine is.
// The container and codecs follow from the file name (".mpg": the MPEG program stream
// with MPEG-1 video and MP2 sound).
//
// Threads: pushVideoFrame on the render thread; pushAudio on the audio thread (no
// lock, allocation or log line); configure, start and stop on the thread of the
// command; the muxer on its own worker (normal priority, every 60 ms: a DJ's machine is
// busy by nature, and a muxer that only gets the idle time drops most of the pictures).
// Pictures are stamped on the sound's clock (the sample frames handed over, and the
// machine's time since the latest block, up to a period's time), so that picture and
// sound keep together however the sound device's clock runs against the machine's and
// however late its thread is; the audio thread moves that clock without a lock, and a
// small mutex that only the render and the command thread take orders the stamping
// against start and stop. stop only asks: a finisher thread of normal priority takes
// over from the worker and completes the file (the frames still queued, the sound still
// in the ring, the encoders' last output and the trailer) and reports a failure through
// takeFailure.
//
// Every recording is a take of its own: its file, frame queue, sound ring, clock and
// counters. A recording started while the last file is still being completed records
// from its first moment into its own take; the two never share state. What a take must
// drop (pictures on a full queue, sound on a full ring: silence stands in for it) is
// counted, said once in the log when it first happens and summed up when the file is
// complete, and so, apart, are the waiting pictures a take being completed lets go of
// when a new recording starts (kQueueBytes). A take never writes a file another take
// is still completing: recorded again under the same name meanwhile, it writes under a
// temporary name in the same folder, which takes the name once its file is complete
// (of two takes of one name, the later start's stays: the name is claimed at the
// start). A take whose write or completion fails keeps what it recorded (an MPEG
// program stream cut short plays): under its name as a complete take would, else, as a
// take whose rename fails, under its temporary name, which the message for the user
// gives; when a later take of its name holds the name and nothing of it is kept, the
// user is told nothing of it, as of a complete earlier take. A take stopped before its
// first picture and sound leaves no file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// thread at a time (a recording's worker, then its finisher once the worker is joined).
class MvVideoMux {
public:
    MvVideoMux();
    ~MvVideoMux();  // a session still open is ended (file completed)
    MvVideoMux(const MvVideoMux&) = delete;
    MvVideoMux& operator=(const MvVideoMux&) = delete;

    // Opens the file and writes its header: 0, or -1 with everything made freed and
    // the failure's text in lastError() (nothing is logged). The path names the format;
    // the bytes go to writePath when one is given (a temporary name), else to the path.
    int start(const char* path, int width, int height, double framesPerSecond, int videoBitRate,
              int audioBitRate, const char* writePath = nullptr);
    // Converts one picture (4 bytes a pixel, RGBA or BGRA) to the output size and
    // encodes it at its time (the lag rule): dropped when more than 1.1 frames early;
    // when more than 1.1 frames late, the picture before it stays on until its time
    // (in MPEG-1 video by repeat pictures that cost no encoding; another codec encodes
    // it again, ten times at the most), and the first picture of a file is shown from
    // its start. A late picture is encoded once, and the file keeps its clock. A run
    // of late (or early) pictures is said in one line, with its count, once the
    // pictures come on time again for a second's worth of frames, or the file ends.
    // 0, or -1 on a failure (logged, but for a write into the file: outputFailed).
    int writeVideoFrame(const uint8_t* pixels, int width, int height, bool bottomUp, bool rgba,
                        double microseconds);
    // Interleaved stereo 16-bit samples at 44100 Hz; whole encoder frames are encoded,
    // the rest waits for the next call. 0, or -1 on a failure (logged, but for a write
    // into the file: outputFailed).
    int writeAudio(const int16_t* samples, int bytes);
    // Holds the last picture until the end of the sound (MPEG-1 video: by repeat
    // pictures), encodes the waiting sound (its last frame padded with silence), drains both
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
    // Video frames in the file, repeats of a held picture included (the presentation
    // time of the next one).
    int64_t framesEncoded() const { return videoFrames; }
    // Pictures handed to the encoder: a picture held without it is not one.
    int64_t picturesEncoded() const { return picturesIn; }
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
    struct LagEpisode {
        bool open = false;
        int64_t pictures = 0;
        int64_t frames = 0;
    };
    int fail(const char* text);
    int encodeConverted();
    int holdLastPicture(int64_t frames);
    int writeRepeats();
    void noteEpisode(LagEpisode& episode, int64_t frames);
    void pictureOnTime();
    void sayEpisodes();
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
    int64_t picturesIn = 0;             // pictures handed to the encoder
    std::vector<uint8_t> repeatable;    // a picture that repeats the last one (MPEG-1)
    int lastReference = 0;              // the temporal reference of the latest picture
    int64_t lastVideoPts = -1;          // of the latest picture in the file
    int64_t heldAfter = -1;             // repeats wait for the picture of this time
    int64_t heldFrames = 0;             // and how many
    LagEpisode lateEpisode, earlyEpisode;
    int64_t onTimeSince = 0;  // pictures on time since the last late or early one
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
    // The bytes of pictures waiting in all takes together (16 full-HD pictures). When a
    // recording starts, the takes still being completed keep at most half of it (beyond
    // that they let go of their oldest waiting pictures, the oldest takes' first), so
    // the running take always has the other half, whatever file is stuck. While no
    // other recording runs, a stopped take keeps every picture it took.
    static constexpr int64_t kQueueBytes = int64_t(128) << 20;
    static constexpr int kSampleRate = 44100;
    static constexpr int kRingFrames = 44100;  // one second of stereo float
    // The furthest the machine's time carries a recording's clock past its latest
    // sound block (or the latest delivery's length, when longer: the blocks that came
    // one right after another, as the engine renders a long device period in pieces):
    // further than a sound device leaves between two deliveries, so that a sound
    // thread held up does not carry the pictures past the sound.
    static constexpr double kMaxClockLeadSeconds = 0.1;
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
    // recording runs: its clock starts, frames and sound are taken from now on (also
    // while the last file is still being completed) and the worker opens the file at
    // once. The takes still being completed are left half the bound for waiting
    // pictures: they let go of their oldest ones beyond it. A file that cannot be
    // opened, and the first write into it that fails (a full disk), end the recording
    // by itself: one log line, the failure kept for takeFailure.
    bool start(const MvString& path);
    // Nothing when not recording. Otherwise the recording ends at once (nothing more is
    // taken) and a finisher of normal priority writes every picture still queued and
    // the sound that has arrived and completes the file; stop does not wait for it.
    void stop();

    // Render thread. Takes ownership of pixels (from allocatePixels) and answers true;
    // answers false and leaves them to the caller when not recording, for null pixels,
    // a side under 100 pixels or a full queue (32 frames, or kQueueBytes of pictures
    // waiting in all takes, those still being completed included: at most half of it).
    // A negative side means the configured one.
    bool pushVideoFrame(uint8_t* pixels, int width, int height, bool bottomUp) override;
    // Audio thread: count interleaved stereo float frames at 44100 Hz into the ring
    // while recording; a block that does not fit is dropped whole, and the muxer puts
    // as much silence in its place, so that the sound keeps in time with the pictures.
    void pushAudio(const float* frames, int count);

    // The seconds in the file: frames written / frames per second (0 while idle).
    float getRecordedSeconds() const;

    bool isRecording() override { return recording.load(std::memory_order_acquire); }
    // The worker opened the file of the current (or last) recording.
    bool isSessionOpen() const;
    // A stopped recording's file is still being completed.
    bool isFinishing() const { return finishesRunning.load(std::memory_order_acquire) > 0; }
    // A recording that ended by itself (its file could not be made or written), whose
    // file could not be completed or saved under its name, or that got no picture (its
    // file holds sound alone): the text for the user, once; false when none.
    bool takeFailure(std::string* text);
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    double getFramesPerSecond() const { return framesPerSecond; }
    int getVideoBitRate() const { return videoBitRate; }
    int getAudioBitRate() const { return audioBitRate; }
    bool getRgbaInput() const { return rgbaInput; }
    MvString getPath() const;
    // Counters of the current (or last started) recording; 0 before the first.
    int getFramesTaken() const;
    int64_t getFramesWritten() const;
    // Pictures the queue took (pushVideoFrame answered true).
    int64_t getFramesQueued() const;
    // The recording's time (by its sound) of the latest picture the muxer took, in
    // seconds.
    double getLastFrameSeconds() const;
    // How many frames the file is behind the latest picture's time: a picture late by
    // more than ten frames is written ten times only (0 when the file keeps up).
    int64_t getFramesBehind() const;
    // Pictures the muxer left out because they came more than 1.1 frames early.
    int64_t getFramesDroppedEarly() const;
    int64_t getAudioFramesTaken() const;
    int64_t getDroppedFrames() const;
    int64_t getDroppedAudioBlocks() const;
    // Sample frames of silence written in place of dropped blocks.
    int64_t getSilenceFramesWritten() const;
    // The bytes of the pictures waiting in all takes (those the muxers hold included).
    int64_t getWaitingPictureBytes() const { return queuedBytes.load(std::memory_order_relaxed); }

    // The buffers pushVideoFrame takes: width x height x 4 bytes (new[]).
    static uint8_t* allocatePixels(int width, int height);
    static void freePixels(uint8_t* pixels);
    // The same from the recorder's few spare buffers of the last size (render thread):
    // a buffer the muxer is done with comes back instead of being freed, so that a
    // capture does not map fresh pages every frame. releasePixels takes back one that
    // pushVideoFrame refused.
    uint8_t* acquirePixels(int width, int height);
    void releasePixels(uint8_t* pixels, int width, int height);

    // Tests: called on the muxing thread before each picture is encoded (a slow or
    // held-up encoder stands in this way); null: none.
    using PictureHook = void (*)(void* user);
    static void setPictureHookForTest(PictureHook hook, void* user);

    // One float sample as the file's 16-bit sample: x 32767, rounded to nearest
    // (ties to even), clamped.
    static int16_t toSample(float value);

private:
    struct Take;
    static void workerStep(void* take);
    static void finishStep(void* take);
    void runStep(Take& take);
    void finishRecording(Take& take);
    Take* takeForStart();
    void letGoOfEndedTakes();
    void waitForAudioThread();
    void openSession(Take& take);
    void claimName(Take& take, const std::string& target);
    bool chooseFile(Take& take);
    // How a take's file ends: complete; cut short by a failed write or completion (what
    // it holds is kept); empty (no player opens it: it goes); or never begun (the
    // session could not be opened).
    enum class FileEnd { complete, cutShort, empty, notBegun };
    // Answers where the file is now (empty: it is gone); laterHolds: a later take of
    // that name holds the name.
    std::string releaseFile(Take& take, FileEnd end, bool* laterHolds = nullptr);
    static std::string keptText(const Take& take, const std::string& kept);
    void reportCutShort(Take& take, const std::string& text);
    void muxQueued(Take& take, bool worker);
    void takeFrame(Take& take, const TVideoRecorderFrame& frame);
    void takeAudio(Take& take);
    void discardQueue(Take& take);
    void shareTheBound(Take& started);
    static void freeLetGo(Take& take);
    void discardAudio(Take& take);
    void endRecordingAfterFailure(Take& take);
    void endAfterWriteFailure(Take& take);
    void reportFailure(const std::string& text);
    static double soundClockSeconds(const Take& take);
    void recycle(uint8_t* pixels, size_t bytes);
    void emptySpares();

    // Orders stamping against the moment recording goes on and off: current changes
    // under it.
    std::mutex clockMutex;

    mutable std::mutex pathMutex;  // path: command thread
    MvString path;

    // start, stop and the destructor, one at a time: the takes and finishers are theirs.
    std::mutex controlMutex;
    // Every take made; kept until the recorder goes (a thread that read a pointer to one
    // a moment ago finds it still there) and used again once its file is complete.
    std::vector<std::unique_ptr<Take>> takes;
    std::vector<MvThread*> finishers;
    std::atomic<int> finishesRunning{0};
    std::atomic<int64_t> queuedBytes{0};  // of the pictures waiting in all takes
    uint64_t starts = 0;  // under controlMutex

    // The files the takes write (claimed by start, released at the end of their
    // completion; under claimsMutex, which is never held across a call to the disk, so
    // that a start never waits for another take's rename), and of each path some take
    // of which replaced it with a temporary file, the latest start's number that did
    // (under filesMutex: the muxing threads, and start when it cannot make a worker; a
    // take lets go of its claim under it too). Lock order: filesMutex, then claimsMutex.
    struct FileInUse {
        std::string target;
        const Take* take;
    };
    struct Replacement {
        std::string target;
        uint64_t sequence;
    };
    std::mutex filesMutex;
    std::mutex claimsMutex;
    std::vector<FileInUse> filesInUse;
    std::vector<Replacement> replaced;

    std::atomic<bool> recording{false};
    // The take that receives frames and sound (null while not recording). Set and
    // cleared under clockMutex; the audio thread reads it inside audioUse.
    std::atomic<Take*> current{nullptr};
    // The take the counters are read from: the last one started.
    std::atomic<Take*> shown{nullptr};
    // Odd while the audio thread is inside pushAudio: a take that left current is
    // written no more once this has moved on from an odd value it had.
    std::atomic<uint64_t> audioUse{0};

    std::mutex failureMutex;
    std::string failure;  // the text for the user, under failureMutex
    std::atomic<bool> failurePending{false};

    // Settings: written by configure while idle, read by start, the render thread (a
    // negative frame side) and the command thread.
    std::atomic<double> framesPerSecond{30.0};
    std::atomic<int> width{960};
    std::atomic<int> height{540};
    std::atomic<int> videoBitRate{1000000};
    std::atomic<int> audioBitRate{128000};
    std::atomic<bool> rgbaInput{true};

    // Spare pixel buffers with their sizes; spareBytes is the size last asked for.
    struct Spare {
        uint8_t* pixels;
        size_t bytes;
    };
    static constexpr int kSpareBuffers = 4;
    MvBoundedQueue<Spare> spares{kSpareBuffers};
    std::atomic<size_t> spareBytes{0};
};
