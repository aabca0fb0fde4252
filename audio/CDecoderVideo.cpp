/*
 * Plays a video file's sound and delivers its pictures, or a CD+G graphics file's pictures with
 * the sound of its .mp3 or .wav partner. Sound goes through a contained FFmpeg audio decoder
 * capped at two channels; pictures are demuxed and decoded with libavformat and libavcodec, then
 * scaled by libswscale into the caller's RGBA or BGRA buffer. Each decoder enters a process-wide
 * table by owner index so the video renderer can find it, and the two hand over through the atomic
 * state flags that Open and Close set and WaitForRenderer polls. Open opens sound and then
 * pictures; seekTo, under videoMutex, jumps to an audio frame, decodes forward to it and converts
 * one picture; Close waits for the renderer on owners 0 and 1, then frees the streams.
 */
#include "audio/CDecoderVideo.h"

#include "audio/CDecoderFFMpeg.h"
#include "audio/FFmpegInit.h"
#include "common/MediaFileNames.h"
#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvPictureLimits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

// Maps an owner index to its decoder: the constructor fills the slot, and the destructor empties
// it only while it still holds that decoder.
std::atomic<CDecoderVideo*> g_registry[CDecoderVideo::kRegistrySize];
// How long WaitForRenderer polls before giving up, in milliseconds; SetRendererWaitLimit stores
// negative values as 0.
std::atomic<int> g_rendererWaitMs{CDecoderVideo::kDefaultRendererWaitMs};
// Canvas size clamped to 0 to kMaxDecodedImageSide; DeliveredSize bounds pictures by the larger of
// this and the kLargestPicture constants, so a canvas of 0 leaves those constants as the bound.
std::atomic<int> g_canvasWidth{0};
std::atomic<int> g_canvasHeight{0};

// File endings the decoder takes (a plain test on the end of the lower-cased path).
const char16_t* const kEndings[] = {u"avi", u"asf", u"flv", u"mkv", u"mpg",  u"mpe", u"mpeg",
                                    u"divx", u"mov", u"m4v", u"mp4", u"wmv", u"vob", u"cdg"};

constexpr const char* kKaraokePrefix = "tz:/";
// Bytes hidden at the start of a karaoke file, matching the "tz:/" rule of the selector.
constexpr int64_t kKaraokeSkipBytes = 26;
// Size of the buffer handed to avio_alloc_context; CloseVideoStream frees it through the context's
// own buffer pointer, since the library may replace the buffer.
constexpr int kIoBufferBytes = 32768;
// Receive errors past this count end a decode; send errors stop the decode loop only past a
// thousand times this count. Only OpenVideoStream resets the counter.
constexpr int kMaxDecodeErrors = 64;

// The text shown to the user when pictures are refused for size, with the stated width and height.
std::string TooLargeText(int width, int height) {
    return "The video's pictures (" + std::to_string(width) + " x " + std::to_string(height) +
           ") are larger than the program shows; only its sound plays.";
}

}  // namespace

// A file read less its first bytes, for the library's custom input.
struct CDecoderVideo::KaraokeInput {
    // Owned: the destructor closes it, so resetting videoInput closes the file.
    FILE* file = nullptr;
    // base is where the exposed stream starts and size is the whole file's length; every position
    // handed back to the library counts from base.
    int64_t base = 0;
    int64_t size = 0;
    ~KaraokeInput() {
        if (file) std::fclose(file);
    }

    // Returns the bytes read, AVERROR_EOF when nothing was read without an error, and AVERROR(EIO)
    // on a read error.
    static int read(void* opaque, uint8_t* buffer, int count) {
        auto* in = static_cast<KaraokeInput*>(opaque);
        if (!in || !in->file || count <= 0) return AVERROR(EINVAL);
        size_t n = std::fread(buffer, 1, size_t(count), in->file);
        if (n == 0) return std::ferror(in->file) ? AVERROR(EIO) : AVERROR_EOF;
        return int(n);
    }
    // With base 26 and size 1026: AVSEEK_SIZE gives 1000, SEEK_SET 10 moves to file byte 36 and
    // returns 10, and SEEK_END -5 moves to 1021 and returns 995. A target before base is refused
    // with -1.
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* in = static_cast<KaraokeInput*>(opaque);
        if (!in || !in->file) return -1;
        // The force flag changes nothing here, so it is stripped before the whence test.
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return in->size - in->base;
        int64_t pos;
        switch (whence) {
            case SEEK_SET: pos = in->base + offset; break;
            // ftello gives the absolute file position, so the offset is added to it directly and
            // base is subtracted only in the return.
            case SEEK_CUR: pos = int64_t(ftello(in->file)) + offset; break;
            case SEEK_END: pos = in->size + offset; break;
            default: return -1;
        }
        if (pos < in->base || fseeko(in->file, off_t(pos), SEEK_SET) != 0) return -1;
        return pos - in->base;
    }
};

// Each ffmpegInit here is matched by the ffmpegRelease in the destructor.
CDecoderVideo::CDecoderVideo(int ownerIndex)
    : CBaseCodec(ownerIndex), audio(std::make_unique<CDecoderFFMpeg>(ownerIndex)) {
    ffmpegInit();
    // Sound is delivered as at most two channels whatever the file holds.
    audio->SetMaxChannels(2);
    // Owners outside the table are not registered, and GetByIndex returns nullptr for them.
    if (ownerIndex >= 0 && ownerIndex < kRegistrySize) g_registry[ownerIndex].store(this);
}

CDecoderVideo::~CDecoderVideo() {
    // Closed while the renderer can still find it (it lets go of the pictures), then
    // unreachable before it goes.
    Close();
    // The compare-exchange empties the slot only if it still points at this decoder, so a newer
    // decoder for the same index stays reachable.
    if (codecId >= 0 && codecId < kRegistrySize) {
        CDecoderVideo* self = this;
        g_registry[codecId].compare_exchange_strong(self, nullptr);
    }
    // The audio decoder goes before ffmpegRelease, while the library is still set up.
    audio.reset();
    ffmpegRelease();
}

// nullptr for an index outside the table or a slot no decoder holds.
CDecoderVideo* CDecoderVideo::GetByIndex(int ownerIndex) {
    if (ownerIndex < 0 || ownerIndex >= kRegistrySize) return nullptr;
    return g_registry[ownerIndex].load();
}

void CDecoderVideo::SetRendererWaitLimit(int milliseconds) {
    g_rendererWaitMs.store(milliseconds < 0 ? 0 : milliseconds);
}

int CDecoderVideo::GetRendererWaitLimit() { return g_rendererWaitMs.load(); }

void CDecoderVideo::SetCanvasSize(int canvasWidth, int canvasHeight) {
    g_canvasWidth.store(std::clamp(canvasWidth, 0, kMaxDecodedImageSide), std::memory_order_relaxed);
    g_canvasHeight.store(std::clamp(canvasHeight, 0, kMaxDecodedImageSide), std::memory_order_relaxed);
}

// Pictures within the bound keep their size; sides of 0 or less count as 1. With a bound of 1920 x
// 1080, a 3840 x 1600 picture gives min(0.5, 0.675) = 0.5 and is delivered at 1920 x 800.
void CDecoderVideo::DeliveredSize(int pictureWidth, int pictureHeight, int* outWidth, int* outHeight) {
    const int boundWidth = std::max(kLargestPictureWidth, g_canvasWidth.load(std::memory_order_relaxed));
    const int boundHeight = std::max(kLargestPictureHeight, g_canvasHeight.load(std::memory_order_relaxed));
    int w = std::max(pictureWidth, 1), h = std::max(pictureHeight, 1);
    if (w > boundWidth || h > boundHeight) {
        // The smaller of the two ratios keeps both sides inside the bound.
        const double scale = std::min(double(boundWidth) / w, double(boundHeight) / h);
        w = std::clamp(int(std::lround(w * scale)), 1, boundWidth);
        h = std::clamp(int(std::lround(h * scale)), 1, boundHeight);
    }
    *outWidth = w;
    *outHeight = h;
}

// Swapping under the lock returns the text and empties it in one step, so a problem is reported
// once.
std::string CDecoderVideo::TakeOpenProblem() {
    std::lock_guard<std::mutex> lock(problemMutex);
    std::string text;
    text.swap(openProblem);
    return text;
}

// Logs the formatted line, cut at 511 characters, and keeps userText for TakeOpenProblem; the open
// then fails.
void CDecoderVideo::RefusePictures(const std::string& userText, const char* logFormat, ...) {
    char line[512];
    va_list args;
    va_start(args, logFormat);
    std::vsnprintf(line, sizeof line, logFormat, args);
    va_end(args);
    debugLog("%s", line);
    std::lock_guard<std::mutex> lock(problemMutex);
    openProblem = userText;
}

// True only inside seekTo (inSeek), so an Open or a re-open is never cut short by a stop request.
bool CDecoderVideo::Interrupted() const {
    return inSeek && interruptRequested.load(std::memory_order_acquire);
}

// Polled by libavformat during blocking I/O; a nonzero result makes the current read or seek fail.
int CDecoderVideo::InterruptCallback(void* decoder) {
    const auto* self = static_cast<const CDecoderVideo*>(decoder);
    return self && self->Interrupted() ? 1 : 0;
}

// The user data is stored before the callback: a reader that sees the new callback and then loads
// the user data sees data at least as new.
void CDecoderVideo::SetSeekCallback(CDecoderVideoSeekCallback callback, void* userData) {
    seekUserData.store(userData, std::memory_order_release);
    seekCallback.store(callback, std::memory_order_release);
}

void CDecoderVideo::NotifySeek(int frame, int loop) {
    CDecoderVideoSeekCallback cb = seekCallback.load(std::memory_order_acquire);
    // The frame counts at 44100 Hz: frame 88200 is reported as 2.0 s.
    if (cb) cb(seekUserData.load(std::memory_order_acquire), float(frame / 44100.0), loop);
}

// Writing is not supported: nothing is taken.
int CDecoderVideo::Write(const int16_t* samples, int frames) {
    (void)samples;
    (void)frames;
    return 0;
}

// 44100 while closed or before the audio reports a rate.
int CDecoderVideo::GetSampleRate() const {
    const int rate = sampleRate.load();
    return rate > 0 ? rate : 44100;
}

// Length of the sound in seconds: 441000 frames at 44100 Hz give 10 s; 0 while closed.
float CDecoderVideo::GetDuration() {
    if (!isOpen || audioFormat.sampleRate <= 0) return 0.0f;
    return float(double(audioFormat.frames) / audioFormat.sampleRate);
}

// --- the renderer handshake ------------------------------------------------------------

bool CDecoderVideo::WaitForRenderer(const char* what) {
    // State 0 means no handshake is pending.
    if (state.load() == 0) return true;
    if (!HasRenderer()) {
        // Nobody takes pictures from this decoder: nothing to wait for.
        state.store(0);
        return true;
    }
    // Polls every 10 ms until the renderer clears the state; on timeout the state is forced to 0
    // so later calls do not wait again, and false is returned, though Open and Close go on either
    // way.
    const int limit = g_rendererWaitMs.load();
    const auto start = std::chrono::steady_clock::now();
    while (state.load() != 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= limit) {
            debugLog("warning: CDecoderVideo::%s - the video renderer did not answer within %d ms", what, limit);
            state.store(0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// --- opening and closing ---------------------------------------------------------------

bool CDecoderVideo::Open(MvString path, std::istream* stream, TAudioFormat* out, bool forWriting) {
    (void)stream;
    if (isOpen) {
        debugLog("warning: CDecoderVideo::Open - already opened (1)");
        return false;
    }
    // Needs a format record to fill; files are never opened for writing.
    if (!out || forWriting) return false;
    MvString lower(path);
    lower.toLower();
    bool known = false;
    // A plain end test: "clip.MP4" matches after lower-casing, and so would a name ending in "mp4"
    // without a dot.
    for (const char16_t* e : kEndings) known = known || lower.endsWith(MvString(e));
    if (!known) return false;  // the next decoder gets the file
    cdg = lower.endsWith(MvString(u"cdg"));
    {
        // Cleared first so TakeOpenProblem reports only what this open found.
        std::lock_guard<std::mutex> lock(problemMutex);
        openProblem.clear();
    }

    // Lets the renderer finish with any earlier handshake; isOpen is tested again afterwards
    // because the wait can take a while.
    WaitForRenderer("Open");
    if (isOpen) {
        debugLog("warning: CDecoderVideo::Open - already opened (2)");
        return false;
    }

    char utf8[4096];
    // The path must convert to UTF-8 within 4096 bytes; a result of 1 or less refuses it.
    if (path.toUTF8(utf8, sizeof utf8) <= 1) return false;
    videoPath = utf8;
    audioPath = utf8;
    // For "song.cdg" the stem "song" is searched for an mp3, then a wav, in any case; for a name
    // without that dot the stem drops the last three characters. If nothing is found, the mp3 name
    // is used and the audio open reports it missing.
    if (cdg) {
        // The audio beside the graphics: the same name with "mp3", else "wav" (any case).
        const int n = path.length();
        MvString partner;
        if (n > 4 && path.text[n - 4] == u'.') {
            const MvString stem = path.left(n - 4);
            partner = findFileWithExtNoCase(stem, "mp3");
            if (partner.isEmpty()) partner = findFileWithExtNoCase(stem, "wav");
        } else {
            const MvString stem = path.left(n - 3);
            partner = stem + MvString("mp3");
            if (!MvFileSystem::fileExists(partner) && MvFileSystem::fileExists(stem + MvString("wav")))
                partner = stem + MvString("wav");
        }
        if (partner.isEmpty()) partner = path.left(n - 3) + MvString("mp3");
        audioPath = partner.toStdString();
    }

    // Sound is opened first; if it fails nothing of the pictures has been opened.
    if (!OpenAudioStream(out)) {
        debugLog("error - OpenAudioStream");
        return false;
    }
    {
        // Held so that seekTo never runs on a half-opened picture stream.
        std::lock_guard<std::mutex> lock(videoMutex);
        if (!OpenVideoStream(false)) {
            // A picture failure closes the sound too: Open fails as a whole, leaving the file to
            // the selector's next decoder.
            CloseVideoStream();
            av_frame_free(&frame);
            av_packet_free(&packet);
            audio->Close();
            debugLog("error - OpenVideoStream");
            return false;
        }
        // A video's pictures and sound share one time line, which need not start at 0.
        // CD+G graphics and their audio are separate files that both start at 0.
        audioStart = cdg ? 0.0 : audio->GetStartTime();
        pictureDecoded = false;
        lastPictureTime = -1.0;
        firstPictureTime.store(0.0);
    }
    // Two bytes per 16-bit sample: a stereo file gives 4 bytes per frame.
    sampleRate.store(audioFormat.sampleRate);
    bytesPerFrame = audioFormat.channels * 2;
    isOpen = 1;
    // Sets the opened flag without touching others; the renderer clears the state when it has
    // taken the file up.
    state.fetch_or(kStateOpened);  // the renderer takes up the new file
    return true;
}

bool CDecoderVideo::OpenAudioStream(TAudioFormat* out) {
    audioStart = 0.0;
    TAudioFormat f;
    // audioPath is the CD+G partner for a .cdg file, else the file itself.
    if (!audio->Open(MvString(audioPath.c_str()), nullptr, &f, false)) {
        switch (audio->GetOpenFailure()) {
            case CDecoderFFMpeg::kOpenFailedStreamInfo: debugLog("error - couldn't find stream information [audio]"); break;
            case CDecoderFFMpeg::kOpenFailedNoAudio: debugLog("error - couldn't find an audio stream [a]"); break;
            case CDecoderFFMpeg::kOpenFailedNoDecoder: debugLog("error - unsupported audio codec"); break;
            case CDecoderFFMpeg::kOpenFailedDecoder: debugLog("error - couldn't open audio codec"); break;
            default: break;
        }
        return false;
    }
    audioFormat = f;
    *out = f;
    return true;
}

// Per-stream decode state is reset first so a re-open starts from a clean decoder.
bool CDecoderVideo::OpenVideoStream(bool reopen) {
    lastPictureTime = -1.0;
    frameHeld = false;
    draining = false;
    videoEnded = false;
    decodeErrors = 0;

    std::string url = videoPath;
    if (url.compare(0, 4, kKaraokePrefix) == 0) {
        // A karaoke video: the named file less its header.
        url = url.substr(4);
        videoInput = std::make_unique<KaraokeInput>();
        videoInput->file = MvFileSystem::openFile(MvString(url.c_str()), MvString("rb"));
        if (!videoInput->file) return false;
        // The file's size comes from seeking to its end; a file shorter than the header is refused
        // below.
        if (fseeko(videoInput->file, 0, SEEK_END) != 0) return false;
        videoInput->size = int64_t(ftello(videoInput->file));
        videoInput->base = kKaraokeSkipBytes;
        if (videoInput->size < videoInput->base || fseeko(videoInput->file, off_t(videoInput->base), SEEK_SET) != 0)
            return false;
        uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) return false;
        // Read-only I/O: the write flag is 0 and no write callback is given.
        videoIo = avio_alloc_context(buffer, kIoBufferBytes, 0, videoInput.get(), &KaraokeInput::read, nullptr,
                                     &KaraokeInput::seek);
        if (!videoIo) {
            av_free(buffer);
            return false;
        }
        videoContainer = avformat_alloc_context();
        // Failures here leave videoInput and videoIo set; the callers' CloseVideoStream frees
        // them.
        if (!videoContainer) return false;
        videoContainer->pb = videoIo;
        // With this flag the library leaves pb to the caller, so CloseVideoStream frees videoIo
        // itself.
        videoContainer->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The file's name still helps the format probe.
    }
    if (!videoContainer && !(videoContainer = avformat_alloc_context())) return false;
    // A stop of the renderer ends a long read of seekTo.
    videoContainer->interrupt_callback.callback = &CDecoderVideo::InterruptCallback;
    videoContainer->interrupt_callback.opaque = this;
    if (avformat_open_input(&videoContainer, url.c_str(), nullptr, nullptr) < 0) return false;
    // A picture size the container states is checked before any picture is decoded
    // (finding the stream information may decode one).
    for (unsigned i = 0; i < videoContainer->nb_streams; ++i) {
        const AVCodecParameters* par = videoContainer->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Negative stated sides count as 0 in the pixel product, which is taken in 64 bits so
        // large sides cannot overflow it.
        if (par->width > kMaxDecodedImageSide || par->height > kMaxDecodedImageSide ||
            uint64_t(std::max(par->width, 0)) * uint64_t(std::max(par->height, 0)) > kMaxDecodedImagePixels) {
            RefusePictures(TooLargeText(par->width, par->height),
                           "error - video picture %dx%d is above the picture limit (%d a side, %llu pixels): refused",
                           par->width, par->height, kMaxDecodedImageSide,
                           static_cast<unsigned long long>(kMaxDecodedImagePixels));
            return false;
        }
    }
    // Whatever the container says, no decoder (the probe's neither) makes a larger picture.
    AVDictionary** probeOptions = static_cast<AVDictionary**>(
        av_calloc(std::max(videoContainer->nb_streams, 1u), sizeof(AVDictionary*)));
    const std::string maxPixels = std::to_string(kMaxDecodedImagePixels);
    for (unsigned i = 0; probeOptions && i < videoContainer->nb_streams; ++i)
        av_dict_set(&probeOptions[i], "max_pixels", maxPixels.c_str(), 0);
    const int found = avformat_find_stream_info(videoContainer, probeOptions);
    // The per-stream dictionaries are freed whether or not the probe succeeded.
    for (unsigned i = 0; probeOptions && i < videoContainer->nb_streams; ++i) av_dict_free(&probeOptions[i]);
    av_free(probeOptions);
    if (found < 0) {
        debugLog("error - couldn't find stream information [video]");
        return false;
    }
    videoStream = -1;
    // The first video stream that is not an attached picture is used; every other stream is
    // discarded, and ReadVideoPacket also drops their packets.
    for (unsigned i = 0; i < videoContainer->nb_streams; ++i) {
        AVStream* st = videoContainer->streams[i];
        // A cover picture is no video.
        if (videoStream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            videoStream = int(i);
        else
            st->discard = AVDISCARD_ALL;
    }
    if (videoStream < 0) {
        debugLog("error - couldn't find a video stream [v]");
        return false;
    }
    AVStream* st = videoContainer->streams[videoStream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) {
        RefusePictures("The video's pictures are in a format that can not be decoded.",
                       "error - unsupported video codec");
        return false;
    }
    videoCodec = avcodec_alloc_context3(decoder);
    // The stream's time base lets the decoder interpret packet timestamps.
    if (!videoCodec || avcodec_parameters_to_context(videoCodec, st->codecpar) < 0) return false;
    videoCodec->pkt_timebase = st->time_base;
    videoCodec->workaround_bugs = FF_BUG_AUTODETECT;
    videoCodec->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // Bounds the pictures the decoder itself will produce.
    videoCodec->max_pixels = int64_t(kMaxDecodedImagePixels);
    if (avcodec_open2(videoCodec, decoder, nullptr) < 0) {
        RefusePictures("The video's pictures could not be decoded.", "error - couldn't open video codec");
        return false;
    }
    // The opened decoder may report a size the container did not state, so size and limits are
    // checked again here.
    if (videoCodec->width <= 0 || videoCodec->height <= 0) {
        RefusePictures("The video's pictures have no usable size.", "error - unusable video size %dx%d",
                       videoCodec->width, videoCodec->height);
        return false;
    }
    if (videoCodec->width > kMaxDecodedImageSide || videoCodec->height > kMaxDecodedImageSide ||
        uint64_t(videoCodec->width) * uint64_t(videoCodec->height) > kMaxDecodedImagePixels) {
        RefusePictures(TooLargeText(videoCodec->width, videoCodec->height),
                       "error - video picture %dx%d is above the picture limit (%d a side, %llu pixels): refused",
                       videoCodec->width, videoCodec->height, kMaxDecodedImageSide,
                       static_cast<unsigned long long>(kMaxDecodedImagePixels));
        return false;
    }
    // Frame and packet are allocated once; CloseVideoStream only unreferences them, so a re-open
    // reuses them.
    if (!frame && !(frame = av_frame_alloc())) {
        debugLog("error - couldn't allocate frame (1)");
        return false;
    }
    if (!packet && !(packet = av_packet_alloc())) {
        debugLog("error - couldn't allocate frame (2)");
        return false;
    }
    if (!reopen) {
        // Chosen once, by the canvas of the open: the renderer's slots are made at this
        // size, and a re-open (a jump that cannot seek, a CD+G track going back) keeps it
        // whatever the canvas is now.
        int deliveredWidth = 0, deliveredHeight = 0;
        DeliveredSize(videoCodec->width, videoCodec->height, &deliveredWidth, &deliveredHeight);
        if (deliveredWidth != videoCodec->width || deliveredHeight != videoCodec->height)
            debugLog("CDecoderVideo: %dx%d pictures are delivered at %dx%d", videoCodec->width, videoCodec->height,
                     deliveredWidth, deliveredHeight);
        width.store(deliveredWidth);
        height.store(deliveredHeight);
    }
    // r_frame_rate when valid, else avg_frame_rate, else 0: a rate of 30000/1001 is stored as
    // about 29.97.
    AVRational rate = st->r_frame_rate.den > 0 && st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
    frameRate.store(rate.den > 0 && rate.num > 0 ? av_q2d(rate) : 0.0);
    // Seconds per timestamp tick: a time base of 1/90000 turns 900000 into 10 s.
    videoTimeBase = av_q2d(st->time_base);
    videoOpen = true;
    return true;
}

// Leaves frame, packet and converter allocated for a re-open; Close and a failed Open free them.
void CDecoderVideo::CloseVideoStream() {
    videoOpen = false;
    if (packet) av_packet_unref(packet);
    if (frame) av_frame_unref(frame);
    frameHeld = false;
    avcodec_free_context(&videoCodec);
    if (videoContainer) avformat_close_input(&videoContainer);
    if (videoIo) {
        av_freep(&videoIo->buffer);
        avio_context_free(&videoIo);
    }
    videoInput.reset();
    videoStream = -1;
}

bool CDecoderVideo::ReopenVideoStream(const char* errorText) {
    // The file is opened whole even while a stop is asked for: a half-done open would
    // leave no pictures.
    const bool wasInSeek = inSeek;
    inSeek = false;
    CloseVideoStream();
    const bool opened = OpenVideoStream(true);
    // The caller's flag is restored; on failure the stream stays closed, so every later seekTo
    // returns 0.
    inSeek = wasInSeek;
    if (opened) return true;
    CloseVideoStream();
    debugLog("%s", errorText);
    return false;
}

void CDecoderVideo::Close() {
    // isOpen is cleared before any waiting, so a second Close returns at once.
    if (!isOpen) return;
    isOpen = 0;
    state.fetch_or(kStateClosing);
    // Decks 1 and 2 show their pictures: the renderer lets go of this file's pictures first.
    if (codecId == 0 || codecId == 1)
        WaitForRenderer("Close");
    else
        state.store(0);
    {
        // Taking videoMutex waits for a seekTo in progress before the stream is freed.
        std::lock_guard<std::mutex> lock(videoMutex);
        CloseVideoStream();
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(converter);
        converter = nullptr;
        // Width and height are -1 while closed.
        width.store(-1);
        height.store(-1);
        frameRate.store(0.0);
        pictureDecoded = false;
    }
    audio->Close();
    audioFormat = TAudioFormat();
    sampleRate.store(0);
    bytesPerFrame = 1;
}

// --- audio -----------------------------------------------------------------------------

int CDecoderVideo::Read(void* buffer, int frames, int startFrame) {
    // Reads come only from the audio decoder; pictures are taken through seekTo.
    if (!isOpen) return 0;
    return audio->Read(buffer, frames, startFrame);
}

// --- pictures --------------------------------------------------------------------------

double CDecoderVideo::PacketTime(const AVPacket* p) const {
    // The presentation time, else the decode time; -1 when neither is known, which CatchUp treats
    // as not before the target.
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) return -1.0;
    return double(ts) * videoTimeBase;
}

double CDecoderVideo::PictureTime() const {
    // Falls back from best-effort to decode time to presentation time, and to 0 when none is
    // known.
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pkt_dts;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) ts = 0;
    return double(ts) * videoTimeBase;
}

// 1 for a packet of the video stream, 0 at the end or on a read error, -1 when interrupted; the
// Interrupted test after a failed read tells an abort from the end.
int CDecoderVideo::ReadVideoPacket() {
    for (;;) {
        if (Interrupted()) return -1;
        if (av_read_frame(videoContainer, packet) < 0) return Interrupted() ? -1 : 0;
        if (packet->stream_index == videoStream) return 1;
        av_packet_unref(packet);
    }
}

bool CDecoderVideo::DecodePicture() {
    // A picture CatchUp kept is delivered before any new decoding.
    if (frameHeld) {
        frameHeld = false;
        return true;
    }
    for (;;) {
        // Receive first; EAGAIN means the decoder needs another packet, EOF that it has handed out
        // everything.
        int r = avcodec_receive_frame(videoCodec, frame);
        if (r == 0) return true;
        if (r == AVERROR_EOF) {
            videoEnded = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            if (++decodeErrors > kMaxDecodeErrors) return false;
            continue;
        }
        // While draining, EAGAIN means nothing more is coming.
        if (draining) return false;
        const int read = ReadVideoPacket();
        if (read < 0) return false;  // interrupted: the file is left as it is
        if (read == 0) {
            // The end of the file: let the decoder hand out what it still holds.
            avcodec_send_packet(videoCodec, nullptr);
            draining = true;
            continue;
        }
        if (avcodec_send_packet(videoCodec, packet) < 0) ++decodeErrors;  // a damaged packet is skipped
        av_packet_unref(packet);
        // Bounds the loop when packet after packet is refused.
        if (decodeErrors > kMaxDecodeErrors * 1000) return false;
    }
}

void CDecoderVideo::SetSkipping(bool skip) {
    // While catching up the decoder may leave out what nothing else needs: frames no
    // other frame refers to (for CD+G every packet that is no command), with their
    // filtering and transforms.
    const AVDiscard level = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    videoCodec->skip_frame = skip && cdg ? AVDISCARD_NONKEY : level;
    videoCodec->skip_loop_filter = level;
    videoCodec->skip_idct = level;
}

bool CDecoderVideo::CatchUp(double targetTime) {
    // Decode up to the first picture at or after the target; it is kept for delivery.
    // Pictures before it are decoded only as far as later pictures need them.
    const double epsilon = 1e-6;
    // A kept picture already at or past the target is delivered as it is, with no overshoot.
    if (frameHeld) {
        if (PictureTime() >= targetTime - epsilon) return false;
        av_frame_unref(frame);
        frameHeld = false;
    }
    // first notes whether the very first picture after the jump is already past the target: aiming
    // at 10.0 s and landing on a key picture at 10.5 s returns true, and seekTo starts further
    // back.
    bool first = true;
    bool overshot = false;
    for (;;) {
        int r = avcodec_receive_frame(videoCodec, frame);
        if (r == 0) {
            if (PictureTime() >= targetTime - epsilon) {
                frameHeld = true;
                overshot = first && PictureTime() > targetTime + epsilon;
                break;
            }
            first = false;
            av_frame_unref(frame);
            continue;
        }
        if (r == AVERROR_EOF) {
            videoEnded = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) {
            if (++decodeErrors > kMaxDecodeErrors) break;
            continue;
        }
        if (draining) break;
        const int read = ReadVideoPacket();
        if (read < 0) break;  // interrupted
        if (read == 0) {
            avcodec_send_packet(videoCodec, nullptr);
            draining = true;
            continue;
        }
        // A packet shown before the target is needed at most as a reference.
        const double t = PacketTime(packet);
        // Skipping is chosen per packet by its time; a packet with no time is decoded fully.
        SetSkipping(t >= 0.0 && t < targetTime - epsilon);
        if (avcodec_send_packet(videoCodec, packet) < 0) ++decodeErrors;
        av_packet_unref(packet);
        if (decodeErrors > kMaxDecodeErrors * 1000) break;
    }
    // Reset so that later DecodePicture calls decode every frame fully.
    SetSkipping(false);
    return overshot;
}

bool CDecoderVideo::ConvertPicture(uint32_t* pixels, int w, int h) {
    // Written at the buffer's own size, never more.
    converter = sws_getCachedContext(converter, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                     pixelOrder.load() == kOrderRGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!converter) {
        debugLog("error - frameConverter NOT created !!!");
        return false;
    }
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(pixels), nullptr, nullptr, nullptr};
    // One packed plane of w pixels a row, so the scale writes exactly w x h pixels.
    int stride[4] = {w * kBytesPerPixel, 0, 0, 0};
    sws_scale(converter, frame->data, frame->linesize, 0, frame->height, dst, stride);
    return true;
}

// Returns 1 when a picture was written to pixels, else 0. target is an audio frame, or -1 for the
// next picture; time receives the picture's time on the audio time line, or 0.
int CDecoderVideo::seekTo(uint32_t* pixels, int bufferWidth, int bufferHeight, double* time, int target) {
    std::lock_guard<std::mutex> lock(videoMutex);
    // The buffer must be 16-byte aligned.
    if (!videoOpen || !pixels || reinterpret_cast<uintptr_t>(pixels) % 16 != 0) return 0;
    // Interruptions count only inside seekTo (an Open is never cut short).
    struct InSeek {
        // Sets inSeek for the call's scope and clears it on every return.
        bool& flag;
        explicit InSeek(bool& f) : flag(f) { flag = true; }
        ~InSeek() { flag = false; }
    } inSeekScope(inSeek);
    if (Interrupted()) return 0;
    if (bufferWidth != width.load() || bufferHeight != height.load()) {
        // Made for another file's pictures: writing this picture would overrun it.
        debugLog("warning: CDecoderVideo::seekTo - a %dx%d buffer for a %dx%d picture refused", bufferWidth,
                 bufferHeight, width.load(), height.load());
        return 0;
    }
    const int rate = audioFormat.sampleRate > 0 ? audioFormat.sampleRate : 44100;

    // No jump before the first picture: the first call decodes from the start whatever target
    // says. Target 441000 at 44100 Hz is 10 s, plus audioStart on the stream's time line.
    if (target != -1 && pictureDecoded) {
        const double targetTime = double(target) / rate;  // on the audio's time line
        const double streamTime = targetTime + audioStart;
        if (cdg) {
            // CD+G only decodes forward: going back starts the graphics again.
            if (targetTime < lastPictureTime && (Interrupted() || !ReopenVideoStream("CDG reopening ERROR !!")))
                return 0;
        } else {
            // The key picture a jump lands on may come after the target (pictures that
            // refer back across it cannot be decoded): then start further back.
            for (int attempt = 0;; ++attempt) {
                // Each retry aims further back: for 10 s the aims are 10, 9, 8, 6 and 2 s, at most
                // five tries, stopping when there is no overshoot, the aim reaches 0 or a stop is
                // asked for.
                const double aim = std::max(0.0, streamTime - (attempt == 0 ? 0.0 : double(1 << (attempt - 1))));
                // The aim in stream ticks: 10 s at a time base of 1/90000 is 900000.
                const int64_t ts = videoTimeBase > 0.0 ? int64_t(std::llrint(aim / videoTimeBase)) : 0;
                if (av_seek_frame(videoContainer, videoStream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                    if (Interrupted()) return 0;  // the next jump seeks again
                    debugLog("CDecoderVideo -- seekTo ERROR -- re-opening file !!!");
                    // A failed seek re-opens the file, so CatchUp then decodes forward from its
                    // start.
                    if (!ReopenVideoStream("STD reopening ERROR !!")) return 0;
                } else {
                    // Flushing drops pictures of the old position so none is handed out after the
                    // jump.
                    avcodec_flush_buffers(videoCodec);
                    if (frameHeld) av_frame_unref(frame);
                    frameHeld = false;
                    draining = false;
                    videoEnded = false;
                }
                if (!CatchUp(streamTime) || aim <= 0.0 || attempt >= 4 || Interrupted()) break;
            }
        }
        // Forward from where the graphics are, or from the start after a re-open.
        if (cdg) CatchUp(streamTime);
        if (Interrupted()) return 0;
        debugLog("CDecoderVideo -- seekTo = %f s", targetTime);
    }

    if (time) *time = 0.0;
    if (!DecodePicture()) return 0;
    if (bufferWidth != width.load() || bufferHeight != height.load()) {
        // Not to be: a re-open keeps the size. Should it ever differ, nothing is written.
        av_frame_unref(frame);
        return 0;
    }
    // The time is read before the frame is unreferenced below.
    const double pictureTime = PictureTime();
    const bool converted = ConvertPicture(pixels, bufferWidth, bufferHeight);
    av_frame_unref(frame);
    if (!converted) return 0;
    // Records the stream time of the first picture ever delivered since the open.
    if (!pictureDecoded) {
        firstPictureTime.store(pictureTime);
        pictureDecoded = true;
    }
    // Kept on the audio time line; the CD+G branch compares targets with it to detect a jump back.
    lastPictureTime = pictureTime - audioStart;
    if (time) *time = lastPictureTime;
    return 1;
}
