/*
 * Streams the mixed audio to a server. PushAudio copies interleaved frames into a staging FIFO on
 * the audio thread. A periodic worker pass connects through libshout, drains the FIFO into the
 * Vorbis encoder and sends the pages the encoder hands back through OnEncodedData. Start and Stop
 * only change wanted_ and generation_ under controlMutex_ and wake the worker; each pass compares
 * them with session_ to decide whether to connect, keep streaming or tear down. state_ moves from
 * Idle to Connecting to Streaming, and between Streaming and Reconnecting on a lost connection;
 * streaming_ gates PushAudio, and activePushes_ lets disconnect wait out pushes in flight.
 */
#include "audio/MvAudioBroadcast.h"

#include "common/MvLog.h"
#include "common/MvThread.h"

#include <shout/shout.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {
// Pauses sleep in 20 ms steps, so a stop is noticed within about one step.
constexpr int kStepMs = 20;  // how often a wait looks for Stop

// libshout's global state, shared by every broadcaster of the process.
std::mutex g_libraryMutex;
// Counts the broadcasters that hold the library started; only the first start and the last stop
// call into libshout.
int g_libraryUsers = 0;

void startLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    // The post-increment makes shout_init run only when the count goes from 0 to 1.
    if (g_libraryUsers++ == 0) shout_init();
}

void stopLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    // The > 0 guard keeps an extra stop from driving the count below zero; shout_shutdown runs
    // only when the count reaches exactly zero.
    if (g_libraryUsers > 0 && --g_libraryUsers == 0) shout_shutdown();
}

// Gives a log line the library's error for s, or a fixed text when s is null or has none, so
// debugLog never receives a null string for %s.
const char* shoutError(shout_t* s) {
    const char* e = s ? shout_get_error(s) : nullptr;
    return e ? e : "unknown error";
}
}  // namespace

MvAudioBroadcast::MvAudioBroadcast() = default;

// Order matters: Stop withdraws the request, and stopping_ makes cancelled() true for a pass still
// running, so its waits return early; the worker is then stopped and destroyed before any of its
// state is touched from this thread.
MvAudioBroadcast::~MvAudioBroadcast() {
    Stop();
    stopping_.store(true);
    // No lock here: the worker's pass may take the control lock before it ends.
    if (worker_) worker_->stop();  // every wait of a pass gives way to the stop
    // Once the worker is gone no pass can run, so the worker-only fields below may be used from
    // this thread.
    worker_.reset();
    // Nothing runs on the worker any more: finish what it left open here.
    if (state_.load() != kIdle || encoder_ || metadata_) disconnect(false);
    // libshout 2.4.6 frees only part of a shout_t that is not connected (and leaks the
    // connection of one that is): the broadcaster makes one for its whole life, and
    // hands it back closed.
    if (shout_) {
        shout_free(shout_);
        shout_ = nullptr;
    }
}

void MvAudioBroadcast::SetSettings(const MvBroadcastSettings& settings) {
    // Copied under settingsMutex_ because connect reads settings_ from the worker thread.
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_ = settings;
}

MvBroadcastSettings MvAudioBroadcast::GetSettings() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

// The password check holds only settingsMutex_ and releases it before controlMutex_ is taken, so
// this method never holds both locks at once.
bool MvAudioBroadcast::Start(const MvString&) {
    {
        // A source without a password is refused: the server would take anyone's.
        std::lock_guard<std::mutex> settings(settingsMutex_);
        if (settings_.password.isEmpty()) {
            debugLog("broadcast refused: no password is set for the server");
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (wanted_.load()) return true;  // a connection exists or is being made
    // A new generation makes a pass still working on the old session see cancelled(), and makes
    // the worker treat this as a new session. Example: Stop then Start before the worker ran moves
    // generation from 1 to 2 while session_ stays 1, so the next pass disconnects session 1 and
    // then connects session 2.
    generation_.fetch_add(1);
    wanted_.store(true);
    // The worker is made on the first Start and kept for the broadcaster's life; later Starts only
    // wake it.
    if (!worker_) worker_ = std::make_unique<MvWorkerThread>(&MvAudioBroadcast::workerCallback, this, 1, kWorkerPeriodMs);
    worker_->wake();
    return true;
}

void MvAudioBroadcast::Stop() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    // Only the flag changes here; the worker notices it inside a pause or at its next pass and
    // does the disconnect itself.
    wanted_.store(false);
    if (worker_) worker_->wake();
}

// The activePushes_ count brackets the look at streaming_, so disconnect, after clearing
// streaming_, can spin until no push is still writing the FIFO.
int MvAudioBroadcast::PushAudio(const float* frames, int count) {
    if (!frames || count <= 0) return 0;
    activePushes_.fetch_add(1, std::memory_order_acq_rel);
    int taken = 0;
    if (streaming_.load(std::memory_order_acquire)) {
        // A block bigger than the whole FIFO (more than 220500 frames) is counted as dropped
        // without trying; a write the FIFO has no room for also counts as one dropped block,
        // whatever its size.
        if (count <= kStagingBytes / kFrameBytes && staging_.write(frames, count * kFrameBytes))
            taken = 1;
        else
            droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
    }
    activePushes_.fetch_sub(1, std::memory_order_acq_rel);
    return taken;
}

bool MvAudioBroadcast::IsConnected() const { return state_.load(std::memory_order_acquire) == kStreaming; }

float MvAudioBroadcast::GetStreamedSeconds() const {
    int s = state_.load(std::memory_order_acquire);
    // Reconnecting keeps the count, so the time shown does not reset during a loss; it returns to
    // 0 only in disconnect or when a new session starts.
    return (s == kStreaming || s == kReconnecting) ? float(seconds_.load()) : 0.0f;
}

void MvAudioBroadcast::workerCallback(void* self) { static_cast<MvAudioBroadcast*>(self)->workerPass(); }

// True when Stop withdrew the request, a newer Start replaced this session, or the destructor is
// running; every wait and connection attempt on the worker polls it.
bool MvAudioBroadcast::cancelled(uint64_t generation) const {
    return !wanted_.load() || generation_.load() != generation || stopping_.load();
}

// Checks before each 20 ms step and once more at the end, so a stop that arrives during the last
// step is still reported; the sleep can overrun ms by up to one step.
bool MvAudioBroadcast::pause(int ms, uint64_t generation) {
    auto end = steady_clock::now() + milliseconds(ms);
    while (steady_clock::now() < end) {
        if (cancelled(generation)) return false;
        std::this_thread::sleep_for(milliseconds(kStepMs));
    }
    return !cancelled(generation);
}

void MvAudioBroadcast::workerPass() {
    if (!signalsBlocked_) {
        // A send to a connection the server closed must come back as an error, not
        // end the process: this thread never takes SIGPIPE.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signalsBlocked_ = true;
    }
    // The pass acts on these two snapshots; any change made after them is seen through cancelled()
    // or by the next pass.
    const uint64_t generation = generation_.load();
    const bool wanted = wanted_.load();
    // When the broadcast was stopped or replaced by a newer Start, the old session is closed
    // first, with finishStream set so staged audio and the end of the stream are sent.
    if (!wanted || generation != session_) {
        if (state_.load() != kIdle) disconnect(true);
        if (!wanted) return;
    }
    switch (state_.load()) {
    case kIdle: {
        if (session_ == generation) return;  // this session already ended
        // session_ records which Start this connection belongs to; the streamed time and the
        // back-off start over for it.
        session_ = generation;
        seconds_.store(0.0);
        reconnectPauseMs_ = 0;
        // A first connection gets up to kConnectAttempts logged tries; on failure,
        // disconnect(false) frees what connect made without trying to finish a stream.
        if (!connect(generation, kConnectAttempts, false)) {
            disconnect(false);
            // The broadcast stays idle until the next Start (unless one came meanwhile).
            std::lock_guard<std::mutex> lock(controlMutex_);
            // The request is cleared only if no newer Start arrived while connecting; holding the
            // lock keeps this check from interleaving with Start's increment.
            if (generation_.load() == generation) wanted_.store(false);
        }
        return;
    }
    case kStreaming:
        // Each pass encodes everything staged since the last one, or, when nothing was staged,
        // moves libshout's backlog.
        pump();
        return;
    case kReconnecting:
        // The back-off has not run out yet; the next period's pass looks again.
        if (steady_clock::now() < nextAttempt_) return;
        // A reconnection is one quiet attempt per back-off period, and connect reads settings_
        // afresh for it.
        if (connect(generation, 1, true)) {
            debugLog("broadcast: connected to the server again");
            reconnectPauseMs_ = 0;
        } else if (!cancelled(generation)) {
            // A failed attempt frees what it made and lengthens the pause; a cancelled attempt
            // skips this, and the next pass sees the stop and disconnects.
            closeConnection();
            state_.store(kReconnecting);
            scheduleReconnect(nullptr);
        }
        return;
    default:
        return;
    }
}

// Applies one settings copy to shout_ in a fixed order and stops at the first call libshout
// rejects, logging which setting failed; the password is passed on but never logged.
bool MvAudioBroadcast::configure(const MvBroadcastSettings& s) {
    auto fail = [this](const char* format) {
        debugLog(format, shoutError(shout_));
        return false;
    };
    if (shout_set_host(shout_, s.host.toStdString().c_str()) != SHOUTERR_SUCCESS) return fail("Error setting hostname: %s");
    if (shout_set_protocol(shout_, SHOUT_PROTOCOL_HTTP) != SHOUTERR_SUCCESS) return fail("Error setting protocol: %s");
    // libshout's automatic mode would encrypt without verifying the server, which
    // protects nothing: the source connection is plain.
    if (shout_set_tls(shout_, SHOUT_TLS_DISABLED) != SHOUTERR_SUCCESS) return fail("Error setting TLS mode: %s");
    {
        std::string text = s.port.toStdString();
        unsigned port = 0;
        // Parses the whole string: "8000" gives 8000, while "80x", "", "0", "-1" or "70000" are
        // refused before libshout sees them.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
            debugLog("Error setting port: %s", "not a port number");
            return false;
        }
        if (shout_set_port(shout_, (unsigned short)port) != SHOUTERR_SUCCESS) return fail("Error setting port: %s");
    }
    if (shout_set_password(shout_, s.password.toStdString().c_str()) != SHOUTERR_SUCCESS)
        return fail("Error setting password: %s");
    if (shout_set_mount(shout_, s.mount.toStdString().c_str()) != SHOUTERR_SUCCESS) return fail("Error setting mount: %s");
    if (shout_set_user(shout_, s.user.toStdString().c_str()) != SHOUTERR_SUCCESS) return fail("Error setting user: %s");
    if (shout_set_meta(shout_, SHOUT_META_NAME, s.streamName.toStdString().c_str()) != SHOUTERR_SUCCESS)
        return fail("Error setting stream name: %s");
    if (shout_set_meta(shout_, SHOUT_META_DESCRIPTION, s.description.toStdString().c_str()) != SHOUTERR_SUCCESS)
        return fail("Error setting stream description: %s");
    if (shout_set_meta(shout_, SHOUT_META_GENRE, s.genre.toStdString().c_str()) != SHOUTERR_SUCCESS)
        return fail("Error setting stream genre: %s");
    if (shout_set_meta(shout_, SHOUT_META_URL, s.url.toStdString().c_str()) != SHOUTERR_SUCCESS)
        return fail("Error setting stream url: %s");
    // The stream is always Ogg Vorbis, so that is what is declared.
    if (s.format == 1 && !formatWarned_) {
        debugLog("warning: MP3 broadcasting is not available, the stream is sent as Ogg Vorbis");
        // Set once, so the warning appears once per broadcaster and not at every reconnection.
        formatWarned_ = true;
    }
    if (shout_set_content_format(shout_, SHOUT_FORMAT_OGG, SHOUT_USAGE_AUDIO, nullptr) != SHOUTERR_SUCCESS)
        return fail("Error setting format: %s");
    // Audio info is sent as decimal text; any channel value other than 1 is declared as stereo.
    const std::pair<const char*, int> info[] = {{SHOUT_AI_BITRATE, s.bitrate},
                                                {SHOUT_AI_SAMPLERATE, s.sampleRate},
                                                {SHOUT_AI_CHANNELS, s.channels == 1 ? 1 : 2}};
    const char* infoErrors[] = {"Error setting bitrate: %s", "Error setting samplerate: %s",
                                "Error setting channels: %s"};
    for (int i = 0; i < 3; ++i) {
        std::string value = std::to_string(info[i].second);
        if (shout_set_audio_info(shout_, info[i].first, value.c_str()) != SHOUTERR_SUCCESS) return fail(infoErrors[i]);
    }
    // Non-blocking, so that every wait below is ours and gives way to Stop.
    if (shout_set_nonblocking(shout_, SHOUT_BLOCKING_NONE) != SHOUTERR_SUCCESS)
        return fail("Error setting non-blocking mode: %s");
    return true;
}

// In non-blocking mode shout_open may answer BUSY or RETRY. The loop then polls
// shout_get_connected every 20 ms until it answers otherwise, until the 10 s deadline passes
// (returned as NOCONNECT), or until the session is cancelled (returned as BUSY).
int MvAudioBroadcast::openAndWait(uint64_t generation, bool quiet) {
    int rc = shout_open(shout_);
    auto deadline = steady_clock::now() + milliseconds(kConnectDeadlineMs);
    bool pendingLogged = false;
    while (rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) {
        if (steady_clock::now() >= deadline) return SHOUTERR_NOCONNECT;
        if (!pendingLogged && !quiet) {
            debugLog("Connection pending. Sleeping...");
            pendingLogged = true;
        }
        if (!pause(kStepMs, generation)) return SHOUTERR_BUSY;
        rc = shout_get_connected(shout_);
    }
    // Polling reports success as CONNECTED; it is mapped to SUCCESS so callers test a single code.
    return rc == SHOUTERR_CONNECTED ? SHOUTERR_SUCCESS : rc;
}

bool MvAudioBroadcast::connect(uint64_t generation, int attempts, bool quiet) {
    // Only a first connection shows Connecting; a reconnection stays in Reconnecting until it
    // succeeds.
    if (state_.load() == kIdle) state_.store(kConnecting);
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // This snapshot serves the whole connection, encoder included, so a SetSettings call made
        // while streaming does not affect it.
        active_ = settings_;
    }
    // The scratch buffer for FIFO reads is sized to the whole FIFO and kept across connections.
    if (!drained_) drained_ = std::make_unique<float[]>(size_t(kStagingBytes / sizeof(float)));
    // Whatever an earlier connection left in the FIFO is old: drop it from this side.
    for (int n = staging_.getFilled(); n > 0; n = staging_.getFilled())
        staging_.read(drained_.get(), std::min(n, kStagingBytes));

    // The flag makes each connected period hold one library count, released in disconnect, so
    // reconnections do not count it twice.
    if (!libraryStarted_) {
        startLibrary();
        libraryStarted_ = true;
    }
    // One shout_t for the broadcaster's life, configured afresh for every connection
    // (libshout cannot free one whole; see the destructor).
    if (!shout_) shout_ = shout_new();
    if (!shout_) {
        debugLog("Could not allocate shout_t");
        return false;
    }
    // Closing first leaves a reused shout_t unconnected before it is configured again.
    shout_close(shout_);
    // Metadata is made for each connection; closeConnection frees it.
    metadata_ = shout_metadata_new();
    if (!metadata_) {
        debugLog("Could not allocate shout_metadata_t");
        return false;
    }
    if (!configure(active_)) return false;

    int rc = SHOUTERR_NOCONNECT;
    // Each attempt first closes any half-open connection. A quiet reconnection gives up after its
    // first failure; a logged one pauses kRetryPauseMs between attempts, so three failing attempts
    // take at most about 3 × 10 s plus 2 × 1 s.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (cancelled(generation)) return false;
        shout_close(shout_);
        rc = openAndWait(generation, quiet);
        if (rc == SHOUTERR_SUCCESS) break;
        if (cancelled(generation)) return false;
        if (quiet) {
            debugLog("broadcast: the server could not be reached again: %s", shoutError(shout_));
            return false;
        }
        debugLog("Shoutcast failed connect. Failures:%d", attempt);
        if (attempt < attempts && !pause(kRetryPauseMs, generation)) return false;
    }
    if (rc != SHOUTERR_SUCCESS) {
        if (!quiet) debugLog("status: NOT connected");
        return false;
    }
    if (!quiet) debugLog("status: connected");
    // The encoder is given this object as its delegate, so its pages come back through
    // OnEncodedData and go out on shout_.
    encoder_ = std::make_unique<MvEncoderVorbis>(this, active_.channels);
    encoder_->SetMetadata(active_.artist, active_.title, active_.album);
    encoderReady_ = encoder_->Init(active_.bitrate, active_.sampleRate) == 0;
    if (!quiet) debugLog("connected to broadcast server (encoderOK=%d)", encoderReady_ ? 1 : 0);
    if (!encoderReady_) {
        // A connection that can send nothing is no connection.
        debugLog("error: the broadcast encoder refused the settings (bit rate %d, %d Hz, %d channels)",
                 active_.bitrate, active_.sampleRate, active_.channels);
        return false;
    }
    // The send state and the queue tracking are reset before streaming_ is set, so the first pump
    // starts clean.
    sendFailed_ = false;
    lastQueued_ = 0;
    state_.store(kStreaming);
    // Set last, with release ordering, so PushAudio stages only once the connection and encoder
    // are ready.
    streaming_.store(true, std::memory_order_release);
    return true;
}

void MvAudioBroadcast::pump() {
    logDrops();
    // Only whole frames are read: with 100 bytes filled, 96 bytes (12 frames) are read and the
    // rest waits for the next pass.
    int bytes = staging_.getFilled() / kFrameBytes * kFrameBytes;
    if (bytes > 0 && staging_.read(drained_.get(), bytes)) {
        int frames = bytes / kFrameBytes;
        // Pages are sent through OnEncodedData, whose failures set sendFailed_, which is checked
        // just below.
        encoder_->Encode(drained_.get(), frames);
        // Adds frames / 44100 seconds: 11025 frames add 0.25 s.
        seconds_.store(seconds_.load() + double(frames) / 44100.0);
    } else {
        sendQueued();
    }
    if (sendFailed_) {
        scheduleReconnect(shoutError(shout_));
        return;
    }
    long queued = long(shout_queuelen(shout_));
    auto now = steady_clock::now();
    // The stall clock restarts whenever the queue is empty or has shrunk since the last pass. The
    // connection is dropped once the backlog exceeds 4 MiB or has not shrunk for 10 s. Example:
    // queues of 0, 5000 and 4000 bytes restart the clock at the 0 and 4000 passes, while 6000
    // after 4000 lets it keep running.
    if (queued <= 0 || queued < lastQueued_) {
        queueSince_ = now;
    } else if (queued > kMaxQueuedBytes || now - queueSince_ > milliseconds(kStallLimitMs)) {
        scheduleReconnect("the server takes no data");
        return;
    }
    if (queued > 0 && queued != lastQueued_) debugLog("DEBUG: queue length: %ld", queued);
    // A negative queue length is stored as 0.
    lastQueued_ = queued > 0 ? queued : 0;
}

// This only sets sendFailed_: BUSY means the socket would block, not a failure, and the rest goes
// out on a later call.
void MvAudioBroadcast::sendQueued() {
    if (!shout_ || shout_queuelen(shout_) <= 0) return;
    // An empty send only moves what libshout holds.
    int rc = shout_send(shout_, nullptr, 0);
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) sendFailed_ = true;
}

// Header and body go out as two sends, header first, and a part of zero length is skipped; after
// one failed send, every later page is skipped until the connection is closed.
void MvAudioBroadcast::OnEncodedData(const unsigned char* header, const unsigned char* body, long headerLength,
                                     long bodyLength) {
    if (!shout_ || sendFailed_) return;
    auto send = [this](const unsigned char* data, long length) {
        if (length <= 0) return;
        int rc = shout_send(shout_, data, size_t(length));
        if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) sendFailed_ = true;
    };
    send(header, headerLength);
    send(body, bodyLength);
}

void MvAudioBroadcast::scheduleReconnect(const char* reason) {
    // Clearing streaming_ first stops PushAudio from staging while the connection is torn down;
    // the next connect drops whatever is left.
    streaming_.store(false, std::memory_order_release);
    if (reason) debugLog("error: the connection to the broadcast server was lost (%s); connecting again", reason);
    closeConnection();
    // The pause doubles from 1 s (1, 2, 4, 8 and 16 s, then 30 s for each later failure) and is
    // reset to 0 by a successful reconnection.
    reconnectPauseMs_ = reconnectPauseMs_ <= 0 ? 1000 : std::min(2 * reconnectPauseMs_, kMaxReconnectPauseMs);
    nextAttempt_ = steady_clock::now() + milliseconds(reconnectPauseMs_);
    state_.store(kReconnecting);
}

// Frees the per-connection objects but keeps shout_ and the library count, so a reconnection can
// reuse them.
void MvAudioBroadcast::closeConnection() {
    if (metadata_) {
        shout_metadata_free(metadata_);
        metadata_ = nullptr;
    }
    if (shout_) shout_close(shout_);  // kept, closed, for the next connection
    encoder_.reset();
    encoderReady_ = false;
}

void MvAudioBroadcast::disconnect(bool finishStream) {
    streaming_.store(false, std::memory_order_release);
    while (activePushes_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    // A clean end is tried only on a streaming connection with no failed send; otherwise the
    // stream is simply closed.
    if (finishStream && shout_ && encoderReady_ && state_.load() == kStreaming && !sendFailed_) {
        // What was staged, then the stream's last pages with its end mark.
        int bytes = staging_.getFilled() / kFrameBytes * kFrameBytes;
        if (bytes > 0 && staging_.read(drained_.get(), bytes)) {
            encoder_->Encode(drained_.get(), bytes / kFrameBytes);
            seconds_.store(seconds_.load() + double(bytes / kFrameBytes) / 44100.0);
        }
        encoder_->Finish();
        // Allows at most one second, polled every 20 ms, to empty libshout's queue; whatever
        // remains is dropped when the connection closes.
        auto end = steady_clock::now() + milliseconds(1000);
        while (!sendFailed_ && shout_queuelen(shout_) > 0 && steady_clock::now() < end) {
            sendQueued();
            std::this_thread::sleep_for(milliseconds(kStepMs));
        }
    }
    logDrops();
    closeConnection();
    seconds_.store(0.0);
    // Releases this broadcaster's hold on libshout's global state; the last holder shuts the
    // library down.
    if (libraryStarted_) {
        stopLibrary();
        libraryStarted_ = false;
    }
    // session_ is left unchanged, so the next pass stays idle until a new Start raises the
    // generation.
    state_.store(kIdle);
    debugLog("disconnected from broadcast server");
}

// Logs one warning per episode: a pass that finds new drops logs them only if the previous pass
// found none. Example: counts of 3, then 5, then 5 log "3" once, stay silent at 5, and arm the
// warning again when the count stops rising.
void MvAudioBroadcast::logDrops() {
    uint64_t dropped = droppedBlocks_.load(std::memory_order_relaxed);
    if (dropped != loggedDrops_) {
        if (!dropEpisode_)
            debugLog("warning: the broadcast fell behind and dropped %llu blocks of audio",
                     (unsigned long long)(dropped - loggedDrops_));
        dropEpisode_ = true;
        loggedDrops_ = dropped;
    } else {
        dropEpisode_ = false;
    }
}
