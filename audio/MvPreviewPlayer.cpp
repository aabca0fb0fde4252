/*
 * Control calls open, close and seek under the mutex and publish a request. The worker's
 * DecodeStep reads at most one block from the decoder into the FIFO. Render, on the audio thread,
 * reads the request without locking, drops stale FIFO bytes and copies frames out. bytesWritten
 * (worker side) and bytesRead (audio side) count the same byte stream, and a request's mark is a
 * bytesWritten value, so both sides can tell which bytes belong to which request. An end sets a
 * bit that GetPosition later hands to the callback.
 */
#include "audio/MvPreviewPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/CDecoderSelector.h"
#include "audio/MvWakeRelay.h"
#include "common/MvLog.h"
#include "common/MvThread.h"

namespace {
// One stereo float frame. FIFO sizes and fills are in bytes and are divided by this to get frames.
constexpr int kBytesPerFrame = 2 * int(sizeof(float));

void silence(float* block, int frames) {
    if (frames > 0) std::memset(block, 0, size_t(frames) * size_t(kBytesPerFrame));
}
}  // namespace

MvPreviewPlayer::MvPreviewPlayer(int selfId, int playOnOpen)
    : MvPreviewPlayer(selfId, playOnOpen,
                      std::make_unique<CDecoderSelector>(CDecoderSelector::kOwnerPreviewBase + selfId)) {}

MvPreviewPlayer::MvPreviewPlayer(int selfId, int playOnOpen, std::unique_ptr<CDecoderSelector> decoder)
    : selfId(selfId), playOnOpen(playOnOpen), decoder(std::move(decoder)) {
    // request is read back after each Open for its frame count, so OpenFileName resets it to this
    // same wanted format before every open.
    request = TAudioFormat{44100, 2, 32, 32, 0, 0};
    blockBuffer.assign(size_t(kBlockFrames) * 2, 0.0f);
    // The worker runs workerStep with this every kWorkerPeriodMs or when woken. Relay target 0 is
    // the worker, which Render's request(0) wakes.
    worker = std::make_unique<MvWorkerThread>(&MvPreviewPlayer::workerStep, this, kWorkerPriority,
                                              kWorkerPeriodMs);
    wakeRelay = std::make_unique<MvWakeRelay>();
    wakeRelay->setTarget(0, worker.get());
}

// The worker is stopped before Close closes the decoder and before the decoder is released.
MvPreviewPlayer::~MvPreviewPlayer() {
    wakeRelay.reset();
    worker->stop();
    Close();
    decoder.reset();
}

void MvPreviewPlayer::workerStep(void* self) { static_cast<MvPreviewPlayer*>(self)->DecodeStep(); }

void MvPreviewPlayer::SetStateCallback(StateCallback callback) {
    stateCallback.store(callback, std::memory_order_release);
}

// --- requests ----------------------------------------------------------------------

void MvPreviewPlayer::publishRequestLocked(int frame, int playing) {
    // A sequence lock: the count is odd while the mark, start and state are written and even
    // afterwards. The release fence orders the odd count before the fields. The mutex leaves one
    // writer, so a relaxed load then store of the count is enough.
    const uint32_t seq = requestSeq.load(std::memory_order_relaxed);
    requestSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Everything in the FIFO before this mark belongs to earlier requests.
    requestMark.store(bytesWritten, std::memory_order_relaxed);
    requestStart.store(frame, std::memory_order_relaxed);
    // The new generation is one past the old one. For example, state 5 (generation 2, playing)
    // becomes 7 when playing or 6 when paused.
    const uint32_t generation = (playState.load(std::memory_order_relaxed) >> 1) + 1;
    playState.store(generation * 2 + (playing ? 1u : 0u), std::memory_order_relaxed);
    requestSeq.store(seq + 2, std::memory_order_release);
}

bool MvPreviewPlayer::OpenFileName(const MvString& path) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (open.load(std::memory_order_relaxed)) {
            const bool same = fileName == path;
            closeLocked();
            if (same) return true;  // opening the playing file again stops it
        }
        request = TAudioFormat{44100, 2, 32, 32, 0, 0};
        if (!decoder->Open(path, nullptr, &request, false, kFramesPerDecoderRead)) {
            debugLog("MvPreviewPlayer::OpenFileName -- file not opened '%s', selfId=%d, tag=%d",
                     path.toStdString().c_str(), selfId, tag);
            return false;
        }
        const int frames = request.frames;
        // A file that opens but reports no frames is closed again and counts as a failure.
        if (frames <= 0) {
            decoder->Close();
            debugLog("MvPreviewPlayer::OpenFileName -- file size 0");
            pendingNotifications.store(0, std::memory_order_relaxed);
            return false;
        }
        // All of this is stored before open is set with release. A thread that sees open through
        // an acquire load also sees the new length, positions and request.
        length.store(frames, std::memory_order_relaxed);
        decodePosition.store(0, std::memory_order_relaxed);
        playPosition.store(0, std::memory_order_relaxed);
        fileName = path;
        publishRequestLocked(0, playOnOpen);
        pendingNotifications.store(0, std::memory_order_relaxed);
        open.store(1, std::memory_order_release);
    }
    // The worker is woken outside the lock, since DecodeStep takes the same mutex. The first block
    // is then decoded without waiting for the period.
    worker->wake();
    return true;
}

void MvPreviewPlayer::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

// open drops to 0 before the decoder closes, so Render and the queries stop using the file. The
// playing bit is cleared without a new generation. Bytes already in the FIFO stay until the next
// request's mark drops them. Pending notifications are discarded, so an end of the closed file is
// never delivered.
void MvPreviewPlayer::closeLocked() {
    if (!open.load(std::memory_order_relaxed)) return;
    pendingNotifications.store(0, std::memory_order_relaxed);
    open.store(0, std::memory_order_release);
    playState.fetch_and(~1u, std::memory_order_acq_rel);
    decoder->Close();
    length.store(0, std::memory_order_relaxed);
    fileName = MvString();
}

void MvPreviewPlayer::SeekToFrame(int frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open.load(std::memory_order_relaxed)) return;
        // Seeking to length leaves nothing to decode, so Render plays silence and then reports the
        // end. The playing bit stays as it was.
        frame = std::clamp(frame, 0, length.load(std::memory_order_relaxed));
        decodePosition.store(frame, std::memory_order_relaxed);
        playPosition.store(frame, std::memory_order_relaxed);
        publishRequestLocked(frame, int(playState.load(std::memory_order_relaxed) & 1u));
    }
    worker->wake();
}

// --- queries -------------------------------------------------------------------------

int MvPreviewPlayer::IsPlaying() {
    if (!open.load(std::memory_order_acquire)) return 0;
    return int(playState.load(std::memory_order_acquire) & 1u);
}

MvString MvPreviewPlayer::GetFileName() {
    std::lock_guard<std::mutex> lock(mutex);
    return fileName;
}

int MvPreviewPlayer::GetClockPosition() {
    if (!open.load(std::memory_order_acquire)) return 0;
    return playPosition.load(std::memory_order_relaxed);
}

int MvPreviewPlayer::GetPosition() {
    // exchange takes and clears the bits in one step, so each end is delivered once, on the
    // caller's thread.
    const int bits = pendingNotifications.exchange(0, std::memory_order_acq_rel);
    if (bits != 0) {
        if (StateCallback callback = stateCallback.load(std::memory_order_acquire))
            callback(bits, tag, selfId);
    }
    return GetClockPosition();
}

int MvPreviewPlayer::GetLength() {
    if (!open.load(std::memory_order_acquire)) return 0;
    return length.load(std::memory_order_relaxed);
}

int MvPreviewPlayer::GetBufferedFrames() const { return ring.getFilled() / kBytesPerFrame; }

void MvPreviewPlayer::ClearBuffer(float*, int) {}
float MvPreviewPlayer::GetBPM() { return 0.0f; }
void MvPreviewPlayer::PrepareRender(int) {}

// Each setter keeps seconds and frames in step at kEngineSampleRate, rounding to the nearest
// frame. The two stores are separate, so a reader may see one before the other.
void MvPreviewPlayer::SetMixInTime(double seconds) {
    mixInSeconds.store(seconds);
    mixInFrame.store(int(std::rint(seconds * kEngineSampleRate)));
}
void MvPreviewPlayer::SetMixOutTime(double seconds) {
    mixOutSeconds.store(seconds);
    mixOutFrame.store(int(std::rint(seconds * kEngineSampleRate)));
}
void MvPreviewPlayer::SetMixInFrame(int frame) {
    mixInFrame.store(frame);
    mixInSeconds.store(double(frame) / kEngineSampleRate);
}
void MvPreviewPlayer::SetMixOutFrame(int frame) {
    mixOutFrame.store(frame);
    mixOutSeconds.store(double(frame) / kEngineSampleRate);
}
double MvPreviewPlayer::GetMixInTime() { return mixInSeconds.load(); }
double MvPreviewPlayer::GetMixOutTime() { return mixOutSeconds.load(); }
int MvPreviewPlayer::GetMixInFrame() { return mixInFrame.load(); }
int MvPreviewPlayer::GetMixOutFrame() { return mixOutFrame.load(); }

// --- the worker ----------------------------------------------------------------------

void MvPreviewPlayer::DecodeStep() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open.load(std::memory_order_relaxed)) return;
    const int start = decodePosition.load(std::memory_order_relaxed);
    const int end = length.load(std::memory_order_relaxed);
    if (start >= end) return;

    // What the FIFO holds of the current request: frames of earlier requests
    // still in it are dropped by the audio thread and do not count.
    const int filled = ring.getFilled();
    // readSoFar is what the audio thread has taken out: bytes written minus bytes still held. For
    // example, written 800000, filled 300000 and mark 700000 give readSoFar 500000 and stale
    // 200000. Only 100000 then count as ahead, below kAheadBytes, so a block is decoded.
    const uint64_t readSoFar = bytesWritten - uint64_t(filled);
    const uint64_t mark = requestMark.load(std::memory_order_relaxed);
    const int stale = mark > readSoFar ? int(mark - readSoFar) : 0;
    if (filled - stale >= kAheadBytes) return;
    const int room = (ring.size() - filled) / kBytesPerFrame;
    // The read is the least of kBlockFrames, the rest of the file and the free room.
    const int frames = std::min({kBlockFrames, end - start, room});
    if (frames <= 0) return;  // the audio thread has not dropped the old frames yet

    // Reads start at an absolute frame, so a seek only has to move decodePosition. A read of zero
    // or fewer frames ends decoding, so Render can finish.
    const int got = decoder->ReadFloat(blockBuffer.data(), frames, start);
    if (got <= 0) {
        decodePosition.store(end, std::memory_order_release);  // decoding is over
        return;
    }
    const int bytes = got * kBytesPerFrame;
    // A failed write leaves decodePosition where it was, so the same frames are read again next
    // pass.
    if (!ring.write(blockBuffer.data(), bytes)) return;  // no room after all: next pass
    bytesWritten += uint64_t(bytes);
    // Stored with release after the FIFO write; Render relies on this when it loads the position
    // with acquire.
    decodePosition.store(start + got, std::memory_order_release);
}

// --- the audio thread ----------------------------------------------------------------

void MvPreviewPlayer::Render(float* block, int frames) {
    if (frames <= 0) return;
    if (!open.load(std::memory_order_acquire)) {
        silence(block, frames);
        return;
    }
    // The current request; while it is being changed, silence for this block.
    const uint32_t seq = requestSeq.load(std::memory_order_acquire);
    uint32_t state = playState.load(std::memory_order_relaxed);
    const uint64_t mark = requestMark.load(std::memory_order_relaxed);
    const int start = requestStart.load(std::memory_order_relaxed);
    // The fence keeps the field loads ahead of the second count load, which detects a publish that
    // overlapped them.
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((seq & 1u) != 0 || requestSeq.load(std::memory_order_relaxed) != seq) {
        silence(block, frames);
        return;
    }
    const uint32_t generation = state >> 1;
    // Latched once per generation. playedStart and playedMark then turn bytesRead into a play
    // position.
    if (generation != playedGeneration) {
        playedGeneration = generation;
        playedStart = start;
        playedMark = mark;
    }
    // Drop what earlier requests left in the FIFO.
    if (bytesRead < playedMark) {
        const uint64_t drop = std::min<uint64_t>(playedMark - bytesRead, uint64_t(ring.getFilled()));
        uint8_t first = 0;
        if (drop > 0 && ring.peek(&first, 1, int(drop))) bytesRead += drop;
        // Stale bytes that could not all be dropped yet keep the block silent until a later block.
        if (bytesRead < playedMark) {
            silence(block, frames);
            return;
        }
    }
    if ((state & 1u) == 0) {
        silence(block, frames);
        return;
    }

    const int need = frames * kBytesPerFrame;
    int filled = ring.getFilled();
    int take = frames;
    bool ended = false;
    if (filled < need) {
        const int decoded = decodePosition.load(std::memory_order_acquire);
        const int end = length.load(std::memory_order_relaxed);
        // A decode position at the end means every frame of the file is counted here.
        filled = ring.getFilled();  // after the decode position: all that was decoded
        if (filled < need) {
            // An underrun while decoding goes on: the worker is woken and the whole block is
            // silent rather than part-filled.
            if (decoded < end) {
                wakeRelay->request(0);
                silence(block, frames);
                return;
            }
            // Decoding is over: the last frames, then silence, then the end.
            take = filled / kBytesPerFrame;
            ended = true;
        }
    }
    if (take > 0 && ring.read(block, take * kBytesPerFrame)) {
        bytesRead += uint64_t(take) * uint64_t(kBytesPerFrame);
    } else {
        take = 0;
    }
    if (take < frames) silence(block + size_t(take) * 2, frames - take);
    // For example, start 1000 with 4096 bytes read past the mark is 512 frames, so the position is
    // 1512.
    playPosition.store(playedStart + int((bytesRead - playedMark) / uint64_t(kBytesPerFrame)),
                       std::memory_order_relaxed);
    // The compare-exchange uses this block's state. If a newer request was published meanwhile, it
    // fails and that request keeps playing. Only a successful clear raises kNotifyEnded.
    if (ended && playState.compare_exchange_strong(state, state & ~1u, std::memory_order_acq_rel))
        pendingNotifications.fetch_or(kNotifyEnded, std::memory_order_acq_rel);
}
