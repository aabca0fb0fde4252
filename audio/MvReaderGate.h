// MvReaderGate: lets any number of threads read shared memory without a lock while
// another thread replaces and frees it.
//
// Readers wrap each read in a section (enter/leave, or MvReaderSection): two atomic
// operations, never a wait, no allocation, so the audio thread may use it. Memory a
// reader reaches is published through atomic pointers (or guarded by an atomic
// "ready" flag). To free it, a writer first unpublishes it (stores null or clears the
// flag), then calls waitForReaders, which returns once every section that began
// before the unpublish has ended; only then is the memory freed. A section that
// begins after the unpublish finds the null pointer (or the cleared flag) and does
// not touch the memory.
//
// The writer side sleeps in short steps and is meant for worker threads. Never call
// waitForReaders from inside a section of the same gate: it would wait for itself.
#pragma once

#include <atomic>
#include <mutex>

class MvReaderGate {
public:
    MvReaderGate() = default;
    MvReaderGate(const MvReaderGate&) = delete;
    MvReaderGate& operator=(const MvReaderGate&) = delete;

    // Begins a section; pass the result to leave. Sections may nest.
    int enter() {
        const int slot = int(generation.load(std::memory_order_seq_cst) & 1u);
        readers[slot].fetch_add(1, std::memory_order_seq_cst);
        return slot;
    }
    void leave(int slot) { readers[slot].fetch_sub(1, std::memory_order_release); }

    // The grace period: returns once every section that had begun when it was called
    // has ended. Writers are serialised among themselves.
    void waitForReaders();

    // Sections begun and not yet ended (a snapshot, for tests).
    int activeReaders() const { return readers[0].load() + readers[1].load(); }

private:
    std::atomic<unsigned> generation{0};
    std::atomic<int> readers[2] = {0, 0};
    std::mutex writerMutex;
};

// A reader section for the life of the object.
class MvReaderSection {
public:
    explicit MvReaderSection(MvReaderGate& g) : gate(g), slot(g.enter()) {}
    ~MvReaderSection() { gate.leave(slot); }
    MvReaderSection(const MvReaderSection&) = delete;
    MvReaderSection& operator=(const MvReaderSection&) = delete;

private:
    MvReaderGate& gate;
    int slot;
};
