/*
 * Connects a deck's video decoder to the texture engine: MvVideoDecoderSource forwards each
 * request to its CDecoderVideo (or returns a default without one), and MvVideoSourceRenderer keeps
 * a ring of frame slots filled just ahead of the deck's play position. RenderToTexture, on the
 * render thread, serves the decoder's open and close requests through StartDecoding and
 * StopDecoding, then uploads the slot nearest the position. DecodeAhead, on the worker, decodes
 * into slots through DecodeInto. The two threads pass slots to each other only by
 * compare-exchanging each slot's state. StartDecoding sets up the slots before the worker exists,
 * and StopDecoding joins the worker before it frees any pixels.
 */
#include "opengl_directx/MvVideoSourceRenderer.h"

#include "audio/CAudioSignalSource.h"
#include "audio/CDecoderVideo.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "platform/MvPlatform.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mem.h>
}

// ---- the CDecoderVideo side ----

uint32_t MvVideoDecoderSource::requestWord() { return decoder ? decoder->GetState() : 0; }

void MvVideoDecoderSource::clearRequests(uint32_t bits) {
    if (decoder) decoder->ClearStateBits(bits);
}

int MvVideoDecoderSource::pictureWidth() { return decoder ? decoder->GetWidth() : -1; }

int MvVideoDecoderSource::pictureHeight() { return decoder ? decoder->GetHeight() : -1; }

bool MvVideoDecoderSource::isKaraoke() { return decoder && decoder->IsCdg(); }

// Falls back to 44100 without a decoder, as the interface promises for an unknown rate.
int MvVideoDecoderSource::sampleRate() { return decoder ? decoder->GetSampleRate() : 44100; }

void MvVideoDecoderSource::setRedFirst(bool redFirst) {
    if (decoder) decoder->SetPixelOrder(redFirst ? CDecoderVideo::kOrderRGBA : CDecoderVideo::kOrderBGRA);
}

int MvVideoDecoderSource::decodePicture(uint8_t* pixels, int width, int height, double* time, int target) {
    if (!decoder) return 0;
    // The slot's byte buffer is viewed as 32-bit pixels; the slots come from av_malloc in
    // StartDecoding, which gives this view its alignment.
    return decoder->seekTo(reinterpret_cast<uint32_t*>(pixels), width, height, time, target);
}

void MvVideoDecoderSource::setSeekCallback(void (*callback)(void*, float, int), void* user) {
    if (decoder) decoder->SetSeekCallback(callback, user);
}

void MvVideoDecoderSource::interruptDecoding(bool on) {
    if (decoder) decoder->InterruptPictures(on);
}

// ---- the renderer ----

static_assert(MvVideoFrameSource::kRequestOpened == CDecoderVideo::kStateOpened);
// These asserts let requestWord pass GetState through unmasked and let clearRequests hand the
// renderer's bits to the decoder unchanged.
static_assert(MvVideoFrameSource::kRequestClosing == CDecoderVideo::kStateClosing);

namespace {

// Player positions and lengths are divided by this to give seconds: a position of 88200 is 2.0 s.
constexpr double kFramesPerSecond = 44100.0;
// Exceeds kFarAway, so a search that found no slot always fails the distance tests in DecodeAhead
// and RenderToTexture.
constexpr double kNoSlotDistance = 3600.0;
constexpr double kFarAway = 1.0;  // seconds beyond which a picture does not belong to the position

// Adapts the worker thread's void(void*) callback to the static entry.
void workerTrampoline(void* renderer) { MvVideoSourceRenderer::decodeWorkerEntry(renderer); }

// Returns 1 without a preview frame or owner, and also when the reported scale is not positive.
float skinScale() {
    MvVideoPreviewFrame* frame = g_videoPreviewFrame.load();
    if (!frame || !frame->owner) return 1.0f;
    int width = 0, height = 0;
    float scale = 1.0f;
    frame->owner->skinGeometry(&width, &height, &scale);
    return scale > 0.0f ? scale : 1.0f;
}

}  // namespace

// The deck's decoder is wrapped in ownSource, but init receives it only when GetByIndex returns
// one; otherwise decoder stays null and every method returns early.
MvVideoSourceRenderer::MvVideoSourceRenderer(int deckIndex, CAudioSignalSource* deckPlayer,
                                             MvVideoSourceNewTexture callback)
    : newTextureCallback(callback), deck(deckIndex), ownSource(CDecoderVideo::GetByIndex(deckIndex)) {
    init(CDecoderVideo::GetByIndex(deckIndex) ? &ownSource : nullptr, deckPlayer);
}

MvVideoSourceRenderer::MvVideoSourceRenderer(int deckIndex, MvVideoFrameSource* source, CAudioSignalSource* deckPlayer,
                                             MvVideoSourceNewTexture callback)
    : newTextureCallback(callback), deck(deckIndex) {
    init(source, deckPlayer);
}

// The slot count set here is provisional: StartDecoding recomputes it from the picture size.
void MvVideoSourceRenderer::init(MvVideoFrameSource* source, CAudioSignalSource* deckPlayer) {
    decoder = source;
    player = deckPlayer;
    slotCount = isWindows32Bit() ? 64 : 128;
    if (decoder)
        decoder->setSeekCallback(&MvVideoSourceRenderer::OnDecoderSeek, this);
    else
        debugLog("MvVideoSourceRenderer -- ERROR -- can not get codec object");
}

// StopDecoding runs first, so the worker is joined and the pixels are freed before the callback is
// unhooked and the textures are deleted.
MvVideoSourceRenderer::~MvVideoSourceRenderer() {
    StopDecoding();
    // The decoder no longer waits for this renderer.
    if (decoder) decoder->setSeekCallback(nullptr, nullptr);
    delete deckTexture;
    deckTexture = nullptr;
    delete effectTexture;
    effectTexture = nullptr;
}

// Example: 1920x1080 gives 8,294,400 bytes a picture, and 512 MiB divided by that is 64. So a
// 64-bit process gets 64 slots instead of 128. Sizes are clamped to at least 1, so the division
// never meets zero.
int MvVideoSourceRenderer::slotCountFor(int width, int height) {
    const int wanted = isWindows32Bit() ? 64 : 128;
    const int64_t bytes = int64_t(std::max(width, 1)) * int64_t(std::max(height, 1)) * 4;
    const int64_t fit = std::min<int64_t>(wanted, kRingBytes / bytes);
    return fit < kMinSlots ? 0 : int(std::min<int64_t>(fit, kMaxSlots));
}

int MvVideoSourceRenderer::getPictureWidth() const { return decoder ? decoder->pictureWidth() : -1; }

// Only a karaoke file records the jump; DecodeAhead lets a karaoke file reseek only while this
// flag is set.
void MvVideoSourceRenderer::OnDecoderSeek(void* renderer, float, int) {
    auto* self = static_cast<MvVideoSourceRenderer*>(renderer);
    if (self && self->karaoke) self->jumpPending.store(1);
}

// True after StopDecoding's request, or when the worker thread itself is being stopped.
bool MvVideoSourceRenderer::stopping() const {
    if (stopRequested.load(std::memory_order_acquire)) return true;
    MvWorkerThread* w = worker.load(std::memory_order_acquire);
    return w && w->isStopping();
}

// Does nothing while running or without a decoder. Everything the worker reads (slot count, size,
// slots, flags) is set before the worker is created, and running is published last.
void MvVideoSourceRenderer::StartDecoding() {
    if (running || !decoder) return;
    const int width = decoder->pictureWidth();
    const int height = decoder->pictureHeight();
    if (width <= 0 || height <= 0) {
        debugLog("MvVideoSourceRenderer: deck %d has no picture size to decode at", deck);
        return;
    }
    // Read once per start, so a karaoke change takes effect only at the next open.
    karaoke = decoder->isKaraoke();
    // The texture takes the engine's byte order as it is.
    decoder->setRedFirst(g_renderEngine.load() != kRenderEngineNone && !rendererUsesBGRA());
    // -1 never matches a decoded time of 0 or more, so the first picture is always uploaded;
    // lastPosition -1 makes the first step count as moving forward.
    lastShownTime = -1.0;
    lastPosition = -1.0;
    jumpPending.store(0);
    currentSlot = -1;
    slotWidth = width;
    slotHeight = height;
    slotCount = slotCountFor(width, height);
    if (slotCount <= 0) {
        debugLog("MvVideoSourceRenderer: deck %d refuses %dx%d pictures (more than %lld MiB for %d frame slots)", deck,
                 width, height, static_cast<long long>(kRingBytes >> 20), kMinSlots);
        return;
    }
    debugLog("MvVideoSourceRenderer: deck %d decodes %dx%d pictures into %d frame slots", deck, width, height,
             slotCount);
    const size_t bytes = size_t(width) * size_t(height) * 4;
    for (int i = 0; i < slotCount; ++i) {
        slots[i].pixels = static_cast<uint8_t*>(av_malloc(bytes));
        // A slot left without pixels is still scanned; DecodeInto then fails on it and restores
        // its state.
        if (!slots[i].pixels) debugLog("CRITICAL ERROR -- can not allocate memory for the video frames !!!");
        slots[i].time.store(-1.0);
        slots[i].state.store(kSlotFree);
    }
    // Until primed, DecodeAhead never seeks: its first step decodes the next picture.
    primed = 0;
    stopRequested.store(false);
    if (startWorker)
        worker.store(new MvWorkerThread(&workerTrampoline, this, kWorkerPriority, kWorkerPeriodMs),
                     std::memory_order_release);
    running.store(1, std::memory_order_release);
    starts.fetch_add(1);
}

// The order matters. running and stopRequested make DecodeAhead return at its next check, and
// interrupting the decoder shortens the step under way. Only after the join are the pixels freed,
// so the worker never writes freed memory.
void MvVideoSourceRenderer::StopDecoding() {
    if (!running) return;
    running.store(0, std::memory_order_release);
    stopRequested.store(true, std::memory_order_release);
    if (MvWorkerThread* w = worker.load(std::memory_order_acquire)) {
        // The step under way ends after its picture; a long seek is cut short.
        if (decoder) decoder->interruptDecoding(true);
        w->stop();
        if (decoder) decoder->interruptDecoding(false);
        worker.store(nullptr, std::memory_order_release);
        delete w;
    }
    currentSlot = -1;
    // Runs over all kMaxSlots rather than slotCount, so every slot's pixels and state are reset.
    for (int i = 0; i < kMaxSlots; ++i) {
        av_free(slots[i].pixels);
        slots[i].pixels = nullptr;
        slots[i].time.store(-1.0);
        slots[i].state.store(kSlotFree);
    }
    stops.fetch_add(1);
}

// Example: with ready slots at 1.0 s and 1.2 s, seconds 1.15 gives distances 0.15 and 0.05, so the
// 1.2 s slot wins. A slot being uploaded still counts, so the picture on screen stays a candidate.
void MvVideoSourceRenderer::FindNearestFrame(double seconds, int* slot, double* distance) const {
    int best = -1;
    double bestDistance = kNoSlotDistance;
    for (int i = 0; i < slotCount; ++i) {
        const int state = slots[i].state.load(std::memory_order_acquire);
        if (state != kSlotReady && state != kSlotUploading) continue;
        const double t = slots[i].time.load(std::memory_order_acquire);
        if (t < 0.0) continue;
        const double d = std::fabs(t - seconds);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    *slot = best;
    *distance = bestDistance;
}

int MvVideoSourceRenderer::decodeWorkerEntry(void* renderer) {
    if (renderer) static_cast<MvVideoSourceRenderer*>(renderer)->DecodeAhead();
    return 0;
}

// Searches at most slotCount slots, starting after currentSlot. With 4 slots and currentSlot 3 it
// starts at 0. Only a free or ready slot can be taken, by compare-exchange to writing, so a slot
// the render thread has just marked uploading loses the exchange and is skipped. A ready slot
// taken this way loses its old picture.
bool MvVideoSourceRenderer::DecodeInto(int target, double* pictureTime) {
    if (slotCount <= 0) return false;
    // The slot after the last one written; one the render thread is uploading is skipped.
    int index = (currentSlot + 1) % slotCount;
    int previousState = kSlotFree;
    bool taken = false;
    for (int tries = 0; tries < slotCount && !taken; ++tries) {
        int state = slots[index].state.load(std::memory_order_acquire);
        if (state == kSlotFree || state == kSlotReady)
            taken = slots[index].state.compare_exchange_strong(state, kSlotWriting, std::memory_order_acq_rel);
        if (taken)
            previousState = state;
        else
            index = (index + 1) % slotCount;
    }
    if (!taken) return false;
    FrameSlot& s = slots[index];
    const int previousSlot = currentSlot;
    currentSlot = index;
    double time = 0.0;
    // A target of -1 continues with the next picture; any other value seeks to that audio frame
    // first.
    if (s.pixels && decoder->decodePicture(s.pixels, slotWidth, slotHeight, &time, target)) {
        // The time is published after the pixels.
        s.time.store(time, std::memory_order_release);
        s.state.store(kSlotReady, std::memory_order_release);
        *pictureTime = time;
        picturesDecoded.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Nothing delivered: the slot holds what it held.
    s.state.store(previousState, std::memory_order_release);
    currentSlot = previousSlot;
    return false;
}

// Returns at once while the decoder has a request pending or a stop is under way; RenderToTexture
// serves those first.
void MvVideoSourceRenderer::DecodeAhead() {
    if (!decoder || !player || slotCount <= 0) return;
    if (decoder->requestWord() != 0 || stopping()) return;
    const double window = karaoke ? 0.15 : 0.5;
    const double position = player->GetPosition() / kFramesPerSecond;
    const double length = player->GetLength() / kFramesPerSecond;
    double target = position + window;
    // Wraps past the end for a looping deck: position 9.8 s, length 10 s and window 0.5 s give a
    // target of 0.3 s.
    if (target > length) target -= length;
    const int direction = lastPosition > position ? -1 : 1;
    lastPosition = position;

    bool any = false;
    double minimum = 0.0, maximum = 0.0;
    // Spans the times of all slots, whatever their state; -1 marks a slot that holds nothing.
    for (int i = 0; i < slotCount; ++i) {
        const double t = slots[i].time.load(std::memory_order_relaxed);
        if (t == -1.0) continue;
        if (!any || t < minimum) minimum = t;
        if (!any || t > maximum) maximum = t;
        any = true;
    }
    const bool covered = any && minimum < target && maximum >= target;
    // Nothing to do while the ring spans the target and no jump is pending. A karaoke file only
    // needs some picture at or past the target.
    if (jumpPending.load() == 0 && (covered || (karaoke && any && maximum >= target))) return;

    int nearest = -1;
    double distance = kNoSlotDistance;
    FindNearestFrame(position, &nearest, &distance);
    int seekFrame = -1;
    // Reseeks when no usable picture lies within kFarAway of the position, but never on the first
    // step. A karaoke file reseeks only after a jump. Every slot's time is cleared, and only the
    // ready slots return to free.
    if ((nearest < 0 || distance > kFarAway) && primed && (!karaoke || jumpPending.load())) {
        jumpPending.store(0);
        const int rate = decoder->sampleRate() > 0 ? decoder->sampleRate() : 44100;
        seekFrame = int(std::lround(rate * position));
        lastPosition = -1.0;
        currentSlot = -1;
        for (int i = 0; i < slotCount; ++i) {
            slots[i].time.store(-1.0, std::memory_order_release);
            int ready = kSlotReady;
            slots[i].state.compare_exchange_strong(ready, kSlotFree, std::memory_order_acq_rel);
        }
        // Starts early: 0.1 s when moving forward, otherwise (and always for karaoke) 1 s, clamped
        // at 0. At 44100 Hz and 5.0 s this gives 220500 − 4410 = 216090.
        const int preRoll = direction >= 0 && !karaoke ? rate / 10 : rate;
        seekFrame = seekFrame - preRoll > 0 ? seekFrame - preRoll : 0;
    }

    double pictureTime = 0.0;
    DecodeInto(seekFrame, &pictureTime);
    primed = 1;
    if (decoder->requestWord() != 0 || stopping()) return;

    // Fill up to half the window ahead, a picture at a time, as long as nobody waits.
    const double limit = position + window / 2.0;
    // With position 2.0 s and window 0.5 s, decoding stops once a picture reaches 2.25 s, or after
    // 64 pictures. A failed first decode leaves pictureTime at 0, so the loop keeps trying.
    for (int n = 0; n < kMaxFillPictures && pictureTime < limit; ++n) {
        if (decoder->requestWord() != 0 || stopping()) return;
        DecodeInto(-1, &pictureTime);
    }
}

void MvVideoSourceRenderer::RenderToTexture(MvGLDevice* device, MvGLContext* context) {
    if (!decoder) return;
    // One reading of the request word. A stop wins (an open beside it belonged to the
    // file now closing); an open alone (re)starts at the new picture size. Only the bits
    // served are cleared: one set meanwhile waits for the next pass.
    const uint32_t word = decoder->requestWord();
    uint32_t served = 0;
    if (word & MvVideoFrameSource::kRequestClosing) {
        StopDecoding();
        served = word & (MvVideoFrameSource::kRequestClosing | MvVideoFrameSource::kRequestOpened);
    } else if (word & MvVideoFrameSource::kRequestOpened) {
        StopDecoding();
        StartDecoding();
        served = MvVideoFrameSource::kRequestOpened;
    }
    if (served) decoder->clearRequests(served);
    if (!running || !player) return;

    const double position = player->GetPosition() / kFramesPerSecond;
    int index = -1;
    double distance = kNoSlotDistance;
    FindNearestFrame(position, &index, &distance);
    // Keeps the current texture when the nearest picture is too far away; a karaoke file shows its
    // nearest picture however far it is.
    if (index < 0 || (distance > kFarAway && !karaoke)) return;
    FrameSlot& slot = slots[index];
    if (slot.time.load(std::memory_order_acquire) == lastShownTime) return;  // in the texture already

    int ready = kSlotReady;
    // Fails when the worker has taken the slot for writing since the search; the next pass tries
    // again.
    if (!slot.state.compare_exchange_strong(ready, kSlotUploading, std::memory_order_acq_rel)) return;
    // Taken: the worker leaves it alone now. Its time may have moved on since the search.
    const double time = slot.time.load(std::memory_order_acquire);
    if (time < 0.0 || time == lastShownTime || (std::fabs(time - position) > kFarAway && !karaoke)) {
        slot.state.store(kSlotReady, std::memory_order_release);
        return;
    }
    lastShownTime = time;

    bool created = false;
    // The skin scale is read only when a texture still has to be created.
    const float scale = !effectTexture || !deckTexture ? skinScale() : 1.0f;
    if (device) setRenderEngine(kRenderEngineGL33, device, context);
    if (!effectTexture) {
        effectTexture = createTexture(1, scale);
        // Records whether either texture is new, so the callback fires once per pass that made
        // one.
        created = created || effectTexture;
    }
    if (!deckTexture) {
        deckTexture = createTexture(1, scale);
        created = created || deckTexture;
    }
    if (effectTexture) {
        effectTexture->setNearestFilter(karaoke);
        // On failure the texture is deleted, so a later pass creates it again and reports it
        // through the callback.
        if (effectTexture->initWithOrRefreshData(slot.pixels, slotWidth, slotHeight, kPixelFormat32, false)) {
            uploads.fetch_add(1, std::memory_order_relaxed);
        } else {
            debugLog("error: RenderToTexture: can not refresh data");
            delete effectTexture;
            effectTexture = nullptr;
        }
    }
    // The slot goes back to the worker as soon as its pixels are uploaded, before the deck texture
    // is prepared.
    slot.state.store(kSlotReady, std::memory_order_release);
    if (deckTexture) {
        deckTexture->setNearestFilter(karaoke);
        // Called on every upload, so the render target follows the slot size.
        if (!deckTexture->initDrawToTexture(slotWidth, slotHeight, kPixelFormat32)) {
            debugLog("error: RenderToTexture: can not init renderToTexture special texture");
            delete deckTexture;
            deckTexture = nullptr;
        }
    }
    if (created && newTextureCallback) newTextureCallback(this);
}
