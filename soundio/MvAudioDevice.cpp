/*
 * Joins three back ends into one numbered device list: the DirectSound-named list (kind
 * kAudioKindAlsa) first, then the JACK driver list, then PortAudio. A global index is split into a
 * kind and a local index, and the name and channel queries pick the matching back end's record
 * from that split. MvAudioDevice opens one back end in its constructor, keeping either an owned
 * object or a JACK token, and each getter asks whichever is set. initAudioDevices must fill the
 * lists before the counts mean anything. Errors go to an installable reporter, or to the log when
 * none is set.
 */
#include "soundio/MvAudioDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/MvLog.h"
#include "soundio/MvAsioJack.h"
#include "soundio/MvPortAudioStream.h"
#include "soundio/TDSoutput.h"

namespace {
// Set and read atomically, so the reporter can be installed on one thread while another thread
// reports.
std::atomic<MvAudioErrorReporter> g_errorReporter{nullptr};

// Truncates to bufferSize - 1 bytes and always terminates, so bufferSize must be at least 1, which
// every caller checks first; "Speakers" into 4 bytes gives "Spe".
void copyName(const std::string& name, char* buffer, int bufferSize) {
    size_t n = std::min(name.size(), size_t(bufferSize - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
}
}  // namespace

void setAudioDeviceErrorReporter(MvAudioErrorReporter reporter) { g_errorReporter.store(reporter); }

void reportAudioDeviceError(const char* text, const char* caption) {
    MvAudioErrorReporter r = g_errorReporter.load();
    if (r)
        r(text, caption);
    else
        debugLog("%s: %s", caption, text);
}

// Runs the callbacks over consecutive pieces of at most maxPiece frames, offsetting each
// interleaved buffer by done times its channel count; 1000 frames with maxPiece 256 run as 256,
// 256, 256 and 232.
void runEngineInPieces(float* in, int inChannels, float* out, int outChannels, int frames,
                       int maxPiece, MvAudioCallback inputCallback,
                       MvAudioCallback outputCallback, void* user) {
    // A piece of 0 would never advance done, so the smallest piece is one frame.
    if (maxPiece < 1) maxPiece = 1;
    for (int done = 0; done < frames;) {
        int piece = std::min(maxPiece, frames - done);
        if (in && inChannels > 0 && inputCallback)
            inputCallback(in + size_t(done) * size_t(inChannels), piece, inChannels, user);
        // The output callback still runs when there is no output buffer; it then gets a null
        // pointer.
        if (out || outputCallback) {
            float* o = out ? out + size_t(done) * size_t(outChannels) : nullptr;
            size_t bytes = sizeof(float) * size_t(piece) * size_t(std::max(outChannels, 0));
            // Output is silenced before the callback, and again if the callback returns 0, so a
            // declining or partial writer leaves silence rather than stale samples.
            if (o) std::memset(o, 0, bytes);
            if (outputCallback && outputCallback(o, piece, outChannels, user) == 0 && o)
                std::memset(o, 0, bytes);
        }
        done += piece;
    }
}

// With no devices this gives 0, which is not a valid index; callers test the total first.
int clampAudioDeviceIndex(int index, int total) {
    if (total <= 0) return 0;
    return std::clamp(index, 0, total - 1);
}

// With 2, 1 and 3 devices, index 2 is JACK 0, index 4 is PortAudio 1, and index 9 clamps to 5,
// PortAudio 2; an empty list gives kind -1.
MvAudioDeviceSlot resolveAudioDeviceIndex(int index, int alsaCount, int jackCount,
                                          int portAudioCount) {
    int total = alsaCount + jackCount + portAudioCount;
    if (total <= 0) return {-1, 0};
    int g = clampAudioDeviceIndex(index, total);
    if (g < alsaCount) return {kAudioKindAlsa, g};
    if (g < alsaCount + jackCount) return {kAudioKindJack, g - alsaCount};
    return {kAudioKindPortAudio, g - alsaCount - jackCount};
}

// ---------------------------------------------------------------------------
// The list

void initAudioDevices() {
    debugLog("directsound");
    listDirectSoundDevices();
    debugLog("asio");
    listAsioDrivers();
    debugLog("paudio");
    listPortAudioDevices();
    debugLog("done");
}

void shutdownAudioDevices() {
    freeDirectSoundDevices();
    freeAsioDrivers();
    shutdownPortAudio();
}

int getAudioDeviceCount(bool withJack, bool withPortAudio) {
    return getDirectSoundDeviceCount() + (withJack ? getAsioDriverCount() : 0) +
           (withPortAudio ? getPortAudioDeviceCount() : 0);
}

int getDefaultAudioDevice() { return 0; }

namespace {
// Unlike the constructor, an out-of-range index is rejected here, not clamped, so the queries
// below return false or 0 for it.
MvAudioDeviceSlot slotOf(int index) {
    int total = getAudioDeviceCount(true, true);
    if (index < 0 || index >= total) return {-1, 0};
    return resolveAudioDeviceIndex(index, getDirectSoundDeviceCount(), getAsioDriverCount(),
                                   getPortAudioDeviceCount());
}
}  // namespace

bool getAudioDeviceName(int index, char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return false;
    buffer[0] = 0;
    MvAudioDeviceSlot s = slotOf(index);
    switch (s.kind) {
        case kAudioKindAlsa: copyName(getDirectSoundDevice(s.local)->description, buffer, bufferSize); return true;
        case kAudioKindJack: copyName(getAsioDriver(s.local)->name, buffer, bufferSize); return true;
        case kAudioKindPortAudio: copyName(getPortAudioDevice(s.local)->name, buffer, bufferSize); return true;
        default: return false;
    }
}

int getAudioDeviceInputChannels(int index) {
    MvAudioDeviceSlot s = slotOf(index);
    switch (s.kind) {
        case kAudioKindAlsa: return getDirectSoundDevice(s.local)->inputChannels;
        case kAudioKindJack: return getAsioDriver(s.local)->inputChannels;
        case kAudioKindPortAudio: return getPortAudioDevice(s.local)->inputChannels;
        default: return 0;
    }
}

int getAudioDeviceOutputChannels(int index) {
    MvAudioDeviceSlot s = slotOf(index);
    switch (s.kind) {
        case kAudioKindAlsa: return getDirectSoundDevice(s.local)->outputChannels;
        case kAudioKindJack: return getAsioDriver(s.local)->outputChannels;
        case kAudioKindPortAudio: return getPortAudioDevice(s.local)->outputChannels;
        default: return 0;
    }
}

// Only JACK records carry channel names; a kAudioKindAlsa device succeeds with an empty name and
// any other kind fails.
bool getAudioChannelName(bool isOutput, int index, int channel, char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return false;
    buffer[0] = 0;
    MvAudioDeviceSlot s = slotOf(index);
    if (s.kind == kAudioKindAlsa) return true;
    if (s.kind != kAudioKindJack) return false;
    const MvAsioDriverRecord* d = getAsioDriver(s.local);
    if (channel < 0) return false;
    // Outputs follow the inputs in the channel records, so with 2 inputs, output channel 1 is
    // record 3.
    int at = isOutput ? d->inputChannels + channel : channel;
    if ((isOutput ? channel >= d->outputChannels : channel >= d->inputChannels) ||
        at >= int(d->channels.size()))
        return false;
    copyName(d->channels[size_t(at)].name, buffer, bufferSize);
    return true;
}

// ---------------------------------------------------------------------------
// The device

MvAudioDevice::MvAudioDevice(int globalIndex, MvAudioCallback inputCallback,
                             MvAudioCallback outputCallback, int framesPerBuffer, void* user,
                             MvAudioMessageTarget* window, int second, int spareValue)
    : spare(spareValue) {
    const int d = getDirectSoundDeviceCount();
    const int a = getAsioDriverCount();
    const int p = getPortAudioDeviceCount();
    MvAudioDeviceSlot s = resolveAudioDeviceIndex(globalIndex, d, a, p);
    // The device stays open-less with every owned member empty, so IsOpen is false and the
    // destructor does nothing.
    if (s.kind < 0) return;  // nothing to open: the device stays inert
    // An out-of-range globalIndex opens the nearest device, and the clamped value is what index
    // keeps.
    index = clampAudioDeviceIndex(globalIndex, d + a + p);
    kind = s.kind;
    if (kind == kAudioKindAlsa) {
        alsa_ = new TDSoutput(window, s.local, framesPerBuffer, second == 0, inputCallback,
                              outputCallback, user);
    } else if (kind == kAudioKindJack) {
        // A token of 0 means the open failed, which IsOpen below reports as closed.
        jackToken_ = openAsioDevice(s.local, inputCallback, outputCallback, window, user);
    } else {
        portAudio_ = new MvPortAudioStream(s.local, inputCallback, outputCallback, user,
                                           framesPerBuffer);
    }
    if (!IsOpen())
        reportAudioDeviceError("Can not open this audio device. Please try another one.",
                               "Audio Device Error");
}

// A JACK token that went stale because the driver was opened again closes nothing, so the newer
// device keeps running.
MvAudioDevice::~MvAudioDevice() {
    delete alsa_;
    alsa_ = nullptr;
    if (jackToken_) closeAsioDevice(jackToken_);
    jackToken_ = 0;
    delete portAudio_;
    portAudio_ = nullptr;
}

// Only one of the three members is ever set, so the order of the tests does not change the answer.
bool MvAudioDevice::IsOpen() const {
    if (alsa_) return alsa_->IsOpen();
    if (portAudio_) return portAudio_->IsOpen();
    if (jackToken_) return isAsioDeviceOpen(jackToken_);
    return false;
}

int MvAudioDevice::GetInputChannels() const {
    if (alsa_) return alsa_->GetInputChannels();
    if (portAudio_) return portAudio_->GetInputChannels();
    // The JACK getters read the driver's shared state, so they are used only while this token
    // still holds the open device.
    if (jackToken_ && isAsioDeviceOpen(jackToken_)) return getAsioInputBuffers();
    return 0;
}

int MvAudioDevice::GetOutputChannels() const {
    if (alsa_) return alsa_->GetOutputChannels();
    if (portAudio_) return portAudio_->GetOutputChannels();
    if (jackToken_ && isAsioDeviceOpen(jackToken_)) return getAsioOutputBuffers();
    return 0;
}

int MvAudioDevice::GetOutputLatency() const {
    if (alsa_) return alsa_->GetOutputLatency();
    if (portAudio_) return portAudio_->GetOutputLatency();
    // For JACK the output latency is taken to be the server's preferred buffer size.
    if (jackToken_ && isAsioDeviceOpen(jackToken_)) return getAsioPreferredBufferSize();
    return 0;
}
