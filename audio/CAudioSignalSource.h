// The audio block format and the interface of every producer of audio.
//
// An audio block is interleaved stereo 32-bit float frames (left first) at the
// engine rate of 44100 Hz; n frames are 2n floats. Full scale is 1.0 and nothing
// on the render path clips. Positions and lengths count frames at 44100 Hz.
#pragma once

constexpr int kEngineSampleRate = 44100;
// Largest frame count of one render call (also the effects' work buffer).
constexpr int kMaxRenderFrames = 4410;
// Frames of the mixer's channel buffers in this program.
constexpr int kMixerMaxFrames = 22050;

class CAudioSignalSource {
public:
    virtual ~CAudioSignalSource() = default;

    // Writes exactly `frames` frames into block (silence when there is nothing to
    // play). Runs on the audio thread; frames never exceeds kMaxRenderFrames.
    virtual void Render(float* block, int frames) = 0;
    virtual void ClearBuffer(float* block, int count) = 0;
    // Tempo at the play position in beats per minute; 0 without a tempo.
    virtual float GetBPM() = 0;
    virtual int GetPosition() = 0;
    virtual int GetLength() = 0;
    // Called before each mixer block in three passes: stage 0 on every channel,
    // then stage 1, then stage 2. Sources that follow another deck read that
    // deck's state of the same block in stage 1.
    virtual void PrepareRender(int stage) = 0;

    // Automix entry and exit points; only sources that store them override these.
    virtual void SetMixInTime(double seconds) { (void)seconds; }
    virtual void SetMixOutTime(double seconds) { (void)seconds; }
    virtual void SetMixInFrame(int frame) { (void)frame; }
    virtual void SetMixOutFrame(int frame) { (void)frame; }
    virtual double GetMixInTime() { return 0.0; }
    virtual double GetMixOutTime() { return -1.0; }
    virtual int GetMixInFrame() { return 0; }
    virtual int GetMixOutFrame() { return -1; }
};
