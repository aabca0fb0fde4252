// V8's ArrayBuffer allocator. libnode is built without run-time type information, so
// a class derived from V8's must be too: it lives alone in this file, which is compiled
// without it, and the script engine (with it) only sees the factory.
#include "control/MvScriptArrayBuffers.h"

#include <atomic>
#include <cstdlib>

namespace {

// ---------------------------------------------------------------------------------
// ArrayBuffers live outside the heap: their memory is capped here, in total. Past the
// cap the allocation fails and the script gets a RangeError.
class CappedArrayBufferAllocator final : public v8::ArrayBuffer::Allocator {
public:
    explicit CappedArrayBufferAllocator(size_t limit) : limit_(limit) {}
    void* Allocate(size_t length) override {
        if (!reserve(length)) return nullptr;
        void* p = std::calloc(length ? length : 1, 1);
        if (!p) used_.fetch_sub(length);
        return p;
    }
    void* AllocateUninitialized(size_t length) override {
        if (!reserve(length)) return nullptr;
        void* p = std::malloc(length ? length : 1);
        if (!p) used_.fetch_sub(length);
        return p;
    }
    void Free(void* data, size_t length) override {
        if (!data) return;
        std::free(data);
        used_.fetch_sub(length);
    }

private:
    bool reserve(size_t length) {
        size_t current = used_.load();
        do {
            if (length > limit_ - current) return false;
        } while (!used_.compare_exchange_weak(current, current + length));
        return true;
    }
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace

v8::ArrayBuffer::Allocator* newCappedArrayBufferAllocator(size_t limit) { return new CappedArrayBufferAllocator(limit); }
