/*
 * These tests check MvRingBuffer, a fixed-size byte FIFO in which each write, read and peek moves
 * its whole length or nothing. peek copies bytes and then advances the read position by a separate
 * count. A failed read can zero-fill the output up to a given length. The tests run with and
 * without the buffer's lock, and a two-thread stress test checks order and completeness.
 */
#include "common/MvRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {
// Bytes are first, first+1, and so on, wrapping modulo 256 through the uint8_t cast, so each
// position in a short sequence is distinct.
std::vector<uint8_t> seq(int n, int first = 1) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(first + i);
    return v;
}
}  // namespace

TEST(MvRingBuffer, HoldsExactlyItsSize) {
    for (bool withLock : {false, true}) {
        MvRingBuffer rb(16, withLock);
        auto a = seq(16);
        EXPECT_TRUE(rb.write(a.data(), 16));
        EXPECT_EQ(rb.getFilled(), 16);
        uint8_t one = 99;
        // Capacity is exactly the size: with 16 of 16 filled, even one more byte is refused and
        // the fill is unchanged.
        EXPECT_FALSE(rb.write(&one, 1));
        EXPECT_EQ(rb.getFilled(), 16);
        rb.reset();
        EXPECT_EQ(rb.getFilled(), 0);
        EXPECT_TRUE(rb.write(a.data(), 16));
    }
}

TEST(MvRingBuffer, WriteWrapsAroundTheEnd) {
    MvRingBuffer rb(16, false);
    auto a = seq(10, 1);
    auto b = seq(12, 101);
    ASSERT_TRUE(rb.write(a.data(), 10));
    uint8_t out[16];
    ASSERT_TRUE(rb.read(out, 6));
    EXPECT_EQ(0, std::memcmp(out, a.data(), 6));
    // After writing 10 and reading 6, the data starts at offset 6 and 4 bytes are used, so all 12
    // bytes fit but must wrap.
    ASSERT_TRUE(rb.write(b.data(), 12));
    // The first 6 bytes of the write went to the last 6 bytes of storage, the rest to the start.
    EXPECT_EQ(0, std::memcmp(rb.storage() + 10, b.data(), 6));
    EXPECT_EQ(0, std::memcmp(rb.storage(), b.data() + 6, 6));
    EXPECT_EQ(rb.getFilled(), 16);
    // Reading 16 yields the 4 bytes left of a, then all 12 of b.
    ASSERT_TRUE(rb.read(out, 16));
    std::vector<uint8_t> expect(a.begin() + 6, a.end());
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expect);
    EXPECT_EQ(rb.getFilled(), 0);
}

TEST(MvRingBuffer, RefusedTransfersChangeNothing) {
    MvRingBuffer rb(16, true);
    auto a = seq(5);
    ASSERT_TRUE(rb.write(a.data(), 5));
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    // A length of zero, more than is stored (6 when 5 are), or a negative length are all refused.
    // For write, 12 bytes exceed the 11 free.
    EXPECT_FALSE(rb.read(out, 0));
    EXPECT_FALSE(rb.read(out, 6));
    EXPECT_FALSE(rb.read(out, -3));
    EXPECT_FALSE(rb.write(a.data(), -1));
    EXPECT_FALSE(rb.write(a.data(), 0));
    EXPECT_FALSE(rb.write(a.data(), 12));
    EXPECT_EQ(rb.getFilled(), 5);
    EXPECT_EQ(out[0], 0xAA);  // no padding asked for
    ASSERT_TRUE(rb.read(out, 5));
    EXPECT_EQ(0, std::memcmp(out, a.data(), 5));
}

TEST(MvRingBuffer, FailedReadZeroFillsPadTo) {
    MvRingBuffer rb(32, false);
    auto a = seq(4);
    ASSERT_TRUE(rb.write(a.data(), 4));
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    // Only 4 bytes are stored, so reading 8 fails, and padTo 12 zeroes the first 12 bytes of out
    // while bytes 12 to 15 keep 0xAA.
    EXPECT_FALSE(rb.read(out, 8, 12));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 0) << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(out[i], 0xAA) << i;
    EXPECT_EQ(rb.getFilled(), 4);  // padding consumed nothing
    std::memset(out, 0xAA, sizeof out);
    // A negative padTo means no zeroing.
    EXPECT_FALSE(rb.read(out, 8, -1));
    EXPECT_EQ(out[0], 0xAA);
    // A successful read never pads.
    ASSERT_TRUE(rb.read(out, 4, 16));
    EXPECT_EQ(out[4], 0xAA);
}

TEST(MvRingBuffer, PeekThenAdvance) {
    MvRingBuffer rb(16, true);
    auto a = seq(8);
    ASSERT_TRUE(rb.write(a.data(), 8));
    uint8_t out[8];
    // Copies all 8 bytes but advances by only 2: the fill drops from 8 to 6, and the next read
    // starts at the third byte.
    ASSERT_TRUE(rb.peek(out, 8, 2));
    EXPECT_EQ(0, std::memcmp(out, a.data(), 8));
    EXPECT_EQ(rb.getFilled(), 6);
    ASSERT_TRUE(rb.read(out, 6));
    EXPECT_EQ(0, std::memcmp(out, a.data() + 2, 6));
    // Advancing more than is stored would break the queue: refused.
    ASSERT_TRUE(rb.write(a.data(), 4));
    // With 4 stored, advancing 5 is refused, as are a negative advance and copying 5 bytes even
    // with no advance.
    EXPECT_FALSE(rb.peek(out, 2, 5));
    EXPECT_FALSE(rb.peek(out, 2, -1));
    EXPECT_FALSE(rb.peek(out, 5, 0));
    EXPECT_EQ(rb.getFilled(), 4);
}

TEST(MvRingBuffer, ZeroSizeRefusesEverything) {
    MvRingBuffer rb(0, true);
    uint8_t b[4] = {};
    EXPECT_FALSE(rb.write(b, 1));
    EXPECT_FALSE(rb.read(b, 1));
    EXPECT_EQ(rb.getFilled(), 0);
}

// One producer and one consumer on two threads, with odd transfer sizes that wrap
// at every position: every byte arrives once and in order.
TEST(MvRingBuffer, ProducerConsumerStress) {
    constexpr int kTotal = 4 << 20;
    // The odd size of 4093 makes the wrap point fall at a different offset on most transfers.
    MvRingBuffer rb(4093, true);
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        uint8_t chunk[701];
        int sent = 0, step = 0;
        while (sent < kTotal && !failed) {
            // Producer sizes step by 37 modulo 700, plus 1: 1, 38, 75 and so on up to 700.
            int n = 1 + (step++ * 37) % 700;
            if (n > kTotal - sent) n = kTotal - sent;
            // Each byte is (position * 7) mod 256, so the consumer checks every byte by its
            // absolute position in the stream.
            for (int i = 0; i < n; ++i) chunk[i] = uint8_t((sent + i) * 7);
            if (rb.getFilled() + n > rb.getSize()) {
                // The snapshot may be stale: the locked write still decides.
                std::this_thread::yield();
            }
            // A refused write leaves sent unchanged, and the next pass rebuilds the chunk from
            // sent with a new size, so the stream stays continuous.
            if (rb.write(chunk, n)) sent += n;
        }
    });
    uint8_t chunk[900];
    int got = 0, step = 0;
    while (got < kTotal && !failed) {
        // step advances only on success, so a refused read is retried with the same size.
        int n = 1 + (step * 53) % 899;
        if (n > kTotal - got) n = kTotal - got;
        // On every fourth step the consumer peeks with an advance equal to the copy length, which
        // must consume exactly like a read.
        bool ok = (step & 3) == 0 ? rb.peek(chunk, n, n) : rb.read(chunk, n);
        if (!ok) {
            std::this_thread::yield();
            continue;
        }
        ++step;
        for (int i = 0; i < n; ++i)
            if (chunk[i] != uint8_t((got + i) * 7)) failed = true;
        got += n;
    }
    producer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(rb.getFilled(), 0);
}
