#include "opengl_directx/MvVideoRecorder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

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

// Normal priority, both: the machine of a DJ is busy by nature (decks, effects, skin,
// video), and a muxer below everything else loses most of the pictures.
constexpr int kWorkerPriority = 3;
constexpr int kFinisherPriority = 3;
constexpr int kWorkerPeriodMs = 60;
constexpr int kGopSize = 12;
constexpr int kMaxCopies = 10;
// The longest a picture is held for a late one (a file whose pictures stopped coming
// holds its last one this long at the most, per late picture).
constexpr int kMaxHoldSeconds = 600;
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

// MSB-first bits into bytes.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;  // bits used in the last byte
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1u) bytes.back() |= uint8_t(0x80u >> used);
            ++used;
        }
    }
    void align() { used = 8; }  // the rest of the last byte stays 0
};

// The macroblock address increment code of 1..33 (value, bits).
constexpr uint8_t kAddressIncrement[33][2] = {
    {0x1, 1},  {0x3, 3},  {0x2, 3},  {0x3, 4},  {0x2, 4},  {0x3, 5},  {0x2, 5},  {0x7, 7},  {0x6, 7},
    {0xb, 8},  {0xa, 8},  {0x9, 8},  {0x8, 8},  {0x7, 8},  {0x6, 8},  {0x17, 10}, {0x16, 10}, {0x15, 10},
    {0x14, 10}, {0x13, 10}, {0x12, 10}, {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1f, 11}, {0x1e, 11},
    {0x1d, 11}, {0x1c, 11}, {0x1b, 11}, {0x1a, 11}, {0x19, 11}, {0x18, 11}};

// An MPEG-1 P picture that repeats the last one: in every row the first and the last
// macroblock are motion-compensated by (0, 0) with nothing coded, those between are
// skipped (copied). A decoder shows the picture before it again; encoding it costs
// nothing. The temporal reference is bytes 4 and 5 (see setTemporalReference).
std::vector<uint8_t> repeatPicture(int width, int height) {
    const int columns = (width + 15) / 16;
    const int rows = (height + 15) / 16;
    BitWriter w;
    w.put(0x00000100, 32);  // picture start code
    w.put(0, 10);           // temporal reference
    w.put(2, 3);            // P picture
    w.put(0xffff, 16);      // variable bit rate: no buffer delay
    w.put(0, 1);            // half-pel vectors
    w.put(1, 3);            // forward f code 1
    w.put(0, 1);            // no extra information
    w.align();
    for (int row = 0; row < rows && row < 175; ++row) {
        w.put(0x00000101 + uint32_t(row), 32);  // slice start code of the row
        w.put(1, 5);                            // quantiser scale
        w.put(0, 1);                            // no extra information
        auto motionCompensatedNotCoded = [&] {
            w.put(1, 3);  // "001": motion forward, no pattern
            w.put(1, 1);  // horizontal motion code 0
            w.put(1, 1);  // vertical motion code 0
        };
        w.put(1, 1);  // address increment 1: the row's first macroblock
        motionCompensatedNotCoded();
        if (columns > 1) {
            int increment = columns - 1;
            for (; increment > 33; increment -= 33) w.put(0x8, 11);  // escape: 33 more
            w.put(kAddressIncrement[increment - 1][0], kAddressIncrement[increment - 1][1]);
            motionCompensatedNotCoded();
        }
        w.align();
    }
    return w.bytes;
}

void setTemporalReference(std::vector<uint8_t>& picture, int reference) {
    if (picture.size() < 6) return;
    picture[4] = uint8_t((reference >> 2) & 0xff);
    picture[5] = uint8_t((picture[5] & 0x3f) | ((reference & 3) << 6));
}

// The temporal reference of the picture an encoded packet holds, or -1.
int temporalReference(const uint8_t* data, int size) {
    for (int i = 0; i + 5 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
            return (int(data[i + 4]) << 2) | (data[i + 5] >> 6);
    return -1;
}

std::atomic<MvVideoRecorder::PictureHook> g_pictureHook{nullptr};
std::atomic<void*> g_pictureHookUser{nullptr};

// The path with its links followed (its folder's, when the file is not there yet), so
// that two names of one file compare equal; the path itself when its folder is missing.
std::string resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!::realpath(folder.c_str(), buffer)) return path;
    std::string resolved = buffer;
    if (resolved.back() != '/') resolved += '/';
    return resolved + name;
}

// A file of that path can take the place of another by a rename: it is a regular file
// or not there yet (a pipe or a device is written as it is).
bool replaceable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// A new empty file beside the path ("<path>.<pid>-<n>.part"), made so that nobody else
// has it: its name, or empty when none can be made.
std::string makeTemporaryFile(const std::string& path) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), ".%d-%u.part", int(::getpid()), unsigned(counter.fetch_add(1)));
        const std::string name = path + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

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
                      int audioBitRate, const char* writePath) {
    if (open) end();
    release();
    error.clear();
    failedOutput = false;
    videoFrames = behind = droppedEarly = audioSamplesIn = audioSamplesOut = picturesIn = 0;
    lastReference = 0;
    lastVideoPts = -1;
    heldAfter = -1;
    heldFrames = 0;
    repeatable.clear();
    lateEpisode = LagEpisode{};
    earlyEpisode = LagEpisode{};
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
        if (avio_open(&context->pb, writePath && writePath[0] ? writePath : path, AVIO_FLAG_WRITE) < 0) {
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
    // Without B pictures every picture is shown as it is coded: a repeat goes between two.
    if (encoder->id == AV_CODEC_ID_MPEG1VIDEO && videoCodec->max_b_frames == 0 && (height + 15) / 16 <= 175)
        repeatable = repeatPicture(width, height);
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
        if (codec == videoCodec && !repeatable.empty()) {
            const int reference = temporalReference(packet->data, packet->size);
            if (reference >= 0) lastReference = reference;
            // The encoder decodes one picture ahead: each picture's decoding time is the
            // showing time of the one before, repeat pictures between them included.
            packet->dts = packet->pts - 1;
        }
        const int64_t pts = packet->pts;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (codec == audioCodec) packet->flags |= AV_PKT_FLAG_KEY;
        // The muxer takes the packet's data and leaves the packet blank.
        const int written = av_interleaved_write_frame(context, packet);
        if (written != 0) return outputFailure(writeError, written);
        if (codec == videoCodec) {
            lastVideoPts = pts;
            if (heldFrames > 0 && pts == heldAfter && writeRepeats() < 0) return -1;
        }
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
    const double framesPerSecond = double(videoCodec->time_base.den) / double(videoCodec->time_base.num);
    const double lag = (microseconds / 1000000.0) * framesPerSecond - double(videoFrames);
    if (lag < -kLagLimit) {
        ++droppedEarly;
        behind = 0;
        noteEpisode(earlyEpisode, 1);
        return 0;
    }
    int64_t copies = 1;
    if (lag > kLagLimit) {
        // A thousandth of a frame forgives the rounding of the frame times.
        const double maxCopies = double(kMaxHoldSeconds) * framesPerSecond;
        copies = int64_t(std::min(lag + 1e-3, maxCopies));
        if (copies != 1) noteEpisode(lateEpisode, copies - 1);
    }
    if (copies == 1) pictureOnTime();
    // A late picture: the one before it stays on screen until its time (the first
    // picture of the file is shown from the start instead).
    behind = 0;
    int64_t heldAfter = 0;
    if (copies > 1 && videoFrames == 0)
        heldAfter = copies - 1;
    else if (copies > 1 && holdLastPicture(copies - 1) < 0)
        return -1;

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
    if (encodeConverted() < 0) return -1;
    if (heldAfter > 0 && holdLastPicture(heldAfter) < 0) return -1;
    return 0;
}

// The converted picture to the encoder, at the next frame time.
int MvVideoMux::encodeConverted() {
    if (MvVideoRecorder::PictureHook hook = g_pictureHook.load()) hook(g_pictureHookUser.load());
    converted->pict_type = AV_PICTURE_TYPE_NONE;
    converted->pts = videoFrames;
    if (sendVideo(converted) < 0) return -1;
    ++videoFrames;
    ++picturesIn;
    return 0;
}

// The last picture stays on for that many more frame times. In MPEG-1 video a P picture
// of skipped macroblocks repeats it for a few bytes, without the encoder; the repeats go
// into the file right after that picture, which the encoder gives out one picture late.
// Another codec encodes it again (ten times at the most; the frames beyond are the
// file's lag).
int MvVideoMux::holdLastPicture(int64_t frames) {
    if (frames <= 0 || videoFrames == 0) return 0;
    if (repeatable.empty()) {
        const int64_t copies = std::min<int64_t>(frames, kMaxCopies);
        behind = frames - copies;
        for (int64_t i = 0; i < copies; ++i)
            if (encodeConverted() < 0) return -1;
        return 0;
    }
    if (heldFrames > 0 && heldAfter + heldFrames == videoFrames - 1) {
        heldFrames += frames;  // more of the repeats still waiting for their picture
    } else {
        heldAfter = videoFrames - 1;
        heldFrames = frames;
    }
    videoFrames += frames;
    // The picture is in the file already: the repeats follow at once.
    return lastVideoPts >= heldAfter ? writeRepeats() : 0;
}

// The repeats that wait for the picture they hold, once it is in the file.
int MvVideoMux::writeRepeats() {
    for (; heldFrames > 0; --heldFrames) {
        if (failedOutput) return -1;
        lastReference = (lastReference + 1) & 0x3ff;
        setTemporalReference(repeatable, lastReference);
        if (av_new_packet(packet, int(repeatable.size())) < 0) {
            debugLog("MUX: ERROR - Video encoding failed.");
            return -1;
        }
        std::memcpy(packet->data, repeatable.data(), repeatable.size());
        const int64_t pts = ++heldAfter;
        packet->pts = pts;
        packet->dts = pts - 1;
        packet->duration = 1;
        av_packet_rescale_ts(packet, videoCodec->time_base, videoStream->time_base);
        packet->stream_index = videoStream->index;
        const int written = av_interleaved_write_frame(context, packet);
        if (written != 0) return outputFailure("MUX: ERROR - Video frame write failed.", written);
        lastVideoPts = pts;
    }
    return 0;
}

// A late or early picture opens an episode of the lag rule, or adds to the open one;
// its line is said once the pictures have come on time for a second's worth of frames
// (or the file ends), with what the episode cost.
void MvVideoMux::noteEpisode(LagEpisode& episode, int64_t frames) {
    episode.open = true;
    episode.pictures += 1;
    episode.frames += frames;
    onTimeSince = 0;
}

void MvVideoMux::pictureOnTime() {
    if (!lateEpisode.open && !earlyEpisode.open) return;
    const double framesPerSecond = double(videoCodec->time_base.den) / double(videoCodec->time_base.num);
    if (++onTimeSince >= int64_t(std::ceil(framesPerSecond))) sayEpisodes();
}

void MvVideoMux::sayEpisodes() {
    if (lateEpisode.open)
        debugLog("MUX: DUPING %lld frames for %lld late pictures", (long long)lateEpisode.frames,
                 (long long)lateEpisode.pictures);
    if (earlyEpisode.open)
        debugLog("MUX: DROPPING %lld frames: pictures that came early", (long long)earlyEpisode.frames);
    lateEpisode = LagEpisode{};
    earlyEpisode = LagEpisode{};
    onTimeSince = 0;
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
    sayEpisodes();
    // The pictures last as long as the sound: the last one stays on until its end.
    if (videoFrames > 0) {
        const double framesPerSecond = double(videoCodec->time_base.den) / double(videoCodec->time_base.num);
        const int64_t soundFrames = int64_t(double(audioSamplesIn) * framesPerSecond / MvVideoRecorder::kSampleRate);
        if (soundFrames > videoFrames + 1) holdLastPicture(soundFrames - videoFrames);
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

// One recording: its file, its queue and ring, its clock and its counters. Made (or
// taken again) by start; its worker muxes while it runs, its finisher after stop.
struct MvVideoRecorder::Take {
    MvVideoRecorder* self = nullptr;
    std::string path;  // UTF-8
    uint64_t sequence = 0;  // the order of its start among all takes
    // The file it writes: the path resolved (its folder's links followed), and the
    // temporary name in the same folder it writes under while another take still
    // completes a file of that path (empty: it writes the path itself).
    std::string target;
    std::string temporary;
    // At its start, an earlier take still completed a file of that path (the name was
    // claimed then, in the order of the starts).
    bool nameShared = false;
    // The settings of its start. The frame rate is read by the command thread (the
    // recorded seconds) while a start takes the take again.
    int width = 0, height = 0;
    std::atomic<double> framesPerSecond{30.0};
    int videoBitRate = 0, audioBitRate = 0;
    bool rgbaInput = true;

    MvWorkerThread* worker = nullptr;
    MvBoundedQueue<TVideoRecorderFrame> frameQueue{kQueueFrames};
    MvRingBuffer audioRing{kRingFrames * 8};
    // The sound clock: written by the audio thread (and by the start), read by the
    // render thread; the sequence is odd while a write is under way.
    struct SoundClock {
        std::atomic<uint32_t> sequence{0};
        std::atomic<int64_t> frames{0};   // sample frames handed over
        std::atomic<int64_t> counter{0};  // MvStopwatch::readCounter at the latest block
        std::atomic<int32_t> block{0};    // the latest block's sample frames (0: none yet)
        // The sample frames of the latest delivery: the blocks that came one right after
        // another (a device period the engine renders in pieces).
        std::atomic<int64_t> delivery{0};
    };
    SoundClock soundClock;
    MvVideoMux mux;
    std::unique_ptr<int16_t[]> sampleBuffer;  // one second of stereo samples
    std::unique_ptr<float[]> floatBuffer;

    std::atomic<bool> openPending{false};  // the file is still to be opened
    std::atomic<bool> sessionOpen{false};
    std::atomic<bool> stopped{false};      // stop came: the finisher takes over
    std::atomic<bool> endedByItself{false};
    std::atomic<bool> done{true};          // its file is complete (or was never begun)
    std::atomic<bool> queueFullSaid{false};
    std::atomic<bool> silenceSaid{false};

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
    // The bytes of its pictures that wait (those its muxer holds included).
    std::atomic<int64_t> waitingBytes{0};
    // Waiting pictures it let go of while being completed, to leave a recording started
    // meanwhile its share.
    std::atomic<int64_t> picturesLetGo{0};
    // Pixels of the pictures the takes being completed let go of at its start: start
    // only takes them from their queues (before its worker begins), its worker frees
    // them first thing (its finisher, when the worker had no step).
    std::vector<uint8_t*> letGo;

    // Ready for a new recording: empty, counters at 0, the clock starting now. Nothing
    // else uses the take meanwhile.
    void reset() {
        freeLetGo(*this);
        self->discardQueue(*this);
        audioRing.reset();
        mux.abandon();
        openPending = true;
        sessionOpen = false;
        stopped = false;
        endedByItself = false;
        done = false;
        queueFullSaid = false;
        silenceSaid = false;
        framesTaken = 0;
        framesWritten = framesQueued = 0;
        lastFrameSeconds = 0.0;
        framesBehind = framesDroppedEarly = audioFramesTaken = 0;
        droppedFrames = droppedAudio = droppedAudioFrames = silenceWritten = 0;
        waitingBytes = picturesLetGo = 0;
        soundClock.frames.store(0, std::memory_order_relaxed);
        soundClock.block.store(0, std::memory_order_relaxed);
        soundClock.delivery.store(0, std::memory_order_relaxed);
        soundClock.counter.store(MvStopwatch::readCounter(), std::memory_order_relaxed);
    }
};

MvVideoRecorder::MvVideoRecorder() { ffmpegInit(); }

MvVideoRecorder::~MvVideoRecorder() {
    stop();
    {
        std::lock_guard<std::mutex> lock(controlMutex);
        // Every file is completed before the recorder goes.
        for (MvThread* finisher : finishers) {
            finisher->join();
            delete finisher;
        }
        finishers.clear();
        letGoOfEndedTakes();
        for (auto& take : takes) {
            if (take->worker) {
                take->worker->stop();
                delete take->worker;
                take->worker = nullptr;
            }
            freeLetGo(*take);
            discardQueue(*take);
        }
        takes.clear();
    }
    emptySpares();
    ffmpegRelease();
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

// Waits until the audio thread is no longer inside a pushAudio that began before now
// (a call of a few microseconds): a take it could have read as current is then left
// alone by it.
void MvVideoRecorder::waitForAudioThread() {
    const uint64_t use = audioUse.load(std::memory_order_seq_cst);
    if (!(use & 1)) return;
    while (audioUse.load(std::memory_order_seq_cst) == use) std::this_thread::yield();
}

// Takes that ended by themselves (their file could not be made or written) let go of
// their idle worker. Under controlMutex.
void MvVideoRecorder::letGoOfEndedTakes() {
    for (auto& take : takes) {
        if (!take->endedByItself.load() || take->done.load()) continue;
        if (take->worker) {
            take->worker->stop();
            delete take->worker;
            take->worker = nullptr;
        }
        freeLetGo(*take);
        discardQueue(*take);
        take->done = true;
    }
}

// A take whose file is complete and that no thread uses any more, or a new one. Under
// controlMutex.
MvVideoRecorder::Take* MvVideoRecorder::takeForStart() {
    letGoOfEndedTakes();
    // Finishers that are done are let go.
    for (auto it = finishers.begin(); it != finishers.end();) {
        if ((*it)->isFinished()) {
            delete *it;
            it = finishers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& take : takes)
        if (take->done.load() && !take->worker) {
            waitForAudioThread();
            return take.get();
        }
    auto made = std::unique_ptr<Take>(new (std::nothrow) Take);
    if (!made) return nullptr;
    made->self = this;
    takes.push_back(std::move(made));
    return takes.back().get();
}

bool MvVideoRecorder::start(const MvString& newPath) {
    if (recording.load()) return false;
    const std::string utf8 = newPath.toStdString();
    if (utf8.empty()) return false;
    if (utf8.size() > size_t(kMaxPathBytes)) {
        debugLog("video recording refused: the path is longer than %d bytes", kMaxPathBytes);
        return false;
    }
    // The file's path with its links followed, before the lock (it asks the disk).
    const std::string target = resolvedPath(utf8);
    std::lock_guard<std::mutex> control(controlMutex);
    if (recording.load()) return false;
    Take* take = takeForStart();
    if (!take) {
        debugLog("error: cannot start the video recorder's worker");
        return false;
    }
    take->reset();
    take->path = utf8;
    take->sequence = ++starts;
    take->width = width.load();
    take->height = height.load();
    take->framesPerSecond = framesPerSecond.load();
    take->videoBitRate = videoBitRate.load();
    take->audioBitRate = audioBitRate.load();
    take->rgbaInput = rgbaInput.load();
    // Before the new take gets a picture: the takes still being completed leave it its
    // share of the bound, and its name is claimed in the order of the starts.
    shareTheBound(*take);
    claimName(*take, target);
    take->worker = new (std::nothrow) MvWorkerThread(&MvVideoRecorder::workerStep, take, kWorkerPriority,
                                                     kWorkerPeriodMs);
    if (!take->worker) {
        debugLog("error: cannot start the video recorder's worker");
        freeLetGo(*take);
        releaseFile(*take, FileEnd::notBegun);
        take->done = true;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        path = newPath;
    }
    {
        // Every frame of this recording is stamped on its own clock: no sound yet, and
        // the machine's time from now.
        std::lock_guard<std::mutex> lock(clockMutex);
        take->soundClock.counter.store(MvStopwatch::readCounter(), std::memory_order_relaxed);
        shown.store(take, std::memory_order_release);
        current.store(take, std::memory_order_seq_cst);
        recording.store(true, std::memory_order_release);
    }
    take->worker->wake();  // the file opens at once
    return true;
}

// The recording's time by its sound: the sample frames handed over so far (those the
// ring turned away included: silence of their length stands in for them), and the
// machine's time since the latest block between two blocks, at most
// kMaxClockLeadSeconds (or the latest delivery's length) of it: a sound thread held up
// (the device skips the periods it missed) would otherwise carry the pictures of that
// time past the sound that comes after it. Without sound it is the machine's time since
// the start.
double MvVideoRecorder::soundClockSeconds(const Take& take) {
    const Take::SoundClock& clock = take.soundClock;
    int64_t frames = 0, counter = 0, delivery = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t before = clock.sequence.load(std::memory_order_acquire);
        frames = clock.frames.load(std::memory_order_relaxed);
        counter = clock.counter.load(std::memory_order_relaxed);
        delivery = clock.delivery.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1) && clock.sequence.load(std::memory_order_relaxed) == before) break;
    }
    const int64_t since = std::max<int64_t>(0, MvStopwatch::readCounter() - counter);
    double lead = double(since) / 1e9;
    if (delivery > 0)
        lead = std::min(lead, std::max(kMaxClockLeadSeconds, double(delivery) / double(kSampleRate)));
    return double(frames) / double(kSampleRate) + lead;
}

void MvVideoRecorder::stop() {
    std::lock_guard<std::mutex> control(controlMutex);
    if (!recording.load()) return;
    Take* take = nullptr;
    {
        // No frame is queued after this.
        std::lock_guard<std::mutex> lock(clockMutex);
        recording.store(false, std::memory_order_release);
        take = current.exchange(nullptr, std::memory_order_seq_cst);
    }
    if (!take) return;
    // The rest is the finisher's, at normal priority: the worker's step under way ends
    // early, the finisher writes what is queued and completes the file. Nobody waits.
    take->stopped = true;
    finishesRunning.fetch_add(1);
    MvThread* finisher = new (std::nothrow) MvThread(&MvVideoRecorder::finishStep, take, kFinisherPriority);
    if (!finisher) {
        finishStep(take);  // no thread to spare: completed here
        return;
    }
    finishers.push_back(finisher);
}

void MvVideoRecorder::finishStep(void* data) {
    Take* take = static_cast<Take*>(data);
    take->self->finishRecording(*take);
}

// The finisher: the stopped worker first, then what is left of the recording, and the
// file completed.
void MvVideoRecorder::finishRecording(Take& take) {
    if (take.worker) {
        take.worker->stop();
        delete take.worker;
        take.worker = nullptr;
    }
    // What was let go of at its start, when its worker had no step to free it.
    freeLetGo(take);
    // The sound of a block the audio thread was writing as stop came is in the ring.
    waitForAudioThread();
    // Stopped before its worker opened the file: the file is made when there is
    // something to write into it.
    if (take.openPending.exchange(false)) {
        const bool nothing =
            take.framesQueued.load() == 0 && take.audioRing.getFilled() == 0 && take.droppedAudioFrames.load() == 0;
        if (nothing) {
            debugLog("video recording: '%s' was stopped before its first picture and sound: no file was made",
                     take.path.c_str());
            releaseFile(take, FileEnd::notBegun);
        } else {
            openSession(take);
        }
    }
    if (take.sessionOpen.load()) muxQueued(take, false);
    if (take.sessionOpen.load()) {
        takeAudio(take);
        debugLog("'muxEndSession' starting");
        const bool empty = take.mux.framesEncoded() == 0 && take.mux.audioSamplesWritten() == 0;
        const int ended = take.mux.end();
        // With the last picture held to the end of the sound.
        take.framesWritten.store(take.mux.framesEncoded(), std::memory_order_relaxed);
        if (ended < 0) {
            debugLog("error: video recording '%s' could not be completed: %s", take.path.c_str(),
                     take.mux.lastError().c_str());
            reportCutShort(take, "The video recording \"" + take.path +
                                     "\" could not be completed: the file could not be written (is the disk full?).");
        } else if (empty) {
            // No player opens a file without a picture or sound: it goes.
            debugLog("video recording: '%s' was stopped before its first picture and sound: the empty file is "
                     "removed",
                     take.path.c_str());
            releaseFile(take, FileEnd::empty);
        } else {
            debugLog("'muxEndSession' OK");
            const std::string kept = releaseFile(take, FileEnd::complete);
            if (take.framesTaken.load() == 0 && !kept.empty()) {
                // Sound alone: the time read 0.00 all along; the user learns why.
                debugLog("video recording: '%s' holds sound only: no picture reached it (%lld refused on a full "
                         "queue, %lld let go for a later recording)",
                         take.path.c_str(), (long long)take.droppedFrames.load(),
                         (long long)take.picturesLetGo.load());
                reportFailure("The video recording \"" + take.path +
                              "\" holds sound only: no picture reached it.");
            }
        }
        take.sessionOpen.store(false);
    }
    const int64_t dropped = take.droppedFrames.load();
    const int64_t letGo = take.picturesLetGo.load();
    const int64_t silence = take.silenceWritten.load() + take.droppedAudioFrames.load();
    if (dropped > 0 || silence > 0)
        debugLog("video recording: %lld frames dropped on a full queue, %.2f s of sound lost on a full ring "
                 "(of %lld frames and %.2f s)",
                 (long long)dropped, double(silence) / kSampleRate,
                 (long long)(take.framesQueued.load() + dropped),
                 double(take.audioFramesTaken.load() + silence) / kSampleRate);
    if (letGo > 0)
        debugLog("video recording: '%s' let go of %lld waiting pictures while being completed (of %lld "
                 "queued), so that a later recording had room",
                 take.path.c_str(), (long long)letGo, (long long)take.framesQueued.load());
    discardQueue(take);
    discardAudio(take);
    take.done = true;
    finishesRunning.fetch_sub(1);
}

bool MvVideoRecorder::pushVideoFrame(uint8_t* pixels, int w, int h, bool bottomUp) {
    if (!pixels || !current.load(std::memory_order_acquire)) return false;
    if (w < 0) w = width;
    if (h < 0) h = height;
    if (w < kMinFrameSide || h < kMinFrameSide) return false;
    TVideoRecorderFrame frame;
    frame.pixels = pixels;
    frame.width = w;
    frame.height = h;
    frame.bottomUp = bottomUp;
    Take* take = nullptr;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        take = current.load(std::memory_order_relaxed);
        if (!take) return false;
        frame.seconds = soundClockSeconds(*take);
        // The pictures waiting in all takes (files still being completed included) stay
        // within one bound.
        const int64_t bytes = int64_t(w) * h * 4;
        // Counted before the push: the muxer may take the picture at once.
        take->waitingBytes.fetch_add(bytes, std::memory_order_relaxed);
        queued = queuedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kQueueBytes &&
                 take->frameQueue.push(frame);
        if (queued) {
            take->framesQueued.fetch_add(1, std::memory_order_relaxed);
        } else {
            queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
            take->waitingBytes.fetch_sub(bytes, std::memory_order_relaxed);
            take->droppedFrames.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!queued && !take->queueFullSaid.exchange(true))
        debugLog("video recording: the frame queue is full, frames are dropped");
    return queued;
}

void MvVideoRecorder::pushAudio(const float* frames, int count) {
    if (!frames || count <= 0) return;
    // Odd while inside: a stop waits for this call before the take's ring is emptied.
    audioUse.fetch_add(1, std::memory_order_seq_cst);
    Take* take = current.load(std::memory_order_seq_cst);
    if (take) {
        if (count > kRingFrames || !take->audioRing.write(frames, count * 8)) {
            take->droppedAudio.fetch_add(1, std::memory_order_relaxed);
            take->droppedAudioFrames.fetch_add(count, std::memory_order_relaxed);
        }
        // The sound clock moves on by the block (written or not) and notes when. A block
        // that comes within half the latest block's time of it belongs to the same
        // delivery: the engine renders a device period longer than 4410 frames (and a
        // PortAudio buffer) in pieces, one right after another, and the device leaves the
        // whole period's time before the next one.
        Take::SoundClock& clock = take->soundClock;
        const int64_t now = MvStopwatch::readCounter();
        const int64_t latest = clock.block.load(std::memory_order_relaxed);
        const bool samePeriod =
            latest > 0 && now - clock.counter.load(std::memory_order_relaxed) < latest * 500000000LL / kSampleRate;
        const int64_t delivery = (samePeriod ? clock.delivery.load(std::memory_order_relaxed) : 0) + count;
        clock.sequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        clock.frames.fetch_add(count, std::memory_order_relaxed);
        clock.counter.store(now, std::memory_order_relaxed);
        clock.block.store(count, std::memory_order_relaxed);
        clock.delivery.store(delivery, std::memory_order_relaxed);
        clock.sequence.fetch_add(1, std::memory_order_release);
    }
    audioUse.fetch_add(1, std::memory_order_release);
}

float MvVideoRecorder::getRecordedSeconds() const {
    if (!recording.load(std::memory_order_relaxed)) return 0.0f;
    const Take* take = shown.load(std::memory_order_acquire);
    if (!take) return 0.0f;
    return float(double(take->framesWritten.load(std::memory_order_relaxed)) / take->framesPerSecond.load());
}

bool MvVideoRecorder::isSessionOpen() const {
    const Take* take = shown.load(std::memory_order_acquire);
    return take && take->sessionOpen.load(std::memory_order_acquire);
}

#define QOVA_TAKE_COUNTER(type, getter, field)                                \
    type MvVideoRecorder::getter() const {                                    \
        const Take* take = shown.load(std::memory_order_acquire);             \
        return take ? type(take->field.load(std::memory_order_relaxed)) : 0; \
    }
QOVA_TAKE_COUNTER(int, getFramesTaken, framesTaken)
QOVA_TAKE_COUNTER(int64_t, getFramesWritten, framesWritten)
QOVA_TAKE_COUNTER(int64_t, getFramesQueued, framesQueued)
QOVA_TAKE_COUNTER(double, getLastFrameSeconds, lastFrameSeconds)
QOVA_TAKE_COUNTER(int64_t, getFramesBehind, framesBehind)
QOVA_TAKE_COUNTER(int64_t, getFramesDroppedEarly, framesDroppedEarly)
QOVA_TAKE_COUNTER(int64_t, getAudioFramesTaken, audioFramesTaken)
QOVA_TAKE_COUNTER(int64_t, getDroppedFrames, droppedFrames)
QOVA_TAKE_COUNTER(int64_t, getDroppedAudioBlocks, droppedAudio)
QOVA_TAKE_COUNTER(int64_t, getSilenceFramesWritten, silenceWritten)
#undef QOVA_TAKE_COUNTER

void MvVideoRecorder::workerStep(void* data) {
    Take* take = static_cast<Take*>(data);
    take->self->runStep(*take);
}

// The worker's step: nothing once its recording was stopped (the finisher takes over)
// or ended by itself; otherwise it opens the file and muxes what is queued.
void MvVideoRecorder::runStep(Take& take) {
    if (take.stopped.load() || take.endedByItself.load()) return;
    freeLetGo(take);
    if (take.openPending.exchange(false)) openSession(take);
    if (take.sessionOpen.load()) muxQueued(take, true);
}

// The take's name, claimed at its start (the order of the starts is the order of the
// claims, however the threads that open the files are scheduled): whether an earlier
// take still completes a file of that path. Under controlMutex; it never waits for the
// disk (a take being completed may be held up in a rename under filesMutex).
void MvVideoRecorder::claimName(Take& take, const std::string& target) {
    take.target = target;
    take.temporary.clear();
    std::lock_guard<std::mutex> lock(claimsMutex);
    take.nameShared = std::any_of(filesInUse.begin(), filesInUse.end(),
                                  [&](const FileInUse& file) { return file.target == target; });
    filesInUse.push_back(FileInUse{target, &take});
}

// The file a take writes, when it opens it: its path, or a temporary name in the same
// folder, which takes the path's place once the file is complete, when an earlier take
// still completed a file of that path at its start (a recording again under the same
// name), or when a later take's file took the path before this one opened (it would
// overwrite it). False when that temporary file cannot be made.
bool MvVideoRecorder::chooseFile(Take& take) {
    take.temporary.clear();
    bool temporary = take.nameShared;
    {
        std::lock_guard<std::mutex> lock(filesMutex);
        temporary = temporary || std::any_of(replaced.begin(), replaced.end(), [&](const Replacement& r) {
                        return r.target == take.target && r.sequence > take.sequence;
                    });
    }
    if (!temporary || !replaceable(take.path)) return true;
    take.temporary = makeTemporaryFile(take.path);
    return !take.temporary.empty();
}

// The take is done with its file; answers where the file is now (empty: it is gone). A
// temporary file takes the path's place when it holds a recording (complete, or cut
// short by a failed write) and no later take's file took it already (of two recordings
// under one name the later one stays). A complete file a later take replaced goes; a
// cut one is kept under its temporary name then, and so is every file the rename
// fails for.
std::string MvVideoRecorder::releaseFile(Take& take, FileEnd end, bool* laterHolds) {
    // The rename under the lock: two takes' files of one path replace each other in
    // the order of their starts. Only the recorder's own threads take it.
    std::lock_guard<std::mutex> lock(filesMutex);
    {
        // A take that claims the name from now on finds it free: it opens its file only
        // after it has taken filesMutex, so after the rename or unlink below.
        std::lock_guard<std::mutex> claims(claimsMutex);
        filesInUse.erase(std::remove_if(filesInUse.begin(), filesInUse.end(),
                                        [&](const FileInUse& file) { return file.take == &take; }),
                         filesInUse.end());
    }
    auto latest = std::find_if(replaced.begin(), replaced.end(),
                               [&](const Replacement& r) { return r.target == take.target; });
    const bool later = latest != replaced.end() && latest->sequence > take.sequence;
    std::string kept;
    if (!take.temporary.empty()) {
        // A file cut short before its first byte reached the disk holds nothing: the
        // file it was to replace stays.
        struct stat st {};
        const bool nothing = end == FileEnd::cutShort && ::stat(take.temporary.c_str(), &st) == 0 && st.st_size == 0;
        if (end == FileEnd::empty || end == FileEnd::notBegun || nothing) {
            if (nothing)
                debugLog("video recording: '%s' was cut short before anything of it reached the disk: no file is "
                         "kept",
                         take.path.c_str());
            ::unlink(take.temporary.c_str());
        } else if (later && end == FileEnd::complete) {
            debugLog("video recording: '%s' is not kept: a later recording of that name took its place",
                     take.path.c_str());
            ::unlink(take.temporary.c_str());
        } else if (later) {
            debugLog("video recording: '%s' was cut short after a later recording of that name took its place: "
                     "what it recorded is kept as '%s'",
                     take.path.c_str(), take.temporary.c_str());
            kept = take.temporary;
        } else if (::rename(take.temporary.c_str(), take.path.c_str()) == 0) {
            if (latest == replaced.end())
                latest = replaced.insert(replaced.end(), Replacement{take.target, take.sequence});
            latest->sequence = take.sequence;
            kept = take.path;
        } else {
            debugLog("error: video recording '%s' could not take its name: %s; it is kept as '%s'",
                     take.path.c_str(), std::strerror(errno), take.temporary.c_str());
            if (end == FileEnd::complete)
                reportFailure("The video recording \"" + take.path + "\" could not be saved under its name: it is "
                              "kept as \"" + take.temporary + "\".");
            kept = take.temporary;
        }
        take.temporary.clear();
    } else if (end == FileEnd::empty) {
        // Unless a later take's file took the name meanwhile.
        if (!later) ::unlink(take.path.c_str());
    } else if (end != FileEnd::notBegun && !later) {
        kept = take.path;
    } else if (end != FileEnd::notBegun) {
        debugLog("video recording: '%s' is not kept: a later recording of that name took its place",
                 take.path.c_str());
    }
    if (laterHolds) *laterHolds = later;
    // Nobody writes that path any more: its order is forgotten.
    bool inUse = false;
    {
        std::lock_guard<std::mutex> claims(claimsMutex);
        inUse = std::any_of(filesInUse.begin(), filesInUse.end(),
                            [&](const FileInUse& file) { return file.target == take.target; });
    }
    if (!inUse)
        replaced.erase(std::remove_if(replaced.begin(), replaced.end(),
                                      [&](const Replacement& r) { return r.target == take.target; }),
                       replaced.end());
    return kept;
}

// For the message of a take whose file was cut short: where what it recorded is, when
// that is not under its name.
std::string MvVideoRecorder::keptText(const Take& take, const std::string& kept) {
    if (kept.empty()) return " Nothing of it could be kept.";
    if (kept == take.path) return std::string();
    return " What was recorded is kept as \"" + kept + "\".";
}

// A take whose file was cut short lets go of it and tells the user, with where what it
// recorded is. When nothing of it is kept because a later recording of that name holds
// the name, the user is told nothing, as of a complete earlier take: the name holds
// what the user recorded last (and a message here would take the place of that
// recording's own).
void MvVideoRecorder::reportCutShort(Take& take, const std::string& text) {
    bool later = false;
    const std::string kept = releaseFile(take, FileEnd::cutShort, &later);
    if (kept.empty() && later) return;
    reportFailure(text + keptText(take, kept));
}

void MvVideoRecorder::openSession(Take& take) {
    const bool claimed = chooseFile(take);
    if (!claimed || take.mux.start(take.path.c_str(), take.width, take.height, take.framesPerSecond.load(),
                                   take.videoBitRate, take.audioBitRate,
                                   take.temporary.empty() ? nullptr : take.temporary.c_str()) < 0) {
        if (claimed)
            debugLog("error on 'muxStartSession': %s", take.mux.lastError().c_str());
        else
            debugLog("error on 'muxStartSession': MUX: ERROR - Can't open output file '%s' to write.",
                     take.path.c_str());
        releaseFile(take, FileEnd::notBegun);
        // Reported before the recording reads as ended: whoever sees it end finds why.
        reportFailure("The video recording could not be started: the file \"" + take.path +
                      "\" could not be made.");
        endRecordingAfterFailure(take);
        return;
    }
    debugLog("'muxStartSession' OK");
    take.sessionOpen.store(true);
}

// The recording of that take ends by itself (a later one, started meanwhile, runs on).
void MvVideoRecorder::endRecordingAfterFailure(Take& take) {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        Take* expected = &take;
        // Stopped meanwhile: the finisher (waiting for this step) lets go of it.
        if (!current.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)) return;
        recording.store(false, std::memory_order_release);
    }
    take.endedByItself = true;
    discardQueue(take);
    discardAudio(take);
}

// Muxes the queued frames, each followed by the sound that has arrived. The worker's
// step ends early once its recording was stopped: the finisher goes on.
void MvVideoRecorder::muxQueued(Take& take, bool worker) {
    if (!take.sampleBuffer) take.sampleBuffer.reset(new (std::nothrow) int16_t[size_t(kRingFrames) * 2]);
    if (!take.floatBuffer) take.floatBuffer.reset(new (std::nothrow) float[size_t(kRingFrames) * 2]);
    if (!take.sampleBuffer || !take.floatBuffer) return;
    // The sound first, pictures or not: the ring is emptied at every step and between
    // any two pictures, however long the encoder takes for one.
    takeAudio(take);
    TVideoRecorderFrame frame;
    while (!(worker && take.stopped.load()) && take.frameQueue.pop(&frame)) {
        takeFrame(take, frame);
        takeAudio(take);
        const size_t bytes = size_t(frame.width) * size_t(frame.height) * 4;
        recycle(frame.pixels, bytes);
        take.waitingBytes.fetch_sub(int64_t(bytes), std::memory_order_relaxed);
        queuedBytes.fetch_sub(int64_t(bytes), std::memory_order_relaxed);
        if (take.mux.outputFailed()) {
            endAfterWriteFailure(take);
            return;
        }
    }
}

// The first write that fails ends the recording, as a file that cannot be made does:
// one line, the file closed as it is, the failure kept for the user.
void MvVideoRecorder::endAfterWriteFailure(Take& take) {
    debugLog("error: video recording '%s' stopped: %s", take.path.c_str(), take.mux.lastError().c_str());
    take.mux.abandon();
    take.sessionOpen.store(false);
    // The file stays as far as it got, under its name when it can have it.
    reportCutShort(take, "The video recording \"" + take.path +
                             "\" was stopped: the file could not be written (is the disk full?).");
    endRecordingAfterFailure(take);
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

void MvVideoRecorder::setPictureHookForTest(PictureHook hook, void* user) {
    g_pictureHookUser.store(user);
    g_pictureHook.store(hook);
}

void MvVideoRecorder::takeFrame(Take& take, const TVideoRecorderFrame& frame) {
    take.mux.writeVideoFrame(frame.pixels, frame.width, frame.height, frame.bottomUp, take.rgbaInput,
                             frame.seconds * 1000000.0);
    take.lastFrameSeconds.store(frame.seconds, std::memory_order_relaxed);
    take.framesBehind.store(take.mux.framesBehind(), std::memory_order_relaxed);
    take.framesDroppedEarly.store(take.mux.framesDroppedEarly(), std::memory_order_relaxed);
    take.framesWritten.store(take.mux.framesEncoded(), std::memory_order_relaxed);
    take.framesTaken.fetch_add(1, std::memory_order_relaxed);
}

void MvVideoRecorder::takeAudio(Take& take) {
    if (!take.sampleBuffer || !take.floatBuffer) return;
    const int n = std::min(take.audioRing.getFilled() / 8, kRingFrames);
    if (n > 0 && take.audioRing.read(take.floatBuffer.get(), n * 8)) {
        for (int i = 0; i < 2 * n; ++i) take.sampleBuffer[size_t(i)] = toSample(take.floatBuffer[size_t(i)]);
        take.mux.writeAudio(take.sampleBuffer.get(), n * 4);
        take.audioFramesTaken.fetch_add(n, std::memory_order_relaxed);
    }
    // The blocks the full ring turned away came after what it held: silence of their
    // length keeps the sound's timeline.
    int64_t silence = take.droppedAudioFrames.exchange(0, std::memory_order_relaxed);
    if (silence <= 0) return;
    if (!take.silenceSaid.exchange(true))
        debugLog("video recording: the sound came faster than the file took it; what found no room is replaced "
                 "by silence");
    take.silenceWritten.fetch_add(silence, std::memory_order_relaxed);
    std::fill(take.sampleBuffer.get(), take.sampleBuffer.get() + size_t(kRingFrames) * 2, int16_t(0));
    while (silence > 0) {
        const int part = int(std::min<int64_t>(silence, kRingFrames));
        take.mux.writeAudio(take.sampleBuffer.get(), part * 4);
        silence -= part;
    }
}

void MvVideoRecorder::discardQueue(Take& take) {
    TVideoRecorderFrame frame;
    while (take.frameQueue.pop(&frame)) {
        const int64_t bytes = int64_t(frame.width) * frame.height * 4;
        take.waitingBytes.fetch_sub(bytes, std::memory_order_relaxed);
        queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        freePixels(frame.pixels);
    }
}

// When a recording starts, the takes still being completed keep at most half the bound
// for waiting pictures, so that the new one has the other half: a take whose file is
// stuck would hold all of it otherwise. Beyond half they let go of their oldest waiting
// pictures, the oldest takes' first (a muxer holds on to the one it encodes). A healthy
// take's finisher has mostly emptied its queue by then, and while no other recording
// runs nothing is taken from a take. start only takes the pictures from the queues; the
// new take's worker frees them. Under controlMutex, before the new take is current.
void MvVideoRecorder::shareTheBound(Take& started) {
    std::vector<Take*> completing;
    for (auto& take : takes)
        if (take.get() != &started && take->stopped.load() && !take->done.load()) completing.push_back(take.get());
    std::sort(completing.begin(), completing.end(),
              [](const Take* a, const Take* b) { return a->sequence < b->sequence; });
    auto held = [&] {
        int64_t bytes = 0;
        for (const Take* take : completing) bytes += take->waitingBytes.load(std::memory_order_relaxed);
        return bytes;
    };
    for (Take* take : completing) {
        int64_t letGo = 0;
        TVideoRecorderFrame frame;
        while (held() > kQueueBytes / 2 && take->frameQueue.pop(&frame)) {
            const int64_t bytes = int64_t(frame.width) * frame.height * 4;
            started.letGo.push_back(frame.pixels);
            take->waitingBytes.fetch_sub(bytes, std::memory_order_relaxed);
            queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
            ++letGo;
        }
        if (letGo == 0) continue;
        take->picturesLetGo.fetch_add(letGo, std::memory_order_relaxed);
        debugLog("video recording: '%s' is still being completed: its %lld oldest waiting pictures are let go, "
                 "so that the recording just started has room",
                 take->path.c_str(), (long long)letGo);
    }
}

void MvVideoRecorder::freeLetGo(Take& take) {
    for (uint8_t* pixels : take.letGo) freePixels(pixels);
    take.letGo.clear();
}

// Consumer side only: the audio thread may be inside a write.
void MvVideoRecorder::discardAudio(Take& take) {
    uint8_t scratch[4096];
    for (int filled = take.audioRing.getFilled(); filled > 0; filled = take.audioRing.getFilled())
        if (!take.audioRing.read(scratch, std::min<int>(filled, sizeof(scratch)))) break;
}
