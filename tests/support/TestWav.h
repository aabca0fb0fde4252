// A WAV writer for generated test audio: interleaved 16-bit samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline bool writeWav16(const std::string& path, const std::vector<int16_t>& samples, int channels = 2,
                       int rate = 44100) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Two bytes per 16-bit sample.
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: 36 header bytes plus the data; 8 samples
    // give 36 + 16 = 52.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    // Format tag 1 is uncompressed PCM.
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // At 44100 Hz stereo this is 176400 bytes per second, and the block alignment below is 4 bytes
    // per frame.
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(samples.data(), 2, samples.size(), f);
    return std::fclose(f) == 0;
}
