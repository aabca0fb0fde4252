// Sample-format conversion between the engine's interleaved 32-bit float frames
// and the formats of sound drivers and files, and linear resampling.
#pragma once

#include <cstdint>

// Driver sample types (numbered as in the ASIO standard).
enum : int {
    kDriverInt24BE = 1,
    kDriverInt16LE = 16,
    kDriverInt24LE = 17,
    kDriverInt32LE = 18,
    kDriverFloat32LE = 19,
    kDriverFloat64LE = 20,
};

// Bytes per sample of a driver type; 0 for a type that is not handled.
int driverSampleBytes(int type);

// Writes channel channelIndex of the interleaved block source (channels per frame)
// into the packed one-channel driver buffer. Unknown types write nothing.
void floatToDriverSamples(void* driverBuffer, int type, const float* source, int channels,
                          int channelIndex, int frames);
// Reads one packed driver channel into channel channelIndex of the interleaved block.
void driverSamplesToFloat(const void* driverBuffer, int type, float* destination, int channels,
                          int channelIndex, int frames);

// rint(frames x toRate / fromRate) in double precision; 0 when any value is 0 or less.
int framesAtRate(int fromRate, int frames, int toRate);

// Linear interpolation of interleaved frames; the last destination frame copies the
// last source frame. Nothing happens when a count or channels is below 1.
void resampleLinear(const float* source, int sourceFrames, float* destination,
                    int destinationFrames, int channels);

// Mono linear interpolation with step numerator / denominator; destination gets count
// samples, source must hold floor(step x count) samples.
void stretchLinear(int numerator, int denominator, int count, const float* source,
                   float* destination);

// Reverses the byte order of count samples of bits 16, 24 (3 bytes) or 32 in place;
// other sizes do nothing.
void byteSwapSamples(void* buffer, int count, int bits);
uint16_t swapBytes16(uint16_t v);
// Swaps the first and third byte of a packed 3-byte sample held in the low 24 bits.
uint32_t swapBytes24(uint32_t v);
uint32_t swapBytes32(uint32_t v);

// The low 24 bits as a signed sample, scaled so that full scale is 1.0.
float int24ToFloat(int32_t packed);

// The 80-bit IEEE 754 extended format, big-endian, as AIFF stores its sample rate.
void doubleToExtended80(double value, uint8_t out[10]);
double extendedToDouble80(const uint8_t in[10]);
