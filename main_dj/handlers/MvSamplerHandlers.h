// The sampler's handlers: the eight slots' play pads, position sliders, stop, instant
// play, loop, sync, load, record, monitor, volume, pitch, filter and beats controls,
// the sampler master volume and the decks' send-loop dropdowns; the one routine that
// fills a slot (samplerLoadSlot) and the file that keeps the slots between runs,
// sampler.xml (FLoadSampler, FSaveSampler).
//
// Slot s (0..7) is shown as sampler s + 1; its player is g_samplers[s], playing through
// mixer channel s + 5. Every sampler node carries its slot as tag.
//
// Threads: handlers run on the GUI thread (mouse) or the render thread (MIDI, scripts,
// the tick). They take no lock; the player and mixer values they set are read by the
// audio thread at its next block. A file load decodes on the caller's thread; the load
// chooser and the recording question are the program's modal dialogs, which a caller
// off the GUI thread waits for.
#pragma once

#include "common/MvString.h"

#include <atomic>

class MvDrawNode;
class MvSkinManager;

// The slot samplerLoadSlot is filling; -1 at all other times.
extern std::atomic<int> g_samplerLoading;

// Start-up, first pass: binds every sampler handler (and the decks' send-loop
// dropdowns) into the manager's nodes and gives the sampler nodes their slot tags.
void bindSamplerHandlers(MvSkinManager* manager);
// Start-up, second pass (after the slot's tags): the slot's monitor switched on with
// notification, so its handler sets the channel's headphone level.
void switchOnSamplerMonitor(MvSkinManager* manager, int slot);

// Fills slot s from the file at path (frames null) or from count interleaved stereo
// frames, and sets all its controls. Volume and pitch are clamped by their sliders.
void samplerLoadSlot(int slot, const MvString& path, const float* frames, int count, int volume, int pitch,
                     int beats, bool sync, bool loop);

// Reads a sampler file into the slots. A relative "file" is taken inside baseFolder;
// with an empty base only absolute paths are taken. False when the file could not be
// read (missing, damaged); the slots stay as they were then.
bool FLoadSampler(const MvString& xmlPath, const MvString& baseFolder);
// Writes the slots holding a sample loaded from a file; false when it could not be
// written (the old file stays whole).
bool FSaveSampler(const MvString& xmlPath);

// Start-up step: the Settings folder's sampler.xml. Shutdown step: writes it back,
// unless start-up never reached the read, or the file was there but unreadable and no
// slot changed since (a damaged file is kept for the user rather than overwritten by
// an empty sampler).
void loadSamplerSettings(const MvString& settingsFolder);
void saveSamplerSettings(const MvString& settingsFolder);
// First-run content: the Samples folder's sampler.xml, its files named relative to it.
void loadDefaultSamplerContent(const MvString& samplesFolder);

// The tick's sampler step for one slot, before its position refresh: a recording that
// has run 10 s or more is stopped through the record button (with notification).
void samplerTickRecording(int slot);

// The recording's file name: folder + "sample-" + "%b%d-%H%M%S" of the local time (C
// month names) + "-" + slot + ".wav"; when that file exists, "-2", "-3", ... before
// ".wav". Empty when no free name was found.
MvString samplerRecordingPath(const MvString& folder, int slot);

// Texts of the slot labels.
// "0 %" for 0; "2.5 %" for -250 (faster), "-1.3 %" for 130 (slower).
void formatSamplerPitch(int value, char* out, int size);
// "---" below 1, else the rounded tempo.
void formatSamplerBpm(double bpm, char* out, int size);
// value x 100 / 127, rounded.
int samplerVolumePercent(int value);
// The filter of knob value v (-63..63): low-pass flag and frequency (-1 for off).
void samplerFilterOf(int value, bool* lowPass, float* frequency);

// The handlers (value, tag = slot, deck, node); also reached by the tests.
void FSamplerPadPress(int value, int tag, int deck, MvDrawNode* node);
void FSamplerPadRelease(int value, int tag, int deck, MvDrawNode* node);
void FSamplerStopSlot(int value, int tag, int deck, MvDrawNode* node);
void FSamplerInstantPress(int value, int tag, int deck, MvDrawNode* node);
void FSamplerLoadChooser(int value, int tag, int deck, MvDrawNode* node);
void FSamplerRecord(int value, int tag, int deck, MvDrawNode* node);
void FSamplerSync(int value, int tag, int deck, MvDrawNode* node);
void FSamplerBeats(int value, int tag, int deck, MvDrawNode* node);
void FSendLoopToSampler(int value, int tag, int deck, MvDrawNode* node);
