#include "audio/MvBatchAnalyzer.h"

#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The part of a track the key detector hears: the last row whose length condition
// holds wins (start and length as fractions of the track).
struct KeyWindow {
    float minSeconds;  // the track is longer than this
    double start;
    double length;
};
constexpr KeyWindow kKeyWindows[] = {
    {-1.0f, 0.0, 1.0}, {60.0f, 0.0, 0.9}, {120.0f, 0.1, 0.75}, {240.0f, 0.2, 0.6},
    {360.0f, 0.25, 0.45}, {600.0f, 0.3, 0.3}, {900.0f, 0.05, 0.15},
};

}  // namespace

MvBatchAnalyzer::MvBatchAnalyzer(bool useOldBpmDetection)
    : MvBatchAnalyzer(std::make_unique<CDecoderSelector>(CDecoderSelector::kOwnerBatchAnalyser),
                      std::unique_ptr<MvAudioDetection>(createAudioDetection(1, useOldBpmDetection))) {}

MvBatchAnalyzer::MvBatchAnalyzer(std::unique_ptr<CDecoderSelector> decoderIn,
                                 std::unique_ptr<MvAudioDetection> detectorIn)
    : decoder(std::move(decoderIn)), detector(std::move(detectorIn)) {
    format.sampleRate = 44100;
    format.channels = 2;
    format.bits = 32;
    format.sampleBits = 32;
    format.reserved = 0;
    format.frames = 0;
    if (detector) detector->setFoldRange(55, 65);
}

// The detector goes before the decoder, as they were made in the other order.
MvBatchAnalyzer::~MvBatchAnalyzer() {
    detector.reset();
    decoder.reset();
}

MvBatchAnalyzer::Plan MvBatchAnalyzer::plan(int frames, bool detectKey) {
    Plan p;
    if (frames <= 0 || frames / kBlockFrames > kMaxSeconds) return p;
    p.analyse = true;
    p.blocks = frames / kBlockFrames + (frames % kBlockFrames ? 1 : 0);
    p.curveLength = p.blocks * kCurvePerBlock;
    if (detectKey) {
        const float seconds = float(frames) / float(kBlockFrames);
        KeyWindow w = kKeyWindows[0];
        for (const KeyWindow& row : kKeyWindows)
            if (seconds > row.minSeconds) w = row;
        p.firstKeyBlock = int(std::floor(p.blocks * w.start));
        p.lastKeyBlock = p.firstKeyBlock + int(std::rint(p.blocks * w.length)) - 1;
        p.keyFrames = int(std::rint(frames * w.length));
    }
    return p;
}

void MvBatchAnalyzer::analyzeFile(const MvString& path) {
    if (!detector || !decoder) return;
    format.frames = 0;
    if (!decoder->Open(path, nullptr, &format, false, kFramesPerRead)) return;
    const int frames = format.frames;
    const Plan p = plan(frames, detectMusicalKey);
    if (!p.analyse) {
        decoder->Close();
        return;
    }

    // Two curves of C + 1 values: the estimators may read the spare one, so all are zero.
    std::vector<int16_t> block;
    std::vector<float> curveA, curveB;
    try {
        block.resize(size_t(kBlockFrames) * 2);
        curveA.assign(size_t(p.curveLength) + 1, 0.0f);
        curveB.assign(size_t(p.curveLength) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
        decoder->Close();
        debugLog("error: batch analysis has no memory for '%s'", path.toStdString().c_str());
        return;
    }

    detector->reset(frames, p.keyFrames);
    // The length a file gives at open is an estimate for some formats (an MP3 without
    // a frame count): where decoding ends early, the track ends, as on a deck.
    int decodedEnd = frames;
    for (int i = 0; i < p.blocks; ++i) {
        if (stopRequested()) {
            decoder->Close();
            debugLog("analysis of '%s' stopped after %d of %d blocks", path.toStdString().c_str(), i, p.blocks);
            return;
        }
        const int start = i * kBlockFrames;
        const int n = std::min(kBlockFrames, frames - start);
        const int got = std::clamp(decoder->ReadInt16(block.data(), n, start), 0, n);
        if (got > 0) {
            const bool forKey = detectMusicalKey && i >= p.firstKeyBlock && i <= p.lastKeyBlock;
            detector->addSamples(block.data(), got, 2, curveA.data() + size_t(i) * kCurvePerBlock,
                                 curveB.data() + size_t(i) * kCurvePerBlock, nullptr, forKey);
        }
        if (got < n) {
            if (start + got >= 1) decodedEnd = start + got;
            break;
        }
    }
    decoder->Close();
    if (stopRequested()) return;

    if (!detector->finish(curveA.data(), curveB.data(), nullptr, p.curveLength, -1, curveA.data())) {
        debugLog("batch ended1");
        return;
    }
    const float bpm = detector->getBpm();
    char key[MvAudioDetection::kKeyNameSize] = {};
    detector->getKeyName(key, sizeof key);
    const float gain = detector->getGain();
    const int durationMs = int(std::rint(decodedEnd / 44.1));
    if (MvMusicDatabase* db = MvMusicDatabase::getInstance())
        db->updateTrackAnalysis(path, bpm, durationMs, false, key, detector->isGainValid(), gain);
}
