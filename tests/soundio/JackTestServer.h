// A JACK server on the dummy back end (no sound card), started and stopped by
// a test under a name of its own; JACK_DEFAULT_SERVER points our clients at it.
#pragma once

#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// A test's listening client reads its input ports' buffers, which the client that plays
// into them wrote: the JACK server, in its own process, hands each period from one
// client to the next with semaphores the thread checker cannot see. A listener's
// process callback therefore is not checked (it reads the buffers and keeps what it heard).
#define QOVA_JACK_LISTENER_PROCESS __attribute__((no_sanitize("thread")))

class JackTestServer {
public:
    // playback and capture: the dummy back end's port counts (0: its defaults).
    JackTestServer(int rate, int period, int playback = 0, int capture = 0) {
        using namespace std::chrono_literals;
        static int count = 0;
        name_ = "qova-test-" + std::to_string(getpid()) + "-" + std::to_string(rate) + "-" + std::to_string(++count);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // A start that fails for a passing reason (a busy machine, JACK's shared registry
        // in use by another start) is tried again.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            start(rate, period, playback, capture);
            const auto end = std::chrono::steady_clock::now() + 30s;
            while (!ready_ && std::chrono::steady_clock::now() < end) {
                jack_status_t st{};
                jack_client_t* c = jack_client_open("qova-probe-start",
                                                    jack_options_t(JackNoStartServer | JackServerName),
                                                    &st, name_.c_str());
                if (c) {
                    ready_ = true;
                    jack_client_close(c);
                    break;
                }
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it gave up: start again
                    pid_ = 0;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            if (!ready_) stop();
        }
    }
    ~JackTestServer() { stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // Ends the server; true when it was gone within 60 s (it ends in well under a second
    // on an idle machine; one whose cores other processes keep busy takes longer).
    bool stop() {
        using namespace std::chrono_literals;
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 1200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        return false;
    }

private:
    void start(int rate, int period, int playback, int capture) {
        const std::string r = std::to_string(rate), p = std::to_string(period);
        const std::string out = std::to_string(playback), in = std::to_string(capture);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test program, however that ends (a time-out's kill,
            // a hang watch): a server left behind would keep running for good.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            if (playback > 0 && capture > 0)
                execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r", r.c_str(), "-p",
                       p.c_str(), "-P", out.c_str(), "-C", in.c_str(), (char*)nullptr);
            else
                execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r", r.c_str(), "-p",
                       p.c_str(), (char*)nullptr);
            _exit(127);
        }
    }

    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Polls done every 10 ms; false when it is still not true after limit.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
