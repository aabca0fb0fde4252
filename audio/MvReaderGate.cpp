#include "audio/MvReaderGate.h"

#include <chrono>
#include <thread>

void MvReaderGate::waitForReaders() {
    std::lock_guard<std::mutex> lock(writerMutex);
    // Each flip sends new readers to the other counter; the counter left behind can
    // then only fall. A reader that read the generation just before an earlier flip
    // may still count itself in the counter new readers use now, so both counters
    // are drained in turn.
    for (int pass = 0; pass < 2; ++pass) {
        const unsigned old = generation.fetch_add(1, std::memory_order_seq_cst) & 1u;
        int spins = 0;
        while (readers[old].load(std::memory_order_seq_cst) != 0) {
            if (++spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}
