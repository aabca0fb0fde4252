// Asynchronous messages: a pair (type, kind) handled on the GUI thread. Posted messages
// (type, -1) come from any thread; internal ones (-1, kind) from the main window.
#pragma once

#include <functional>

// The main window installs the sink that queues a message to the GUI thread.
using MvAsyncMessageSink = std::function<void(int type, int kind)>;
void setAsyncMessageSink(MvAsyncMessageSink sink);

// Thread safe: queues (type, -1) to the GUI thread; dropped (logged) without a sink.
void postAsyncMessage(int type);
// Thread safe: queues an internal message (-1, kind).
void postInternalAsyncMessage(int kind);

// GUI thread: handles one message.
void onAsyncMessage(int type, int kind);
