#include "MvAsyncMessages.h"

#include <mutex>

namespace {
std::mutex g_sinkMutex;
MvAsyncMessageSink g_sink;
}  // namespace

void setAsyncMessageSink(MvAsyncMessageSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

static void queueMessage(int type, int kind) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) g_sink(type, kind);
}

void postAsyncMessage(int type) { queueMessage(type, -1); }
void postInternalAsyncMessage(int kind) { queueMessage(-1, kind); }

// Placeholder until the message handlers are built.
void onAsyncMessage(int, int) {}
