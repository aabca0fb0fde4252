/*
 * Records the mix to a WAV, AIFF or MP3 file through three codec objects made up front, converting
 * floats to 16-bit samples. In threaded mode, Write converts the audio and stages it in a FIFO,
 * and a worker thread drains the FIFO to the file and keeps the WAV or AIFF header current;
 * otherwise Write writes the file on the caller's thread. Start and Stop are serialized by
 * control_, recording_ gates Write, and activeWrites_ lets finish wait for calls in flight before
 * it drains the rest and closes the file. A write failure closes the file at once and shows later
 * as Write returning 0.
 */
#include "audio/MvAudioFileRecorder.h"

#include "audio/CDecoderAIF.h"
#include "audio/CDecoderWAV.h"
#include "audio/CEncoderLame.h"
#include "common/MvLog.h"
#include "common/MvThread.h"

#include <cmath>
#include <thread>

MvAudioFileRecorder::MvAudioFileRecorder(bool threaded, bool mono, const char* lameLibrary)
    : threaded_(threaded), channels_(mono ? 1 : 2) {
    wav_ = std::make_unique<CDecoderWAV>(100);
    aiff_ = std::make_unique<CDecoderAIF>(100);
    mp3_ = std::make_unique<CEncoderLame>(101, lameLibrary ? lameLibrary : kLameLibraryName);
    mp3_->SetBitrate(128);
    mp3_->SetVbrMode(1);
    // Conversion and drain buffers of kBufferBytes each, zero-filled; Write converts in chunks
    // that fit one buffer.
    samples_.reset(new int16_t[kBufferBytes / 2]());
    drained_.reset(new int16_t[kBufferBytes / 2]());
    // Only a threaded recorder stages audio; the direct mode never touches staging_.
    if (threaded_) staging_ = std::make_unique<MvAudioFifo>(kStagingBytes);
}

MvAudioFileRecorder::~MvAudioFileRecorder() { Stop(); }

int16_t MvAudioFileRecorder::ToSample(float value) {
    // Scales by 30000, so ±1.0 maps to ±30000: 0.5 gives 15000, and 1.2 gives 36000, which is
    // clamped to 32767.
    float v = value * 30000.0f;
    if (!(v == v)) return 0;  // NaN
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);  // truncates toward zero
}

// Matches the suffix of the path ignoring case; mp3 is recognized only when the encoder library is
// loaded, so without it a .mp3 path gives kNone.
MvAudioFileRecorder::Kind MvAudioFileRecorder::KindOfPath(const MvString& path) const {
    if (path.endsWithNoCase(MvString("wav"))) return kWav;
    if (path.endsWithNoCase(MvString("aif")) || path.endsWithNoCase(MvString("aiff"))) return kAiff;
    if (path.endsWithNoCase(MvString("ogg"))) return kOgg;
    if (mp3_->IsLibraryLoaded() && path.endsWithNoCase(MvString("mp3"))) return kMp3;
    return kNone;
}

bool MvAudioFileRecorder::IsMp3Available() const { return mp3_->IsLibraryLoaded() != 0; }

bool MvAudioFileRecorder::Start(const MvString& path) {
    std::lock_guard<std::mutex> lock(control_);
    if (recording_.load()) return false;
    // A recording that ended on a write error is wound up first.
    if (writer_) finish();

    Kind kind = KindOfPath(path);
    // Ogg is recognized but has no writer here, so it is refused like an unknown name; for a .mp3
    // path the log line adds the missing-library hint.
    if (kind == kNone || kind == kOgg) {
        debugLog("error: can not record to '%s': not a wav, aiff or mp3 file name%s",
                 path.toStdString().c_str(),
                 path.endsWithNoCase(MvString("mp3")) ? " (the mp3 encoder library is missing)" : "");
        return false;
    }
    format_ = TAudioFormat{kSampleRate, channels_, 16, 16, 0, 0};
    if (staging_) staging_->reset();  // no Write is running: recording_ is clear
    writeError_.store(false);
    failed_.store(false);
    seconds_.store(0.0f);
    droppedBlocks_.store(0);
    droppedFrames_.store(0);
    largestBacklog_.store(0);
    loggedDrops_ = 0;
    // The header timer starts now, so the first header update comes kHeaderUpdateMs after the
    // start.
    headerUpdated_ = std::chrono::steady_clock::now();
    headerUpdateFailed_ = false;
    path_ = path;

    CBaseCodec* writer = kind == kWav    ? static_cast<CBaseCodec*>(wav_.get())
                         : kind == kAiff ? static_cast<CBaseCodec*>(aiff_.get())
                                         : static_cast<CBaseCodec*>(mp3_.get());
    TAudioFormat format = format_;
    if (!writer->Open(path, nullptr, &format, true)) {
        debugLog("error: can not create the recording '%s'", path.toStdString().c_str());
        return false;
    }
    writer_ = writer;
    kind_ = kind;
    // The drain thread is made only after the writer has opened, and recording_ is set last, so
    // Write and drainCallback always find a ready writer.
    if (threaded_) thread_ = new MvWorkerThread(&drainCallback, this, 1, kWriterPeriodMs);
    recording_.store(true);
    return true;
}

int MvAudioFileRecorder::Write(const float* frames, int count) {
    // Announce the call before looking at the flag: Stop clears the flag and then
    // waits until no call is in progress, so none touches the ring after that.
    activeWrites_.fetch_add(1);
    if (!recording_.load() || !frames || count <= 0) {
        activeWrites_.fetch_sub(1);
        return 0;
    }
    // Frames per chunk that fit samples_: with stereo and a buffer of N bytes, that is N / 4
    // frames.
    const int maxFrames = (kBufferBytes / 2) / channels_;
    int taken = 0;
    for (int done = 0; done < count;) {
        int n = count - done < maxFrames ? count - done : maxFrames;
        const float* src = frames + size_t(done) * size_t(channels_);
        const int samples = n * channels_;
        for (int i = 0; i < samples; ++i) samples_[i] = ToSample(src[i]);
        if (threaded_) {
            // A chunk the FIFO cannot take whole is dropped and counted; later chunks of the same
            // call may still fit.
            if (staging_->write(samples_.get(), samples * 2)) {
                taken += n;
            } else {
                droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
                droppedFrames_.fetch_add(uint64_t(n), std::memory_order_relaxed);
            }
        } else if (writeToFile(samples_.get(), n)) {
            taken += n;
        } else {
            // The direct mode stops at the first failed write, which fail() has already handled by
            // closing the file.
            break;
        }
        done += n;
    }
    bool error = writeError_.load(std::memory_order_relaxed);
    activeWrites_.fetch_sub(1);
    // After a write error the call returns 0, even for frames that were staged.
    return error ? 0 : taken;
}

bool MvAudioFileRecorder::writeToFile(const int16_t* samples, int frames) {
    if (failed_.load()) return false;
    int written = writer_->Write(samples, frames);
    // The duration is stored after every write so that GetSeconds, on any thread, follows the
    // file.
    seconds_.store(writer_->GetDuration(), std::memory_order_relaxed);
    if (written == frames) return true;
    fail();
    return false;
}

void MvAudioFileRecorder::fail() {
    // The file is completed here, on the thread that writes it, so that it stays
    // valid whatever the owner does next. The owner learns of the failure only
    // once the file is closed and the reason is in the log.
    failed_.store(true);
    writer_->Close();
    debugLog("error: recording '%s' stopped: the file could not be written (disk full or too large)",
             path_.toStdString().c_str());
    writeError_.store(true, std::memory_order_release);
    recording_.store(false, std::memory_order_release);
}

void MvAudioFileRecorder::drainCallback(void* self) {
    auto* r = static_cast<MvAudioFileRecorder*>(self);
    if (!r->recording_.load()) return;  // Stop drains the rest itself
    // Everything staged, one buffer at a time.
    const int frameBytes = r->channels_ * 2;
    const int backlog = r->staging_->getFilled();
    // Keeps the largest FIFO fill seen at a pass; only this thread stores it.
    if (backlog > r->largestBacklog_.load(std::memory_order_relaxed))
        r->largestBacklog_.store(backlog, std::memory_order_relaxed);
    // Empties the FIFO in buffer-sized reads until less than one frame remains or a write fails.
    while (!r->failed_.load() && r->staging_->getFilled() >= frameBytes)
        if (!r->drain()) break;
    r->logDrops(false);
    r->updateHeader();
}

void MvAudioFileRecorder::updateHeader() {
    if ((kind_ != kWav && kind_ != kAiff) || failed_.load() || !writer_) return;
    const auto now = std::chrono::steady_clock::now();
    // The header is rewritten at most once every kHeaderUpdateMs, and only for WAV and AIFF files.
    if (now - headerUpdated_ < std::chrono::milliseconds(kHeaderUpdateMs)) return;
    headerUpdated_ = now;
    if (static_cast<CPcmFileCodec*>(writer_)->UpdateHeader() || headerUpdateFailed_) return;
    headerUpdateFailed_ = true;  // logged once; the writes that follow report the failure
    debugLog("warning: recording '%s': the header could not be brought up to date", path_.toStdString().c_str());
}

bool MvAudioFileRecorder::drain() {
    if (!writer_ || failed_.load()) return false;
    const int frameBytes = channels_ * 2;
    // An empty pass is nothing to do, not an error.
    int frames = staging_->getFilled() / frameBytes;
    if (frames <= 0) return true;
    // Each read is clamped to one buffer, so a backlog of ten buffers takes ten calls.
    if (frames > kBufferBytes / frameBytes) frames = kBufferBytes / frameBytes;
    // A failed read leaves the data in place for the next call.
    if (!staging_->read(drained_.get(), frames * frameBytes)) return true;
    return writeToFile(drained_.get(), frames);
}

void MvAudioFileRecorder::logDrops(bool final) {
    uint64_t blocks = droppedBlocks_.load(std::memory_order_relaxed);
    // Logs when new blocks were dropped since the last line, and once at the end if any were
    // dropped at all; the seconds are the total dropped since Start.
    if (blocks == loggedDrops_ && !(final && blocks > 0)) return;
    loggedDrops_ = blocks;
    double seconds = double(droppedFrames_.load(std::memory_order_relaxed)) / kSampleRate;
    debugLog("warning: recording '%s' %s: %llu audio blocks (%.3f s) dropped", path_.toStdString().c_str(),
             final ? "ended" : "falls behind", static_cast<unsigned long long>(blocks), seconds);
}

void MvAudioFileRecorder::finish() {
    // Clearing the flag first and then waiting for activeWrites_ to reach 0 makes sure no Write
    // touches the FIFO or the writer from here on.
    recording_.store(false);
    while (activeWrites_.load() != 0) std::this_thread::yield();
    // The worker is stopped before the final drain, so only this thread reads the FIFO.
    if (thread_) {
        thread_->stop();
        delete thread_;
        thread_ = nullptr;
    }
    if (!writer_) return;
    // Whatever was staged before the flag went down belongs to the recording.
    if (threaded_)
        while (!failed_.load() && staging_->getFilled() >= channels_ * 2)
            if (!drain()) break;
    if (threaded_) logDrops(true);
    // A failed recording was already closed by fail().
    if (!failed_.load()) {
        writer_->Close();  // completes the headers, flushes the encoder
        // Close can fail while flushing; the codec's own error flag reports that, and it is passed
        // on to the owner as writeError_.
        bool closeFailed = kind_ == kMp3 ? mp3_->HadWriteError()
                                         : static_cast<CPcmFileCodec*>(writer_)->HadWriteError();
        if (closeFailed) {
            writeError_.store(true, std::memory_order_release);
            debugLog("error: recording '%s' could not be completed", path_.toStdString().c_str());
        }
    }
    // The codec objects stay with the recorder for the next Start; only the choice of writer is
    // cleared.
    writer_ = nullptr;
    kind_ = kNone;
}

void MvAudioFileRecorder::Stop() {
    std::lock_guard<std::mutex> lock(control_);
    finish();
}

bool MvAudioFileRecorder::IsRecording() const { return recording_.load(std::memory_order_acquire); }

float MvAudioFileRecorder::GetSeconds() const {
    return recording_.load(std::memory_order_acquire) ? seconds_.load(std::memory_order_relaxed) : 0.0f;
}

MvString MvAudioFileRecorder::GetFileName() const {
    std::lock_guard<std::mutex> lock(control_);
    return path_;
}
