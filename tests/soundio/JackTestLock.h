// Serialises the tests that talk to JACK across the test processes that ctest
// runs at once: clients and servers starting together in several processes
// fail now and then on JACK's shared registry. The lock's descriptor is not passed on
// to the processes a test starts: a server that outlives a crashed test must not keep
// every later JACK test waiting.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

class JackTestLock {
public:
    // file: the lock's file (tests of the lock itself use one of their own).
    explicit JackTestLock(const char* file = path()) {
        fd_ = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~JackTestLock() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    // QOVA_JACK_TEST_LOCK names another file for a run that must not wait for the
    // machine's other runs.
    static const char* path() {
        const char* own = std::getenv("QOVA_JACK_TEST_LOCK");
        return own && own[0] ? own : "/tmp/qova-rux3-jack-tests.lock";
    }
    JackTestLock(const JackTestLock&) = delete;
    JackTestLock& operator=(const JackTestLock&) = delete;

private:
    int fd_ = -1;
};
