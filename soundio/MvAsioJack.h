// The JACK back end: the running JACK server is listed as one device; opening it
// makes a JACK client whose process callback runs the engine, converting between
// JACK's per-port buffers and the engine's interleaved blocks and resampling
// when the server does not run at 44100 Hz. A buffer-size or sample-rate change
// and a server shutdown post the re-open request to the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundio/MvAudioDevice.h"

constexpr int kAsioMaxDrivers = 16;
constexpr int kAsioMaxChannels = 128;   // recorded per driver while listing
constexpr int kAsioMaxBuffers = 64;     // inputs and outputs each
constexpr int kAsioWorkFloats = 307200; // each of the two interleaved work buffers
constexpr int kAsioSampleFloat32 = 19;  // the sample type JACK delivers
// speexdsp quality of the resampling between the server's rate and 44100 Hz.
constexpr int kAsioResampleQuality = 3;

struct MvAsioChannelRecord {
    bool isInput = false;
    std::string name;  // the JACK port the channel connects to
    int sampleType = kAsioSampleFloat32;
};

struct MvAsioDriverRecord {
    std::string name;
    bool listed = false;
    int inputChannels = 0;
    int outputChannels = 0;
    std::vector<MvAsioChannelRecord> channels;  // inputs first, then outputs
};

// Lists the JACK server when one runs (never starts one); returns the count (0 or 1).
int listAsioDrivers();
void freeAsioDrivers();
int getAsioDriverCount();
const MvAsioDriverRecord* getAsioDriver(int index);

// Opens the driver; returns a token (> 0) that closeAsioDevice takes, 0 when the
// device could not be opened (the failure is logged and reported).
int openAsioDevice(int driverIndex, MvAudioCallback inputCallback,
                   MvAudioCallback outputCallback, MvAudioMessageTarget* window, void* user);
// Closes the device opened with token; a stale token (the driver was opened
// again since, for another device) closes nothing.
void closeAsioDevice(int token);
bool isAsioDeviceOpen(int token);
int getAsioPreferredBufferSize();
int getAsioInputBuffers();
int getAsioOutputBuffers();
double getAsioSampleRate();
// The server's frame clock as our process callback met it, read in one piece. A
// callback that comes too late (a busy machine descheduled it) is called once for the
// period then current: JACK runs the periods in between without it, and neither the
// engine nor the recorder sees them (missed). A call the server makes for a period
// whose frames it had already counted (one signalled while the previous call still
// ran) is counted as repeated. Over any two readings the frames handled equal the
// span of periodEnd less missed plus repeated. All wrap at 2^32 frames; all 0 before
// the first period after an open.
struct MvAsioFrameClock {
    uint32_t periodEnd = 0;  // the server's frame time at the end of the last period handled
    uint32_t handled = 0;    // frames the callback handled
    uint32_t missed = 0;
    uint32_t repeated = 0;
};
MvAsioFrameClock getAsioFrameClock();

// The largest device piece that keeps the engine piece (at 44100 Hz) within
// kEngineMaxFrames and the work buffers within their size for the channel count.
int asioMaxDevicePiece(double rate, int channels);

// Driver messages: 1 supported -> 1; 2 engine version -> 2; 3 reset request and
// 4 buffer-size change post the re-open message with wParam 0 and return 1;
// 5 resync request and 6 latency change post it with wParam 1 and return 1;
// 7 time info -> 1; 8 time code -> 0; others 0. Without a window nothing is posted.
long asioMessageTo(MvAudioMessageTarget* window, long selector, long value);
