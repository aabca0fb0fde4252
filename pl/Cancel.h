#pragma once
// A cancel token shared between a request that is running and whoever may stop it: once
// set it stays set.
#include <atomic>

namespace pl {

class Cancel {
public:
    void set() { set_.store(true); }
    bool isSet() const { return set_.load(); }

private:
    std::atomic<bool> set_{false};
};

}  // namespace pl
