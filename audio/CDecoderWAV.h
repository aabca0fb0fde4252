// Uncompressed PCM in RIFF WAVE files.
#pragma once

#include "audio/CPcmFileCodec.h"

// Only the header format is WAVE-specific; these overrides supply it.
class CDecoderWAV : public CPcmFileCodec {
public:
    explicit CDecoderWAV(int codecId) : CPcmFileCodec(codecId) {}
    ~CDecoderWAV() override { Close(); }
    int IsBigEndian() override { return 0; }
    const char* GetName() override { return "wav"; }

protected:
    bool AcceptsPath(const MvString& path) override;
    bool WriteHeader() override;
    bool ParseHeader(uint64_t fileLength) override;
    bool PatchHeader() override;
};
