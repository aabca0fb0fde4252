#include "soundio/MvJackThreads.h"

#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>

#include <mutex>

// libjack ends the threads of a client it closes with pthread_cancel, while they wait inside
// read() for the server. Under the thread sanitizer a call made from a library that is not
// built for it (libjack) leaves that library's accesses unchecked until the call returns; a
// cancelled call never returns, and the sanitizer stops the program when a thread ends with
// the ignore still open ("finished with ignores enabled").
//
// So libjack's own loop runs on a sanitizer fiber of its own, synchronised with the thread at
// the switches: whatever way the thread ends (cancelled, or pthread_exit() after its loop),
// it first goes back to its own state, which holds no ignore, and the fiber is left behind
// (a fiber that holds an ignore cannot be destroyed either). A few per client opened.

extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}

namespace {

thread_local void* t_ownState = nullptr;

void leaveJackFiber() {
    if (void* own = t_ownState) {
        t_ownState = nullptr;
        __tsan_switch_to_fiber(own, 0);
    }
}

struct JackThreadStart {
    void* (*function)(void*);
    void* arg;
};

struct LeaveJackFiber {
    ~LeaveJackFiber() { leaveJackFiber(); }
};

void* runJackThread(void* p) {
    JackThreadStart start = *static_cast<JackThreadStart*>(p);
    delete static_cast<JackThreadStart*>(p);
    t_ownState = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(__tsan_create_fiber(0), 0);
    LeaveJackFiber leave;  // also runs while a cancellation unwinds the thread
    return start.function(start.arg);
}

int createJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* arg) {
    auto* start = new JackThreadStart{function, arg};
    int rc = pthread_create(thread, attributes, runJackThread, start);
    if (rc != 0) delete start;
    return rc;
}

__attribute__((constructor)) void prepareJackThreadsAtStart() { prepareJackThreads(); }

}  // namespace

// libjack ends its loops with pthread_exit(), which the sanitizer accepts only from the
// thread's own state: back to it first, then on to the sanitizer's pthread_exit.
extern "C" __attribute__((visibility("default"))) void pthread_exit(void* value) {
    leaveJackFiber();
    using Exit = void (*)(void*);
    static const Exit next = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "pthread_exit"));
    next(value);
    __builtin_unreachable();
}

void prepareJackThreads() {
    static std::once_flag once;
    std::call_once(once, [] { jack_set_thread_creator(createJackThread); });
}

#else

void prepareJackThreads() {}

#endif
