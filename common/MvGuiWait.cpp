#include "common/MvGuiWait.h"

#include <atomic>

namespace {
std::atomic<MvGuiWaitHook> g_guiWaitHook{nullptr};
}

void setGuiWaitHook(MvGuiWaitHook hook) { g_guiWaitHook.store(hook, std::memory_order_release); }

MvGuiWaitMark::MvGuiWaitMark() : hook_(g_guiWaitHook.load(std::memory_order_acquire)) {
    if (hook_) hook_(true);
}

// The same hook that saw the start sees the end, also when another is installed between.
MvGuiWaitMark::~MvGuiWaitMark() {
    if (hook_) hook_(false);
}
