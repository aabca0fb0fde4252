/*
 * Builds and reads the RIFF WAVE header around PCM samples. WriteHeader writes a fixed 44-byte
 * header whose two size fields are still placeholders, and PatchHeader later fills them from
 * dataBytes. ParseHeader accepts only a 16-byte "fmt " chunk holding 8-, 16- or 24-bit integer PCM
 * or 32-bit float, then walks the chunks to "data". It leaves dataOffset and dataBytes pointing at
 * the samples. The same format tags (1 for integer, 3 for float) are written and accepted, so a
 * file this codec writes reads back with the same sample type.
 */
#include "audio/CDecoderWAV.h"

#include "common/MvLog.h"

#include <cstring>

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool CDecoderWAV::AcceptsPath(const MvString& path) { return path.endsWithNoCase(MvString("wav")); }

bool CDecoderWAV::WriteHeader() {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size and the data size at offset 40 are placeholders here; PatchHeader overwrites
    // both.
    put32(h + 4, 44);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, format.sampleBits == 32 ? 3 : 1);
    put16(h + 22, uint32_t(format.channels));
    put32(h + 24, uint32_t(format.sampleRate));
    // Byte rate is rate times frame size, e.g. 44100 × 4 = 176400 for 16-bit stereo.
    put32(h + 28, uint32_t(format.sampleRate) * uint32_t(bytesPerFrame));
    put16(h + 32, uint32_t(bytesPerFrame));
    put16(h + 34, uint32_t(format.sampleBits));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    dataOffset = 44;
    return fwrite(h, 1, sizeof h, writeFile) == sizeof h;
}

bool CDecoderWAV::PatchHeader() {
    uint8_t b[4];
    // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data chunk header; an odd data size
    // adds its pad byte, e.g. 1001 → 1038.
    put32(b, uint32_t(dataBytes + 36 + (dataBytes & 1)));
    bool ok = WriteAt(4, b, 4);
    put32(b, uint32_t(dataBytes));
    // Both fields are written even when the first write failed; either failure makes the result
    // false.
    return WriteAt(40, b, 4) && ok;
}

bool CDecoderWAV::ParseHeader(uint64_t fileLength) {
    uint8_t h[36];
    // 36 bytes reach the end of the fmt chunk; a file shorter than 44 bytes cannot also hold a
    // data chunk header.
    if (fileLength < 44 || !ReadExact(h, sizeof h)) return false;
    if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4) || std::memcmp(h + 12, "fmt ", 4) ||
        get32(h + 16) != 16)
        return false;
    uint32_t tag = get16(h + 20);
    uint32_t bits = get16(h + 34);
    // 32-bit samples are taken as float, so 32-bit integer PCM is refused; so are
    // sample sizes the readers of these samples do not know.
    bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24);
    bool ieee = tag == 3 && bits == 32;
    if (!pcm && !ieee) return false;
    format.channels = int32_t(get16(h + 22));
    // A rate that does not fit a signed 32-bit value is stored as 0.
    format.sampleRate = get32(h + 24) > 0x7FFFFFFFu ? 0 : int32_t(get32(h + 24));
    format.sampleBits = int32_t(bits);

    // Walk the chunks up to "data"; every size is checked against the real file length
    // and odd sizes are followed by a pad byte.
    uint64_t offset = 36;
    for (;;) {
        if (offset + 8 > fileLength) return false;
        uint8_t c[8];
        if (fseeko(readFile, off_t(offset), SEEK_SET) != 0 || !ReadExact(c, 8)) return false;
        offset += 8;
        uint64_t size = get32(c + 4);
        if (!std::memcmp(c, "data", 4)) {
            dataOffset = offset;
            // The size is limited to the bytes really left, e.g. a stated 0xFFFFFFFF with 1000
            // bytes after the header gives 1000.
            dataBytes = size < fileLength - offset ? size : fileLength - offset;
            return true;
        }
        // An offset pushed past the file by a bad size ends the walk at the length check on the
        // next pass.
        offset += size + (size & 1);
    }
}
