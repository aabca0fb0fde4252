// Replaces the global operator new and delete of one benchmark executable so that it
// can count (or measure) its allocations. Include it in exactly one source file of
// the executable, which defines the two functions below.
#pragma once

#include <cstddef>
#include <new>

void* benchCountedAlloc(std::size_t n);
void benchCountedFree(void* p) noexcept;

void* operator new(std::size_t n) { return benchCountedAlloc(n); }
void* operator new[](std::size_t n) { return benchCountedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return benchCountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return benchCountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { benchCountedFree(p); }
void operator delete[](void* p) noexcept { benchCountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { benchCountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { benchCountedFree(p); }
