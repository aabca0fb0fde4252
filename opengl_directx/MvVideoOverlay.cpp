#include "opengl_directx/MvVideoOverlay.h"

#include "common/MvLog.h"
#include "opengl_directx/MvTexture.h"

#include <atomic>

namespace {

// One hand-over: the list and its count together. A record handed over and replaced
// before a pass took it hangs on the newer one (superseded), so that the pass that
// takes the newer one releases its list.
struct HandOver {
    MvOverlayItem* list = nullptr;
    int count = 0;
    int changed = 0;
    HandOver* superseded = nullptr;
};

std::atomic<HandOver*> g_pending{nullptr};
HandOver* g_current = nullptr;  // render thread only

// The busy lists: handed over and not yet released. Marked by the producer before the
// hand-over, cleared by the render thread after the release. Two lists in turn need two
// entries; the rest is room for producers on two threads.
constexpr int kBusySlots = 8;
std::atomic<MvOverlayItem*> g_busy[kBusySlots] = {};
std::atomic<bool> g_busyFullLogged{false};

void markBusy(MvOverlayItem* list) {
    if (!list) return;
    for (auto& slot : g_busy)
        if (slot.load(std::memory_order_acquire) == list) return;
    for (auto& slot : g_busy) {
        MvOverlayItem* expected = nullptr;
        if (slot.compare_exchange_strong(expected, list, std::memory_order_acq_rel)) return;
    }
    if (!g_busyFullLogged.exchange(true)) debugLog("error: too many overlay lists handed over at once");
}

void markFree(MvOverlayItem* list) {
    if (!list) return;
    for (auto& slot : g_busy) {
        MvOverlayItem* expected = list;
        slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
}

void releaseList(MvOverlayItem* list, int count) {
    if (!list) return;
    for (int i = 0; i < count; ++i) {
        MvOverlayItem* item = &list[i];
        releaseOverlayItemGraphics(&item, 1, 1, 0);
    }
}

// Releases and frees the records a newer hand-over replaced before any pass took them,
// except the list the pass takes now.
void dropSuperseded(HandOver* chain, const MvOverlayItem* keep) {
    while (chain) {
        HandOver* next = chain->superseded;
        if (chain->list != keep) {
            releaseList(chain->list, chain->count);
            markFree(chain->list);
        }
        delete chain;
        chain = next;
    }
}

}  // namespace

void SetVideoOverlayItems(MvOverlayItem* list, int count, int changed) {
    if (!list || count < 0) count = 0;
    markBusy(list);
    auto* record = new HandOver;
    record->list = list;
    record->count = count;
    record->changed = changed;
    // A record this one replaces was never taken: it goes with this one to the pass.
    // The link is written before the record is published.
    HandOver* waiting = g_pending.load(std::memory_order_acquire);
    do {
        record->superseded = waiting;
    } while (!g_pending.compare_exchange_weak(waiting, record, std::memory_order_acq_rel, std::memory_order_acquire));
}

bool isVideoOverlayListFree(const MvOverlayItem* list) {
    if (!list) return false;
    for (auto& slot : g_busy)
        if (slot.load(std::memory_order_acquire) == list) return false;
    return true;
}

MvOverlayItem* SwapVideoOverlayItems(int* count) {
    HandOver* record = g_pending.exchange(nullptr, std::memory_order_acq_rel);
    if (record) {
        MvOverlayItem* list = record->list;
        dropSuperseded(record->superseded, list);
        record->superseded = nullptr;
        if (HandOver* old = g_current) {
            if (old->list != list) {
                releaseList(old->list, old->count);
                markFree(old->list);
            } else if (record->changed) {
                // The same list again: what it held goes; it draws once prepared again.
                releaseList(old->list, old->count);
            }
            delete old;
        }
        g_current = record;
    }
    if (count) *count = g_current ? g_current->count : 0;
    return g_current ? g_current->list : nullptr;
}

void releaseVideoOverlayLists() {
    HandOver* record = g_pending.exchange(nullptr, std::memory_order_acq_rel);
    if (record) dropSuperseded(record, nullptr);
    if (HandOver* old = g_current) {
        releaseList(old->list, old->count);
        markFree(old->list);
        delete old;
        g_current = nullptr;
    }
}

void releaseOverlayItemGraphics(MvOverlayItem** item, int releaseTextures, int releaseBuffers, int deleteItem) {
    if (!item || !*item) return;
    MvOverlayItem* it = *item;
    if (releaseTextures) {
        for (MvTexture*& texture : it->frameTextures) {
            delete texture;
            texture = nullptr;
        }
        it->frameCount = 0;
    }
    if (releaseBuffers) {
        if (it->buffers) {
            for (int i = 0; i < it->bufferCount; ++i) delete[] it->buffers[i];
            delete[] it->buffers;
        }
        it->buffers = nullptr;
        it->bufferCount = 0;
    }
    if (deleteItem) {
        delete it;
        *item = nullptr;
    }
}

void DrawVideoOverlayItem(MvOverlayItem* item, int width, int height, double, MvGLDevice* device,
                          MvGLContext* context) {
    if (!item) return;
    if (device && context) setRenderEngine(kRenderEngineGL33, device, context);
    if (!item->frameTextures[0]) {
        const int frames = item->frameCount < kMaxOverlayFrames ? item->frameCount : kMaxOverlayFrames;
        const int format = item->is32Bit ? kPixelFormat32 : kPixelFormat24;
        for (int i = 0; i < frames; ++i) {
            MvTexture* texture = item->frameTextures[i];
            if (!texture) texture = item->frameTextures[i] = createTexture(0, 1.0f);
            if (texture && item->buffers && i < item->bufferCount && item->buffers[i])
                texture->initWithOrRefreshData(item->buffers[i], item->pixelWidth, item->pixelHeight, format, false);
        }
        item->currentFrame = item->frameCount < 1 ? 0 : item->currentFrame % item->frameCount;
        if (!item->frameTextures[0]) return;
    }
    const int frames = item->frameCount < kMaxOverlayFrames ? item->frameCount : kMaxOverlayFrames;
    if (frames < 1) return;
    if (item->currentFrame < 0 || item->currentFrame >= frames) item->currentFrame = 0;

    // Units of the whole-target draw: 4 wide, 3 high, y up, centred.
    const double x = (item->left - 0.5) * 2.0 * 2.0;
    const double y = (item->top - 0.5) * 2.0 * 1.5;
    double scaleX = item->width;
    double scaleY = item->height;
    if (item->keepAspect && item->pixelWidth > 0 && item->pixelHeight > 0 && width > 0 && height > 0) {
        const double imageAspect = double(item->pixelWidth) / double(item->pixelHeight);
        const double targetAspect = double(width) / double(height);
        if (item->heightIsReference)
            scaleX = scaleY * imageAspect / targetAspect;
        else
            scaleY = targetAspect * scaleX / imageAspect;
    }
    if (MvTexture* texture = item->frameTextures[item->currentFrame])
        texture->draw(float(x), float(y), float(scaleX), float(scaleY), float(item->rotation), float(item->opacity),
                      false, false);
    item->currentFrame = (item->currentFrame + 1) % frames;
}

void DrawVideoOverlayItems(MvOverlayItem* list, int count, int width, int height, double seconds,
                           MvGLDevice* device, MvGLContext* context) {
    if (!list) return;
    for (int i = 0; i < count; ++i) DrawVideoOverlayItem(&list[i], width, height, seconds, device, context);
}
