/*
 * Reads and writes AIFF files on top of the PCM codec base. ParseHeader walks the chunks to COMM
 * and SSND and sets the format, data offset and data length. WriteHeader lays down a fixed 54-byte
 * header whose size fields PatchHeader fills in once the data length is known. WriteSampleBytes
 * byte-swaps samples on their way to the file. Every multi-byte header field is big-endian and
 * goes through the helpers below.
 */
#include "audio/CDecoderAIF.h"

#include "audio/SampleFormat.h"
#include "common/MvLog.h"

#include <cmath>
#include <cstring>

namespace {

// Big-endian store and load helpers used for every header field.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

bool CDecoderAIF::AcceptsPath(const MvString& path) {
    return path.endsWithNoCase(MvString("aif")) || path.endsWithNoCase(MvString("aiff"));
}

bool CDecoderAIF::WriteHeader() {
    // Layout: FORM header at 0 to 11; COMM chunk at 12 to 37, with channels at 20, the frame field
    // at 22, sample size at 26 and rate as 80-bit extended at 28; then the SSND header at 38 to
    // 53. The size fields at 4, 22 and 42 are rewritten by PatchHeader.
    uint8_t h[54];
    std::memcpy(h, "FORM", 4);
    put32(h + 4, 54);
    std::memcpy(h + 8, "AIFFCOMM", 8);
    put32(h + 16, 18);
    put16(h + 20, uint32_t(format.channels));
    put32(h + 22, uint32_t(format.channels) * uint32_t(format.frames));
    put16(h + 26, uint32_t(format.sampleBits));
    doubleToExtended80(double(format.sampleRate), h + 28);
    std::memcpy(h + 38, "SSND", 4);
    put32(h + 42, 0);
    put32(h + 46, 0);
    put32(h + 50, 0);
    // Samples follow the header directly, since the SSND offset is 0.
    dataOffset = 54;
    return fwrite(h, 1, sizeof h, writeFile) == sizeof h;
}

bool CDecoderAIF::PatchHeader() {
    uint8_t b[4];
    // The FORM size counts everything after its first 8 bytes: the remaining 46 header bytes, the
    // data, and a pad byte when the data length is odd. Example: 1001 data bytes give 1001 + 46 +
    // 1 = 1048.
    put32(b, uint32_t(dataBytes + 46 + (dataBytes & 1)));
    bool ok = WriteAt(4, b, 4);
    put32(b, uint32_t(dataBytes / uint64_t(bytesPerFrame)));
    // Each write is attempted even after an earlier one fails; the result is false if any of them
    // failed.
    ok = WriteAt(22, b, 4) && ok;
    // The SSND size includes its own 8 bytes of offset and block size.
    put32(b, uint32_t(dataBytes + 8));
    return WriteAt(42, b, 4) && ok;
}

size_t CDecoderAIF::WriteSampleBytes(const uint8_t* bytes, size_t count) {
    // Samples arrive in machine (little-endian) order; the file holds them big-endian.
    const int sampleBytes = (format.sampleBits + 7) / 8;
    // The largest multiple of the frame size that fits the buffer, so each piece holds whole
    // samples for the swap. Example: 6-byte frames give 16384 - 4 = 16380.
    const size_t chunk = sizeof swapBuffer - sizeof swapBuffer % size_t(bytesPerFrame);
    size_t done = 0;
    while (done < count) {
        size_t n = count - done < chunk ? count - done : chunk;
        std::memcpy(swapBuffer, bytes + done, n);
        byteSwapSamples(swapBuffer, int(n / size_t(sampleBytes)), format.sampleBits);
        size_t w = fwrite(swapBuffer, 1, n, writeFile);
        done += w;
        // A short write ends the loop, and the bytes actually written are returned.
        if (w != n) break;
    }
    return done;
}

bool CDecoderAIF::ParseHeader(uint64_t fileLength) {
    uint8_t h[12];
    if (fileLength < 12 || !ReadExact(h, sizeof h)) return false;
    if (std::memcmp(h, "FORM", 4) || std::memcmp(h + 8, "AIFF", 4)) return false;

    bool haveComm = false, haveSsnd = false;
    uint32_t bits = 0;
    double rate = 0;
    uint64_t ssndSize = 0, ssndOffset = 0;
    uint64_t offset = 12;
    // At most 100 chunks are examined. Each is reached by seeking, so skipped chunks are never
    // read.
    for (int i = 0; i < 100 && !haveSsnd; ++i) {
        if (offset + 8 > fileLength) break;
        uint8_t c[8];
        if (fseeko(readFile, off_t(offset), SEEK_SET) != 0 || !ReadExact(c, 8)) break;
        offset += 8;
        uint64_t size = get32(c + 4);
        if (!std::memcmp(c, "COMM", 4)) {
            uint8_t comm[18];
            // A COMM chunk of any size other than 18 rejects the file.
            if (size != 18 || !ReadExact(comm, 18)) return false;
            format.channels = int32_t(get16(comm));
            bits = get16(comm + 6);
            rate = extendedToDouble80(comm + 8);
            haveComm = true;
        } else if (!std::memcmp(c, "SSND", 4)) {
            uint8_t s[8];
            if (size < 8 || !ReadExact(s, 8)) return false;
            ssndOffset = get32(s);
            ssndSize = size;
            haveSsnd = true;
            // offset now points past the SSND offset and block-size fields; the break skips the
            // padding step.
            offset += 8;
            break;
        }
        // Chunks of odd size are followed by a pad byte. Example: a chunk of size 3 advances 8 + 4
        // bytes.
        offset += size + (size & 1);
    }
    if (!haveSsnd || !haveComm) return false;
    // Rates outside 11025 to 96000, or sample sizes below 16 bits, are refused.
    if (!(rate >= 11025.0 && rate <= 96000.0) || bits < 16 || bits > 32) return false;
    // 17 to 24 significant bits are stored left-justified in three bytes; 25 to 32 in
    // four, which the readers of these samples would take for float: refused.
    if (bits > 24) return false;
    // 17 to 24 bits are read as three-byte samples.
    format.sampleBits = bits > 16 ? 24 : 16;
    format.sampleRate = int32_t(std::trunc(rate));

    // The SSND size includes the 8 bytes of offset and block size read above.
    uint64_t bytes = ssndSize - 8;
    if (ssndOffset > bytes || offset + ssndOffset > fileLength) return false;
    dataOffset = offset + ssndOffset;
    bytes -= ssndOffset;
    // The data length is clipped to what the file holds. Example: SSND claims 1000 bytes but only
    // 600 follow dataOffset, giving 600.
    dataBytes = bytes < fileLength - dataOffset ? bytes : fileLength - dataOffset;
    return true;
}
