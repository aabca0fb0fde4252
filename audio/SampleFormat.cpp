/*
 * Converts samples between the engine's 32-bit floats and driver or file encodings, resamples by
 * linear interpolation, swaps byte order and packs the 80-bit extended format. Every
 * float-to-integer path clamps to -1..1 and scales once, and the 24-bit formats reuse the 32-bit
 * result by keeping its top three bytes. Readers undo this with power-of-two scales. Driver
 * conversions step through one channel of interleaved frames while the driver buffer is packed one
 * sample after another. The functions keep no state and can be called in any order.
 */
#include "audio/SampleFormat.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Readers divide by a power of two: 24-bit samples are shifted to the top of an int32 and share
// kScale31 with 32-bit ones, so the most negative value of either reads as exactly -1.0.
constexpr float kScale24 = 1.0f / 8388608.0f;         // 2^-23
constexpr float kScale31 = 1.0f / 2147483648.0f;      // 2^-31
constexpr float kScale15 = 1.0f / 32768.0f;           // 2^-15
// With this scale 1.0 maps to 0x7FFFFF00 and -1.0 to its negation, and the 24-bit writers keep the
// top three bytes, 0x7FFFFF.
constexpr float kFullScale32 = 2147483392.0f;         // 0x7FFFFF00, the largest float below 2^31

// Limits to -1..1; NaN becomes silence.
inline float clampUnit(float x) {
    // x == x is false only for NaN, so NaN never reaches rint or an integer cast.
    if (!(x == x)) return 0.0f;
    return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
}

// Clamping first keeps the product within ±kFullScale32, so the cast to int32_t cannot overflow.
inline int32_t toInt32Full(float x) { return int32_t(std::rint(clampUnit(x) * kFullScale32)); }

inline int16_t toInt16(float x) {
    // Scaled by 32767, so 1.0 and -1.0 give 32767 and -32767. The clamp after rounding catches
    // input beyond -1..1: 2.0 gives 65534, stored as 32767.
    float v = std::rint(x * 32767.0f);
    if (!(v == v)) return 0;
    if (v > 32767.0f) return 32767;
    if (v < -32768.0f) return -32768;
    return int16_t(v);
}

// Assembles three bytes into 24 bits and shifts them to the top of an int32, so bit 23 becomes the
// sign bit with no separate extension: bytes 0xFF, 0xFF, 0xFF give -256.
inline int32_t fromBytes(uint32_t hi, uint32_t mid, uint32_t lo) {
    return int32_t(((hi << 8 | mid) << 8 | lo) << 8);
}

}  // namespace

int driverSampleBytes(int type) {
    switch (type) {
        case kDriverInt16LE: return 2;
        case kDriverInt24BE:
        case kDriverInt24LE: return 3;
        case kDriverInt32LE:
        case kDriverFloat32LE: return 4;
        case kDriverFloat64LE: return 8;
        default: return 0;
    }
}

void floatToDriverSamples(void* driverBuffer, int type, const float* source, int channels,
                          int channelIndex, int frames) {
    // Frames of 0 or less pass these checks and write nothing. An unknown type returns at the
    // first frame, so it also writes nothing.
    if (!driverBuffer || !source || channels < 1 || channelIndex < 0 || channelIndex >= channels)
        return;
    uint8_t* out = static_cast<uint8_t*>(driverBuffer);
    // src starts at the chosen channel and advances a whole frame per step, while the output
    // advances one packed sample.
    const float* src = source + channelIndex;
    for (int i = 0; i < frames; ++i, src += channels) {
        float x = *src;
        switch (type) {
            case kDriverInt16LE: {
                int16_t v = toInt16(x);
                std::memcpy(out + 2 * size_t(i), &v, 2);
                break;
            }
            case kDriverInt32LE: {
                int32_t v = toInt32Full(x);
                std::memcpy(out + 4 * size_t(i), &v, 4);
                break;
            }
            case kDriverInt24LE: {
                uint32_t v = uint32_t(toInt32Full(x));
                uint8_t* p = out + 3 * size_t(i);
                // Little-endian 24-bit stores bytes 1..3 of the 32-bit value low byte first and
                // drops its lowest byte. The big-endian case writes the same three bytes in
                // reverse order.
                p[0] = uint8_t(v >> 8);
                p[1] = uint8_t(v >> 16);
                p[2] = uint8_t(v >> 24);
                break;
            }
            case kDriverInt24BE: {
                uint32_t v = uint32_t(toInt32Full(x));
                uint8_t* p = out + 3 * size_t(i);
                p[0] = uint8_t(v >> 24);
                p[1] = uint8_t(v >> 16);
                p[2] = uint8_t(v >> 8);
                break;
            }
            case kDriverFloat32LE: {
                // Float outputs are clamped as well, so a driver never receives NaN or a value
                // past full scale.
                float v = clampUnit(x);
                std::memcpy(out + 4 * size_t(i), &v, 4);
                break;
            }
            case kDriverFloat64LE: {
                double v = clampUnit(x);
                std::memcpy(out + 8 * size_t(i), &v, 8);
                break;
            }
            default: return;
        }
    }
}

void driverSamplesToFloat(const void* driverBuffer, int type, float* destination, int channels,
                          int channelIndex, int frames) {
    if (!driverBuffer || !destination || channels < 1 || channelIndex < 0 ||
        channelIndex >= channels)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(driverBuffer);
    float* dst = destination + channelIndex;
    for (int i = 0; i < frames; ++i, dst += channels) {
        switch (type) {
            // -32768 reads as exactly -1.0, while 32767 reads as just below 1.0.
            case kDriverInt16LE: {
                int16_t v;
                std::memcpy(&v, in + 2 * size_t(i), 2);
                *dst = float(v) * kScale15;
                break;
            }
            case kDriverInt24LE: {
                // In little-endian order p[2] is the most significant byte. The big-endian case
                // passes the bytes in their stored order.
                const uint8_t* p = in + 3 * size_t(i);
                *dst = float(fromBytes(p[2], p[1], p[0])) * kScale31;
                break;
            }
            case kDriverInt24BE: {
                const uint8_t* p = in + 3 * size_t(i);
                *dst = float(fromBytes(p[0], p[1], p[2])) * kScale31;
                break;
            }
            case kDriverInt32LE: {
                int32_t v;
                std::memcpy(&v, in + 4 * size_t(i), 4);
                *dst = float(v) * kScale31;
                break;
            }
            // Float input is copied unchanged and is not clamped, unlike on output.
            case kDriverFloat32LE: std::memcpy(dst, in + 4 * size_t(i), 4); break;
            case kDriverFloat64LE: {
                double v;
                std::memcpy(&v, in + 8 * size_t(i), 8);
                *dst = float(v);
                break;
            }
            default: return;
        }
    }
}

int framesAtRate(int fromRate, int frames, int toRate) {
    if (fromRate <= 0 || frames <= 0 || toRate <= 0) return 0;
    // Example: 1000 frames from 44100 to 48000 give rint(1088.43) = 1088. Very large results
    // saturate at INT_MAX.
    double v = std::rint(double(frames) * double(toRate) / double(fromRate));
    return v >= double(INT_MAX) ? INT_MAX : int(v);
}

void resampleLinear(const float* source, int sourceFrames, float* destination,
                    int destinationFrames, int channels) {
    if (!source || !destination || sourceFrames < 1 || destinationFrames < 1 || channels < 1)
        return;
    // Destination frame j reads source position j x ratio. With 4 source and 8 destination frames,
    // j = 3 sits at 1.5 and mixes frames 1 and 2 half and half.
    const double ratio = double(sourceFrames) / double(destinationFrames);
    const size_t last = size_t(sourceFrames - 1);
    const size_t ch = size_t(channels);
    for (int j = 0; j < destinationFrames - 1; ++j) {
        double pos = ratio * j;
        size_t i = size_t(std::floor(pos));
        // Clamping i and k keeps reads inside the source even when the position lands on or past
        // the last frame.
        if (i > last) i = last;
        float frac = float(pos - double(i));
        size_t k = i + 1 > last ? last : i + 1;
        const float* a = source + i * ch;
        const float* b = source + k * ch;
        float* d = destination + size_t(j) * ch;
        for (size_t c = 0; c < ch; ++c) d[c] = a[c] * (1.0f - frac) + frac * b[c];
    }
    // The final frame is copied rather than interpolated, so the block ends exactly on the last
    // source frame. With one destination frame, only this copy runs.
    std::memcpy(destination + size_t(destinationFrames - 1) * ch, source + last * ch,
                ch * sizeof(float));
}

void stretchLinear(int numerator, int denominator, int count, const float* source,
                   float* destination) {
    if (!source || !destination || count < 1 || numerator <= 0 || denominator <= 0) return;
    const double step = double(numerator) / double(denominator);
    // The source holds floor(step x count) samples; no index may pass its end.
    const long long available = (long long)std::floor(step * count);
    // When step x count is below 1, nothing is written.
    if (available < 1) return;
    const long long last = available - 1;
    // Example: step 3/2 with count 4 gives 6 available samples. i = 1 reads halfway between
    // samples 1 and 2, and the last output is source[5].
    for (int i = 0; i < count - 1; ++i) {
        double e = step * i;
        long long k = (long long)std::floor(e);
        if (k > last) k = last;
        float frac = float(e - double(k));
        long long k1 = k + 1 > last ? last : k + 1;
        destination[i] = (1.0f - frac) * source[k] + frac * source[k1];
    }
    destination[count - 1] = source[last];
}

uint16_t swapBytes16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

uint32_t swapBytes24(uint32_t v) {
    // Bits above 23 are dropped: 0x12ABCDEF gives 0xEFCDAB.
    return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

uint32_t swapBytes32(uint32_t v) { return __builtin_bswap32(v); }

void byteSwapSamples(void* buffer, int count, int bits) {
    if (!buffer || count <= 0) return;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    switch (bits) {
        case 16:
            for (int i = 0; i < count; ++i, p += 2) std::swap(p[0], p[1]);
            break;
        case 24:
            // A 3-byte sample is reversed by swapping its outer bytes; the middle byte stays in
            // place.
            for (int i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
            break;
        case 32:
            for (int i = 0; i < count; ++i, p += 4) {
                uint32_t v;
                std::memcpy(&v, p, 4);
                v = __builtin_bswap32(v);
                std::memcpy(p, &v, 4);
            }
            break;
        default: break;
    }
}

float int24ToFloat(int32_t packed) {
    // Shifting left and then arithmetically right copies bit 23 into the top byte: 0x800000
    // becomes -8388608, which reads as -1.0.
    int32_t v = int32_t(uint32_t(packed) << 8) >> 8;
    return float(v) * kScale24;
}

void doubleToExtended80(double value, uint8_t out[10]) {
    std::memset(out, 0, 10);
    // Zero leaves all ten bytes clear. -0.0 compares equal to zero, so it is stored as positive
    // zero.
    if (value == 0.0) return;
    uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    double mag = std::fabs(value);
    uint16_t exponent;
    uint64_t mantissa;
    if (std::isnan(mag) || std::isinf(mag)) {
        exponent = 0x7FFF;
        // Infinity is the all-ones exponent with only the explicit integer bit set; NaN also sets
        // the next bit.
        mantissa = std::isnan(mag) ? 0xC000000000000000ull : 0x8000000000000000ull;
    } else {
        int e = 0;
        double m = std::frexp(mag, &e);  // mag = m x 2^e, 0.5 <= m < 1
        // frexp gives m in [0.5, 1), so the value is 2m x 2^(e-1), and m x 2^64 puts the leading 1
        // in bit 63 as the format's explicit integer bit. Example: 44100 gives exponent 0x400E and
        // mantissa 0xAC44000000000000.
        exponent = uint16_t(e - 1 + 16383);
        mantissa = uint64_t(std::ldexp(m, 64));
    }
    exponent |= sign;
    out[0] = uint8_t(exponent >> 8);
    out[1] = uint8_t(exponent);
    for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
}

double extendedToDouble80(const uint8_t in[10]) {
    // The sign bit is masked out here and applied only at the end.
    int exponent = ((in[0] & 0x7F) << 8) | in[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | in[2 + i];
    double v;
    if (exponent == 0 && mantissa == 0)
        v = 0.0;
    else if (exponent == 0x7FFF)
        v = (mantissa << 1) ? NAN : INFINITY;
    else
        v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (in[0] & 0x80) ? -v : v;
}
