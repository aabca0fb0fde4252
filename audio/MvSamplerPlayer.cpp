/*
 * Holds the table of sampler slots and the work of each slot: loading, transport, sync and render.
 * A load builds a whole TSample off the audio thread and resets the transport with FinishLoad.
 * Publish then swaps the sample in and waits on the gate before it frees the old one, while Render
 * reads the sample only inside a gate section. Setters store atomics that the next block picks up.
 * Filter settings cross threads under a sequence counter, and a sync sets syncPending so that
 * PrepareRender stage 1 aligns the phase before the block is rendered.
 */
#include "audio/MvSamplerPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/CDecoderSelector.h"
#include "audio/CSoundSource.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvBiquad.h"
#include "audio/MvLeadingDeck.h"
#include "audio/MvReaderGate.h"
#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"

// ---- the sampler table ----------------------------------------------------------------

namespace {
// Slots are appended with release ordering after the slot is built; the audio thread
// reads the count with acquire and never sees a slot that is not whole.
std::atomic<MvSamplerPlayer*> g_samplers[MvSamplerPlayer::kMaxSlots];
// Grows only in createSamplerPlayer and drops to 0 only in destroySamplerPlayers.
std::atomic<int> g_samplerCount{0};
std::mutex g_samplerTableMutex;  // control threads only
}  // namespace

// The pointer is stored before the count, so a reader that acquires a count of n+1 also sees slot
// n. The slotIndex given is the caller's and may differ from the table position. Once 64 slots
// exist the call returns null and allocates nothing.
MvSamplerPlayer* createSamplerPlayer(int slotIndex) {
    std::lock_guard<std::mutex> lock(g_samplerTableMutex);
    const int n = g_samplerCount.load(std::memory_order_relaxed);
    if (n >= MvSamplerPlayer::kMaxSlots) return nullptr;
    auto* player = new MvSamplerPlayer(slotIndex);
    g_samplers[n].store(player, std::memory_order_release);
    g_samplerCount.store(n + 1, std::memory_order_release);
    return player;
}

int getSamplerCount() { return g_samplerCount.load(std::memory_order_acquire); }

MvSamplerPlayer* getSamplerPlayer(int index) {
    if (index < 0 || index >= getSamplerCount()) return nullptr;
    return g_samplers[index].load(std::memory_order_acquire);
}

void destroySamplerPlayers() {
    std::lock_guard<std::mutex> lock(g_samplerTableMutex);
    // The count is zeroed first, so a later recordIntoSamplers or getSamplerPlayer sees no slots.
    // The slots are then deleted in table order.
    const int n = g_samplerCount.exchange(0, std::memory_order_acq_rel);
    for (int i = 0; i < n; ++i) delete g_samplers[i].exchange(nullptr, std::memory_order_acq_rel);
}

// count is passed unchanged to each recorder's Write. A null pointer is skipped, which can be met
// while destroySamplerPlayers is clearing the table.
void recordIntoSamplers(const float* frames, int count) {
    if (!frames || count <= 0) return;
    const int n = g_samplerCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        MvSamplerPlayer* slot = g_samplers[i].load(std::memory_order_acquire);
        if (!slot) continue;
        MvAudioFileRecorder* rec = slot->GetRecorder();
        if (rec && rec->IsRecording()) rec->Write(frames, count);
    }
}

// ---- construction ----------------------------------------------------------------------

MvSamplerPlayer::MvSamplerPlayer(int index, std::unique_ptr<CDecoderSelector> dec)
    : decoder(dec ? std::move(dec) : std::make_unique<CDecoderSelector>(CDecoderSelector::kOwnerSampler)),
      slotIndex(index),
      gate(std::make_unique<MvReaderGate>()),
      filter(std::make_unique<MvFilterBank>()) {}

// Unload waits for readers and frees the sample. Taking the recorder with exchange makes sure it
// is stopped and deleted only once.
MvSamplerPlayer::~MvSamplerPlayer() {
    Unload();
    if (MvAudioFileRecorder* rec = recorder.exchange(nullptr)) {
        rec->Stop();
        delete rec;
    }
}

// ---- loading ----------------------------------------------------------------------------

void MvSamplerPlayer::Publish(std::unique_ptr<TSample> s) {
    // The position is valid for the new sample before the render can see it.
    position.store(0.0);
    // An empty publish stores length 0, so IsLoaded turns false. The pointer is swapped before the
    // length is stored.
    const int len = s ? s->length : 0;
    TSample* old = sample.exchange(s.release(), std::memory_order_acq_rel);
    length.store(len, std::memory_order_release);
    if (old) {
        // After the wait, every render section that could have loaded old has ended, so deleting
        // it cannot pull memory from under the audio thread.
        gate->waitForReaders();
        delete old;
    }
}

// Runs before Publish, so the render meets the new sample already at frame 0 with speed 1. It does
// not touch loop, sync or beats.
void MvSamplerPlayer::FinishLoad() {
    position = 0.0;
    speed = 1.0;
    activeSpeed = 1.0;
    baseRate = 1;
    pitch = 0;
    syncPending = 0;
}

// Beats and pitch are cleared only when a sample was loaded, but the name is cleared in every
// case.
void MvSamplerPlayer::Unload() {
    playing = 0;
    if (sample.load(std::memory_order_acquire)) {
        beats = 0;
        pitch = 0;
        Publish(nullptr);
    }
    std::lock_guard<std::mutex> lock(nameMutex);
    name = MvString();
}

bool MvSamplerPlayer::LoadFile(const MvString& path) {
    Unload();
    // A copy of the requested format; Open fills it in, including the frame count read below.
    TAudioFormat format = request;
    if (!decoder->Open(path, nullptr, &format, false, kReadFrames)) {
        debugLog("sampler %d: cannot open %s", slotIndex, path.toStdString().c_str());
        return false;
    }
    const int fileFrames = format.frames;
    if (fileFrames < 1 || fileFrames > kMaxFrames) {
        debugLog("sampler %d: %s has %d frames; a sample holds 1 to %d", slotIndex, path.toStdString().c_str(),
                 fileFrames, kMaxFrames);
        decoder->Close();
        return false;
    }

    // The library's cue region, when it has both ends and they make sense in this
    // file: a reversed region, or one that starts past the end, plays the whole
    // file; a region that runs past the end stops at the end.
    int start = 0;
    int count = fileFrames;
    // cueOut -1 marks no region. The values stay as they are when there is no database or the
    // callback never runs.
    int cueIn = 0, cueOut = -1;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    if (db) db->readTrackByIdOrPath(-1, path, [&](const MvTrackDetails& details) {
        cueIn = details.cue_in;
        cueOut = details.cue_out;
    });
    // Example: cue 100..199 gives a region of 100 frames, and in a file of 150 frames count
    // becomes min(100, 150 - 100) = 50. Cue 500..400 gives -99, so the whole file plays. A cue-in
    // of 0 ignores the region.
    if (cueIn >= 1 && cueOut >= 1) {
        const long long regionFrames = static_cast<long long>(cueOut) - cueIn + 1;
        if (regionFrames < 1 || cueIn >= fileFrames) {
            debugLog("sampler %d: cue region %d..%d of %s unusable, loading the whole file", slotIndex,
                     cueIn, cueOut, path.toStdString().c_str());
        } else {
            start = cueIn;
            count = int(std::min<long long>(regionFrames, fileFrames - start));
        }
    }

    auto s = std::make_unique<TSample>();
    // Interleaved stereo, count x 2 floats. The nothrow form returns null on failure instead of
    // throwing.
    s->data.reset(new (std::nothrow) float[size_t(count) * 2]);
    if (!s->data) {
        debugLog("sampler %d: no memory for %d frames", slotIndex, count);
        decoder->Close();
        return false;
    }
    int done = 0;
    // Reads up to kReadFrames per call at the absolute frame start + done. It stops on an error or
    // a short read, and min(got, want) ignores a decoder that reports more than it was asked for.
    while (done < count) {
        const int want = std::min(kReadFrames, count - done);
        const int got = decoder->ReadFloat(s->data.get() + size_t(done) * 2, want, start + done);
        if (got <= 0) break;
        done += std::min(got, want);
        if (got < want) break;
    }
    decoder->Close();
    // The decoder is closed on every path after a successful Open.
    if (done < 1) {
        debugLog("sampler %d: nothing could be read from %s", slotIndex, path.toStdString().c_str());
        return false;
    }
    if (done < count)
        debugLog("sampler %d: %s ended after %d of %d frames", slotIndex, path.toStdString().c_str(), done, count);
    // The length is the number of frames actually read, which may be fewer than count.
    s->length = done;
    FinishLoad();
    // The name is set only after Publish, so GetFileName stays empty for a moment while the new
    // sample may already be playing.
    Publish(std::move(s));
    std::lock_guard<std::mutex> lock(nameMutex);
    name = path;
    return true;
}

bool MvSamplerPlayer::LoadFromBuffer(const float* frames, int count) {
    Unload();
    // Unload runs before the checks, so a rejected buffer still leaves the slot empty.
    if (!frames || count <= 0 || count > kMaxFrames) return false;
    auto s = std::make_unique<TSample>();
    s->data.reset(new (std::nothrow) float[size_t(count) * 2]);
    if (!s->data) return false;
    std::memcpy(s->data.get(), frames, size_t(count) * 2 * sizeof(float));
    s->length = count;
    FinishLoad();
    Publish(std::move(s));
    return true;
}

// Bucket i covers frames length*i/count up to length*(i+1)/count. For length 10 and count 4 that
// gives 0..2, 2..5, 5..7 and 7..10. When count exceeds length, each empty bucket is widened to one
// frame: for length 2 and count 4, frames 0, 0, 1, 1. The section keeps the sample alive while it
// is read.
int MvSamplerPlayer::CopyPeaks(float* out, int count) {
    if (!out || count <= 0) return 0;
    MvReaderSection section(*gate);
    const TSample* s = sample.load(std::memory_order_acquire);
    if (!s || s->length <= 0) return 0;
    const float* data = s->data.get();
    for (int i = 0; i < count; ++i) {
        const long long from = static_cast<long long>(s->length) * i / count;
        long long to = static_cast<long long>(s->length) * (i + 1) / count;
        if (to <= from) to = from + 1;
        float peak = 0.0f;
        for (long long f = from; f < to && f < s->length; ++f) {
            peak = std::max(peak, std::fabs(data[2 * f]));
            peak = std::max(peak, std::fabs(data[2 * f + 1]));
        }
        out[i] = peak;
    }
    return count;
}

MvString MvSamplerPlayer::GetFileName() {
    std::lock_guard<std::mutex> lock(nameMutex);
    return name;
}

// ---- transport and settings ----------------------------------------------------------------

void MvSamplerPlayer::SetPlaying(int on) {
    if (!IsLoaded()) return;
    if (!on) {
        // The filter belongs to the audio thread, so the reset is only requested here.
        filterResetRequest = true;  // carried out by the next render
        position = 0.0;
        playing = 0;
        return;
    }
    // With loop on, a start resumes from the current position; a one-shot sample restarts at frame
    // 0.
    if (!loop) position = 0.0;
    // SyncToDeck sets playing itself and may leave syncPending for the next render.
    if (sync) SyncToDeck(getLeadingDeck());
    playing = 1;
}

void MvSamplerPlayer::SetPosition(double frame) {
    // Example: with len 1000, frame 1500 becomes 999 and -3 becomes 0.
    if (!std::isfinite(frame)) return;
    const int len = length.load(std::memory_order_acquire);
    if (len < 1) return;
    position = std::clamp(frame, 0.0, double(len - 1));
}

void MvSamplerPlayer::SetSpeed(double ratio) {
    if (std::isfinite(ratio)) speed = ratio;
}

// Only the top is capped. A frequency of 0 or less leaves the filter bypassed in Render, and the
// initial -1 starts with it off.
void MvSamplerPlayer::SetFilter(int lowPass, float frequency, float resonance) {
    if (!std::isfinite(frequency) || !std::isfinite(resonance)) return;
    frequency = std::min(frequency, kMaxFilterFrequency);
    std::lock_guard<std::mutex> lock(filterSetMutex);
    // The mutex serialises writers, so s is even here: the counter starts at 2 and each call adds
    // 2.
    const uint32_t s = filterSeq.load(std::memory_order_relaxed);
    // A reader that sees any of the new values (release/acquire) also sees the odd
    // sequence written before them, and drops what it read.
    filterSeq.store(s + 1, std::memory_order_relaxed);
    filterLowPassIn.store(lowPass, std::memory_order_release);
    filterFrequencyIn.store(frequency, std::memory_order_release);
    filterResonanceIn.store(resonance, std::memory_order_release);
    filterSeq.store(s + 2, std::memory_order_release);
}

float MvSamplerPlayer::GetBPM() {
    const int len = length.load(std::memory_order_acquire);
    const int b = beats.load();
    if (len < 1 || b <= 0) return 0.0f;
    // Example: 4 beats over 88200 frames gives 2646000 x 4 / 88200 = 120.
    return float(2646000.0 * b / len);
}

int MvSamplerPlayer::GetPosition() {
    if (!IsLoaded()) return 0;
    return int(std::lround(position.load()));
}

int MvSamplerPlayer::GetLength() { return length.load(std::memory_order_acquire); }

// ---- recording --------------------------------------------------------------------------

bool MvSamplerPlayer::SetRecording(int on, const MvString& path) {
    // Turning recording off with no recorder succeeds and does nothing.
    MvAudioFileRecorder* rec = recorder.load(std::memory_order_acquire);
    if (!on) {
        if (rec) rec->Stop();
        return true;
    }
    if (!rec) {
        rec = new MvAudioFileRecorder(true, false);
        recorder.store(rec, std::memory_order_release);
    }
    return rec->Start(path);
}

MvString MvSamplerPlayer::GetRecordingFileName() {
    MvAudioFileRecorder* rec = recorder.load(std::memory_order_acquire);
    return rec ? rec->GetFileName() : MvString();
}

float MvSamplerPlayer::GetRecordingSeconds() {
    MvAudioFileRecorder* rec = recorder.load(std::memory_order_acquire);
    return rec ? rec->GetSeconds() : 0.0f;
}

// ---- sync --------------------------------------------------------------------------------

void MvSamplerPlayer::SyncToDeck(CSoundSource* d) {
    // Sets playing even when the tempo match below is refused. Example: slot 120, deck 126 at
    // pitch 0 gives e = round((126/120 - 1) x 10000) = 500, so pitch is 500 and speed is baseRate
    // x 1.05. A result of 6000 exceeds kMaxSyncPitch and changes nothing more.
    if (!d || !IsLoaded()) return;
    playing = 1;
    const float b = GetBPM();
    const float t = d->GetBPM();
    // Written as !(x > 0) so that NaN is also rejected.
    if (!(b > 0.0f) || !(t > 0.0f) || !std::isfinite(t)) return;
    const int p = d->GetPitch();
    const double e = std::round(((p / 10000.0 + 1.0) * t / b - 1.0) * 10000.0);
    if (!(std::fabs(e) <= kMaxSyncPitch)) return;
    pitch = int(e);
    speed = baseRate * (1.0 + e / 10000.0);
    syncDeck = d;
    syncPending = 1;
}

int MvSamplerPlayer::BeatLengthOf(float bpm) {
    // Example: 120 bpm gives 22050 and 0.5 bpm falls back to 22050. A huge tempo truncates to 0
    // and is raised to 1, and the length never exceeds 2646000.
    const double l = bpm > 1.0f ? std::trunc(2646000.0 / bpm) : 22050.0;
    return l < 1.0 ? 1 : int(std::min(l, 2646000.0));
}

double MvSamplerPlayer::PhaseAt(double position, int beatLength, double activeSpeed) {
    if (beatLength < 1) beatLength = 1;
    // Shifting by half a frame before rounding puts 100.3 and 100.7 both on frame 100. The double
    // modulo keeps negative frames in range: frame -1 with a beat of 4 gives 3.
    const long long frame = std::llrint(position - 0.5);
    const long long m = ((frame % beatLength) + beatLength) % beatLength;
    double phase = std::clamp(double(m) / beatLength, 0.0, 1.0);
    if (activeSpeed < 0) phase = 1.0 - phase;
    return phase;
}

double MvSamplerPlayer::LeadDeckPhase(double q, int deckBeatLength) {
    if (deckBeatLength < 1) deckBeatLength = 22050;
    // Example: a beat of 22050 adds 970.2 / 22050, about 0.044. A single wrap brings the result
    // back into 0..1.
    q += kSyncLeadFrames / deckBeatLength;
    if (q < 0) q += 1.0;
    if (q > 1) q -= 1.0;
    return q;
}

double MvSamplerPlayer::PhaseDifference(double s, double q) {
    double diff = s - q;
    // Example: slot 0.9 and deck 0.1 differ by 0.8, which becomes -0.2.
    if (std::fabs(diff) > 0.5) diff += diff > 0 ? -1.0 : 1.0;
    return diff;
}

// len counts as a valid position. Example with len 1000: 990 + 20 gives 1010, which wraps to 10
// when looping and otherwise stays 990. 100 - 1500 wraps to -400, which is still out of range, so
// the position stays 100.
double MvSamplerPlayer::MovedPosition(double position, double x, int len, bool looping) {
    const double p = position + x;
    if (p >= 0 && p <= len) return p;
    if (!looping) return position;
    const double wrapped = p >= len ? p - len : len + p;
    return (wrapped >= 0 && wrapped <= len) ? wrapped : position;
}

// Runs on the audio thread through PrepareRender. L comes from the slot's own tempo, and with no
// beats set it falls back to 22050. Example: diff 0.1 while playing forward moves the position
// back by 2205 frames. A speed of 0 moves nothing. syncPending is cleared on every path.
void MvSamplerPlayer::AlignPhase() {
    CSoundSource* d = syncDeck.load();
    const int len = length.load(std::memory_order_acquire);
    if (!d || len < 1) {
        syncPending = 0;
        return;
    }
    const int L = BeatLengthOf(GetBPM());
    const double s = PhaseAt(position.load(), L, activeSpeed.load());
    int D = 0;
    float q = 0.0f;
    // Fills the deck's beat length and beat fraction that are used below.
    d->GetBeatPhase(nullptr, &D, &q, nullptr);
    const double lead = LeadDeckPhase(q, D);
    const double diff = PhaseDifference(s, lead);
    const double sp = speed.load();
    const double direction = sp < 0 ? -1.0 : sp == 0 ? 0.0 : 1.0;
    position = MovedPosition(position.load(), -diff * direction * L, len, loop != 0);
    syncPending = 0;
}

void MvSamplerPlayer::PrepareRender(int stage) {
    if (stage == 1 && syncPending.load()) AlignPhase();
}

// ---- render ------------------------------------------------------------------------------

void MvSamplerPlayer::ApplyFilterParams() {
    // Skips a set that was already applied or is half written (odd sequence). filterApplied starts
    // at 0 and the sequence at 2, so the first block applies the initial bypassed set.
    const uint32_t s1 = filterSeq.load(std::memory_order_acquire);
    if (s1 == filterApplied || (s1 & 1u)) return;
    const int lp = filterLowPassIn.load(std::memory_order_acquire);
    const float f = filterFrequencyIn.load(std::memory_order_acquire);
    const float r = filterResonanceIn.load(std::memory_order_acquire);
    if (filterSeq.load(std::memory_order_relaxed) != s1) return;  // torn: the next block takes it
    filterApplied = s1;
    filterFrequency = f;
    filter->SetParams(f, lp, r);
}

// Runs on the audio thread and always passes the fixed arguments (0, slot, -1).
void MvSamplerPlayer::EndOfOneShot(double rewindTo) {
    playing = 0;
    position = rewindTo;
    if (EndCallback cb = endCallback.load()) cb(0, slotIndex, -1);
}

void MvSamplerPlayer::Render(float* block, int frames) {
    if (!block || frames <= 0) return;
    // The reset happens before the new parameters and before this block is filtered.
    if (filterResetRequest.exchange(false)) filter->Reset();
    ApplyFilterParams();
    MvReaderSection section(*gate);
    const TSample* s = sample.load(std::memory_order_acquire);
    if (!s || !playing.load()) {
        std::memset(block, 0, size_t(frames) * 2 * sizeof(float));
        return;
    }
    const float* data = s->data.get();
    const int len = s->length;
    const double sp = speed.load();
    // Stores the speed this block used; AlignPhase reads it to choose the phase direction.
    activeSpeed.store(sp);
    const double step = baseRate.load() * sp;
    const bool looping = loop.load() != 0;
    const double start = position.load();
    double pos = start;
    int i = 0;
    bool ended = false;
    double rewindTo = 0.0;
    for (; i < frames; ++i) {
        // The position moves before the read, so the first output frame is start + step.
        pos += step;
        if (looping) {
            // Wrap by the length and keep the fraction: between the last frame and
            // frame 0 the output interpolates the two, and a loop played at any
            // speed keeps its tempo.
            if (pos >= len) {
                // Example with len 1000: 1000.25 becomes 0.25. A step larger than the length, such
                // as 2500.5, becomes 1500.5 and then fmod gives 500.5.
                pos -= len;
                if (pos >= len) pos = std::fmod(pos, double(len));
            } else if (pos < 0) {
                pos += len;
                if (pos < 0) pos = std::fmod(pos, double(len)) + len;
                // A tiny negative plus len can round up to len exactly; that case is set to frame
                // 0.
                if (pos >= len) pos = 0.0;
            }
        } else if (pos > len - 1) {
            ended = true;
            break;
        } else if (pos < 0) {
            ended = true;
            rewindTo = len - 1;
            break;
        }
        // Linear interpolation: pos 10.25 gives 0.75 x frame 10 + 0.25 x frame 11. At the last
        // frame, n wraps to 0, which a one-shot only reaches with a weight of 0.
        const int k = int(pos);
        const float f = float(pos - k);
        const int n = k + 1 < len ? k + 1 : 0;
        block[2 * i] = (1.0f - f) * data[2 * k] + f * data[2 * n];
        block[2 * i + 1] = (1.0f - f) * data[2 * k + 1] + f * data[2 * n + 1];
    }
    if (ended) {
        std::memset(block + 2 * i, 0, size_t(frames - i) * 2 * sizeof(float));
        EndOfOneShot(rewindTo);
    } else {
        // A position set by a control thread during the block wins over the render's.
        double expected = start;
        // The store happens only if position still holds start, so a value set by a control thread
        // during the block is kept.
        position.compare_exchange_strong(expected, pos);
    }
    // Also filters the zeroed tail of an ended block. It is skipped while the frequency is 0 or
    // less.
    if (filterFrequency > 0.0f) filter->ProcessStereo(block, frames);
}
