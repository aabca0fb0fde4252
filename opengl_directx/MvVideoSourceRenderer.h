// The video source renderers: one per video deck (decks 0 and 1). Each turns its
// deck's decoded pictures into textures in step with the deck's play position.
//
// A decode-ahead worker (every 25 ms, lowest priority) decodes pictures a little ahead
// of the play position into a ring of frame slots. On every video pass the render
// thread's RenderToTexture picks the slot whose time is nearest to the position and
// uploads it into the effect texture; it also keeps the deck texture, the render target
// the video mix draws the effect pass into, at the picture's size.
//
// The decoder asks for a start (a file was opened) or a stop (it closes) through its
// request word; RenderToTexture serves those on the render thread, which creates and
// joins the worker. Slots carry their own state (free, writing, ready, uploading) so
// that the render thread never uploads a slot the worker is writing, and the worker
// never overwrites one being uploaded.
//
// Threads: construction, RenderToTexture, start and stop on the render thread; DecodeAhead
// on the worker; OnDecoderSeek on the thread that moves the deck (it only sets a flag).
#pragma once

#include <atomic>
#include <cstdint>

class CAudioSignalSource;
class CDecoderVideo;
class MvTexture;
class MvWorkerThread;
struct MvGLDevice;
struct MvGLContext;

// What a renderer needs of its deck's video decoder. The program's is CDecoderVideo
// (see MvVideoDecoderSource below); tests use stand-ins.
class MvVideoFrameSource {
public:
    static constexpr uint32_t kRequestOpened = 0x80;
    static constexpr uint32_t kRequestClosing = 0x100;

    virtual ~MvVideoFrameSource() = default;
    // The request word (kRequestOpened, kRequestClosing, both or 0).
    virtual uint32_t requestWord() = 0;
    // Clears the bits the renderer served; bits set meanwhile stay.
    virtual void clearRequests(uint32_t bits) = 0;
    virtual int pictureWidth() = 0;   // -1 without an open file
    virtual int pictureHeight() = 0;  // -1 without an open file
    virtual bool isKaraoke() = 0;
    virtual int sampleRate() = 0;  // of the audio; 44100 when unknown
    // Red-first (true) or blue-first pixels from the next picture on.
    virtual void setRedFirst(bool redFirst) = 0;
    // The next picture (or, target not -1, the one at that audio frame) into a 16-byte
    // aligned buffer of width x height x 4 bytes; its time in seconds. Nonzero on success;
    // a buffer of another size than the picture's is refused.
    virtual int decodePicture(uint8_t* pixels, int width, int height, double* time, int target) = 0;
    // Installs the renderer's seek callback (null: the renderer is gone).
    virtual void setSeekCallback(void (*callback)(void*, float, int), void* user) = 0;
    // While on, a decodePicture under way (a long seek, say) gives up soon and returns
    // 0; the renderer turns it on while it stops its worker. Any thread.
    virtual void interruptDecoding(bool on) { (void)on; }
};

// The renderer's side of a CDecoderVideo.
class MvVideoDecoderSource final : public MvVideoFrameSource {
public:
    explicit MvVideoDecoderSource(CDecoderVideo* decoder) : decoder(decoder) {}
    uint32_t requestWord() override;
    void clearRequests(uint32_t bits) override;
    int pictureWidth() override;
    int pictureHeight() override;
    bool isKaraoke() override;
    int sampleRate() override;
    void setRedFirst(bool redFirst) override;
    int decodePicture(uint8_t* pixels, int width, int height, double* time, int target) override;
    void setSeekCallback(void (*callback)(void*, float, int), void* user) override;
    void interruptDecoding(bool on) override;

private:
    CDecoderVideo* decoder;
};

class MvVideoSourceRenderer;
using MvVideoSourceNewTexture = void (*)(MvVideoSourceRenderer* renderer);

class MvVideoSourceRenderer {
public:
    static constexpr int kMaxSlots = 256;
    static constexpr int kMinSlots = 2;
    // The ring never holds more picture memory than this: a picture of which not even
    // kMinSlots fit is not decoded.
    static constexpr int64_t kRingBytes = int64_t(512) << 20;
    static constexpr int kMaxFillPictures = 64;
    static constexpr int kWorkerPeriodMs = 25;
    static constexpr int kWorkerPriority = 1;

    enum SlotState : int { kSlotFree = 0, kSlotWriting = 1, kSlotReady = 2, kSlotUploading = 3 };

    struct FrameSlot {
        uint8_t* pixels = nullptr;  // width x height x 4 bytes, 16-byte aligned
        std::atomic<double> time{-1.0};  // seconds in the track; -1 = free
        std::atomic<int> state{kSlotFree};
    };

    // The deck's decoder (CDecoderVideo::GetByIndex (deck)) and player.
    MvVideoSourceRenderer(int deck, CAudioSignalSource* player, MvVideoSourceNewTexture newTextureCallback);
    // With a decoder of the caller's (not owned; tests).
    MvVideoSourceRenderer(int deck, MvVideoFrameSource* source, CAudioSignalSource* player,
                          MvVideoSourceNewTexture newTextureCallback);
    ~MvVideoSourceRenderer();
    MvVideoSourceRenderer(const MvVideoSourceRenderer&) = delete;
    MvVideoSourceRenderer& operator=(const MvVideoSourceRenderer&) = delete;

    // Render thread, once per video pass.
    void RenderToTexture(MvGLDevice* device, MvGLContext* context);
    // Worker: one decode-ahead step.
    void DecodeAhead();
    static int decodeWorkerEntry(void* renderer);
    // The usable slot (ready or being uploaded) whose time is nearest to seconds; equal
    // distances keep the lower index. -1 and 3600 when none.
    void FindNearestFrame(double seconds, int* slot, double* distance) const;
    static void OnDecoderSeek(void* renderer, float seconds, int loop);

    // Slots for a picture size: 128 (64 in a 32-bit process), fewer when the ring would
    // exceed kRingBytes; 0 when not even kMinSlots fit.
    static int slotCountFor(int width, int height);

    int getDeck() const { return deck; }
    int getPictureWidth() const;  // the decoder's; -1 without one
    MvTexture* getEffectTexture() const { return effectTexture; }
    MvTexture* getDeckTexture() const { return deckTexture; }
    bool isRunning() const { return running.load(std::memory_order_acquire) != 0; }
    bool hasWorker() const { return worker.load() != nullptr; }
    int getSlotCount() const { return slotCount; }
    double getLastShownTime() const { return lastShownTime.load(std::memory_order_relaxed); }
    const FrameSlot& slot(int index) const { return slots[index]; }
    int getSlotWidth() const { return slotWidth; }
    int getSlotHeight() const { return slotHeight; }
    // Tests: a slot's time and state as the worker or the render thread leave them.
    void setSlotForTest(int index, double time, SlotState state) {
        slots[index].time.store(time);
        slots[index].state.store(state);
    }

    // Tests: false leaves DecodeAhead to the caller (no worker is started).
    bool startWorker = true;
    // Counters: uploads into the effect texture, starts, stops, pictures decoded.
    std::atomic<int64_t> uploads{0};
    std::atomic<int64_t> starts{0};
    std::atomic<int64_t> stops{0};
    std::atomic<int64_t> picturesDecoded{0};

private:
    void StartDecoding();
    void StopDecoding();
    // Decodes the next picture into the slot after currentSlot (skipping one being
    // uploaded); false when none was delivered.
    bool DecodeInto(int target, double* pictureTime);
    bool stopping() const;
    void init(MvVideoFrameSource* source, CAudioSignalSource* player);

    MvTexture* effectTexture = nullptr;
    MvTexture* deckTexture = nullptr;
    MvVideoSourceNewTexture newTextureCallback = nullptr;
    int32_t deck = 0;
    std::atomic<int32_t> running{0};  // written by the render thread, read by any
    MvVideoFrameSource* decoder = nullptr;
    MvVideoDecoderSource ownSource{nullptr};
    CAudioSignalSource* player = nullptr;
    std::atomic<double> lastShownTime{-1.0};  // written by the render thread
    std::atomic<MvWorkerThread*> worker{nullptr};
    FrameSlot slots[kMaxSlots];
    int32_t slotCount = 0;  // written before the worker starts
    int32_t slotWidth = 0;
    int32_t slotHeight = 0;
    std::atomic<bool> karaoke{false};  // of the file being decoded
    std::atomic<bool> stopRequested{false};
    // Worker state.
    int32_t currentSlot = -1;
    double lastPosition = -1.0;
    int32_t primed = 0;
    std::atomic<int32_t> jumpPending{0};
};

// The renderers of decks 0 and 1 (made and deleted by the render thread; null until
// made). Other threads may read the pointers and the renderers' atomic counters.
extern std::atomic<MvVideoSourceRenderer*> g_videoSourceRenderers[2];

// The deck players 0 and 1, published by the audio objects' creation and cleared before
// they are deleted (the render thread starts before they exist).
void setVideoDeckPlayers(CAudioSignalSource* deck0, CAudioSignalSource* deck1);
// The video mix's new-texture callback for the renderers made from now on (null: none).
void setVideoSourceNewTextureCallback(MvVideoSourceNewTexture callback);

// The video passes' entry points (declared for the canvas in MvGLCanvas.h too).
void InitVideoSourceRenderers(bool openGL);
void DeinitVideoSourceRenderers(bool openGL);
void RenderVideoSourcesToTextures(double seconds, bool video, int width, int height, bool openGL);
