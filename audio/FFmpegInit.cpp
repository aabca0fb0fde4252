#include "audio/FFmpegInit.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {
std::mutex g_ffmpegMutex;
int g_ffmpegReferences = 0;
}  // namespace

// FFmpeg 5 keeps its own global state thread-safe and registers every format and
// codec by itself: starting is only the count and the log level.
void ffmpegInit() {
    std::lock_guard<std::mutex> guard(g_ffmpegMutex);
    if (g_ffmpegReferences++ == 0) av_log_set_level(AV_LOG_QUIET);
}

void ffmpegRelease() {
    std::lock_guard<std::mutex> guard(g_ffmpegMutex);
    if (g_ffmpegReferences > 0) --g_ffmpegReferences;
}

int ffmpegReferenceCount() {
    std::lock_guard<std::mutex> guard(g_ffmpegMutex);
    return g_ffmpegReferences;
}
