/*
 * Decodes Ogg Vorbis bytes held in memory for tests. inspectPages first walks the pages with
 * libogg to count those of the first logical stream, note whether its last page has the
 * end-of-stream flag and check that its first three packets are Vorbis headers. Then vorbisfile,
 * fed by readMem over the same string, supplies rate, channels, comments and interleaved float
 * samples, which toneLevel can measure at a frequency.
 */
#include "support/TestOggVorbis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

namespace {
struct MemoryStream {
    const std::string* bytes;
    size_t at = 0;
};

// Copies up to size*count bytes from the current offset and returns whole items; 0 at the end
// tells vorbisfile the data is over.
size_t readMem(void* dst, size_t size, size_t count, void* src) {
    auto* m = static_cast<MemoryStream*>(src);
    size_t n = std::min(size * count, m->bytes->size() - m->at);
    std::memcpy(dst, m->bytes->data() + m->at, n);
    m->at += n;
    return size ? n / size : 0;
}

// The packets and pages as libogg sees them (first logical stream only).
void inspectPages(const std::string& bytes, TestOggVorbis& out) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, long(bytes.size()));
    ogg_stream_state stream;
    bool streamInit = false;
    ogg_page page;
    int packetIndex = 0;
    bool headers = true;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamInit) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamInit = true;
        }
        // Pages of other streams are skipped, so endsWithEndOfStream ends up describing the last
        // page of the first stream.
        if (ogg_page_serialno(&page) != stream.serialno) continue;
        ++out.pages;
        out.endsWithEndOfStream = ogg_page_eos(&page) != 0;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (packetIndex < 3) {
                // Identification, comment and setup headers have types 1, 3 and 5, each followed
                // by "vorbis".
                static const unsigned char types[3] = {1, 3, 5};
                headers = headers && packet.bytes > 7 && packet.packet[0] == types[packetIndex] &&
                          std::memcmp(packet.packet + 1, "vorbis", 6) == 0;
            }
            ++packetIndex;
        }
    }
    out.headersFirst = headers && packetIndex >= 3;
    if (streamInit) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
}
}  // namespace

bool TestOggVorbis::hasComment(const std::string& c) const {
    return std::find(comments.begin(), comments.end(), c) != comments.end();
}

double TestOggVorbis::toneLevel(int channel, double hz, size_t from, size_t n) const {
    // Correlation with a sine and a cosine of the frequency: the amplitude there.
    double re = 0, im = 0;
    // n is clipped to the frames left after from, or 0 when from is past the end. For a sine of
    // amplitude A over whole cycles the correlation magnitude is about A·n/2, so the result is
    // A/√2; A = 0.5 gives about 0.354.
    size_t frames = channels ? samples.size() / size_t(channels) : 0;
    if (from + n > frames) n = from < frames ? frames - from : 0;
    for (size_t i = 0; i < n; ++i) {
        double x = samples[(from + i) * size_t(channels) + size_t(channel)];
        double w = 2 * M_PI * hz * double(i) / rate;
        re += x * std::cos(w);
        im += x * std::sin(w);
    }
    return n ? 2 * std::sqrt(re * re + im * im) / double(n) / std::sqrt(2.0) : 0.0;
}

TestOggVorbis decodeOggVorbis(const std::string& bytes) {
    TestOggVorbis out;
    inspectPages(bytes, out);
    MemoryStream m{&bytes};
    // Without seek, close or tell callbacks, vorbisfile treats the memory stream as unseekable.
    ov_callbacks callbacks{readMem, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    if (ov_open_callbacks(&m, &file, nullptr, 0, callbacks) != 0) return out;
    vorbis_info* info = ov_info(&file, -1);
    out.rate = int(info->rate);
    out.channels = info->channels;
    vorbis_comment* vc = ov_comment(&file, -1);
    for (int i = 0; vc && i < vc->comments; ++i) out.comments.emplace_back(vc->user_comments[i], size_t(vc->comment_lengths[i]));
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        long n = ov_read_float(&file, &pcm, 4096, &section);
        // A hole in the data is skipped; 0 or an error ends decoding, keeping the samples read so
        // far.
        if (n == OV_HOLE) continue;
        if (n <= 0) break;
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < out.channels; ++c) out.samples.push_back(pcm[c][i]);
    }
    ov_clear(&file);
    // ok stays false only when vorbisfile can't open the stream; the page checks are filled in
    // either way.
    out.ok = true;
    return out;
}
