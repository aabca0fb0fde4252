// Uncompressed PCM in AIFF files (big-endian samples).
#pragma once

#include "audio/CPcmFileCodec.h"

#include <cstdint>

class CDecoderAIF : public CPcmFileCodec {
public:
    explicit CDecoderAIF(int codecId) : CPcmFileCodec(codecId) {}
    ~CDecoderAIF() override { Close(); }
    int IsBigEndian() override { return 1; }
    const char* GetName() override { return "aiff"; }

protected:
    bool AcceptsPath(const MvString& path) override;
    bool WriteHeader() override;
    bool ParseHeader(uint64_t fileLength) override;
    bool PatchHeader() override;
    size_t WriteSampleBytes(const uint8_t* bytes, size_t count) override;

private:
    // Staging area for WriteSampleBytes: each piece is copied here and swapped, so the caller's
    // bytes stay unchanged; its size bounds a single fwrite.
    uint8_t swapBuffer[16384];
};
