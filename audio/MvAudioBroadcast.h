// MvAudioBroadcast: sends the master mix as an Ogg Vorbis stream to a streaming
// server (an Icecast-style server, through libshout's HTTP source protocol).
//
// PushAudio runs on the audio thread and only appends to a lock-free FIFO; a
// worker thread (250 ms) connects, encodes and sends. Start and Stop only post
// requests and return at once. Every network wait of the worker is bounded and
// gives way to Stop and to the destructor. A connection lost while streaming is
// logged once and made again with the same settings after a growing pause (up to
// 30 s) until the broadcast is stopped.
//
// The source password is a secret: no log line carries it.
#pragma once

#include "audio/MvEncoderVorbis.h"
#include "common/MvAudioFifo.h"
#include "common/MvString.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class MvWorkerThread;
struct shout;
struct _util_dict;

// What a connection is made with; the worker copies them when it connects, so a
// change takes effect at the next connection.
struct MvBroadcastSettings {
    int type = 1;           // server type; every type uses the HTTP source protocol
    int format = 0;         // 0 Ogg; 1 (MP3) is declared as Ogg too, with a warning
    int bitrate = 128000;   // nominal bits per second
    int channels = 2;       // 1 sends a mono mix of both sides
    int sampleRate = 44100;
    MvString host{"127.0.0.1"};
    MvString port{"8000"};
    MvString user{"source"};
    MvString password;  // none: Start refuses to connect
    MvString mount{"/stream1"};
    MvString streamName{"stream1"};
    MvString description{"Live music"};
    MvString url{"http://localhost/"};
    MvString genre{"Live"};
    MvString artist{"Artist"};
    MvString title{"Title"};
    MvString album{"Album"};
    bool updateMetadata = true;
};

class MvAudioBroadcast : public MvEncoderDelegate {
public:
    static constexpr int kWorkerPeriodMs = 250;
    static constexpr int kFrameBytes = 8;                        // stereo float
    static constexpr int kStagingBytes = 5 * 44100 * kFrameBytes;  // five seconds
    static constexpr int kConnectAttempts = 3;
    static constexpr int kConnectDeadlineMs = 10000;  // one attempt, from open to connected
    static constexpr int kRetryPauseMs = 1000;        // between two failed attempts
    static constexpr int kStallLimitMs = 10000;       // unsent data that does not move
    static constexpr int kMaxQueuedBytes = 4 << 20;   // unsent data the stream may hold
    static constexpr int kMaxReconnectPauseMs = 30000;

    enum State { kIdle = 0, kConnecting = 1, kStreaming = 2, kReconnecting = 3 };

    MvAudioBroadcast();
    ~MvAudioBroadcast() override;
    MvAudioBroadcast(const MvAudioBroadcast&) = delete;
    MvAudioBroadcast& operator=(const MvAudioBroadcast&) = delete;

    void SetSettings(const MvBroadcastSettings& settings);
    MvBroadcastSettings GetSettings() const;

    // Asks for a connection; ignored while one exists or is being made. False, with
    // nothing asked, when the settings hold no password.
    bool Start(const MvString& unused = MvString());
    // Ends the broadcast or the connection being made.
    void Stop();
    // Audio thread: appends count interleaved stereo frames while streaming; 1 when
    // taken, 0 when not streaming or when the block was dropped (counted).
    int PushAudio(const float* frames, int count);
    // Streaming over a live connection.
    bool IsConnected() const;
    // Seconds of audio sent since the broadcast started; 0 when idle.
    float GetStreamedSeconds() const;

    State GetState() const { return State(state_.load(std::memory_order_acquire)); }
    uint64_t GetDroppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }

    void OnEncodedData(const unsigned char* header, const unsigned char* body, long headerLength,
                       long bodyLength) override;

private:
    static void workerCallback(void* self);
    void workerPass();
    // One connection with up to `attempts` attempts; quiet: one log line per attempt.
    bool connect(uint64_t generation, int attempts, bool quiet);
    bool configure(const MvBroadcastSettings& s);
    // Opens and waits until connected; the libshout result.
    int openAndWait(uint64_t generation, bool quiet);
    void pump();
    // Sends what is staged, ends the stream and closes the connection.
    void disconnect(bool finishStream);
    void closeConnection();
    void scheduleReconnect(const char* reason);
    bool cancelled(uint64_t generation) const;
    // Sleeps up to ms; false when the broadcast was stopped meanwhile.
    bool pause(int ms, uint64_t generation);
    void sendQueued();
    void logDrops();

    mutable std::mutex settingsMutex_;
    MvBroadcastSettings settings_;

    std::mutex controlMutex_;  // Start, Stop and creating the worker
    std::atomic<bool> wanted_{false};
    std::atomic<bool> stopping_{false};  // the destructor is ending the worker
    std::atomic<uint64_t> generation_{0};
    std::unique_ptr<MvWorkerThread> worker_;

    std::atomic<int> state_{kIdle};
    std::atomic<bool> streaming_{false};  // PushAudio stages while set
    std::atomic<int> activePushes_{0};
    std::atomic<double> seconds_{0.0};
    std::atomic<uint64_t> droppedBlocks_{0};
    MvAudioFifo staging_{kStagingBytes};

    // Worker thread only.
    MvBroadcastSettings active_;
    uint64_t session_ = 0;
    shout* shout_ = nullptr;
    _util_dict* metadata_ = nullptr;
    bool libraryStarted_ = false;
    std::unique_ptr<MvEncoderVorbis> encoder_;
    bool encoderReady_ = false;
    bool sendFailed_ = false;
    std::unique_ptr<float[]> drained_;
    int reconnectPauseMs_ = 0;
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::chrono::steady_clock::time_point queueSince_{};
    long lastQueued_ = 0;
    uint64_t loggedDrops_ = 0;
    bool dropEpisode_ = false;
    bool formatWarned_ = false;
    bool signalsBlocked_ = false;
};
