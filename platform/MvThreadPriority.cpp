#include "platform/MvThreadPriority.h"

#include "platform/MvLog.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
std::atomic<bool> g_warned{false};

bool fail(int code, int err) {
    if (!g_warned.exchange(true))
        debugLog("warning: thread priority %d not permitted (%s); running at normal priority", code,
                 std::strerror(err));
    return false;
}
}  // namespace

bool applyCurrentThreadPriority(int code) {
    sched_param param{};
    pid_t tid = pid_t(::syscall(SYS_gettid));
    switch (code) {
        case 5:
        case 6: {
            param.sched_priority = code == 6 ? 70 : 20;
            int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            if (err != 0) {
                // Without real-time rights, a raised nice level is the next best thing.
                setpriority(PRIO_PROCESS, id_t(tid), code == 6 ? -15 : -10);
                return fail(code, err);
            }
            return true;
        }
        case 1:
        case 2:
        case 3:
        case 4: {
            static const int nice[] = {10, 5, 0, -5};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
            if (setpriority(PRIO_PROCESS, id_t(tid), nice[code - 1]) != 0) return fail(code, errno);
            return true;
        }
        default: {
            // The lowest nice level rather than SCHED_IDLE: an idle-class thread gets
            // nothing while any other process keeps the cores busy, and a deck's
            // decoder must still move forward then, only slowly.
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
            if (setpriority(PRIO_PROCESS, id_t(tid), 19) != 0) return fail(code, errno);
            return true;
        }
    }
}
