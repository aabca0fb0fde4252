#include "analysis/MvDspVector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#define QOVA_X86 1
#include <cpuid.h>
#include <xmmintrin.h>
#endif

std::atomic<int> g_cpuHasVector{0};
std::atomic<int> g_cpuHasDenormalsAreZero{0};

namespace {

constexpr unsigned kMxcsrDenormalsAreZero = 0x0040;
constexpr unsigned kMxcsrPrecisionMask = 0x0800;
constexpr unsigned kMxcsrFlushToZero = 0x8000;

std::once_flag g_probeOnce;
thread_local bool t_floatModeSet = false;

#ifdef QOVA_X86
// The MXCSR mask word of the FXSAVE area (0 means the default mask 0xBF).
unsigned readMxcsrMask() {
    alignas(16) unsigned char area[512];
    std::memset(area, 0, sizeof(area));
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof(mask));
    return mask ? mask : 0xBFu;
}
#endif

void probe() {
#ifdef QOVA_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return;
    const bool sse = (edx >> 25) & 1;
    const bool sse2 = (edx >> 26) & 1;
    const bool fxsr = (edx >> 24) & 1;
    // The operating system runs SSE code on every x86-64 system this program
    // supports; executing one instruction here is the whole check.
    if (sse) {
        volatile __m128 zero = _mm_setzero_ps();
        (void)zero;
        g_cpuHasVector.store(1, std::memory_order_relaxed);
    }
    // Denormals-are-zero: read the supported MXCSR bits. Every vendor reports
    // them the same way, so this is not limited to one vendor.
    if (fxsr && (sse || sse2) && (readMxcsrMask() & kMxcsrDenormalsAreZero))
        g_cpuHasDenormalsAreZero.store(1, std::memory_order_relaxed);
#endif
}

// Four-wide path: usable when every array is 4-byte aligned and all share the
// same offset from a 16-byte boundary.
inline bool sameVectorAlignment(const void* a, const void* b) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    return (pa & 3) == 0 && (pb & 3) == 0 && (pa & 15) == (pb & 15);
}

inline bool useVector() {
    return g_cpuHasVector.load(std::memory_order_relaxed) != 0;
}

}  // namespace

void initCpuFeatures() {
    bool first = false;
    std::call_once(g_probeOnce, [&] {
        probe();
        first = true;
    });
    if (first)
        setThreadFloatMode();
}

void setThreadFloatMode() {
#ifdef QOVA_X86
    unsigned mode = _mm_getcsr() | kMxcsrFlushToZero | kMxcsrPrecisionMask;
    if (g_cpuHasDenormalsAreZero.load(std::memory_order_relaxed))
        mode |= kMxcsrDenormalsAreZero;
    _mm_setcsr(mode);
#endif
    t_floatModeSet = true;
}

void ensureThreadFloatMode() {
    if (!t_floatModeSet)
        setThreadFloatMode();
}

void vectorMultiply(float* a, const float* b, int count) {
    if (!a || !b || count <= 0)
        return;
    int i = 0;
#ifdef QOVA_X86
    if (useVector() && sameVectorAlignment(a, b)) {
        while (i < count && (reinterpret_cast<uintptr_t>(a + i) & 15) != 0) {
            a[i] = a[i] * b[i];
            ++i;
        }
        for (; i + 4 <= count; i += 4)
            _mm_store_ps(a + i, _mm_mul_ps(_mm_load_ps(a + i), _mm_load_ps(b + i)));
        for (; i < count; ++i)
            a[i] = a[i] * b[i];
        return;
    }
#endif
    for (; i + 4 <= count; i += 4) {
        a[i] = a[i] * b[i];
        a[i + 1] = a[i + 1] * b[i + 1];
        a[i + 2] = a[i + 2] * b[i + 2];
        a[i + 3] = a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i)
        a[i] = a[i] * b[i];
}

void vectorScale(float* a, float k, int count) {
    if (!a || count <= 0)
        return;
    int i = 0;
#ifdef QOVA_X86
    if (useVector() && (reinterpret_cast<uintptr_t>(a) & 3) == 0) {
        while (i < count && (reinterpret_cast<uintptr_t>(a + i) & 15) != 0) {
            a[i] = a[i] * k;
            ++i;
        }
        const __m128 kk = _mm_set1_ps(k);
        for (; i + 4 <= count; i += 4)
            _mm_store_ps(a + i, _mm_mul_ps(_mm_load_ps(a + i), kk));
        for (; i < count; ++i)
            a[i] = a[i] * k;
        return;
    }
#endif
    for (; i + 4 <= count; i += 4) {
        a[i] = a[i] * k;
        a[i + 1] = a[i + 1] * k;
        a[i + 2] = a[i + 2] * k;
        a[i + 3] = a[i + 3] * k;
    }
    for (; i < count; ++i)
        a[i] = a[i] * k;
}

void vectorNormalize(float* a, int count, float peak) {
    if (!a || count <= 0)
        return;
    float m = 0.01f;
    for (int i = 0; i < count; ++i)
        if (a[i] > m)
            m = a[i];
    vectorScale(a, static_cast<float>(peak / m), count);
}

void* dspAlloc(size_t bytes, bool zeroFill) {
    if (bytes == 0)
        bytes = 16;
    void* p = nullptr;
    // calloc's memory is aligned for any type (16 bytes here) and, for a large block,
    // fresh pages the system zeroes when first touched: nothing is cleared up front.
    if (zeroFill && alignof(std::max_align_t) >= 16) {
        p = std::calloc(1, bytes);
        if (p && reinterpret_cast<uintptr_t>(p) % 16 == 0) return p;
        std::free(p);
        p = nullptr;
    }
    if (posix_memalign(&p, 16, bytes) != 0)
        return nullptr;
    if (zeroFill)
        std::memset(p, 0, bytes);
    return p;
}

void dspFree(void* p) {
    std::free(p);
}

float powInt(float x, int n) {
    unsigned e = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    float result = 1.0f;
    float base = x;
    while (e) {
        if (e & 1u)
            result *= base;
        e >>= 1;
        if (e)
            base *= base;
    }
    return n < 0 ? 1.0f / result : result;
}
