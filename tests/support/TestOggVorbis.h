// Reads an Ogg Vorbis stream held in memory, for tests of what the program sends.
#pragma once

#include <string>
#include <vector>

struct TestOggVorbis {
    bool ok = false;
    int rate = 0;
    int channels = 0;
    std::vector<std::string> comments;  // "NAME=value"
    std::vector<float> samples;         // interleaved
    bool headersFirst = false;          // the first three packets are the Vorbis headers
    bool endsWithEndOfStream = false;   // the last page carries the end-of-stream mark
    int pages = 0;

    double seconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0.0; }
    bool hasComment(const std::string& c) const;
    // The level of a sine of `hz` in one channel from frame `from` for n frames (RMS).
    double toneLevel(int channel, double hz, size_t from, size_t n) const;
};

TestOggVorbis decodeOggVorbis(const std::string& bytes);
