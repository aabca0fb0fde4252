// Serialises the tests that talk to JACK across the test processes that ctest
// runs at once: clients and servers starting together in several processes
// fail now and then on JACK's shared registry.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class JackTestLock {
public:
    JackTestLock() {
        // Close-on-exec: a server or other program the test starts must not inherit the
        // lock, or one that outlives a killed test would hold it for every later test.
        fd_ = open("/tmp/qova-rux3-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~JackTestLock() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    JackTestLock(const JackTestLock&) = delete;
    JackTestLock& operator=(const JackTestLock&) = delete;

private:
    int fd_ = -1;
};
