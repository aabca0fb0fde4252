/*
 * Encodes float frames into an Ogg Vorbis stream and hands each finished page to the delegate.
 * Init sets up the encoder, the tags from SetMetadata and the three header packets, which reach
 * the delegate on the first Encode or on Finish. Encode emits every completed page. Finish ends
 * the input and flushes up to the end-of-stream page, after which both calls do nothing until the
 * next Init.
 */
#include "audio/MvEncoderVorbis.h"

#include <vorbis/vorbisenc.h>

#include <atomic>
#include <mutex>
#include <random>

namespace {
// Guards the generator and g_lastSerial across encoders running on different threads.
std::mutex g_serialMutex;
int g_lastSerial = 0;
}  // namespace

int MvEncoderVorbis::NextSerialNumber() {
    // A generator of our own: seeding the C library's one would disturb every
    // other user of rand() in the process.
    std::lock_guard<std::mutex> lock(g_serialMutex);
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(1, 0x7fffffff);
    int serial = pick(generator);
    while (serial == g_lastSerial) serial = pick(generator);
    g_lastSerial = serial;
    return serial;
}

MvEncoderVorbis::MvEncoderVorbis(MvEncoderDelegate* delegate, int channels)
    : delegate_(delegate), channels_(channels == 1 ? 1 : 2) {}

MvEncoderVorbis::~MvEncoderVorbis() { clear(); }

void MvEncoderVorbis::clear() {
    if (!initialised_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    initialised_ = false;
    headersPending_ = false;
}

void MvEncoderVorbis::SetMetadata(const MvString& artist, const MvString& title, const MvString& album) {
    artist_ = artist;
    title_ = title;
    album_ = album;
}

int MvEncoderVorbis::Init(int bitrate, int sampleRate) {
    // Drops any stream that is still set up, without its end page, before starting the next one.
    clear();
    ended_ = false;
    vorbis_info_init(&info_);
    // The bitrate is the nominal one, with no minimum or maximum. On failure nothing stays
    // initialised and Init returns -1.
    if (sampleRate <= 0 || bitrate <= 0 ||
        vorbis_encode_init(&info_, channels_, sampleRate, -1, bitrate, -1) != 0) {
        vorbis_info_clear(&info_);
        return -1;
    }
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    serial_ = NextSerialNumber();
    ogg_stream_init(&stream_, serial_);

    vorbis_comment_init(&comment_);
    vorbis_comment_add_tag(&comment_, "ENCODER", "mivra/oggvorbis");
    const std::pair<const char*, const MvString*> texts[] = {{"ARTIST", &artist_}, {"TITLE", &title_}, {"ALBUM", &album_}};
    for (const auto& [tag, text] : texts)
        if (!text->isEmpty()) vorbis_comment_add_tag(&comment_, tag, text->toStdString().c_str());

    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp_, &comment_, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream_, &header);
    ogg_stream_packetin(&stream_, &commentHeader);
    ogg_stream_packetin(&stream_, &codeHeader);
    headersPending_ = true;
    initialised_ = true;
    return 0;
}

void MvEncoderVorbis::flushHeaders() {
    if (!headersPending_) return;
    // The headers end their pages so that the audio starts on a page of its own.
    while (ogg_stream_flush(&stream_, &page_) != 0)
        if (delegate_) delegate_->OnEncodedData(page_.header, page_.body, page_.header_len, page_.body_len);
    headersPending_ = false;
}

void MvEncoderVorbis::drainBlocks() {
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
        vorbis_analysis(&block_, nullptr);
        vorbis_bitrate_addblock(&block_);
        while (vorbis_bitrate_flushpacket(&dsp_, &packet_)) {
            ogg_stream_packetin(&stream_, &packet_);
            // pageout gives only full pages, and the remainder waits for more packets or for
            // Finish. Once the end-of-stream page has gone out, no further page is passed on.
            while (!ended_ && ogg_stream_pageout(&stream_, &page_) != 0) {
                if (delegate_) delegate_->OnEncodedData(page_.header, page_.body, page_.header_len, page_.body_len);
                if (ogg_page_eos(&page_)) ended_ = true;
            }
        }
    }
}

void MvEncoderVorbis::Encode(const float* frames, int count) {
    if (!initialised_ || ended_ || !frames || count <= 0) return;
    float** buffer = vorbis_analysis_buffer(&dsp_, count);
    if (channels_ == 2) {
        for (int i = 0; i < count; ++i) {
            buffer[0][i] = frames[2 * i];
            buffer[1][i] = frames[2 * i + 1];
        }
    } else {
        // The input is always interleaved stereo. Mono output averages the two channels; for
        // example, 0.4 and 0.2 give 0.3.
        for (int i = 0; i < count; ++i) buffer[0][i] = 0.5f * (frames[2 * i] + frames[2 * i + 1]);
    }
    vorbis_analysis_wrote(&dsp_, count);
    flushHeaders();
    drainBlocks();
}

void MvEncoderVorbis::Finish() {
    if (!initialised_ || ended_) return;
    // Writing zero frames tells the analyser that the input has ended, so the last blocks and the
    // end-of-stream packet come out.
    vorbis_analysis_wrote(&dsp_, 0);
    flushHeaders();
    drainBlocks();
    // Whatever the page loop held back goes out with the end-of-stream page.
    while (!ended_ && ogg_stream_flush(&stream_, &page_) != 0) {
        if (delegate_) delegate_->OnEncodedData(page_.header, page_.body, page_.header_len, page_.body_len);
        if (ogg_page_eos(&page_)) ended_ = true;
    }
}
