// Pure arithmetic of the device back ends: pairing, block ring, sample
// conversion, index mapping, rate conversion and message handling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/SampleFormat.h"
#include "soundio/MvAsioJack.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvPortAudioStream.h"
#include "soundio/TDSoutput.h"

TEST(PortAudioPairing, PartnerFromDeviceList) {
    std::vector<MvPaDeviceInfo> devs = {
        {"Speakers (Onboard Audio)", 0, 2},     // 0
        {"Line In (USB Audio)", 2, 0},          // 1
        {"Microphone (Onboard Audio)", 2, 0},   // 2
        {"Headset (USB Audio)", 2, 2},          // 3 has inputs itself
        {"S/PDIF Out (Card)", 0, 2},            // 4
        {"Mic (Card)", 2, 0},                   // 5
        {"Digital In (Card)", 2, 0},            // 6
        {"Monitor", 0, 2},                      // 7 no bracket text
        {"Monitor", 1, 0},                      // 8 same name
        {"Lonely (Nothing)", 0, 2},             // 9 no partner
        {"Out (A (B))", 0, 2},                  // 10 nested brackets
        {"In (A (B))", 2, 0},                   // 11
        {"Broken (A", 0, 2},                    // 12 unbalanced
    };
    // Entry 0's bracket text "Onboard Audio" matches entry 2, not the USB line-in at 1. Entry 3
    // has inputs of its own and is its own partner. Indices outside the list, -1 and 13, give -1.
    EXPECT_EQ(findInputPartner(devs, 0), 2);
    EXPECT_EQ(findInputPartner(devs, 3), 3);
    // Entries 5 and 6 share the text "Card" with entry 4. Entry 5 comes first in the list, yet 6
    // is the expected answer.
    EXPECT_EQ(findInputPartner(devs, 4), 6);  // digital pairs with digital only
    // Neither entry has bracket text, so the pair is expected from their identical full names.
    EXPECT_EQ(findInputPartner(devs, 7), 8);
    EXPECT_EQ(findInputPartner(devs, 9), -1);
    EXPECT_EQ(findInputPartner(devs, 10), 11);
    // With no closing bracket there is no text to match, so no partner is found.
    EXPECT_EQ(findInputPartner(devs, 12), -1);
    EXPECT_EQ(findInputPartner(devs, -1), -1);
    EXPECT_EQ(findInputPartner(devs, 13), -1);

    // The outermost pair is taken, so a nested pair stays in the result. An empty pair, or a ")"
    // before the "(", gives "".
    EXPECT_EQ(bracketText("Out (A (B))"), "A (B)");
    EXPECT_EQ(bracketText("x ()"), "");
    EXPECT_EQ(bracketText("x) (y"), "");
    EXPECT_TRUE(isDigitalDeviceName("OPTICAL out"));
    EXPECT_FALSE(isDigitalDeviceName("Speakers"));
}

TEST(PortAudioStreamSizes, RingCapacities) {
    // At 48000 Hz, 19200 floats is 2 × 48000 / 5, and 9600 block frames is 48000 / 5.
    MvPaCapacity c = portAudioCapacity(0, 2, 48000);
    EXPECT_EQ(c.floats, 19200);
    EXPECT_EQ(c.blockFrames, 9600);
    c = portAudioCapacity(2, 2, 44100);
    EXPECT_EQ(c.floats, 0);
    EXPECT_EQ(c.blockFrames, 0);
    c = portAudioCapacity(8, 2, 22050);  // slower devices are sized at 44100
    // 8 × 44100 / 5 = 70560, the size a 22050 Hz device is expected to get.
    EXPECT_EQ(c.floats, 8 * 44100 / 5);
}

TEST(BlockRing, Arithmetic) {
    // The numbers fit eight blocks of 2-byte samples. 1760 / 8 = 220 frames, and 220 × 2 channels
    // × 2 bytes = 880. 1763 / 8 rounds down to the same 220 frames.
    int bytes = dsBlockBytes(1760, 2);
    EXPECT_EQ(bytes, 880);
    EXPECT_EQ(dsBlockFrames(bytes, 2), 220);
    EXPECT_EQ(kDsBlockCount * bytes, 7040);
    EXPECT_EQ(dsBlockBytes(1763, 6), 220 * 6 * 2);
}

// The scale is 32000, not 32767, and the product is rounded to the nearest value. 0.5 gives 16000,
// and 1.02396 × 32000 = 32766.72 becomes 32767. Anything past the 16-bit range clips to 32767 or
// -32768.
TEST(BlockRing, SampleConversion) {
    struct Case { float in; int out; };
    for (Case c : {Case{1.0f, 32000}, {-1.0f, -32000}, {1.1f, 32767}, {-1.1f, -32768},
                   {0.0f, 0}, {0.5f, 16000}, {-0.000001f, 0}, {1.024f, 32767},
                   {1.02396f, 32767}, {-2.0f, -32768}}) {
        EXPECT_EQ(dsFloatToSample(c.in), c.out) << c.in;
    }
    EXPECT_EQ(dsFloatToSample(std::nanf("")), -32768);
}

TEST(BlockRing, ChannelMasks) {
    // Each count from 7 to 16 gives 0xFF. Counts of 17 or more, and negative counts, give 0.
    const uint32_t expected[18] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (int n = 0; n < 18; ++n) EXPECT_EQ(dsChannelMask(n), expected[n]) << n;
    EXPECT_EQ(dsChannelMask(-1), 0u);
}

TEST(BlockRing, BlocksToFillInOrder) {
    // Eight entries can hold every block of the ring, since kDsBlockCount × 880 = 7040 makes the
    // count 8.
    int b[8];
    // Start: the cursor in block 0, nothing filled: the last block is filled.
    ASSERT_EQ(dsBlocksToFill(-1, 0, b), 1);
    EXPECT_EQ(b[0], 7);
    // Normal step: the cursor enters block 1, block 0 is filled.
    ASSERT_EQ(dsBlocksToFill(7, 1, b), 1);
    EXPECT_EQ(b[0], 0);
    // Three missed changes: from block 3 straight to block 6 fills 3, 4, 5.
    ASSERT_EQ(dsBlocksToFill(2, 6, b), 3);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
    EXPECT_EQ(b[2], 5);
    // Across the wrap: last filled 6, cursor in block 2 fills 7, 0, 1.
    ASSERT_EQ(dsBlocksToFill(6, 2, b), 3);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
}

TEST(BlockRing, ListingSkipsControllersAndTheNullDevice) {
    // Both controllers are refused whatever their device string, and "null" is refused whatever
    // its description.
    EXPECT_FALSE(isListableDsDevice("hw:1", "BCD2000 audio"));
    EXPECT_FALSE(isListableDsDevice("hw:1", "Behringer BCD-3000"));
    EXPECT_FALSE(isListableDsDevice("null", "Discard all samples"));
    EXPECT_TRUE(isListableDsDevice("default", "Default Audio Device"));
}

TEST(DeviceIndex, ClampAndResolve) {
    // Two ALSA devices, one JACK server, three PortAudio devices.
    MvAudioDeviceSlot s = resolveAudioDeviceIndex(2, 2, 1, 3);
    EXPECT_EQ(s.kind, kAudioKindJack);
    EXPECT_EQ(s.local, 0);
    s = resolveAudioDeviceIndex(3, 2, 1, 3);
    EXPECT_EQ(s.kind, kAudioKindPortAudio);
    EXPECT_EQ(s.local, 0);
    // Index 9 is clamped to 5, the last of six, which is PortAudio's third device. Below zero an
    // index clamps to 0, and with no devices the kind is -1.
    s = resolveAudioDeviceIndex(9, 2, 1, 3);
    EXPECT_EQ(clampAudioDeviceIndex(9, 6), 5);
    EXPECT_EQ(s.kind, kAudioKindPortAudio);
    EXPECT_EQ(s.local, 2);
    s = resolveAudioDeviceIndex(-4, 2, 1, 3);
    EXPECT_EQ(s.kind, kAudioKindAlsa);
    EXPECT_EQ(s.local, 0);
    EXPECT_EQ(resolveAudioDeviceIndex(0, 0, 0, 0).kind, -1);
}

TEST(JackRates, FramesAtRateAndPieces) {
    // 512 × 44100 / 48000 = 470.4, and the fraction is dropped. A zero rate or negative frames
    // give 0.
    EXPECT_EQ(framesAtRate(48000, 512, 44100), 470);
    EXPECT_EQ(framesAtRate(0, 512, 44100), 0);
    EXPECT_EQ(framesAtRate(48000, -1, 44100), 0);
    EXPECT_EQ(framesAtRate(44100, 512, 44100), 512);
    // Device pieces keep the engine within one render and the work buffers.
    EXPECT_EQ(asioMaxDevicePiece(48000, 2), kEngineMaxFrames);
    int p = asioMaxDevicePiece(32000, 2);
    EXPECT_LE(framesAtRate(32000, p, 44100), kEngineMaxFrames);
    EXPECT_LE(asioMaxDevicePiece(44100, 64) * 64, kAsioWorkFloats);
    EXPECT_LE(asioMaxDevicePiece(44100, 128) * 128, kAsioWorkFloats);
}

TEST(JackRates, LinearResamplingStaysInsideTheSource) {
    // Guarded source: reading past the second frame would pick up the sentinel.
    std::vector<float> src = {0.0f, 1.0f, 10.0f, 11.0f, 1e9f, 1e9f};
    std::vector<float> dst(20, -1.0f);
    // Output frame k reads source position k × 2 / 10. Frame 1 sits at 0.2, so its left sample is
    // 0 + 0.2 × 10 = 2.0. Positions past 1.0 must keep the last frame and never blend in the 1e9
    // sentinels.
    resampleLinear(src.data(), 2, dst.data(), 10, 2);
    for (float v : dst) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 11.0f);
    }
    EXPECT_FLOAT_EQ(dst[18], 10.0f);  // last frame copies the last source frame
    EXPECT_FLOAT_EQ(dst[19], 11.0f);
    EXPECT_FLOAT_EQ(dst[2], 2.0f);    // 0.2 of the way
    // Nothing happens for empty sizes.
    resampleLinear(src.data(), 0, dst.data(), 10, 2);
    resampleLinear(src.data(), 2, dst.data(), 0, 2);
}

namespace {
struct RecordingWindow : MvAudioMessageTarget {
    std::vector<std::pair<int, int>> posted;
    // Each post is kept in order, so a single selector can be checked for exactly one message.
    void postAudioMessage(int message, int wParam) override { posted.emplace_back(message, wParam); }
};
}  // namespace

TEST(JackMessages, SelectorTable) {
    RecordingWindow w;
    struct Case { long selector; long result; int posted; };
    // Selectors 1 to 7 return nonzero; 8 and unknown ones return 0. Only 3 to 6 post, with
    // parameter 0 for 3 and 4 and 1 for 5 and 6.
    for (Case c : {Case{1, 1, -1}, {2, 2, -1}, {3, 1, 0}, {4, 1, 0}, {5, 1, 1}, {6, 1, 1},
                   {7, 1, -1}, {8, 0, -1}, {99, 0, -1}}) {
        w.posted.clear();
        EXPECT_EQ(asioMessageTo(&w, c.selector, 0), c.result) << c.selector;
        if (c.posted < 0) {
            EXPECT_TRUE(w.posted.empty()) << c.selector;
        } else {
            ASSERT_EQ(w.posted.size(), 1u) << c.selector;
            EXPECT_EQ(w.posted[0].first, 0xA74);
            EXPECT_EQ(w.posted[0].second, c.posted);
        }
    }
    EXPECT_EQ(asioMessageTo(nullptr, 3, 0), 1);  // no window: nothing posted
}

TEST(EnginePieces, LongBuffersAreSplitInputBeforeOutput) {
    struct Log {
        std::vector<std::pair<char, int>> calls;
    } log;
    auto in = [](float*, int frames, int, void* u) {
        static_cast<Log*>(u)->calls.emplace_back('i', frames);
        return frames;
    };
    auto out = [](float* buf, int frames, int ch, void* u) {
        static_cast<Log*>(u)->calls.emplace_back('o', frames);
        for (int i = 0; i < frames * ch; ++i) buf[i] = 1.0f;
        return frames == 1000 ? 0 : frames;  // the short last piece asks for silence
    };
    std::vector<float> inBuf(9820 * 2), outBuf(9820 * 2, 5.0f);
    // 9820 frames are expected to split as 4410, 4410 and 1000, with each input piece handed over
    // before its output piece.
    runEngineInPieces(inBuf.data(), 2, outBuf.data(), 2, 9820, kEngineMaxFrames, in, out, &log);
    std::vector<std::pair<char, int>> expected = {{'i', 4410}, {'o', 4410}, {'i', 4410},
                                                  {'o', 4410}, {'i', 1000}, {'o', 1000}};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(outBuf[0], 1.0f);
    // The out callback returns 0 for its last piece, frames 8820 to 9819. The test expects those
    // frames to end as zeros even though the callback wrote 1.0 there.
    EXPECT_EQ(outBuf[2 * 8820], 0.0f);
    EXPECT_EQ(outBuf.back(), 0.0f);
}
