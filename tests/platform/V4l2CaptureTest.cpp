// The V4L2 back end of the capture interface: which devices are capture cards, the
// display modes of DV timings, the YUYV reorder, and the discovery hook.
#include "platform/MvCaptureDevices.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstring>
#include <vector>

namespace {

// Builds the capabilities of a device whose per-device field holds caps; setting
// V4L2_CAP_DEVICE_CAPS in the device-wide field tells a reader to use device_caps. The card name
// is fixed.
v4l2_capability capability(uint32_t caps) {
    v4l2_capability c{};
    std::strcpy(reinterpret_cast<char*>(c.card), "Card");
    c.capabilities = caps | V4L2_CAP_DEVICE_CAPS;
    c.device_caps = caps;
    return c;
}

// A minimal input with the three fields the selection depends on; all other fields are zero.
v4l2_input input(uint32_t index, uint32_t type, uint32_t capabilities) {
    v4l2_input i{};
    i.index = index;
    i.type = type;
    i.capabilities = capabilities;
    return i;
}

// The BT.656/1120 timing fields in the order of the constants below, with the clock in Hz. The il*
// fields hold the second field's vertical front porch, sync and back porch, and are zero for
// progressive modes.
struct Timing {
    uint32_t width, height, interlaced;
    uint64_t clock;
    uint32_t hfp, hsync, hbp, vfp, vsync, vbp, ilvfp, ilvsync, ilvbp, flags;
};

// Copies a Timing into V4L2 DV timings of type BT.656/1120; the fields it does not set stay zero.
v4l2_dv_timings timings(const Timing& t) {
    v4l2_dv_timings d{};
    d.type = V4L2_DV_BT_656_1120;
    d.bt.width = t.width;
    d.bt.height = t.height;
    d.bt.interlaced = t.interlaced;
    d.bt.pixelclock = t.clock;
    d.bt.hfrontporch = t.hfp;
    d.bt.hsync = t.hsync;
    d.bt.hbackporch = t.hbp;
    d.bt.vfrontporch = t.vfp;
    d.bt.vsync = t.vsync;
    d.bt.vbackporch = t.vbp;
    d.bt.il_vfrontporch = t.ilvfp;
    d.bt.il_vsync = t.ilvsync;
    d.bt.il_vbackporch = t.ilvbp;
    d.bt.flags = t.flags;
    return d;
}

// The CEA-861 and DMT timings as the kernel's tables give them.
const Timing k1080i60 = {1920, 1080, 1, 74250000, 88, 44, 148, 2, 5, 15, 2, 5, 16, V4L2_DV_FL_CAN_REDUCE_FPS};
// The totals give the rate. For 1080p30, the line is 1920+88+44+148 = 2200 pixels and the frame is
// 1080+4+5+36 = 1125 lines, so 74250000 / (2200 × 1125) = 30 frames per second.
const Timing k1080p30 = {1920, 1080, 0, 74250000, 88, 44, 148, 4, 5, 36, 0, 0, 0, V4L2_DV_FL_CAN_REDUCE_FPS};
// This differs from k1080i60 only by the wider front porch and the missing CAN_REDUCE flag. The
// line becomes 2640 pixels, and the frame is 1080+2+5+15+2+5+16 = 1125 lines, so 74250000 / (2640
// × 1125) = 25 frames, or 50 fields.
const Timing k1080i50 = {1920, 1080, 1, 74250000, 528, 44, 148, 2, 5, 15, 2, 5, 16, 0};
const Timing k720p60 = {1280, 720, 0, 74250000, 110, 40, 220, 5, 5, 20, 0, 0, 0, V4L2_DV_FL_CAN_REDUCE_FPS};
// A DMT mode with no table code: 1792 × 798 totals at 85.5 MHz give about 59.79 Hz, the rate the
// expected name shows.
const Timing k1366x768p60 = {1366, 768, 0, 85500000, 70, 143, 213, 3, 3, 24, 0, 0, 0, 0};

}  // namespace

// A device counts only if it can capture and stream. The chosen input must offer DV timings and
// must not be a tuner. The result is the matching input's index, or -1 if none matches; in the
// composite-then-SDI case the result is 1, not the first input.
TEST(V4l2CaptureCard, ACameraIsNoCaptureCardAndAnHdmiInputIs) {
    const uint32_t streamingCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    struct Case {
        const char* what;
        v4l2_capability caps;
        std::vector<v4l2_input> inputs;
        int expected;
    };
    const Case cases[] = {
        {"a webcam: a camera input without timings", capability(streamingCapture),
         {input(0, V4L2_INPUT_TYPE_CAMERA, 0)}, -1},
        {"an analogue grabber: standards, no timings", capability(streamingCapture),
         {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_STD)}, -1},
        {"an HDMI input", capability(streamingCapture), {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_DV_TIMINGS)}, 0},
        {"a composite input, then an SDI input", capability(streamingCapture),
         {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_STD), input(1, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_DV_TIMINGS)},
         1},
        {"an HDMI output device", capability(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING),
         {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_DV_TIMINGS)}, -1},
        {"a capture device that cannot stream", capability(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE),
         {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_DV_TIMINGS)}, -1},
        {"a tuner with timings", capability(streamingCapture), {input(0, V4L2_INPUT_TYPE_TUNER, V4L2_IN_CAP_DV_TIMINGS)},
         -1},
        {"no inputs", capability(streamingCapture), {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(v4l2CaptureCardInput(c.caps, c.inputs), c.expected) << c.what;

    // A driver without per-device capabilities reports them in the device's field.
    v4l2_capability old{};
    // device_caps is left at zero and V4L2_CAP_DEVICE_CAPS is unset, so the selection has to read
    // the device-wide capabilities.
    old.capabilities = streamingCapture;
    EXPECT_EQ(v4l2CaptureCardInput(old, {input(0, V4L2_INPUT_TYPE_CAMERA, V4L2_IN_CAP_DV_TIMINGS)}), 0);
}

// Each case checks the code, name, size, rate and field order of one DV timing. The reduced cases
// set V4L2_DV_FL_REDUCED_FPS, and the rate then becomes 1000/1001 of the plain one: 1080i60 has a
// 1/30 s frame, while its reduced form has 1001/30000 s.
TEST(V4l2CaptureModes, DvTimingsGiveTheTableCodesAndRates) {
    struct Case {
        const char* what;
        Timing timing;
        bool reduced;
        uint32_t code;
        const char* name;
        int64_t frameDuration, timeScale;
        uint32_t dominance;
    };
    const Case cases[] = {
        {"1080i59.94", k1080i60, true, captureCode("Hi59"), "1080i59.94", 1001, 30000, kCaptureFieldUpperFirst},
        {"1080i60", k1080i60, false, captureCode("Hi60"), "1080i60", 1, 30, kCaptureFieldUpperFirst},
        {"1080i50", k1080i50, false, captureCode("Hi50"), "1080i50", 1, 25, kCaptureFieldUpperFirst},
        {"1080p29.97", k1080p30, true, captureCode("Hp29"), "1080p29.97", 1001, 30000, kCaptureFieldProgressive},
        {"720p60", k720p60, false, captureCode("hp60"), "720p60", 1, 60, kCaptureFieldProgressive},
        {"720p59.94", k720p60, true, captureCode("hp59"), "720p59.94", 1001, 60000, kCaptureFieldProgressive},
        {"1366 x 768", k1366x768p60, false, kCaptureModeUnknown, "1366x768p59.79", 1792 * 798, 85500000,
         kCaptureFieldProgressive},
    };
    for (const Case& c : cases) {
        v4l2_dv_timings t = timings(c.timing);
        // Every reduced case uses a timing that carries V4L2_DV_FL_CAN_REDUCE_FPS.
        if (c.reduced) t.bt.flags |= V4L2_DV_FL_REDUCED_FPS;
        const MvCaptureDisplayMode mode = v4l2DisplayMode(t);
        EXPECT_EQ(captureCodeText(mode.code), captureCodeText(c.code)) << c.what;
        EXPECT_EQ(mode.name, c.name) << c.what;
        EXPECT_EQ(mode.width, int(c.timing.width)) << c.what;
        EXPECT_EQ(mode.height, int(c.timing.height)) << c.what;
        // The same fraction, reduced or not.
        EXPECT_EQ(mode.frameDuration * c.timeScale, c.frameDuration * mode.timeScale) << c.what;
        EXPECT_EQ(mode.fieldDominance, c.dominance) << c.what;
    }
}

TEST(V4l2CaptureModes, CodesBySizeScanAndRate) {
    EXPECT_EQ(captureModeCode(1920, 1080, false, 23.976), captureCode("23ps"));
    EXPECT_EQ(captureModeCode(1920, 1080, false, 59.94), captureCode("Hp59"));
    EXPECT_EQ(captureModeCode(720, 576, true, 50.0), captureCode("pal "));
    EXPECT_EQ(captureModeCode(720, 486, true, 59.94), captureCode("ntsc"));
    EXPECT_EQ(captureModeCode(3840, 2160, false, 29.97), captureCode("4k29"));
    // Interlaced rates count fields: 1080 at 29.97 interlaced is no mode.
    EXPECT_EQ(captureModeCode(1920, 1080, true, 29.97), kCaptureModeUnknown);
    // 59.0 is none of the rates listed, so no code is found.
    EXPECT_EQ(captureModeCode(1920, 1080, false, 59.0), kCaptureModeUnknown);
    EXPECT_EQ(captureCodeText(captureCode("Hi59")), "Hi59");
    EXPECT_EQ(captureCodeText(0x01020304), "????");
}

// Each four-byte group Y0 U Y1 V becomes U Y0 V Y1; for example, {10, 20, 11, 30} becomes {20, 10,
// 30, 11}. Only the given 8 bytes are written, so the ninth output byte keeps its 77 and the
// source's 99 is never copied.
TEST(V4l2CaptureFrames, YuyvIsReorderedToUyvy) {
    const uint8_t yuyv[] = {10, 20, 11, 30, 12, 21, 13, 31, 99};
    uint8_t uyvy[9] = {0, 0, 0, 0, 0, 0, 0, 0, 77};
    reorderYuyvToUyvy(yuyv, uyvy, 8);
    const uint8_t expected[] = {20, 10, 30, 11, 21, 12, 31, 13, 77};
    EXPECT_EQ(std::memcmp(uyvy, expected, sizeof expected), 0);
    // In place, as the back end does not, but the order is the same.
    uint8_t same[8];
    std::memcpy(same, yuyv, 8);
    reorderYuyvToUyvy(same, same, 8);
    EXPECT_EQ(std::memcmp(same, expected, 8), 0);
}

namespace {

// A discovery that finds nothing and reports every install as successful.
class EmptyDiscovery final : public MvCaptureDiscovery {
public:
    bool installDeviceNotifications(MvCaptureNotificationCallback*) override { return true; }
    void uninstallDeviceNotifications() override {}
};

// Counts calls to the hook. It must stay at 1 after the hook is removed, which shows that
// createCaptureDiscovery no longer calls it.
int g_hookCalls = 0;
std::unique_ptr<MvCaptureDiscovery> makeEmpty() {
    ++g_hookCalls;
    return std::make_unique<EmptyDiscovery>();
}

}  // namespace

// While the hook is set, createCaptureDiscovery returns what the hook makes. With nullptr it
// returns the back end's own discovery, which must not be an EmptyDiscovery.
TEST(V4l2CaptureDiscovery, TheHookMakesTheDiscoveryWhileInstalled) {
    setCaptureDiscoveryHook(&makeEmpty);
    std::unique_ptr<MvCaptureDiscovery> hooked = createCaptureDiscovery();
    EXPECT_NE(dynamic_cast<EmptyDiscovery*>(hooked.get()), nullptr);
    EXPECT_EQ(g_hookCalls, 1);
    setCaptureDiscoveryHook(nullptr);
    // The back end's own: installs and uninstalls cleanly on a machine without cards.
    std::unique_ptr<MvCaptureDiscovery> own = createCaptureDiscovery();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(dynamic_cast<EmptyDiscovery*>(own.get()), nullptr);
    struct Counter final : MvCaptureNotificationCallback {
        int arrived = 0;
        void deviceArrived(const std::shared_ptr<MvCaptureDevice>&) override { ++arrived; }
        void deviceRemoved(const std::shared_ptr<MvCaptureDevice>&) override {}
    } counter;
    // Uninstalled before the test ends, while counter still exists; arrived is not checked, since
    // a machine's cards may vary.
    EXPECT_TRUE(own->installDeviceNotifications(&counter));
    own->uninstallDeviceNotifications();
    EXPECT_EQ(g_hookCalls, 1);
}
