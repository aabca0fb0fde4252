// A deck player for the video tests: it makes no sound and stands where the test puts it,
// at the start of a minute-long track unless moved.
#pragma once

#include <atomic>
#include <cmath>

#include "audio/CAudioSignalSource.h"

namespace videotest {

class FakePlayer : public CAudioSignalSource {
public:
    static constexpr int kRate = 44100;

    void Render(float*, int) override {}
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return position.load(); }
    int GetLength() override { return length.load(); }
    void PrepareRender(int) override {}
    void at(double seconds) { position.store(int(std::lround(seconds * kRate))); }

    std::atomic<int> position{0};
    std::atomic<int> length{60 * kRate};
};

}  // namespace videotest
