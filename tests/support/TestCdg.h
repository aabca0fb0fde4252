// Writes CD+G karaoke graphics for tests: 24-byte subcode packets, 300 a second, with
// the few instructions the fixtures need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes CD+G graphics: 24-byte subcode packets, 300 a second.
class CdgWriter {
public:
    static constexpr int kPacketsPerSecond = 300;

    // Empty packets up to (not including) the packet index.
    void padTo(int packetIndex) {
        while (count() < packetIndex) bytes.append(24, '\0');
    }
    // Palette entries 0 to 7 as 12-bit RGB (0xRGB).
    void loadPaletteLow(const std::vector<int>& rgb) {
        uint8_t data[16] = {};
        for (size_t i = 0; i < rgb.size() && i < 8; ++i) {
            data[2 * i] = uint8_t((rgb[i] >> 6) & 0x3F);
            data[2 * i + 1] = uint8_t(rgb[i] & 0x3F);
        }
        command(30, data);
    }
    void memoryPreset(int color) {
        uint8_t data[16] = {uint8_t(color & 0x0F), 0};
        command(1, data);
    }
    // A 6 x 12 tile of one colour at the tile row and column.
    void tile(int row, int column, int color) {
        uint8_t data[16] = {0, uint8_t(color & 0x0F), uint8_t(row & 0x1F), uint8_t(column & 0x3F)};
        for (int i = 4; i < 16; ++i) data[i] = 0x3F;
        command(6, data);
    }
    int count() const { return int(bytes.size() / 24); }

    std::string bytes;

private:
    void command(int instruction, const uint8_t data[16]) {
        bytes.push_back(char(0x09));
        bytes.push_back(char(instruction));
        bytes.append(2, '\0');
        bytes.append(reinterpret_cast<const char*>(data), 16);
        bytes.append(4, '\0');
    }
};

// The palette of the CD+G fixture: 0 black, then red, green, blue, yellow, cyan, magenta.
inline const std::vector<int> kPalette = {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0xFFF};

// A graphics track of `seconds` seconds: at second k (packet 300 k + 1) a tile of
// colour k + 1 appears at tile row 5, column 5 + k; the tiles stay.
inline std::string cdgTrack(int seconds) {
    CdgWriter w;
    w.loadPaletteLow(kPalette);
    w.memoryPreset(0);
    for (int k = 0; k < seconds; ++k) {
        w.padTo(CdgWriter::kPacketsPerSecond * k + 1);
        w.tile(5, 5 + k, k + 1);
    }
    w.padTo(CdgWriter::kPacketsPerSecond * seconds);
    return w.bytes;
}

// (red, green, blue) of a palette entry as 8-bit values.
inline std::vector<int> paletteRgb(int index) {
    int c = kPalette[size_t(index)];
    return {((c >> 8) & 15) * 17, ((c >> 4) & 15) * 17, (c & 15) * 17};
}
