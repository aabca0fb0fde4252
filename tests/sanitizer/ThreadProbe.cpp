// A program with one thread fault of each kind the thread sanitizer run must report in
// our own code, chosen by its argument: the checks of the sanitizer options run it
// under the project's own TSAN_OPTIONS and expect the report (and the sanitizer runner
// to count it as ours). Built with -fsanitize=thread in every build but the address one.
//
// The second thread's access is ordered after the first by a relaxed atomic flag only,
// which the sanitizer does not count as synchronisation: each report comes at every run,
// however the threads are scheduled.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_flag{0};

void waitFlag() {
    while (g_flag.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
}

// One access on a thread of its own, the other on the main thread once it is done.
template <typename First, typename Second>
void raceOf(First first, Second second) {
    std::thread t([&] {
        first();
        g_flag.store(1, std::memory_order_relaxed);
    });
    waitFlag();
    second();
    t.join();
}

std::vector<float> g_samples(1024);
char g_text[256] = "a text another thread writes";
int g_onceValue = 0;

__attribute__((noinline)) void useBytes(const void* p, size_t n) {
    volatile unsigned char sink = 0;
    for (size_t i = 0; i < n; i += 64) sink = static_cast<const unsigned char*>(p)[0];
    (void)sink;
}

void* volatile g_signalBlock = nullptr;

void onSignal(int) {
    g_signalBlock = std::malloc(32);
    std::free(g_signalBlock);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "vector-copy") {
        // A copy of a vector another thread writes (memmove inside the copy).
        raceOf([] { g_samples[3] = 1.0f; },
               [] {
                   std::vector<float> copy = g_samples;
                   useBytes(copy.data(), copy.size() * sizeof(float));
               });
    } else if (what == "memset-strlen") {
        // The size is only known at run time, so the calls stay calls.
        static volatile size_t size = 16;
        raceOf([] { std::memset(g_text, 'x', size); }, [] { useBytes(g_text, std::strlen(g_text)); });
    } else if (what == "delete-while-read") {
        int* block = new int[64]();
        raceOf([block] { useBytes(block, 64 * sizeof(int)); }, [block] { delete[] block; });
    } else if (what == "lock-order") {
        // Two of our mutexes taken in both orders (no deadlock here, but one in waiting).
        std::mutex a, b;
        std::thread([&] {
            std::lock_guard<std::mutex> la(a);
            std::lock_guard<std::mutex> lb(b);
        }).join();
        std::lock_guard<std::mutex> lb(b);
        std::lock_guard<std::mutex> la(a);
    } else if (what == "unlock-unlocked") {
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_unlock(&m);
    } else if (what == "malloc-in-signal") {
        // Sent by another thread while the main thread waits: the handler runs as a signal
        // from outside does, not as the sender's own call.
        std::signal(SIGUSR1, onSignal);
        const pthread_t mainThread = pthread_self();
        std::thread sender([mainThread] {
            waitFlag();
            pthread_kill(mainThread, SIGUSR1);
        });
        sigset_t mask;
        sigemptyset(&mask);
        g_flag.store(1, std::memory_order_relaxed);
        sigsuspend(&mask);
        sender.join();
    } else if (what == "call-once-body") {
        // Code of ours run inside an intercepted call (pthread_once).
        static std::once_flag once;
        raceOf([] { std::call_once(once, [] { g_onceValue = 7; }); }, [] { useBytes(&g_onceValue, sizeof g_onceValue); });
    } else {
        std::fprintf(stderr, "usage: %s vector-copy|memset-strlen|delete-while-read|lock-order|unlock-unlocked|"
                     "malloc-in-signal|call-once-body\n", argv[0]);
        return 2;
    }
    return 0;
}
