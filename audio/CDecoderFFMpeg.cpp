/*
 * Decodes audio through the libav libraries into interleaved 16-bit frames, from a path, a "tz:/"
 * karaoke path, or an input stream read through custom I/O callbacks. Open opens the container,
 * takes the first audio stream, opens its decoder, works out the length, and decodes one frame to
 * fix the time stamp of frame 0. Read takes frames from ReceiveFrame, converts them with
 * ConvertFrame, and parks any surplus in the pending ring buffer, which the next Read drains
 * first. Seek restarts decoding ahead of the target and discards frames up to it through
 * SkipSamples; position counts frames delivered. Writing is refused.
 */
#include "audio/CDecoderFFMpeg.h"

#include "audio/FFmpegInit.h"
#include "common/MvLog.h"
#include "common/MvRingBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace {

// File endings the decoder takes (a plain test on the end of the lower-cased path).
const char16_t* const kEndings[] = {u"mp3", u"mp4", u"m4a", u"m3e", u"aac", u"ogg", u"wav",
                                    u"aif", u"aiff", u"au",  u"fla", u"flac", u"wma", u"avi",
                                    u"asf", u"flv", u"mkv", u"mpg", u"mpe", u"mpeg", u"divx",
                                    u"mov", u"m4v", u"vob", u"wmv"};

// Bytes read from the start of an input stream to guess its container format.
constexpr int kProbeBytes = 32768;
// Decoding restarts this many frames before the frame jumped to (two MP3 frames),
// so that decoders that need what came before have it.
constexpr int64_t kSeekUnit = 1152;
// Lossy decoders get this many frames more.
constexpr int64_t kLossyPreroll = 2 * kSeekUnit;
// Decoder errors other than EAGAIN that ReceiveFrame tolerates before it ends the audio; a
// thousand times this many failed packet sends also end it.
constexpr int kMaxDecodeErrors = 64;

}  // namespace

// Paired with ffmpegRelease in the destructor.
CDecoderFFMpeg::CDecoderFFMpeg(int ownerIndex) : CBaseCodec(ownerIndex) { ffmpegInit(); }

CDecoderFFMpeg::~CDecoderFFMpeg() {
    // Close frees every libav object before the release call.
    Close();
    ffmpegRelease();
}

// Decoding only: Open refuses forWriting, and nothing is ever written.
int CDecoderFFMpeg::Write(const int16_t* samples, int frames) {
    (void)samples;
    (void)frames;
    return 0;
}

float CDecoderFFMpeg::GetDuration() {
    // Example: 441000 frames at 44100 Hz give 10 seconds.
    if (!isOpen || format.sampleRate <= 0) return 0.0f;
    return float(double(format.frames) / format.sampleRate);
}

// --- in-memory input -------------------------------------------------------------------

int CDecoderFFMpeg::StreamRead(void* opaque, uint8_t* buffer, int size) {
    // Read callback of the custom I/O context; opaque is the streamInput member set up in
    // OpenInput.
    auto* in = static_cast<StreamInput*>(opaque);
    if (!in || !in->stream || size <= 0) return AVERROR(EINVAL);
    std::istream& s = *in->stream;
    if (s.eof()) return AVERROR_EOF;
    s.read(reinterpret_cast<char*>(buffer), size);
    std::streamsize got = s.gcount();
    // A read cut short by the end of the stream still delivers what it got; the
    // end is reported by the next call.
    if (got > 0) return int(got);
    // Nothing was read: the end of the stream gives EOF, any other failure gives EIO.
    if (s.eof()) return AVERROR_EOF;
    return AVERROR(EIO);
}

int64_t CDecoderFFMpeg::StreamSeek(void* opaque, int64_t offset, int whence) {
    // Seek callback. Positions are relative to in->base, so a stream whose audio starts at base
    // looks to libav as if it started at 0. Example: base 100 and stream end 5100 report a size of
    // 5000.
    auto* in = static_cast<StreamInput*>(opaque);
    if (!in || !in->stream) return -1;
    std::istream& s = *in->stream;
    whence &= ~AVSEEK_FORCE;
    // Clears eof and fail first, so seeking still works after a read has reached the end.
    s.clear();
    if (whence == AVSEEK_SIZE) {
        std::streampos here = s.tellg();
        s.seekg(0, std::ios::end);
        std::streampos end = s.tellg();
        s.seekg(here);
        s.clear();
        // The position is restored before answering the size query.
        if (here < 0 || end < 0) return -1;
        return int64_t(end) - in->base;
    }
    switch (whence) {
        case SEEK_SET: s.seekg(std::streamoff(in->base + offset), std::ios::beg); break;
        case SEEK_CUR: s.seekg(std::streamoff(offset), std::ios::cur); break;
        case SEEK_END: s.seekg(std::streamoff(offset), std::ios::end); break;
        default: return -1;
    }
    // Failure flags are cleared so later reads are not blocked, and -1 tells libav the seek
    // failed.
    if (s.fail()) {
        s.clear();
        return -1;
    }
    return int64_t(s.tellg()) - in->base;
}

// --- open and close --------------------------------------------------------------------

bool CDecoderFFMpeg::Open(MvString path, std::istream* stream, TAudioFormat* fmt, bool forWriting) {
    // Refuses when already open, when fmt is null, or when asked to write.
    if (isOpen || !fmt || forWriting) return false;
    // openFailure is moved along as each stage passes (OpenContainer and FindAudio set later
    // values) and ends at kOpenOk.
    openFailure = kOpenFailedInput;
    inputStream = stream;
    std::string name;
    if (!stream) {
        MvString lower(path);
        lower.toLower();
        bool known = false;
        for (const char16_t* e : kEndings) known = known || lower.endsWith(MvString(e));
        if (!known) {
            debugLog("warning: file not supported '%s'", path.toStdString().c_str());
            inputStream = nullptr;
            return false;
        }
        char utf8[4096];
        // A conversion result of 1 or less is treated as failure.
        if (path.toUTF8(utf8, sizeof utf8) <= 1) {
            debugLog("error: path too long for the decoder");
            inputStream = nullptr;
            return false;
        }
        name = utf8;
    }

    bool ok;
    if (stream) {
        ok = OpenInput("", stream, 0);
    } else if (name.compare(0, 4, "tz:/") == 0) {
        // A karaoke track: the named file less its first bytes.
        karaokeFile.open(name.substr(4), std::ios::binary);
        // The path after "tz:/" is opened as a file and read through the stream callbacks, with
        // kKaraokeSkipBytes as base, so libav never sees those bytes.
        ok = karaokeFile.is_open() && OpenInput(name, &karaokeFile, kKaraokeSkipBytes);
    } else {
        ok = OpenInput(name, nullptr, 0);
    }
    std::string shown = stream ? std::string("<stream>") : name;
    if (!ok) {
        debugLog("error: can not open '%s' for decoding", shown.c_str());
        // Undoes whatever the partial open created.
        FreeAll();
        return false;
    }
    if (!FindAudio(shown)) {
        FreeAll();
        return false;
    }

    // 16-bit samples, so stereo gives 4 bytes per frame.
    bytesPerFrame = format.channels * 2;
    pending = std::make_unique<MvRingBuffer>(kPendingBytes, false);
    position = 0;
    draining = false;
    endOfAudio = false;
    // Seek diagnostics start empty; firstPacketTs is filled by the first audio packet ReceiveFrame
    // reads.
    lastSeekTarget = lastSeekDecodeStart = -1;
    lastSeekDiscarded = 0;
    firstPacketTs = AV_NOPTS_VALUE;
    isOpen = 1;

    // The first decoded frame fixes the time stamp of frame position 0 (decoders drop
    // encoder delay, so it need not be the stream's start time); its samples wait in
    // the pending buffer.
    int64_t index;
    AVStream* st = container->streams[audioStream];
    startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (ReceiveFrame(&index)) {
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) startPts = frame->best_effort_timestamp;
        int bound = ConvertedFramesBound();
        // convertBuffer only grows and is reused by Read, SkipSamples and Seek.
        convertBuffer.resize(std::max(convertBuffer.size(), size_t(bound) * size_t(bytesPerFrame)));
        int n = ConvertFrame(convertBuffer.data(), bound);
        AppendPending(convertBuffer.data(), n * bytesPerFrame);
        av_frame_unref(frame);
    }
    *fmt = format;
    openFailure = kOpenOk;
    return true;
}

// startPts in seconds. Example: time base 1/1000 and startPts 25 give 0.025 s; a zero denominator
// gives 0.
double CDecoderFFMpeg::GetStartTime() const {
    if (!isOpen || !container || audioStream < 0) return 0.0;
    const AVRational tb = container->streams[audioStream]->time_base;
    return tb.den ? double(startPts) * tb.num / tb.den : 0.0;
}

// For a stream, probes the format and builds a custom I/O context over streamInput; for a path,
// OpenContainer lets libav open the file by name.
bool CDecoderFFMpeg::OpenInput(const std::string& name, std::istream* stream, int64_t base) {
    inputName = name;
    inputFormat = nullptr;
    if (stream) {
        streamInput.stream = stream;
        streamInput.base = base;
        // Probe the format from the first bytes, then start again at the beginning.
        std::vector<uint8_t> probe(size_t(kProbeBytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        // Flags are cleared and the stream is moved to base before and after the probe read, so
        // libav also starts at base.
        stream->clear();
        stream->seekg(std::streamoff(base), std::ios::beg);
        stream->read(reinterpret_cast<char*>(probe.data()), kProbeBytes);
        std::streamsize got = stream->gcount();
        stream->clear();
        stream->seekg(std::streamoff(base), std::ios::beg);
        if (got <= 0 || stream->fail()) return false;
        AVProbeData pd;
        std::memset(&pd, 0, sizeof pd);
        pd.filename = "";
        pd.buf = probe.data();
        pd.buf_size = int(got);
        // May give no format, in which case avformat_open_input probes by itself.
        inputFormat = av_probe_input_format(&pd, 1);

        // ioBuffer is handed to the I/O context and freed through it in FreeAll; it is freed here
        // only when the context could not be made.
        uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(kStreamBufferBytes));
        if (!ioBuffer) return false;
        customInput = avio_alloc_context(ioBuffer, kStreamBufferBytes, 0, &streamInput,
                                         &CDecoderFFMpeg::StreamRead, nullptr,
                                         &CDecoderFFMpeg::StreamSeek);
        if (!customInput) {
            av_free(ioBuffer);
            return false;
        }
    }
    return OpenContainer();
}

// Also used by ReopenContainer; the custom input is rewound to 0 before each open.
bool CDecoderFFMpeg::OpenContainer() {
    if (customInput) {
        if (avio_seek(customInput, 0, SEEK_SET) < 0) return false;
        container = avformat_alloc_context();
        if (!container) return false;
        container->pb = customInput;
        // Marks the I/O context as owned by this object, so closing the container leaves it for
        // FreeAll.
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&container, "", inputFormat, nullptr) < 0) return false;
    } else {
        if (avformat_open_input(&container, inputName.c_str(), nullptr, nullptr) < 0) return false;
    }
    // Lets the demuxer generate missing presentation time stamps.
    container->flags |= AVFMT_FLAG_GENPTS;
    openFailure = kOpenFailedStreamInfo;
    if (avformat_find_stream_info(container, nullptr) < 0) return false;
    // The demuxer found here is kept, so a reopen uses the same one without probing.
    if (!inputFormat) inputFormat = container->iformat;
    return true;
}

// Closes and reopens the container and checks that the stream count and the audio stream's type
// are unchanged. It then discards every other stream again. On failure the container stays null,
// so later calls fail at once.
bool CDecoderFFMpeg::ReopenContainer() {
    if (!container) return false;  // an earlier reopen failed: stay at the end
    int streams = int(container->nb_streams);
    avformat_close_input(&container);
    // Kept and restored, so a reopen during reads leaves the result of Open unchanged.
    const int failure = openFailure;  // a reopen during reads is no failed Open
    const bool reopened = OpenContainer();
    openFailure = failure;
    if (!reopened || int(container->nb_streams) != streams ||
        container->streams[audioStream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        if (container) avformat_close_input(&container);
        return false;
    }
    for (int i = 0; i < streams; ++i)
        if (i != audioStream) container->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool CDecoderFFMpeg::FindAudio(const std::string& name) {
    audioStream = -1;
    // Only the first audio stream is decoded; every other stream, including later audio streams,
    // is discarded by the demuxer.
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        if (audioStream < 0 && container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioStream = int(i);
        else
            container->streams[i]->discard = AVDISCARD_ALL;
    }
    if (audioStream < 0) {
        openFailure = kOpenFailedNoAudio;
        debugLog("error: no audio stream in '%s'", name.c_str());
        return false;
    }
    AVStream* st = container->streams[audioStream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) {
        openFailure = kOpenFailedNoDecoder;
        debugLog("error: no decoder for the audio of '%s'", name.c_str());
        return false;
    }
    openFailure = kOpenFailedDecoder;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, st->codecpar) < 0) return false;
    // The decoder is given the stream's time base so its frames carry usable time stamps.
    codec->pkt_timebase = st->time_base;  // lets the decoder keep time stamps when it trims
    if (avcodec_open2(codec, decoder, nullptr) < 0) {
        debugLog("error: can not open the audio decoder for '%s'", name.c_str());
        return false;
    }
    // Decoders that carry state from frame to frame (lossy transforms, the MP3 bit
    // reservoir) need more audio before a jump target than lossless ones.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && !(desc->props & AV_CODEC_PROP_LOSSY);
    // Ogg pages hold many packets at one file position; the library's index of
    // packets read then sends a jump to the wrong packet. A fresh demuxer seeks by
    // the page time stamps and lands right.
    reopenBeforeSeek = container->iformat && container->iformat->name &&
                       std::strstr(container->iformat->name, "ogg") != nullptr;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return false;

    // The output format is always 16-bit; only rate and channel count come from the decoder.
    format = TAudioFormat();
    format.sampleRate = codec->sample_rate;
    format.channels = codec->ch_layout.nb_channels;
    // More channels than wanted are mixed down by the sample converter.
    if (maxChannels > 0 && format.channels > maxChannels) format.channels = maxChannels;
    format.bits = 16;
    format.sampleBits = 16;
    format.reserved = 0;
    // Rejects a zero rate, no channels, or more than 64 channels.
    if (format.sampleRate <= 0 || format.channels < 1 || format.channels > 64) {
        debugLog("error: unusable audio format in '%s'", name.c_str());
        return false;
    }
    double frames = -1;
    if (container->duration != AV_NOPTS_VALUE && container->duration > 0) {
        // The container duration is in microseconds. Example: 10,000,000 at 44100 Hz gives 441000
        // frames.
        frames = std::rint(double(container->duration) / 1000000.0 * format.sampleRate);
    } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        frames = double(av_rescale_q(st->duration, st->time_base, AVRational{1, format.sampleRate}));
    } else {
        // The container does not say: count the audio's packets and start again.
        frames = double(ScanLength());
        if (frames <= 0) debugLog("warning: length of '%s' unknown", name.c_str());
    }
    // Clamped into 0 to INT_MAX.
    format.frames = frames <= 0 ? 0 : (frames >= double(INT_MAX) ? INT_MAX : int32_t(frames));
    return true;
}

// Reads every packet and keeps the earliest audio time stamp and the latest time stamp plus
// duration. It then rewinds to the earliest one, falling back to seek_file and then byte 0.
// Example: time base 1/1000, first 0, end 10000 at 44100 Hz gives 441000 frames.
int64_t CDecoderFFMpeg::ScanLength() {
    AVStream* st = container->streams[audioStream];
    int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    while (av_read_frame(container, packet) >= 0) {
        if (packet->stream_index == audioStream) {
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || ts < first) first = ts;
                int64_t e = ts + std::max<int64_t>(packet->duration, 0);
                if (end == AV_NOPTS_VALUE || e > end) end = e;
            }
        }
        av_packet_unref(packet);
    }
    int64_t rewind = first != AV_NOPTS_VALUE ? first : 0;
    if (av_seek_frame(container, audioStream, rewind, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(container, audioStream, INT64_MIN, rewind, rewind, 0) < 0)
        av_seek_frame(container, -1, 0, AVSEEK_FLAG_BYTE);
    // No time stamps, or an empty span, gives 0.
    if (first == AV_NOPTS_VALUE || end <= first) return 0;
    return av_rescale_q(end - first, st->time_base, AVRational{1, format.sampleRate});
}

// Releases everything Open built and resets the resampler keys, so the next conversion builds a
// new converter.
void CDecoderFFMpeg::FreeAll() {
    swr_free(&resampler);
    resamplerFormat = -1;
    resamplerRate = resamplerChannels = 0;
    resamplerLayoutMask = 0;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (container) avformat_close_input(&container);
    if (customInput) {
        // Frees the context's current buffer, which libav may have swapped for the one passed in.
        av_freep(&customInput->buffer);
        avio_context_free(&customInput);
    }
    if (karaokeFile.is_open()) karaokeFile.close();
    karaokeFile.clear();
    streamInput = StreamInput();
    inputStream = nullptr;
    inputFormat = nullptr;
    inputName.clear();
    pending.reset();
    audioStream = -1;
}

// Leaves the object ready for another Open; bytesPerFrame returns to 1.
void CDecoderFFMpeg::Close() {
    FreeAll();
    isOpen = 0;
    position = 0;
    bytesPerFrame = 1;
    draining = endOfAudio = false;
}

// --- decoding --------------------------------------------------------------------------

bool CDecoderFFMpeg::ReceiveFrame(int64_t* frameIndex) {
    // Loops until a frame arrives. EAGAIN feeds the next packet; the container's end sends a null
    // packet to drain the decoder. endOfAudio stays set until SeekDecoderTo clears it. frameIndex
    // is the frame's position in output frames relative to startPts, or INT64_MIN without a time
    // stamp. Example: time base 1/44100 and ts = startPts + 1152 give 1152.
    int errors = 0;
    for (;;) {
        if (endOfAudio) return false;
        int r = avcodec_receive_frame(codec, frame);
        if (r == 0) {
            // Frames without samples are skipped.
            if (frame->nb_samples <= 0) {
                av_frame_unref(frame);
                continue;
            }
            int64_t ts = frame->best_effort_timestamp;
            AVStream* st = container->streams[audioStream];
            *frameIndex = ts == AV_NOPTS_VALUE
                              ? INT64_MIN
                              : av_rescale_q(ts - startPts, st->time_base,
                                             AVRational{1, format.sampleRate});
            return true;
        }
        // Ends on EOF, on any non-frame result while draining, or after too many decoder errors.
        if (r == AVERROR_EOF || draining || (r != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors)) {
            endOfAudio = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) continue;  // a damaged piece was dropped
        if (av_read_frame(container, packet) < 0) {
            // End of the container (or a read error): empty the decoder.
            avcodec_send_packet(codec, nullptr);
            draining = true;
            continue;
        }
        if (packet->stream_index == audioStream) {
            // The first audio packet's time stamp lets a jump to frame 0 also cover packets before
            // it.
            if (firstPacketTs == AV_NOPTS_VALUE)
                firstPacketTs = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (avcodec_send_packet(codec, packet) < 0) ++errors;  // undecodable packets are skipped
        }
        av_packet_unref(packet);
        if (errors > kMaxDecodeErrors * 1000) {
            endOfAudio = true;
            return false;
        }
    }
}

int CDecoderFFMpeg::ConvertedFramesBound() {
    const int channels = frame->ch_layout.nb_channels;
    // A frame already in the target format is copied directly, so no converter is needed.
    if (frame->format == AV_SAMPLE_FMT_S16 && channels == format.channels &&
        frame->sample_rate == format.sampleRate)
        return frame->nb_samples;
    // (Re)configure the converter when the decoded layout changes.
    uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    // The converter is rebuilt whenever sample format, rate, channel count or layout mask change
    // between frames.
    if (!resampler || resamplerFormat != frame->format || resamplerRate != frame->sample_rate ||
        resamplerChannels != channels || resamplerLayoutMask != mask) {
        swr_free(&resampler);
        AVChannelLayout in, out;
        // An unspecified layout is replaced by the default layout for that channel count.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || channels <= 0)
            av_channel_layout_default(&in, channels);
        else
            av_channel_layout_copy(&in, &frame->ch_layout);
        // Same channel count: the channels pass through as they are.
        if (channels == format.channels)
            av_channel_layout_copy(&out, &in);
        else
            av_channel_layout_default(&out, format.channels);
        int r = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, format.sampleRate, &in,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (r < 0 || swr_init(resampler) < 0) {
            swr_free(&resampler);
            // 0 tells callers that nothing can be converted from this frame.
            return 0;
        }
        resamplerFormat = frame->format;
        resamplerRate = frame->sample_rate;
        resamplerChannels = channels;
        resamplerLayoutMask = mask;
    }
    // Includes samples the converter still holds from earlier frames.
    return swr_get_out_samples(resampler, frame->nb_samples);
}

// Writes at most capacityFrames frames into dst and returns the count.
int CDecoderFFMpeg::ConvertFrame(uint8_t* dst, int capacityFrames) {
    if (capacityFrames <= 0) return 0;
    if (!resampler || (frame->format == AV_SAMPLE_FMT_S16 &&
                       frame->ch_layout.nb_channels == format.channels &&
                       frame->sample_rate == format.sampleRate)) {
        // Without a converter, a frame that is not 16-bit yields nothing.
        if (frame->format != AV_SAMPLE_FMT_S16) return 0;
        int n = std::min(frame->nb_samples, capacityFrames);
        // Packed 16-bit samples sit interleaved in the first plane.
        std::memcpy(dst, frame->extended_data[0], size_t(n) * size_t(bytesPerFrame));
        return n;
    }
    uint8_t* out[1] = {dst};
    int n = swr_convert(resampler, out, capacityFrames,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    return n < 0 ? 0 : n;
}

// --- pending bytes ---------------------------------------------------------------------

void CDecoderFFMpeg::AppendPending(const uint8_t* bytes, int count) {
    // Grows the ring buffer to twice its size or to what is needed, whichever is larger. Example:
    // size 1000, filled 900, count 300 gives max(2000, 1200) = 2000.
    if (count <= 0) return;
    if (count > pending->getSize() - pending->getFilled()) {
        // Never drop decoded audio: move to a larger buffer.
        int filled = pending->getFilled();
        int64_t want = std::max<int64_t>(int64_t(pending->getSize()) * 2, int64_t(filled) + count);
        auto larger = std::make_unique<MvRingBuffer>(int(std::min<int64_t>(want, INT_MAX)), false);
        if (filled > 0) {
            std::vector<uint8_t> moved(static_cast<size_t>(filled));
            pending->read(moved.data(), filled);
            larger->write(moved.data(), filled);
        }
        pending = std::move(larger);
    }
    pending->write(bytes, count);
}

int CDecoderFFMpeg::TakePending(uint8_t* dst, int count) {
    count = std::min(count, pending->getFilled());
    if (count <= 0) return 0;
    // The read is treated as all or nothing.
    return pending->read(dst, count) ? count : 0;
}

void CDecoderFFMpeg::DropPending(int count) {
    // A 64 KiB scratch area, allocated on first use and reused.
    if (discardBuffer.empty()) discardBuffer.resize(65536);
    while (count > 0) {
        int n = std::min<int>(count, int(discardBuffer.size()));
        // A failed read stops the drop, leaving the rest in place.
        if (!pending->read(discardBuffer.data(), n)) return;
        count -= n;
    }
}

// --- reading and jumping ---------------------------------------------------------------

int CDecoderFFMpeg::Read(void* buffer, int frames, int startFrame) {
    // startFrame -1 continues from position; any other value jumps only when it differs from
    // position.
    if (!isOpen || !buffer || frames <= 0 || startFrame < -1) return 0;
    if (startFrame != -1 && startFrame != position) Seek(startFrame);

    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t bpf = bytesPerFrame;
    const int64_t wanted = int64_t(frames) * bpf;
    int64_t got = TakePending(out, int(std::min<int64_t>(wanted, INT_MAX)));
    int64_t index;
    while (got < wanted && ReceiveFrame(&index)) {
        int bound = ConvertedFramesBound();
        // A frame that fits whole is converted straight into the caller's buffer; otherwise it
        // goes through convertBuffer and the rest waits in pending. Example: 4096 bytes wanted,
        // 1152 stereo frames = 4608 bytes, so 4096 are copied and 512 are kept.
        if (int64_t(bound) * bpf <= wanted - got) {
            got += int64_t(ConvertFrame(out + got, bound)) * bpf;
        } else if (bound > 0) {
            convertBuffer.resize(std::max(convertBuffer.size(), size_t(bound) * size_t(bpf)));
            int64_t n = int64_t(ConvertFrame(convertBuffer.data(), bound)) * bpf;
            int64_t take = std::min(n, wanted - got);
            std::memcpy(out + got, convertBuffer.data(), size_t(take));
            got += take;
            AppendPending(convertBuffer.data() + take, int(n - take));
        }
        av_frame_unref(frame);
    }
    // Only whole frames count, and position advances by that many.
    int delivered = int(got / bpf);
    position += delivered;
    return delivered;
}

int64_t CDecoderFFMpeg::SkipSamples(int64_t frames) {
    // Decodes like Read but discards the output. Surplus from the last frame stays in pending, and
    // the count skipped is returned and added to position.
    if (!isOpen || frames <= 0) return 0;
    const int64_t bpf = bytesPerFrame;
    const int64_t bytes = frames * bpf;
    int64_t done = std::min<int64_t>(pending->getFilled(), bytes);
    DropPending(int(done));
    int64_t index;
    while (done < bytes && ReceiveFrame(&index)) {
        int bound = ConvertedFramesBound();
        convertBuffer.resize(std::max(convertBuffer.size(), size_t(bound) * size_t(bpf)));
        int64_t n = int64_t(ConvertFrame(convertBuffer.data(), bound)) * bpf;
        if (n <= bytes - done) {
            done += n;
        } else {
            int64_t keep = bytes - done;
            AppendPending(convertBuffer.data() + keep, int(n - keep));
            done = bytes;
        }
        av_frame_unref(frame);
    }
    position += done / bpf;
    return done / bpf;
}

bool CDecoderFFMpeg::SeekDecoderTo(int64_t target) {
    // Decoder state and pending audio from before the jump are dropped, and the end flags are
    // cleared for new reads.
    avcodec_flush_buffers(codec);
    pending->reset();
    draining = false;
    endOfAudio = false;
    // Ogg input is reopened first; a failed reopen leaves the audio at its end.
    if (reopenBeforeSeek && !ReopenContainer()) {
        debugLog("error: can not reopen '%s' for a jump", inputName.c_str());
        endOfAudio = true;
        return false;
    }
    AVStream* st = container->streams[audioStream];
    // Frames are converted to stream time and offset by startPts. Example: time base 1/1000 at
    // 44100 Hz with target 44100 gives startPts + 1000.
    int64_t ts = startPts + av_rescale_q(target, AVRational{1, format.sampleRate}, st->time_base);
    // From the start: the first packet, which may lie before frame 0 (encoder priming).
    if (target <= 0 && firstPacketTs != AV_NOPTS_VALUE) ts = std::min(ts, firstPacketTs);
    bool ok = av_seek_frame(container, audioStream, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
              avformat_seek_file(container, audioStream, INT64_MIN, ts, ts, 0) >= 0;
    // Flushed again so that nothing decoded across the jump reaches the next frame.
    avcodec_flush_buffers(codec);
    return ok;
}

void CDecoderFFMpeg::Seek(int64_t start) {
    // Decoding restarts two MP3 frames before the unit that holds start; the frames
    // up to start are decoded and discarded, so the jump lands on the exact sample.
    int64_t target = start / kSeekUnit <= 2 ? 0 : kSeekUnit * (start / kSeekUnit - 2);
    lastSeekTarget = target;
    lastSeekDiscarded = 0;
    // Lossy decoders start a further 2304 frames earlier. Example: target 2304 gives aim 0.
    int64_t aim = lossless ? target : std::max<int64_t>(0, target - kLossyPreroll);
    for (int attempt = 0;; ++attempt) {
        SeekDecoderTo(aim);
        int64_t index;
        if (!ReceiveFrame(&index)) {
            // Nothing at or after the target: the jump went past the end.
            lastSeekDecodeStart = aim;
            position = start;
            return;
        }
        // Without a time stamp, the frame is assumed to start at aim.
        int64_t first = index == INT64_MIN ? aim : index;
        if (first > start && aim > 0 && attempt < 4) {
            // The container landed after the frame asked for: aim earlier.
            av_frame_unref(frame);
            // Moves back by the overshoot plus 4608 frames, doubled on each attempt, for up to
            // four tries. Example: start 10000, aim 5000, first 12000 gives max(0, 5000 - 2000 -
            // 4608) = 0.
            aim = std::max<int64_t>(0, aim - (first - start) - (4 * kSeekUnit << attempt));
            continue;
        }
        int bound = ConvertedFramesBound();
        convertBuffer.resize(std::max(convertBuffer.size(), size_t(bound) * size_t(bytesPerFrame)));
        int n = ConvertFrame(convertBuffer.data(), bound);
        AppendPending(convertBuffer.data(), n * bytesPerFrame);
        av_frame_unref(frame);
        // When the frame starts after start, start - first is negative and SkipSamples drops
        // nothing, so playback resumes at first.
        lastSeekDecodeStart = first;
        if (first > start)
            debugLog("warning: jump to frame %lld landed at frame %lld", (long long)start,
                     (long long)first);
        lastSeekDiscarded = SkipSamples(start - first);
        break;
    }
    // Overwrites what SkipSamples added, so position reports the frame asked for.
    position = start;
}
