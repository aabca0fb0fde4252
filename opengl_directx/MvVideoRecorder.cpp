#include "opengl_directx/MvVideoRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "audio/FFmpegInit.h"
#include "common/MvLog.h"
#include "common/MvThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWorkerPriority = 0;  // idle
constexpr int kFinisherPriority = 3;  // normal
constexpr int kWorkerPeriodMs = 60;
constexpr int kGopSize = 12;
constexpr int kMaxCopies = 10;
constexpr double kLagLimit = 1.1;
constexpr int kChannels = 2;

struct RateRow {
    double fps;
    MvVideoTimeBase timeBase;
};
constexpr RateRow kRates[] = {
    {23.976, {1001, 24000}}, {24.0, {1, 24}}, {25.0, {1, 25}}, {29.97, {1001, 30000}},
    {30.0, {1, 30}},         {50.0, {1, 50}}, {59.94, {1001, 60000}}, {60.0, {1, 60}},
};
constexpr MvVideoTimeBase kOtherRate = {1, 15};

}  // namespace

// ---- the mux session ----------------------------------------------------------------

MvVideoMux::MvVideoMux() { ffmpegInit(); }

MvVideoMux::~MvVideoMux() {
    end();
    release();
    ffmpegRelease();
}

MvVideoTimeBase MvVideoMux::timeBaseFor(double framesPerSecond) {
    for (const RateRow& row : kRates)
        if (std::fabs(framesPerSecond - row.fps) < 0.02) return row.timeBase;
    return kOtherRate;
}

int MvVideoMux::fail(const char* text) {
    error = text;
    release();
    return -1;
}

int MvVideoMux::start(const char* path, int width, int height, double framesPerSecond, int videoBitRate,
                      int audioBitRate) {
    if (open) end();
    release();
    error.clear();
    failedOutput = false;
    videoFrames = behind = droppedEarly = audioSamplesIn = audioSamplesOut = 0;
    if (!path || !path[0]) return fail("MUX: ERROR - Can't determine format description for file.");
    const AVOutputFormat* format = av_guess_format(nullptr, path, nullptr);
    if (!format) return fail("MUX: ERROR - Can't determine format description for file.");
    if (avformat_alloc_output_context2(&context, format, nullptr, path) < 0 || !context)
        return fail("MUX: ERROR - Can't allocate output format context.");
    if (addVideoStream(width, height, framesPerSecond, videoBitRate) < 0) return -1;
    if (addAudioStream(audioBitRate) < 0) return -1;
    packet = av_packet_alloc();
    audioFrame = av_frame_alloc();
    if (!packet || !audioFrame) return fail("MUX: ERROR - Can't allocate buffer to hold encoded audio.");
    if (!(context->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&context->pb, path, AVIO_FLAG_WRITE) < 0) {
            char text[4200];
            std::snprintf(text, sizeof(text), "MUX: ERROR - Can't open output file '%s' to write.", path);
            return fail(text);
        }
        fileOpen = true;
    }
    if (avformat_write_header(context, nullptr) < 0) return fail("MUX: ERROR - Can't write output file headers.");
    debugLog("MUX: Video Output Codec Timebase: %d / %d", videoCodec->time_base.num, videoCodec->time_base.den);
    debugLog("MUX: Audio Output Codec Timebase: %d / %d", audioCodec->time_base.num, audioCodec->time_base.den);
    debugLog("MUX: Audio Output Codec Frame Size: %d samples", audioCodec->frame_size);
    open = true;
    return 0;
}

int MvVideoMux::addVideoStream(int width, int height, double framesPerSecond, int bitRate) {
    videoStream = avformat_new_stream(context, nullptr);
    if (!videoStream) return fail("MUX: ERROR - Can't add video stream to output file.");
    videoStream->id = 0;
    const AVCodec* encoder = avcodec_find_encoder(context->oformat->video_codec);
    if (!encoder) return fail("MUX: ERROR - Can't find video codec.");
    videoCodec = avcodec_alloc_context3(encoder);
    if (!videoCodec) return fail("MUX: ERROR - Can't find video codec.");
    const MvVideoTimeBase tb = timeBaseFor(framesPerSecond);
    const bool standardRate = !(tb.num == kOtherRate.num && tb.den == kOtherRate.den);
    videoCodec->codec_id = encoder->id;
    videoCodec->width = width;
    videoCodec->height = height;
    videoCodec->bit_rate = bitRate;
    videoCodec->time_base = AVRational{tb.num, tb.den};
    videoCodec->framerate = AVRational{tb.den, tb.num};
    videoCodec->gop_size = kGopSize;
    videoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    if (encoder->id == AV_CODEC_ID_MPEG2VIDEO) videoCodec->max_b_frames = 2;
    if (encoder->id == AV_CODEC_ID_MPEG1VIDEO) videoCodec->mb_decision = FF_MB_DECISION_RD;
    // 15 frames a second is no standard MPEG-1 rate; the encoder takes it only so.
    if (!standardRate) videoCodec->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (context->oformat->flags & AVFMT_GLOBALHEADER) videoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(videoCodec, encoder, nullptr) < 0) return fail("MUX: ERROR - Can't open video codec.");
    if (avcodec_parameters_from_context(videoStream->codecpar, videoCodec) < 0)
        return fail("MUX: ERROR - Can't open video codec.");
    videoStream->time_base = videoCodec->time_base;
    converted = av_frame_alloc();
    if (!converted) return fail("MUX: ERROR - Can't allocate video conversion frame structure.");
    converted->format = videoCodec->pix_fmt;
    converted->width = width;
    converted->height = height;
    if (av_frame_get_buffer(converted, 0) < 0)
        return fail("MUX: ERROR - Can't allocate video conversion frame backing buffer.");
    return 0;
}

int MvVideoMux::addAudioStream(int bitRate) {
    audioStream = avformat_new_stream(context, nullptr);
    if (!audioStream) return fail("MUX: ERROR - Can't add audio stream to output file.");
    audioStream->id = 1;
    const AVCodec* encoder = avcodec_find_encoder(context->oformat->audio_codec);
    if (!encoder) return fail("MUX: ERROR - Can't find audio codec.");
    audioCodec = avcodec_alloc_context3(encoder);
    if (!audioCodec) return fail("MUX: ERROR - Can't find audio codec.");
    audioCodec->codec_type = AVMEDIA_TYPE_AUDIO;
    audioCodec->bit_rate = bitRate;
    audioCodec->sample_rate = MvVideoRecorder::kSampleRate;
    av_channel_layout_default(&audioCodec->ch_layout, kChannels);
    audioCodec->sample_fmt = AV_SAMPLE_FMT_S16;
    audioCodec->time_base = AVRational{1, MvVideoRecorder::kSampleRate};
    if (context->oformat->flags & AVFMT_GLOBALHEADER) audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(audioCodec, encoder, nullptr) < 0) return fail("MUX: ERROR - Can't open audio codec.");
    if (avcodec_parameters_from_context(audioStream->codecpar, audioCodec) < 0)
        return fail("MUX: ERROR - Can't open audio codec.");
    audioStream->time_base = audioCodec->time_base;
    // Two seconds of sound: more than arrives between two video frames.
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, kChannels, 2 * MvVideoRecorder::kSampleRate);
    if (!fifo) return fail("MUX: ERROR - Can't allocate audio fifo.");
    return 0;
}

// Writes every packet the encoder has ready.
int MvVideoMux::drain(AVCodecContext* codec, AVStream* stream, const char* writeError) {
    for (;;) {
        const int got = avcodec_receive_packet(codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
        if (got < 0) {
            debugLog("%s", codec == videoCodec ? "MUX: ERROR - Video encoding failed." : "MUX: ERROR - Can't encode audio frame.");
            return -1;
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (codec == audioCodec) packet->flags |= AV_PKT_FLAG_KEY;
        // The muxer takes the packet's data and leaves the packet blank.
        const int written = av_interleaved_write_frame(context, packet);
        if (written != 0) return outputFailure(writeError, written);
    }
}

// A write into the file failed (a full disk, a file size limit, a device error): kept,
// not logged; the owner ends the recording with one line.
int MvVideoMux::outputFailure(const char* text, int code) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof(reason));
    if (!failedOutput) error = std::string(text) + " (" + reason + ")";
    failedOutput = true;
    return -1;
}

int MvVideoMux::sendVideo(const AVFrame* frame) {
    if (failedOutput) return -1;
    if (avcodec_send_frame(videoCodec, frame) < 0) {
        debugLog("MUX: ERROR - Video encoding failed.");
        return -1;
    }
    return drain(videoCodec, videoStream, "MUX: ERROR - Video frame write failed.");
}

int MvVideoMux::sendAudio(const AVFrame* frame) {
    if (failedOutput) return -1;
    if (avcodec_send_frame(audioCodec, frame) < 0) {
        debugLog("MUX: ERROR - Can't encode audio frame.");
        return -1;
    }
    return drain(audioCodec, audioStream, "MUX: ERROR - Failed to write audio frame to file.");
}

int MvVideoMux::writeVideoFrame(const uint8_t* pixels, int width, int height, bool bottomUp, bool rgba,
                                double microseconds) {
    if (!open || !pixels || width <= 0 || height <= 0) return -1;
    const int format = rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
    if (!scaler || width != scalerWidth || height != scalerHeight || format != scalerFormat) {
        scalerWidth = width;
        scalerHeight = height;
        scalerFormat = format;
        sws_freeContext(scaler);
        scaler = sws_getContext(width, height, AVPixelFormat(format), videoCodec->width, videoCodec->height,
                                videoCodec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        debugLog("MUX: creating video frame conversion context (from: w=%d, h=%d; to: w=%d, h=%d;).", width,
                 height, videoCodec->width, videoCodec->height);
        if (!scaler) {
            debugLog("MUX: ERROR - Can't create input to output video frame conversion context.");
            return -1;
        }
    }
    // The encoder may still hold the last picture: a fresh buffer then.
    if (av_frame_make_writable(converted) < 0) {
        debugLog("MUX: ERROR - Video encoding failed.");
        return -1;
    }
    // A bottom-up picture is read from its last row upwards.
    const int stride = width * 4;
    const uint8_t* source[4] = {bottomUp ? pixels + size_t(height - 1) * size_t(stride) : pixels, nullptr,
                                nullptr, nullptr};
    const int strides[4] = {bottomUp ? -stride : stride, 0, 0, 0};
    sws_scale(scaler, source, strides, 0, height, converted->data, converted->linesize);

    const double frameSeconds = double(videoCodec->time_base.num) / double(videoCodec->time_base.den);
    const double lag = (microseconds / 1000000.0) / frameSeconds - double(videoFrames);
    if (lag < -kLagLimit) {
        debugLog("MUX: DROPPING frame!");
        ++droppedEarly;
        behind = 0;
        return 0;
    }
    int copies = 1;
    if (lag > kLagLimit) {
        // A thousandth of a frame forgives the rounding of the frame times.
        copies = int(lag + 1e-3);
        if (copies != 1) debugLog("MUX: DUPING %d frames", copies - 1);
    }
    behind = std::max(copies - kMaxCopies, 0);
    copies = std::min(copies, kMaxCopies);
    for (int i = 0; i < copies; ++i) {
        converted->pict_type = AV_PICTURE_TYPE_NONE;
        converted->pts = videoFrames;
        if (sendVideo(converted) < 0) return -1;
        ++videoFrames;
    }
    return 0;
}

int MvVideoMux::writeAudio(const int16_t* samples, int bytes) {
    if (!open) return -1;
    const int frames = bytes / (kChannels * 2);
    if (!samples || frames <= 0) return 0;
    void* planes[1] = {const_cast<int16_t*>(samples)};
    if (av_audio_fifo_write(fifo, planes, frames) < frames) {
        debugLog("MUX: ERROR - Can't allocate audio fifo.");
        return -1;
    }
    audioSamplesIn += frames;
    const int frameSize = audioCodec->frame_size > 0 ? audioCodec->frame_size : 1152;
    while (av_audio_fifo_size(fifo) >= frameSize) {
        av_frame_unref(audioFrame);
        audioFrame->format = AV_SAMPLE_FMT_S16;
        audioFrame->nb_samples = frameSize;
        audioFrame->sample_rate = MvVideoRecorder::kSampleRate;
        av_channel_layout_copy(&audioFrame->ch_layout, &audioCodec->ch_layout);
        if (av_frame_get_buffer(audioFrame, 0) < 0) {
            debugLog("MUX: ERROR - Can't allocate buffer to read into from audio FIFO.");
            return -1;
        }
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), frameSize);
        audioFrame->pts = audioSamplesOut;
        audioSamplesOut += frameSize;
        if (sendAudio(audioFrame) < 0) return -1;
    }
    return 0;
}

int MvVideoMux::end() {
    if (!open) return 0;
    if (failedOutput) {
        abandon();
        return -1;
    }
    // The last sound, padded with silence to a whole encoder frame.
    const int waiting = av_audio_fifo_size(fifo);
    if (waiting > 0) {
        const int frameSize = audioCodec->frame_size > 0 ? audioCodec->frame_size : waiting;
        av_frame_unref(audioFrame);
        audioFrame->format = AV_SAMPLE_FMT_S16;
        audioFrame->nb_samples = frameSize;
        audioFrame->sample_rate = MvVideoRecorder::kSampleRate;
        av_channel_layout_copy(&audioFrame->ch_layout, &audioCodec->ch_layout);
        if (av_frame_get_buffer(audioFrame, 0) >= 0) {
            std::memset(audioFrame->data[0], 0, size_t(frameSize) * kChannels * 2);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), std::min(waiting, frameSize));
            audioFrame->pts = audioSamplesOut;
            audioSamplesOut += frameSize;
            sendAudio(audioFrame);
        }
    }
    // What the encoders hold back, the trailer, and every byte on its way to the file.
    sendVideo(nullptr);
    sendAudio(nullptr);
    if (!failedOutput) {
        const int trailer = av_write_trailer(context);
        if (trailer < 0) outputFailure("MUX: ERROR - Can't write the output file's trailer.", trailer);
    }
    if (!failedOutput && fileOpen) {
        avio_flush(context->pb);
        if (context->pb->error < 0) outputFailure("MUX: ERROR - Can't write the output file.", context->pb->error);
        const int closed = avio_closep(&context->pb);
        fileOpen = false;
        if (closed < 0) outputFailure("MUX: ERROR - Can't close the output file.", closed);
    }
    const bool failed = failedOutput;
    open = false;
    release();
    return failed ? -1 : 0;
}

void MvVideoMux::abandon() {
    open = false;
    release();
}

void MvVideoMux::release() {
    open = false;
    if (fileOpen && context) avio_closep(&context->pb);
    fileOpen = false;
    avcodec_free_context(&videoCodec);
    avcodec_free_context(&audioCodec);
    if (context) avformat_free_context(context);
    context = nullptr;
    videoStream = audioStream = nullptr;
    av_frame_free(&converted);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    sws_freeContext(scaler);
    scaler = nullptr;
    scalerWidth = scalerHeight = scalerFormat = -1;
}

// ---- the recorder -------------------------------------------------------------------

// One recording's worker and the recording it belongs to.
struct MvVideoRecorder::Run {
    MvVideoRecorder* self = nullptr;
    uint64_t generation = 0;
    std::string path;  // UTF-8
    MvWorkerThread* worker = nullptr;
};

// What a finisher takes over from stop: the stopped recording's worker, the finisher
// before it (whose file comes first) and whether the file was still to be opened.
struct MvVideoRecorder::Finish {
    MvVideoRecorder* self = nullptr;
    uint64_t generation = 0;
    std::string path;  // UTF-8
    Run* run = nullptr;
    MvThread* previous = nullptr;
    bool openPending = false;
};

MvVideoRecorder::MvVideoRecorder() { ffmpegInit(); }

MvVideoRecorder::~MvVideoRecorder() {
    stop();
    {
        std::lock_guard<std::mutex> lock(controlMutex);
        // The last file is completed before the recorder goes.
        delete finisher;
        finisher = nullptr;
        endRun(run);
        run = nullptr;
    }
    discardQueue();
    emptySpares();
    ffmpegRelease();
}

void MvVideoRecorder::endRun(Run* ended) {
    if (!ended) return;
    if (ended->worker) {
        ended->worker->stop();
        delete ended->worker;
    }
    delete ended;
}

uint8_t* MvVideoRecorder::allocatePixels(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    return new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4];
}

void MvVideoRecorder::freePixels(uint8_t* pixels) { delete[] pixels; }

uint8_t* MvVideoRecorder::acquirePixels(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    if (spareBytes.load(std::memory_order_acquire) != bytes) {
        // A new size: the spares of the old one go.
        spareBytes.store(bytes, std::memory_order_release);
        emptySpares();
    }
    Spare spare{};
    while (spares.pop(&spare)) {
        if (spare.bytes == bytes) return spare.pixels;
        freePixels(spare.pixels);
    }
    return allocatePixels(w, h);
}

void MvVideoRecorder::releasePixels(uint8_t* pixels, int w, int h) {
    if (!pixels) return;
    if (w <= 0 || h <= 0) {
        freePixels(pixels);
        return;
    }
    recycle(pixels, size_t(w) * size_t(h) * 4);
}

void MvVideoRecorder::recycle(uint8_t* pixels, size_t bytes) {
    if (bytes == spareBytes.load(std::memory_order_acquire) && spares.push(Spare{pixels, bytes})) return;
    freePixels(pixels);
}

void MvVideoRecorder::emptySpares() {
    Spare spare{};
    while (spares.pop(&spare)) freePixels(spare.pixels);
}

int16_t MvVideoRecorder::toSample(float value) {
    const float scaled = value * 32767.0f;
    const float rounded = std::nearbyint(scaled);  // the default rounding: ties to even
    if (!(rounded > -32768.0f)) return std::isnan(rounded) ? 0 : -32768;
    if (rounded > 32767.0f) return 32767;
    return int16_t(rounded);
}

bool MvVideoRecorder::configure(int w, int h, double fps, int, int videoBits, int audioBits, bool rgba) {
    if (recording.load()) return false;
    framesPerSecond = fps <= 0.0 ? 30.0 : fps;
    width = std::max(w, 640);
    height = std::max(h, 360);
    videoBitRate = videoBits;
    audioBitRate = audioBits;
    rgbaInput = rgba;
    return true;
}

MvString MvVideoRecorder::getPath() const {
    std::lock_guard<std::mutex> lock(pathMutex);
    return path;
}

bool MvVideoRecorder::start(const MvString& newPath) {
    std::lock_guard<std::mutex> control(controlMutex);
    if (recording.load()) return false;
    const std::string utf8 = newPath.toStdString();
    if (utf8.empty()) return false;
    if (utf8.size() > size_t(kMaxPathBytes)) {
        debugLog("video recording refused: the path is longer than %d bytes", kMaxPathBytes);
        return false;
    }
    // A recording that ended by itself left its idle worker; a finisher that is done
    // is let go.
    endRun(run);
    run = nullptr;
    if (finisher && finisher->isFinished()) {
        delete finisher;
        finisher = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        path = newPath;
        utf8Path = utf8;
    }
    const uint64_t newGeneration = generation.load() + 1;
    begun.store(false);
    startPending.store(true);
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        generation.store(newGeneration);
        recording.store(true, std::memory_order_release);
    }
    // While the last file is still being completed, the new one waits: its worker
    // begins it once the finisher is done, and nothing is taken before.
    if (finishesRunning.load() == 0) beginRecording();
    Run* started = new (std::nothrow) Run;
    MvWorkerThread* worker = started ? new (std::nothrow) MvWorkerThread(&MvVideoRecorder::workerStep, started,
                                                                         kWorkerPriority, kWorkerPeriodMs)
                                     : nullptr;
    if (!worker) {
        debugLog("error: cannot start the video recorder's worker");
        delete started;
        std::lock_guard<std::mutex> lock(clockMutex);
        recording.store(false);
        accepting.store(false);
        startPending.store(false);
        return false;
    }
    started->self = this;
    started->generation = newGeneration;
    started->path = utf8;
    started->worker = worker;
    run = started;
    worker->wake();  // the file opens at once
    return true;
}

// The recording's counters and clock start, leftovers of the last one go, and frames
// and sound are taken from now on. No finisher runs, and the worker has not yet taken
// anything of this recording.
void MvVideoRecorder::beginRecording() {
    discardQueue();
    discardAudio();
    framesTaken.store(0);
    framesWritten.store(0);
    framesQueued.store(0);
    lastFrameSeconds.store(0.0);
    framesBehind.store(0);
    framesDroppedEarly.store(0);
    audioFramesTaken.store(0);
    droppedFrames.store(0);
    droppedAudio.store(0);
    droppedAudioFrames.store(0);
    silenceWritten.store(0);
    queueFull.store(false);
    {
        // Every frame of this recording is stamped on the new clock: no sound yet, and
        // the machine's time from now.
        std::lock_guard<std::mutex> lock(clockMutex);
        soundClock.sequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        soundClock.frames.store(0, std::memory_order_relaxed);
        soundClock.counter.store(MvStopwatch::readCounter(), std::memory_order_relaxed);
        soundClock.sequence.fetch_add(1, std::memory_order_release);
        accepting.store(recording.load(), std::memory_order_release);
    }
    begun.store(true);
}

// The recording's time by its sound: the sample frames handed over so far (those the
// ring turned away included: silence of their length stands in for them), and the
// machine's time since the latest block between two blocks. Without sound it is the
// machine's time since the start.
double MvVideoRecorder::soundClockSeconds() const {
    int64_t frames = 0, counter = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t before = soundClock.sequence.load(std::memory_order_acquire);
        frames = soundClock.frames.load(std::memory_order_relaxed);
        counter = soundClock.counter.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1) && soundClock.sequence.load(std::memory_order_relaxed) == before) break;
    }
    const int64_t since = std::max<int64_t>(0, MvStopwatch::readCounter() - counter);
    return double(frames) / double(kSampleRate) + double(since) / 1e9;
}

void MvVideoRecorder::stop() {
    std::lock_guard<std::mutex> control(controlMutex);
    if (!recording.load()) return;
    {
        // No frame is queued after this.
        std::lock_guard<std::mutex> lock(clockMutex);
        recording.store(false, std::memory_order_release);
        accepting.store(false, std::memory_order_release);
    }
    // The rest is the finisher's, at normal priority: the worker's step under way ends
    // early, the finisher writes what is queued and completes the file. Nobody waits.
    Finish* finish = new Finish;
    finish->self = this;
    finish->generation = generation.load();
    finish->path = pathText();
    finish->run = run;
    finish->previous = finisher;
    finish->openPending = startPending.exchange(false);
    run = nullptr;
    stoppedGeneration.store(finish->generation);
    finishesRunning.fetch_add(1);
    finisher = new MvThread(&MvVideoRecorder::finishStep, finish, kFinisherPriority);
}

void MvVideoRecorder::finishStep(void* data) {
    Finish* finish = static_cast<Finish*>(data);
    finish->self->finishRecording(*finish);
    delete finish;
}

// The finisher: the file before this one first, then the stopped worker, then what is
// left of this recording, and the file completed. The next recording begins only
// after this.
void MvVideoRecorder::finishRecording(Finish& finish) {
    if (finish.previous) {
        finish.previous->join();
        delete finish.previous;
    }
    endRun(finish.run);
    if (finish.openPending) {
        // Stopped before its worker opened the file: an empty recording.
        if (!begun.load()) beginQuietly();
        openSession(finish.path, finish.generation);
    }
    if (sessionOpen.load()) muxQueued(nullptr, finish.generation, finish.path);
    if (sessionOpen.load()) {
        takeAudio();
        debugLog("'muxEndSession' starting");
        if (mux.end() < 0) {
            const std::string& target = finish.path;
            debugLog("error: video recording '%s' could not be completed: %s", target.c_str(),
                     mux.lastError().c_str());
            reportFailure("The video recording \"" + target +
                          "\" could not be completed: the file could not be written (is the disk full?).");
        } else {
            debugLog("'muxEndSession' OK");
        }
        sessionOpen.store(false);
    }
    const int64_t dropped = droppedFrames.load();
    if (dropped > 0) debugLog("video recording: %lld frames dropped on a full queue", (long long)dropped);
    discardQueue();
    discardAudio();
    emptySpares();
    finishesRunning.fetch_sub(1);
}

// The counters of a recording that is begun only to be ended (nothing is taken).
void MvVideoRecorder::beginQuietly() {
    framesTaken.store(0);
    framesWritten.store(0);
    framesQueued.store(0);
    droppedFrames.store(0);
    begun.store(true);
}

bool MvVideoRecorder::pushVideoFrame(uint8_t* pixels, int w, int h, bool bottomUp) {
    if (!pixels || !accepting.load(std::memory_order_acquire)) return false;
    if (w < 0) w = width;
    if (h < 0) h = height;
    if (w < kMinFrameSide || h < kMinFrameSide) return false;
    TVideoRecorderFrame frame;
    frame.pixels = pixels;
    frame.width = w;
    frame.height = h;
    frame.bottomUp = bottomUp;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (accepting.load(std::memory_order_relaxed)) {
            frame.seconds = soundClockSeconds();
            queued = frameQueue.push(frame);
            if (queued)
                framesQueued.fetch_add(1, std::memory_order_relaxed);
            else
                droppedFrames.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!queued) {
        if (accepting.load(std::memory_order_relaxed) && !queueFull.exchange(true))
            debugLog("video recording: the frame queue is full, frames are dropped");
        return false;
    }
    queueFull.store(false, std::memory_order_relaxed);
    return true;
}

void MvVideoRecorder::pushAudio(const float* frames, int count) {
    if (!frames || count <= 0 || !accepting.load(std::memory_order_relaxed)) return;
    if (count > kRingFrames || !audioRing.write(frames, count * 8)) {
        droppedAudio.fetch_add(1, std::memory_order_relaxed);
        droppedAudioFrames.fetch_add(count, std::memory_order_relaxed);
    }
    // The sound clock moves on by the block (written or not) and notes when.
    soundClock.sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    soundClock.frames.fetch_add(count, std::memory_order_relaxed);
    soundClock.counter.store(MvStopwatch::readCounter(), std::memory_order_relaxed);
    soundClock.sequence.fetch_add(1, std::memory_order_release);
}

float MvVideoRecorder::getRecordedSeconds() const {
    // Nothing of a recording that waits for the last file to be completed.
    if (!recording.load(std::memory_order_relaxed) || !begun.load(std::memory_order_relaxed)) return 0.0f;
    return float(double(framesWritten.load(std::memory_order_relaxed)) / framesPerSecond.load(std::memory_order_relaxed));
}

void MvVideoRecorder::workerStep(void* data) {
    Run* step = static_cast<Run*>(data);
    step->self->runStep(*step);
}

// The worker's step: nothing once its recording was stopped (the finisher takes over)
// or while the last file is still being completed; otherwise it begins the recording,
// opens its file and muxes what is queued.
void MvVideoRecorder::runStep(const Run& step) {
    if (step.generation <= stoppedGeneration.load()) return;
    if (finishesRunning.load() > 0) return;
    if (!begun.load()) beginRecording();
    if (startPending.exchange(false)) openSession(step.path, step.generation);
    if (sessionOpen.load()) muxQueued(&step, step.generation, step.path);
}

void MvVideoRecorder::openSession(const std::string& target, uint64_t ofGeneration) {
    if (mux.start(target.c_str(), width.load(), height.load(), framesPerSecond.load(), videoBitRate.load(),
                  audioBitRate.load()) < 0) {
        debugLog("error on 'muxStartSession': %s", mux.lastError().c_str());
        // Reported before the recording reads as ended: whoever sees it end finds why.
        reportFailure("The video recording could not be started: the file \"" + target + "\" could not be made.");
        endRecordingAfterFailure(ofGeneration);
        return;
    }
    debugLog("'muxStartSession' OK");
    sessionOpen.store(true);
}

// The recording of that generation ends (a later one, started meanwhile, runs on).
void MvVideoRecorder::endRecordingAfterFailure(uint64_t ofGeneration) {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (generation.load() == ofGeneration) {
            recording.store(false, std::memory_order_release);
            accepting.store(false, std::memory_order_release);
        }
    }
    discardQueue();
    discardAudio();
}

// Muxes the queued frames, each followed by the sound that has arrived. A worker's step
// (step not null) ends early once its recording was stopped: the finisher goes on.
void MvVideoRecorder::muxQueued(const Run* step, uint64_t ofGeneration, const std::string& target) {
    if (!sampleBuffer) sampleBuffer.reset(new (std::nothrow) int16_t[size_t(kRingFrames) * 2]);
    if (!floatBuffer) floatBuffer.reset(new (std::nothrow) float[size_t(kRingFrames) * 2]);
    if (!sampleBuffer || !floatBuffer) return;
    TVideoRecorderFrame frame;
    while (!(step && step->generation <= stoppedGeneration.load()) && frameQueue.pop(&frame)) {
        takeFrame(frame);
        takeAudio();
        recycle(frame.pixels, size_t(frame.width) * size_t(frame.height) * 4);
        if (mux.outputFailed()) {
            endAfterWriteFailure(ofGeneration, target);
            return;
        }
    }
}

// The first write that fails ends the recording, as a file that cannot be made does:
// one line, the file closed as it is, the failure kept for the user.
void MvVideoRecorder::endAfterWriteFailure(uint64_t ofGeneration, const std::string& target) {
    debugLog("error: video recording '%s' stopped: %s", target.c_str(), mux.lastError().c_str());
    mux.abandon();
    sessionOpen.store(false);
    reportFailure("The video recording \"" + target +
                  "\" was stopped: the file could not be written (is the disk full?).");
    endRecordingAfterFailure(ofGeneration);
}

std::string MvVideoRecorder::pathText() const {
    std::lock_guard<std::mutex> lock(pathMutex);
    return utf8Path;
}

void MvVideoRecorder::reportFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    failure = text;
    failurePending.store(true, std::memory_order_release);
}

bool MvVideoRecorder::takeFailure(std::string* text) {
    if (!failurePending.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(failureMutex);
    if (!failurePending.exchange(false)) return false;
    if (text) *text = failure;
    return true;
}

void MvVideoRecorder::takeFrame(const TVideoRecorderFrame& frame) {
    mux.writeVideoFrame(frame.pixels, frame.width, frame.height, frame.bottomUp, rgbaInput.load(),
                        frame.seconds * 1000000.0);
    lastFrameSeconds.store(frame.seconds, std::memory_order_relaxed);
    framesBehind.store(mux.framesBehind(), std::memory_order_relaxed);
    framesDroppedEarly.store(mux.framesDroppedEarly(), std::memory_order_relaxed);
    framesWritten.store(mux.framesEncoded(), std::memory_order_relaxed);
    framesTaken.fetch_add(1, std::memory_order_relaxed);
}

void MvVideoRecorder::takeAudio() {
    if (!sampleBuffer || !floatBuffer) return;
    const int n = std::min(audioRing.getFilled() / 8, kRingFrames);
    if (n > 0 && audioRing.read(floatBuffer.get(), n * 8)) {
        for (int i = 0; i < 2 * n; ++i) sampleBuffer[size_t(i)] = toSample(floatBuffer[size_t(i)]);
        mux.writeAudio(sampleBuffer.get(), n * 4);
        audioFramesTaken.fetch_add(n, std::memory_order_relaxed);
    }
    // The blocks the full ring turned away came after what it held: silence of their
    // length keeps the sound's timeline.
    int64_t silence = droppedAudioFrames.exchange(0, std::memory_order_relaxed);
    if (silence <= 0) return;
    silenceWritten.fetch_add(silence, std::memory_order_relaxed);
    std::fill(sampleBuffer.get(), sampleBuffer.get() + size_t(kRingFrames) * 2, int16_t(0));
    while (silence > 0) {
        const int part = int(std::min<int64_t>(silence, kRingFrames));
        mux.writeAudio(sampleBuffer.get(), part * 4);
        silence -= part;
    }
}

void MvVideoRecorder::discardQueue() {
    TVideoRecorderFrame frame;
    while (frameQueue.pop(&frame)) freePixels(frame.pixels);
}

// Consumer side only: the audio thread may be inside a write.
void MvVideoRecorder::discardAudio() {
    uint8_t scratch[4096];
    for (int filled = audioRing.getFilled(); filled > 0; filled = audioRing.getFilled())
        if (!audioRing.read(scratch, std::min<int>(filled, sizeof(scratch)))) break;
}
