// Serialises the tests that talk to JACK across the test processes that ctest
// runs at once: clients and servers starting together in several processes
// fail now and then on JACK's shared registry. The lock's descriptor is not passed on
// to the processes a test starts: a server that outlives a crashed test must not keep
// every later JACK test waiting.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class JackTestLock {
public:
    JackTestLock() {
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
