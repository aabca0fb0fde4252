#include "audio/CDecoderVideo.h"

#include "audio/CDecoderFFMpeg.h"
#include "audio/FFmpegInit.h"

namespace {
std::atomic<CDecoderVideo*> g_registry[CDecoderVideo::kRegistrySize];
std::atomic<int> g_rendererWaitMs{CDecoderVideo::kDefaultRendererWaitMs};
}  // namespace

struct CDecoderVideo::KaraokeInput {};

CDecoderVideo::CDecoderVideo(int ownerIndex) : CBaseCodec(ownerIndex) {
    ffmpegInit();
    if (ownerIndex >= 0 && ownerIndex < kRegistrySize) g_registry[ownerIndex].store(this);
}

CDecoderVideo::~CDecoderVideo() {
    Close();
    if (codecId >= 0 && codecId < kRegistrySize) {
        CDecoderVideo* self = this;
        g_registry[codecId].compare_exchange_strong(self, nullptr);
    }
    ffmpegRelease();
}

CDecoderVideo* CDecoderVideo::GetByIndex(int ownerIndex) {
    if (ownerIndex < 0 || ownerIndex >= kRegistrySize) return nullptr;
    return g_registry[ownerIndex].load();
}

void CDecoderVideo::SetRendererWaitLimit(int milliseconds) { g_rendererWaitMs.store(milliseconds < 0 ? 0 : milliseconds); }
int CDecoderVideo::GetRendererWaitLimit() { return g_rendererWaitMs.load(); }

bool CDecoderVideo::Open(MvString, std::istream*, TAudioFormat*, bool) { return false; }
int CDecoderVideo::Read(void*, int, int) { return 0; }
int CDecoderVideo::Write(const int16_t*, int) { return 0; }
float CDecoderVideo::GetDuration() { return 0.0f; }
void CDecoderVideo::Close() {}
void CDecoderVideo::NotifySeek(int frame, int loop) {
    CDecoderVideoSeekCallback cb = seekCallback.load(std::memory_order_acquire);
    if (cb) cb(seekUserData.load(std::memory_order_acquire), float(frame / 44100.0), loop);
}
int CDecoderVideo::seekTo(uint32_t*, double*, int) { return 0; }
void CDecoderVideo::SetSeekCallback(CDecoderVideoSeekCallback callback, void* userData) {
    seekUserData.store(userData, std::memory_order_release);
    seekCallback.store(callback, std::memory_order_release);
}
int CDecoderVideo::GetSampleRate() const { return 44100; }
