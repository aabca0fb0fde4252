/*
 * Picks one of its owned decoders for a file or stream and hands out its audio as interleaved
 * float or 16-bit samples in the caller's rate and channel count. Open resolves the path first,
 * rewriting karaoke and CD+G names and unpacking zip archives into a temporary folder. It then
 * tries each decoder in the order it was added and keeps the first that opens with a usable
 * format, sizing the conversion buffers for framesPerRead frames. Reads convert the decoder's raw
 * samples to float in place, map channels, then resample linearly. Close releases the decoder and
 * deletes any extracted files.
 */
#include "audio/CDecoderSelector.h"

#include "audio/CDecoderFFMpeg.h"
#include "audio/CDecoderVideo.h"
#include "common/MediaFileNames.h"
#include "audio/SampleFormat.h"
#include "common/MvFileSystem.h"
#include "common/MvKaraokeZip.h"
#include "common/MvLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Shared by all selectors; Open, ReadFloatPiece and Close hold it exclusively around the decoder
// calls they make.
MvLock g_decoderLock;

namespace {

// 8-bit samples are unsigned around 128, so after subtracting 128 the range -128..127 maps to
// -1.0..0.992.
constexpr float kScale8 = 0.0078125f;     // 1 / 128
constexpr float kScale16 = 0.000030518f;  // about 1 / 32768
// Upper bound for both the requested and the decoder's channel count.
constexpr int kMaxChannels = 64;
// Conversion buffers beyond this many units mean a nonsensical request.
constexpr int64_t kMaxBufferUnits = int64_t(1) << 27;

// Only these depths have a conversion in ReadFloatPiece; 32 bits is taken as float samples
// already.
bool usableFormat(const TAudioFormat& f) {
    return f.sampleRate > 0 && f.channels >= 1 && f.channels <= kMaxChannels &&
           (f.sampleBits == 8 || f.sampleBits == 16 || f.sampleBits == 24 || f.sampleBits == 32);
}

// Scales by 32767 and clamps, so 1.5 gives 32767 and -1.0 gives -32767 (the -32768 branch needs
// input below about -1.00003); NaN gives silence.
int16_t floatToInt16(float v) {
    float s = v * 32767.0f;
    if (!(s == s)) return 0;  // NaN
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return int16_t(std::lrint(s));
}

}  // namespace

CDecoderSelector::CDecoderSelector(int ownerIndex) : CDecoderSelector(ownerIndex, true) {}

CDecoderSelector::CDecoderSelector(int ownerIndex, bool createDecoders) : ownerIndex(ownerIndex) {
    if (!createDecoders) return;
    // The order of AddDecoder calls is the order Open tries them, so owners below kOwnerSampler
    // try the video decoder before FFmpeg.
    if (ownerIndex < kOwnerSampler) AddDecoder(std::make_unique<CDecoderVideo>(ownerIndex));
    AddDecoder(std::make_unique<CDecoderFFMpeg>(ownerIndex));
}

// Close comes first so the active decoder is closed and extracted files deleted before the
// decoders are freed.
CDecoderSelector::~CDecoderSelector() {
    Close();
    for (int i = count - 1; i >= 0; --i) {
        delete decoders[i];
        decoders[i] = nullptr;
    }
    count = 0;
}

bool CDecoderSelector::AddDecoder(std::unique_ptr<CBaseCodec> decoder) {
    // The table cannot change while a decoder is active, since active indexes into it; on success
    // the selector owns the decoder until its destructor.
    if (!decoder || count >= kMaxDecoders || active >= 0) return false;
    decoders[count++] = decoder.release();
    return true;
}

CBaseCodec* CDecoderSelector::GetDecoder(int index) const {
    return index >= 0 && index < count ? decoders[index] : nullptr;
}

// Empty string while nothing is open.
const char* CDecoderSelector::GetDecoderName() const {
    return active >= 0 ? decoders[active]->GetName() : "";
}

// --- opening ---------------------------------------------------------------------------

bool CDecoderSelector::ExtractKaraokeArchive(MvString* path) {
    const std::string folder = prepareKaraokeFolder(ownerIndex);
    if (folder.empty()) return false;
    char archive[4096];
    // A UTF-8 result of 1 or less is treated as failure, as is a folder path that would not fit
    // the same limit.
    if (path->toUTF8(archive, sizeof archive) <= 1 || folder.size() >= 4096) {
        debugLog("error: karaoke archive path too long");
        return false;
    }
    char cdgName[kKaraokeNameSize] = "";
    // cdgName receives the CD+G entry's name, or stays empty when the archive has none.
    const int opened = extractKaraokeZip(archive, folder.c_str(), 1, cdgName);

    // The folder was emptied before: all that is in it now came out of this archive.
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    const MvString wideFolder(folder.c_str());
    // The folder is listed before opened is checked, so files from a failed extraction are still
    // recorded; Open deletes them when ResolvePath returns false.
    for (bool more = MvFileSystem::findFirstFile(wideFolder, MvString("*"), &handle, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(handle, &name, &isFolder)) {
        if (!isFolder) extractedFiles.push_back(wideFolder + MvString("/") + name);
    }
    MvFileSystem::findClose(handle);

    if (!opened) return false;
    if (!cdgName[0]) {
        debugLog("error: no CD+G file in karaoke archive '%s'", archive);
        DeleteExtractedFiles();
        return false;
    }
    MvString cdg = wideFolder;
    if (!cdg.endsWith(MvString("/")) && !cdg.endsWith(MvString("\\"))) cdg += MvString("/");
    cdg += MvString(cdgName);
    *path = cdg;
    tempPath = cdg;
    return true;
}

MvString CDecoderSelector::TakeOpenProblem() {
    MvString problem = openProblem;
    openProblem = MvString();
    return problem;
}

// True when at least one decoder reports it can play CD+G tracks.
bool CDecoderSelector::HasCdgDecoder() const {
    for (int i = 0; i < count; ++i)
        if (decoders[i]->PlaysCdgTracks()) return true;
    return false;
}

// Rewrites the path a decoder should open; returns false only when a zip archive cannot be
// unpacked.
bool CDecoderSelector::ResolvePath(MvString* path, bool haveStream) {
    // Karaoke tracks with a 26-byte header: the decoders read them through the prefix.
    if (path->endsWithNoCase(MvString(".mpe")) || path->endsWithNoCase(MvString(".m3e")))
        *path = MvString(kKaraokePrefix) + *path;
    // With a stream nothing is read from disk, so only the karaoke prefix applies.
    if (haveStream) return true;

    // The test has no dot, so any name ending in these letters matches; for "song.mp3" a matching
    // .cdg beside it replaces the path, and when none is found the audio path is kept.
    if (path->endsWithNoCase(MvString("mp3")) || path->endsWithNoCase(MvString("wav"))) {
        // A CD+G track whose audio is this file; only a selector that can show the
        // graphics opens the .cdg file, the others play the audio file itself.
        if (!HasCdgDecoder()) return true;
        MvString cdg = findFileWithExtNoCase(path->getPathAndName(), "cdg");
        if (!cdg.isEmpty()) *path = cdg;
    } else if (path->endsWithNoCase(MvString("zip"))) {
        return ExtractKaraokeArchive(path);
    }
    return true;
}

bool CDecoderSelector::Open(MvString path, std::istream* stream, TAudioFormat* request, bool forWriting,
                            int framesPerRead) {
    if (active >= 0 || !request) return false;
    // When reading without a stream the file must exist, except for paths ending in "$", which
    // skip the check.
    if (!forWriting && !stream && !MvFileSystem::fileExists(path) && !path.endsWith(MvString("$"))) return false;
    if (request->sampleRate <= 0 || request->channels < 1 || request->channels > kMaxChannels ||
        framesPerRead < 1) {
        debugLog("error: CDecoderSelector::Open - bad request (%d Hz, %d channels, %d frames per read)",
                 request->sampleRate, request->channels, framesPerRead);
        return false;
    }
    // A failed zip extraction may have left files behind, so they are deleted here.
    if (!ResolvePath(&path, stream != nullptr)) {
        DeleteExtractedFiles();
        return false;
    }

    // target is what the caller asked for; source is overwritten with each decoder's own format.
    target = *request;
    source = *request;
    openProblem = MvString();

    MvLockExclusive guard(&g_decoderLock);
    for (int i = 0; i < count; ++i) {
        CBaseCodec* d = decoders[i];
        if (stream && !d->CanOpenStream()) continue;
        // Reset before every try so a format half-filled by a failed decoder does not reach the
        // next one.
        source = *request;
        if (!d->Open(MvString(path), stream, &source, forWriting)) {
            const std::string problem = d->TakeOpenProblem();
            // Only the first non-empty problem is kept for TakeOpenProblem.
            if (!problem.empty() && openProblem.isEmpty()) openProblem = MvString(problem.c_str());
            continue;
        }
        if (!usableFormat(source)) {
            debugLog("error: decoder '%s' reported an unusable format (%d Hz, %d channels, %d bits)", d->GetName(),
                     source.sampleRate, source.channels, source.sampleBits);
            d->Close();
            continue;
        }
        // Source frames needed for one read of framesPerRead target frames, e.g. 1024 frames at
        // 44100 Hz from 48000 Hz needs about 1115.
        const int64_t n = framesAtRate(target.sampleRate, framesPerRead, source.sampleRate);
        // One 32-bit unit per sample so each sample can become a float in place; the wider channel
        // count covers widening in place, and the extra frame is slack for rounding.
        const int64_t units = (n + 1) * std::max(source.channels, target.channels);
        // floatBuffer holds one piece for ReadInt16Piece.
        const int64_t floats = (int64_t(framesPerRead) + 1) * target.channels;
        if (units > kMaxBufferUnits || floats > kMaxBufferUnits) {
            debugLog("error: CDecoderSelector::Open - read size too large");
            d->Close();
            // break rather than continue: an oversized read ends the whole Open as a failure.
            break;
        }
        bufferUnits = int(units);
        rawBuffer.assign(size_t(bufferUnits), 0);
        floatBuffer.assign(size_t(floats), 0.0f);
        maxFrames = framesPerRead;
        // The length is reported in target-rate frames.
        request->frames = framesAtRate(source.sampleRate, source.frames, target.sampleRate);
        target.frames = request->frames;
        active = i;
        openedPath = path;
        return true;
    }
    debugLog("no suitable codec found");
    source = TAudioFormat();
    target = TAudioFormat();
    DeleteExtractedFiles();
    return false;
}

// --- reading ---------------------------------------------------------------------------

int CDecoderSelector::ReadFloat(float* dst, int frames, int start) {
    // Reads in pieces of at most maxFrames, the size the buffers were made for; e.g. 3000 frames
    // with maxFrames 1024 run as 1024, 1024 and 952.
    if (!dst || frames < 1 || start < 0 || active < 0) return 0;
    int done = 0;
    while (done < frames) {
        const int piece = std::min(frames - done, maxFrames);
        const int got = ReadFloatPiece(dst + size_t(done) * size_t(target.channels), piece, start + done);
        done += got;
        if (got < piece) {
            // Past the end: the rest of the request is silence.
            if (done < frames)
                std::fill(dst + size_t(done) * size_t(target.channels), dst + size_t(frames) * size_t(target.channels),
                          0.0f);
            break;
        }
    }
    return done;
}

int CDecoderSelector::ReadFloatPiece(float* dst, int frames, int start) {
    const int srcRate = source.sampleRate, dstRate = target.sampleRate;
    const int srcCh = source.channels, dstCh = target.channels;
    // n is the source frames covering this piece (at least 1), s the start converted to source
    // frames.
    const int n = std::max(1, framesAtRate(dstRate, frames, srcRate));
    const int s = framesAtRate(dstRate, start, srcRate);

    MvLockExclusive guard(&g_decoderLock);
    CBaseCodec* d = decoders[active];
    // Zeroed so frames past a short read, which the decoder leaves untouched, become silence.
    std::fill(rawBuffer.begin(), rawBuffer.end(), 0u);
    const int r = std::clamp(d->Read(rawBuffer.data(), n, s), 0, n);

    const int samples = n * srcCh;
    if (d->IsBigEndian() == 1) byteSwapSamples(rawBuffer.data(), samples, source.sampleBits);

    // To float in place, from the last sample to the first (every sample grows).
    uint8_t* bytes = reinterpret_cast<uint8_t*>(rawBuffer.data());
    float* f = reinterpret_cast<float*>(rawBuffer.data());
    // Writing f[i] only overwrites bytes of samples at index i or above, which the backward loop
    // has already converted.
    switch (source.sampleBits) {
        case 8:
            for (int i = samples - 1; i >= 0; --i) f[i] = float(int(bytes[i]) - 128) * kScale8;
            break;
        case 16:
            for (int i = samples - 1; i >= 0; --i) {
                int16_t v;
                std::memcpy(&v, bytes + size_t(i) * 2, 2);
                f[i] = float(v) * kScale16;
            }
            break;
        case 24:
            for (int i = samples - 1; i >= 0; --i) {
                const uint8_t* p = bytes + size_t(i) * 3;
                // The three bytes are assembled low byte first into the low 24 bits before
                // int24ToFloat.
                f[i] = int24ToFloat(int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16));
            }
            break;
        default:  // 32: floats already
            break;
    }

    // Channel mapping in place.
    if (dstCh > srcCh) {
        // Widening runs backwards so source frames are not overwritten before they are read; extra
        // channels repeat the last source channel, so mono gives both stereo channels the same
        // sample.
        for (int fr = n - 1; fr >= 0; --fr)
            for (int j = dstCh - 1; j >= 0; --j)
                f[size_t(fr) * size_t(dstCh) + size_t(j)] = f[size_t(fr) * size_t(srcCh) + size_t(std::min(j, srcCh - 1))];
    } else if (dstCh < srcCh) {
        // Narrowing runs forwards and keeps the first dstCh channels, dropping the rest.
        for (int fr = 0; fr < n; ++fr)
            for (int j = 0; j < dstCh; ++j)
                f[size_t(fr) * size_t(dstCh) + size_t(j)] = f[size_t(fr) * size_t(srcCh) + size_t(j)];
    }

    if (srcRate == dstRate)
        std::memcpy(dst, f, size_t(frames) * size_t(dstCh) * sizeof(float));
    else
        resampleLinear(f, n, dst, frames, dstCh);
    // A full read delivers all that was asked (the rate conversion of the count may
    // round either way); a short one what its source frames give.
    return r >= n ? frames : std::min(framesAtRate(srcRate, r, dstRate), frames);
}

int CDecoderSelector::ReadInt16(int16_t* dst, int frames, int start) {
    if (!dst || frames < 1 || start < 0 || active < 0) return 0;
    CBaseCodec* d = decoders[active];
    // Fast path: the decoder reads straight into dst with no float step, no rawBuffer and no
    // maxFrames limit.
    if (source.sampleRate == target.sampleRate && source.sampleBits == 16 && source.channels == target.channels) {
        // The decoder's samples are already what the player wants.
        const int ch = target.channels;
        const int r = std::clamp(d->Read(dst, frames, start), 0, frames);
        if (d->IsBigEndian() == 1) byteSwapSamples(dst, r * ch, 16);
        // As in the float path, frames past a short read are silence.
        if (r < frames) std::fill(dst + size_t(r) * size_t(ch), dst + size_t(frames) * size_t(ch), int16_t(0));
        return r;
    }
    int done = 0;
    while (done < frames) {
        const int piece = std::min(frames - done, maxFrames);
        const int got = ReadInt16Piece(dst + size_t(done) * size_t(target.channels), piece, start + done);
        done += got;
        if (got < piece) {
            if (done < frames)
                std::fill(dst + size_t(done) * size_t(target.channels),
                          dst + size_t(frames) * size_t(target.channels), int16_t(0));
            break;
        }
    }
    return done;
}

int CDecoderSelector::ReadInt16Piece(int16_t* dst, int frames, int start) {
    // Goes through float and clamps each sample with floatToInt16; the result counts delivered
    // frames, though all frames*channels samples are written.
    const int r = ReadFloatPiece(floatBuffer.data(), frames, start);
    const size_t samples = size_t(frames) * size_t(target.channels);
    for (size_t i = 0; i < samples; ++i) dst[i] = floatToInt16(floatBuffer[i]);
    return r;
}

void CDecoderSelector::NotifySeek(int frame, int loop) {
    // Called on the audio thread: the decoder objects live as long as the selector,
    // and a decoder's NotifySeek only touches atomics.
    const int index = active.load(std::memory_order_acquire);
    if (index >= 0) decoders[size_t(index)]->NotifySeek(frame, loop);
}

// --- closing ---------------------------------------------------------------------------

void CDecoderSelector::DeleteExtractedFiles() {
    // Deletes every recorded file, then forgets them and the .cdg path.
    for (const MvString& f : extractedFiles) MvFileSystem::deleteFile(f);
    extractedFiles.clear();
    tempPath = MvString();
}

void CDecoderSelector::Close() {
    // Nothing to do when no decoder is open.
    if (active < 0) return;
    MvLockExclusive guard(&g_decoderLock);
    decoders[active]->Close();
    active = -1;
    // Assigning empty vectors releases their storage, which clear() would keep.
    rawBuffer = std::vector<uint32_t>();
    floatBuffer = std::vector<float>();
    bufferUnits = 0;
    maxFrames = 0;
    source = TAudioFormat();
    target = TAudioFormat();
    openedPath = MvString();
    // The extracted files are deleted only after the decoder using them is closed.
    DeleteExtractedFiles();
}
