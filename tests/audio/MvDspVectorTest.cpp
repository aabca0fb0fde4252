/*
 * Checks the DSP vector helpers: normalizing by the signed maximum with a lower floor, integer
 * powers by repeated squaring, element-wise multiply and scale at every float alignment and
 * length, aligned zero-filled allocation, and the one-time CPU probe with the per-thread float
 * mode. initCpuFeatures runs before the vector paths and before the feature flags are read, and a
 * second call must leave both flags unchanged.
 */
#include "audio/MvDspVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define QOVA_TEST_X86 1
#endif

TEST(MvDspVector, NormalizeUsesTheSignedMaximumWithAFloor) {
    float small[] = {0.002f, 0.004f};
    vectorNormalize(small, 2, 1.0f);  // the floor 0.01: scaled by 100
    EXPECT_FLOAT_EQ(small[0], 0.2f);
    EXPECT_FLOAT_EQ(small[1], 0.4f);

    float mixed[] = {-5.0f, 2.0f};
    vectorNormalize(mixed, 2, 1.0f);  // signed maximum 2, not the magnitude 5
    EXPECT_EQ(mixed[0], -2.5f);
    EXPECT_EQ(mixed[1], 1.0f);
}

TEST(MvDspVector, PowIntBySquaring) {
    EXPECT_EQ(powInt(2.0f, -3), 0.125f);
    EXPECT_EQ(powInt(2.0f, 10), 1024.0f);
    EXPECT_EQ(powInt(7.5f, 0), 1.0f);
    EXPECT_EQ(powInt(0.0f, 0), 1.0f);
    EXPECT_EQ(powInt(-3.0f, 3), -27.0f);
    // Repeated squaring in single precision: 1.1^13 = 1.1 * 1.1^4 * 1.1^8.
    const float b2 = 1.1f * 1.1f, b4 = b2 * b2, b8 = b4 * b4;
    EXPECT_EQ(powInt(1.1f, 13), (1.1f * b4) * b8);
    // The most negative int exponent cannot be negated within int, yet base 1 must still give
    // exactly 1.
    EXPECT_EQ(powInt(1.0f, INT32_MIN), 1.0f);
}

TEST(MvDspVector, VectorPathsMatchThePlainProductsAtEveryAlignment) {
    initCpuFeatures();
    // Both arrays start on a 16-byte boundary, so offsets 0 to 3 put the start at each float
    // position in a 16-byte block, and counts 0 to 22 cover the empty case, partial vectors and
    // tails.
    alignas(16) float a[64], b[64];
    for (int offA = 0; offA < 4; ++offA) {
        for (int offB = 0; offB < 4; ++offB) {
            for (int count = 0; count < 23; ++count) {
                for (int i = 0; i < 64; ++i) {
                    a[i] = 0.37f * static_cast<float>(i) - 3.1f;
                    b[i] = 1.0f / (1.0f + static_cast<float>(i));
                }
                std::vector<float> want(a, a + 64);
                for (int i = 0; i < count; ++i)
                    want[offA + i] = a[offA + i] * b[offB + i];
                vectorMultiply(a + offA, b + offB, count);
                // All 64 floats are compared, so a write before offA or past count fails too.
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(a[i], want[i]) << offA << " " << offB << " " << count << " " << i;
            }
        }
        for (int count = 0; count < 23; ++count) {
            for (int i = 0; i < 64; ++i)
                a[i] = 0.37f * static_cast<float>(i) - 3.1f;
            std::vector<float> want(a, a + 64);
            for (int i = 0; i < count; ++i)
                want[offA + i] = a[offA + i] * 0.3f;
            vectorScale(a + offA, 0.3f, count);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(a[i], want[i]);
        }
    }
}

TEST(MvDspVector, AllocZeroFillsAndAligns) {
    auto* p = static_cast<unsigned char*>(dspAlloc(1000, true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0);
    dspFree(p);
}

TEST(MvDspVector, InitIsOnceAndSetsFlushToZeroPerThread) {
    initCpuFeatures();
    const int vector = g_cpuHasVector.load();
    const int daz = g_cpuHasDenormalsAreZero.load();
    initCpuFeatures();  // a second call changes nothing
    EXPECT_EQ(g_cpuHasVector.load(), vector);
    EXPECT_EQ(g_cpuHasDenormalsAreZero.load(), daz);
#ifdef QOVA_TEST_X86
    EXPECT_EQ(vector, 1);  // every x86-64 has SSE
    // The mode belongs to each thread: a thread that runs with denormals gets
    // flushing when it asks for its float mode.
    std::thread t([&] {
        volatile float tiny = 1e-38f;
        volatile float half = 0.01f;
        // Clears the bits later checked as 0x8000 and 0x0040 (together 0x8040), so the thread
        // really produces a denormal before the call.
        _mm_setcsr(_mm_getcsr() & ~0x8040u);
        EXPECT_NE(tiny * half, 0.0f);  // a denormal result
        ensureThreadFloatMode();
        const unsigned after = _mm_getcsr();
        EXPECT_NE(after & 0x8000u, 0u);
        EXPECT_NE(after & 0x0800u, 0u);
        // The 0x0040 bit is only expected when the probe reported it in g_cpuHasDenormalsAreZero.
        if (daz) {
            EXPECT_NE(after & 0x0040u, 0u);
        }
        EXPECT_EQ(tiny * half, 0.0f);  // flushed
    });
    t.join();
#endif
}
