// The recorder of the master output as the audio router drives it.
#pragma once

class MvString;

// Write runs on the audio thread and must neither block nor allocate; the other
// operations run on control threads.
class MvMasterRecorder {
public:
    virtual ~MvMasterRecorder() = default;
    virtual bool Start(const MvString& path) = 0;
    virtual void Stop() = 0;
    virtual bool IsRecording() const = 0;
    virtual int Write(const float* frames, int count) = 0;
    virtual float GetSeconds() const = 0;
    // The last recording's file could not be written or completed (a full disk): it
    // ended by itself, or its Stop could not complete it.
    virtual bool HasWriteError() const { return false; }
};
