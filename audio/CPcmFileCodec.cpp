/*
 * Holds the part of reading and writing uncompressed PCM files that does not depend on the format,
 * using stdio. Open checks the request, opens the file and lets the subclass parse or write its
 * header, which sets dataOffset and dataBytes. Read serves whole frames from the bounded sample
 * region, and Write appends raw frame bytes while keeping the data under kMaxDataBytes. Close, or
 * UpdateHeader while writing, trims the counted data to whole frames and has the subclass patch
 * the header sizes. Close and failed opens reset bytesPerFrame to 1.
 */
#include "audio/CPcmFileCodec.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

CPcmFileCodec::~CPcmFileCodec() {
    // The subclass destructors close (and patch) the file; this only guards against leaks.
    if (readFile) fclose(readFile);
    if (writeFile) fclose(writeFile);
}

// Counters are reset before either branch, so a failed open keeps none from an earlier file.
// bytesPerFrame rounds the sample bits up to whole bytes: 2 channels of 24 bits give 2 × 3 = 6.
bool CPcmFileCodec::Open(MvString path, std::istream* stream, TAudioFormat* fmt, bool forWriting) {
    (void)stream;  // these codecs open files by path only
    if (isOpen || !fmt) return false;
    if (!AcceptsPath(path)) return false;
    std::string name = path.toStdString();

    framesTransferred = 0;
    dataBytes = 0;
    readFrame = 0;
    openPath = path;
    sizeLimitReached = false;
    writeFailed = false;

    if (forWriting) {
        const TAudioFormat& f = *fmt;
        if (f.sampleRate <= 0 || f.channels < 1 || f.channels > 64 ||
            (f.sampleBits != 8 && f.sampleBits != 16 && f.sampleBits != 24 && f.sampleBits != 32)) {
            debugLog("error: %s writer: unsupported format %d Hz, %d channels, %d bits", GetName(),
                     f.sampleRate, f.channels, f.sampleBits);
            return false;
        }
        // Opening with "wb" truncates any existing file at this path.
        writeFile = MvFileSystem::openFile(path, MvString("wb"));
        if (!writeFile) return false;
        mode = 1;
        format = f;
        format.bits = f.sampleBits;
        format.reserved = 0;
        sampleRate = f.sampleRate;
        bytesPerFrame = f.channels * ((f.sampleBits + 7) / 8);
        // bytesPerFrame goes back to 1, the value Close leaves.
        if (!WriteHeader()) {
            debugLog("error: can not write the header of '%s'", name.c_str());
            fclose(writeFile);
            writeFile = nullptr;
            bytesPerFrame = 1;
            return false;
        }
        isOpen = 1;
        return true;
    }

    readFile = MvFileSystem::openFile(path, MvString("rb"));
    if (!readFile) return false;
    struct stat st;
    // Only regular files pass. Their size bounds what ParseHeader may claim.
    if (fstat(fileno(readFile), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(readFile);
        readFile = nullptr;
        return false;
    }
    // format is cleared before parsing, so no field from an earlier file survives a parse that
    // sets only some fields. After parsing, the stream moves to dataOffset, so the first Read with
    // startFrame -1 starts at the first sample.
    mode = 0;
    format = TAudioFormat();
    // More than 64 channels is no music file; the players size their buffers by it.
    if (!ParseHeader(uint64_t(st.st_size)) || format.channels < 1 || format.channels > 64 ||
        format.sampleRate <= 0 ||
        fseeko(readFile, off_t(dataOffset), SEEK_SET) != 0) {
        debugLog("error: not a readable %s file '%s'", GetName(), name.c_str());
        fclose(readFile);
        readFile = nullptr;
        bytesPerFrame = 1;
        return false;
    }
    format.bits = format.sampleBits;
    format.reserved = 0;
    bytesPerFrame = format.channels * ((format.sampleBits + 7) / 8);
    // Trailing bytes short of a frame are dropped: 1000 data bytes at 6 bytes per frame give 166
    // frames. Counts above INT_MAX are capped.
    uint64_t frames = dataBytes / uint64_t(bytesPerFrame);
    format.frames = frames > uint64_t(INT_MAX) ? INT_MAX : int32_t(frames);
    sampleRate = format.sampleRate;
    *fmt = format;
    isOpen = 1;
    return true;
}

// startFrame -1 continues from readFrame, and any other negative start reads nothing. A start past
// the end clamps to the end and then reads nothing.
int CPcmFileCodec::Read(void* buffer, int frames, int startFrame) {
    if (!isOpen || mode != 0 || !buffer || frames <= 0) return 0;
    if (startFrame != -1) {
        if (startFrame < 0) return 0;
        readFrame = startFrame;
        if (readFrame > format.frames) readFrame = format.frames;
        off_t at = off_t(dataOffset + uint64_t(readFrame) * uint64_t(bytesPerFrame));
        if (fseeko(readFile, at, SEEK_SET) != 0) return 0;
    }
    // Never past the sample data (chunks may follow it).
    int64_t left = int64_t(format.frames) - readFrame;
    if (left <= 0) return 0;
    if (frames > left) frames = int(left);
    // Returns only complete frames. Reaching the end of the file early gives a short count.
    size_t got = fread(buffer, size_t(bytesPerFrame), size_t(frames), readFile);
    readFrame += int64_t(got);
    framesTransferred += int64_t(got);
    return int(got);
}

// The base class writes the bytes unchanged. Subclasses whose file byte order differs override
// this.
size_t CPcmFileCodec::WriteSampleBytes(const uint8_t* bytes, size_t count) {
    return fwrite(bytes, 1, count, writeFile);
}

// samples is read as raw bytes, frames × bytesPerFrame of them, whatever the sample size. With 10
// bytes of room and 4 bytes per frame, a request for 5 frames writes 2, logs once and sets
// sizeLimitReached, and later calls write nothing. A short fwrite still adds its bytes to
// dataBytes, and Close trims the partial frame.
int CPcmFileCodec::Write(const int16_t* samples, int frames) {
    if (!isOpen || mode != 1 || !samples || frames <= 0) return 0;
    // The header's 32-bit sizes must not wrap: the file ends before 4 GiB.
    uint64_t room = (kMaxDataBytes - dataBytes) / uint64_t(bytesPerFrame);
    if (uint64_t(frames) > room) {
        if (!sizeLimitReached)
            debugLog("error: %s file '%s' reached its size limit", GetName(), openPath.toStdString().c_str());
        sizeLimitReached = true;
        if (room == 0) return 0;
        frames = int(room);
    }
    size_t want = size_t(frames) * size_t(bytesPerFrame);
    size_t written = WriteSampleBytes(reinterpret_cast<const uint8_t*>(samples), want);
    dataBytes += written;
    int whole = int(written / size_t(bytesPerFrame));
    framesTransferred += whole;
    return whole;
}

// While writing, the duration grows with the frames written. When reading, it covers the whole
// file: 88200 frames at 44100 Hz give 2.0.
float CPcmFileCodec::GetDuration() {
    if (!isOpen || sampleRate <= 0) return 0.0f;
    if (mode == 1) return float(double(framesTransferred) / sampleRate);
    return float(double(format.frames) / sampleRate);
}

// Each result is combined as "step && ok", so every later step still runs after a failure.
// writeFailed is set only once all steps have run.
void CPcmFileCodec::Close() {
    if (!isOpen) return;
    if (mode == 1 && writeFile) {
        bool ok = fflush(writeFile) == 0;
        // After a failed write the file may hold less than was handed over, or end
        // inside a frame: it keeps the whole frames that are really there, and the
        // header describes just those.
        struct stat st;
        if (fstat(fileno(writeFile), &st) == 0 && S_ISREG(st.st_mode)) {
            uint64_t size = uint64_t(st.st_size);
            uint64_t held = size > dataOffset ? size - dataOffset : 0;
            if (held < dataBytes) {
                dataBytes = held;
                ok = false;
            }
            // Partial-frame bytes are dropped from the count and then cut from the file, so the
            // file ends where the patched header says the data ends.
            dataBytes -= dataBytes % uint64_t(bytesPerFrame);
            if (size > dataOffset + dataBytes && ftruncate(fileno(writeFile), off_t(dataOffset + dataBytes)) != 0)
                ok = false;
        }
        if (dataBytes & 1) {
            // Chunks are padded to an even length.
            uint8_t pad = 0;
            // The pad byte goes right after the data and is not counted in dataBytes. For example,
            // 3 bytes of 8-bit mono get one pad byte at dataOffset + 3.
            ok = WriteAt(long(dataOffset + dataBytes), &pad, 1) && ok;
        }
        ok = PatchHeader() && ok;
        ok = fflush(writeFile) == 0 && ok;
        ok = fclose(writeFile) == 0 && ok;
        if (!ok) debugLog("error: writing '%s' failed", openPath.toStdString().c_str());
        writeFailed = !ok;
        writeFile = nullptr;
    }
    if (readFile) {
        fclose(readFile);
        readFile = nullptr;
    }
    // Both file pointers are already null here, so the destructor closes nothing twice.
    isOpen = 0;
    framesTransferred = 0;
    bytesPerFrame = 1;
}

// dataBytes is trimmed only for PatchHeader and then restored, so later Writes keep counting any
// partial frame.
bool CPcmFileCodec::UpdateHeader() {
    if (!isOpen || mode != 1 || !writeFile) return false;
    if (fflush(writeFile) != 0) return false;
    // The samples are in the file before the sizes that describe them.
    const uint64_t written = dataBytes;
    dataBytes -= dataBytes % uint64_t(bytesPerFrame);
    const bool ok = PatchHeader();
    dataBytes = written;
    return ok;
}

bool CPcmFileCodec::WriteAt(long offset, const void* bytes, size_t count) {
    // Past the stream's buffer, so that a patch lands even when an earlier buffered
    // write failed.
    fflush(writeFile);
    // pwrite writes at the absolute offset without moving the stream's own position, so appending
    // Writes continue where they were.
    return pwrite(fileno(writeFile), bytes, count, off_t(offset)) == ssize_t(count);
}

// True only when all count bytes arrived. A short read still advances the stream by what was read.
bool CPcmFileCodec::ReadExact(void* bytes, size_t count) {
    return fread(bytes, 1, count, readFile) == count;
}
