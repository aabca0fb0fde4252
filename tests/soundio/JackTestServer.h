// A JACK server on the dummy back end (no sound card), started and stopped by
// a test under a name of its own; JACK_DEFAULT_SERVER points our clients at it.
#pragma once

#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

class JackTestServer {
public:
    JackTestServer(int rate, int period) {
        using namespace std::chrono_literals;
        name_ = "qova-test-" + std::to_string(getpid()) + "-" + std::to_string(rate);
        std::string r = std::to_string(rate), p = std::to_string(period);
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r",
                   r.c_str(), "-p", p.c_str(), (char*)nullptr);
            _exit(127);
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        for (int i = 0; i < 100 && !ready_; ++i) {
            std::this_thread::sleep_for(50ms);
            jack_status_t st{};
            jack_client_t* c = jack_client_open("qova-probe-start",
                                                jack_options_t(JackNoStartServer | JackServerName),
                                                &st, name_.c_str());
            if (c) {
                ready_ = true;
                jack_client_close(c);
            }
        }
    }
    ~JackTestServer() { stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // Ends the server; true when it was gone within 5 s.
    bool stop() {
        using namespace std::chrono_literals;
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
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
