// The byte FIFO between the audio threads: the program's one ring buffer
// (common/MvRingBuffer.h), which needs no lock for one producer and one consumer
// and touches its pages when it is made.
#pragma once

#include "common/MvRingBuffer.h"

class MvAudioFifo : public MvRingBuffer {
public:
    explicit MvAudioFifo(int sizeBytes) : MvRingBuffer(sizeBytes > 0 ? sizeBytes : 1) {}
    int size() const { return getSize(); }
};
