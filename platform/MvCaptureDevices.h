// The capture interface: video capture cards (HDMI, SDI or DVI inputs) found, watched
// and read.
//
// A discovery announces every capture device to its notification callback: the devices
// present when it is installed first, then each one plugged in or removed later, on a
// thread of the discovery's own. A device lists its display modes, takes the video
// input (a mode and a pixel format) and the audio input (rate, sample size, channels),
// accepting or refusing them, and once started calls its input callback on a capture
// thread of its own with every frame and with every change of the incoming format, and
// tells when the stream ended on an error.
//
// The program's back end reads V4L2 devices. A capture card is told by what it is: a
// video capture device whose input has digital video timings. Cameras have none and
// never arrive. The back end converts nothing: frames come as 8-bit 4:2:2 in the byte
// order Cb, Y0, Cr, Y1 ('2vuy'), rows at the driver's row bytes. The card's sound is a
// separate sound device: the audio input is accepted and no audio arrives.
//
// Tests install a discovery of their own through setCaptureDiscoveryHook.
//
// Threads: a device's operations may be called on any thread, and also from inside its
// own input callback (a format change reconfigures the device there). stopStreams,
// called on another thread than the capture thread, returns after the last callback.
// uninstall returns after the last notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Four-character codes as the capture world writes them: 'Hi59' is
// ('H' << 24) | ('i' << 16) | ('5' << 8) | '9'.
constexpr uint32_t captureCode(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
// The code as four characters and a NUL.
std::string captureCodeText(uint32_t code);

constexpr uint32_t kCaptureModeUnknown = captureCode("iunk");

// Pixel formats.
constexpr uint32_t kCapturePixel8BitYUV = captureCode("2vuy");   // Cb, Y0, Cr, Y1
constexpr uint32_t kCapturePixel10BitYUV = captureCode("v210");
constexpr uint32_t kCapturePixel10BitRGB = captureCode("r210");

// Field dominance of a mode (0: unknown).
constexpr uint32_t kCaptureFieldUnknown = 0;
constexpr uint32_t kCaptureFieldLowerFirst = captureCode("lowr");
constexpr uint32_t kCaptureFieldUpperFirst = captureCode("uppr");
constexpr uint32_t kCaptureFieldProgressive = captureCode("prog");
constexpr uint32_t kCaptureFieldProgressiveSegmented = captureCode("psf ");

// Frame flags.
constexpr uint32_t kCaptureFrameNoInputSource = 1u << 31;

// Format-change events and detected signal flags.
constexpr uint32_t kCaptureEventDisplayModeChanged = 1;
constexpr uint32_t kCaptureEventFieldDominanceChanged = 2;
constexpr uint32_t kCaptureEventColorspaceChanged = 4;
constexpr uint32_t kCaptureDetectedYCbCr422 = 1;
constexpr uint32_t kCaptureDetectedRGB444 = 2;

struct MvCaptureDisplayMode {
    uint32_t code = kCaptureModeUnknown;  // 'Hi59', 'hp60', ... or 'iunk'
    std::string name;                     // "1080i59.94"
    int width = 0;
    int height = 0;
    // A frame lasts frameDuration / timeScale seconds (interlaced: both fields).
    int64_t frameDuration = 0;
    int64_t timeScale = 0;
    uint32_t fieldDominance = kCaptureFieldUnknown;
};

struct MvCaptureVideoFrame {
    int width = 0;
    int height = 0;
    int rowBytes = 0;  // bytes from one row to the next (rows may be padded)
    uint32_t pixelFormat = kCapturePixel8BitYUV;
    uint32_t flags = 0;            // kCaptureFrameNoInputSource: no data
    const uint8_t* bytes = nullptr;
    size_t byteCount = 0;          // bytes readable at bytes
};

struct MvCaptureAudioPacket {
    int frameCount = 0;
    int bitsPerSample = 16;  // signed integer samples of 16 or 32 bits
    int channels = 2;        // interleaved
    const void* bytes = nullptr;
};

class MvCaptureInputCallback {
public:
    virtual ~MvCaptureInputCallback() = default;
    // video is never null; audio is null when the frame carries no sound.
    virtual void videoInputFrameArrived(const MvCaptureVideoFrame& video, const MvCaptureAudioPacket* audio) = 0;
    // events: kCaptureEvent... bits; detected: kCaptureDetected... bits.
    virtual void videoInputFormatChanged(uint32_t events, const MvCaptureDisplayMode& mode, uint32_t detected) = 0;
    // The stream ended on an error (the device stopped delivering): no callback follows
    // until the streams are started again (stopStreams first winds up what is left).
    virtual void videoInputStopped() {}
};

class MvCaptureDevice {
public:
    virtual ~MvCaptureDevice() = default;
    // The display name; empty when the device does not give one.
    virtual std::string displayName() = 0;
    virtual bool supportsFormatDetection() = 0;
    // In the device's order.
    virtual std::vector<MvCaptureDisplayMode> displayModes() = 0;
    // Null removes the callback.
    virtual bool setCallback(MvCaptureInputCallback* callback) = 0;
    // false: refused (the format or the mode is not supported, or the device is busy).
    virtual bool enableVideoInput(uint32_t modeCode, uint32_t pixelFormat, bool formatDetection) = 0;
    virtual bool disableVideoInput() = 0;
    virtual bool enableAudioInput(int sampleRate, int bitsPerSample, int channels) = 0;
    virtual bool disableAudioInput() = 0;
    virtual bool startStreams() = 0;
    virtual bool stopStreams() = 0;
    virtual bool pauseStreams() = 0;
    virtual bool flushStreams() = 0;
};

class MvCaptureNotificationCallback {
public:
    virtual ~MvCaptureNotificationCallback() = default;
    virtual void deviceArrived(const std::shared_ptr<MvCaptureDevice>& device) = 0;
    virtual void deviceRemoved(const std::shared_ptr<MvCaptureDevice>& device) = 0;
};

class MvCaptureDiscovery {
public:
    virtual ~MvCaptureDiscovery() = default;
    // Announces the devices present, then later arrivals and removals, until uninstall.
    virtual bool installDeviceNotifications(MvCaptureNotificationCallback* callback) = 0;
    virtual void uninstallDeviceNotifications() = 0;
};

// The discovery of the capture devices: the test hook's when one is installed, else the
// V4L2 back end's. Null when none can be made.
std::unique_ptr<MvCaptureDiscovery> createCaptureDiscovery();
using MvCaptureDiscoveryHook = std::unique_ptr<MvCaptureDiscovery> (*)();
// Tests: a function that makes every discovery instead (null removes it).
void setCaptureDiscoveryHook(MvCaptureDiscoveryHook hook);

// The V4L2 back end's pieces (exposed for tests).
struct v4l2_capability;
struct v4l2_input;
struct v4l2_dv_timings;
// The index of the input that makes a device a capture card (a video capture device
// that streams, with a camera-type input that has digital video timings), or -1.
int v4l2CaptureCardInput(const v4l2_capability& capability, const std::vector<v4l2_input>& inputs);
// The display mode of DV timings: the table's code that fits its size, scan and rate
// (interlaced rates count fields), else 'iunk'.
MvCaptureDisplayMode v4l2DisplayMode(const v4l2_dv_timings& timings);
// The code of a mode of that size, scan and rate (fields per second when interlaced),
// 'iunk' when none fits.
uint32_t captureModeCode(int width, int height, bool interlaced, double rate);
// YUYV (Y0, Cb, Y1, Cr) into UYVY (Cb, Y0, Cr, Y1); count bytes (a multiple of 4).
void reorderYuyvToUyvy(const uint8_t* source, uint8_t* destination, size_t count);
