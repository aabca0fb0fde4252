// The capture-card input in the program's real start-up (VideoE2E.h: a JACK server of
// the test's own, "VideoEnabled" 1): the test-pattern device is plugged in before the
// start, so the video pass's live source finds it, captures and shows its colour bars
// over the mix in the video window; unplugging it takes the live picture off and the mix
// shows again. One start per process.
#include "e2e_video/VideoE2E.h"
#include "support/TestCaptureDevice.h"

#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvLiveVideoBlackmagic.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Each bar's middle on the canvas (the live picture covers it whole) against its colour.
void expectBars(const VideoE2E::Picture& picture, const char* when) {
    ASSERT_GT(picture.width, 0) << when;
    ASSERT_GT(picture.height, 0) << when;
    const int y = picture.height * TestCaptureDevice::barRows(kHeight) / kHeight / 2;
    for (int bar = 0; bar < TestCaptureDevice::kBars; ++bar) {
        uint8_t rgb[3];
        TestCaptureDevice::barColour(bar, rgb);
        const std::array<int, 3> want = {rgb[0], rgb[1], rgb[2]};
        const int x = (2 * bar + 1) * picture.width / (2 * TestCaptureDevice::kBars);
        const std::array<int, 3> got = picture.at(x, y);
        EXPECT_TRUE(VideoE2E::near(got, want, 4)) << when << ": bar " << bar << " shows " << got[0] << ", " << got[1]
                                                  << ", " << got[2];
    }
}

}  // namespace

TEST(LiveInput, BarsCoverTheMixAndUnpluggingTakesThemOff) {
    // The card is there before the program starts.
    TestCaptureDevices::install();
    auto card = std::make_shared<TestCaptureDevice>(
        "Test pattern card",
        std::vector<MvCaptureDisplayMode>{TestCaptureDevice::mode(kWidth, kHeight, false, 1000, 30000)});
    TestCaptureDevices::plug(card);

    VideoE2E e2e;
    if (e2e.secondStart()) GTEST_SKIP() << e2e.reason();
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    AppHarness& app = e2e.app();

    // The video pass makes the live source, which starts the card and uploads its frames.
    ASSERT_TRUE(app.pumpUntil([] {
        MvLiveVideoBlackmagic* live = g_liveVideo.load();
        return live && live->capturingDeviceName() == "Test pattern card";
    })) << "the card was not started";
    EXPECT_TRUE(app.log().contains("start capturing on device 'Test pattern card', mode 0='320x180p30.00' [blackmagic]"));
    MvLiveVideoBlackmagic* live = g_liveVideo.load();
    ASSERT_TRUE(app.pumpUntil([&] { return live->uploads.load() > 3; })) << "no frames uploaded";

    VideoE2E::Picture picture;
    ASSERT_TRUE(e2e.readCanvas(&picture)) << "no read-back of the video canvas";
    expectBars(picture, "capturing");

    // Unplugged: the capture stops and the live picture leaves the mix at the next pass,
    // a frame that came before the stop included; nothing is uploaded after.
    TestCaptureDevices::unplug(card);
    ASSERT_TRUE(app.pumpUntil([&] { return live->deviceNames().empty() && !card->isStreaming(); }));
    ASSERT_TRUE(app.pumpUntil([&] { return app.log().contains("live picture dropped: its device is gone [blackmagic]"); }))
        << "the live picture stayed";
    const auto passes = [&](int count) {
        const int64_t from = e2e.window()->loopPasses.load();
        return app.pumpUntil([&] { return e2e.window()->loopPasses.load() > from + count; });
    };
    const int64_t uploads = live->uploads.load();
    ASSERT_TRUE(passes(10));
    EXPECT_EQ(live->uploads.load(), uploads);
    // The mix without a video: black where the bars were.
    ASSERT_TRUE(e2e.readCanvas(&picture)) << "no read-back after the unplug";
    const int y = picture.height * TestCaptureDevice::barRows(kHeight) / kHeight / 2;
    for (int bar = 0; bar < TestCaptureDevice::kBars; ++bar) {
        const int x = (2 * bar + 1) * picture.width / (2 * TestCaptureDevice::kBars);
        const std::array<int, 3> got = picture.at(x, y);
        EXPECT_TRUE(VideoE2E::near(got, {0, 0, 0}, 4)) << "unplugged: bar " << bar << " still shows " << got[0]
                                                        << ", " << got[1] << ", " << got[2];
    }

    app.shutDown();
    EXPECT_EQ(g_liveVideo.load(), nullptr);
    TestCaptureDevices::uninstall();
}
