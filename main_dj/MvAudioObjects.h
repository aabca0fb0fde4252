// The long-lived audio objects of the running program: created once at start-up in a
// fixed order, wired into the mixer with a fixed channel layout, deleted at shutdown.
#pragma once

#include "common/MvString.h"

class CEffectDynamics;
class CSoundSource;
class CLiveInputSource;
class CMvMixerChannel;
class MvPreviewPlayer;
class MvVideoRecorder;
class MvAudioBroadcast;
class CMvMixer;
class MvAudioRouter;
class MvSamplerPlayer;
class MvWorkerThread;
class MvString;

// Mixer channel indices every handler relies on.
enum : int {
    kMixerChannelDeckA = 0,
    kMixerChannelPreview = 4,
    kMixerChannelFirstSampler = 5,
    kMixerChannelCount = 13,
};

extern CEffectDynamics* g_limiter;
extern CSoundSource* g_decks[4];
extern CLiveInputSource* g_deckInputs[4];
extern CLiveInputSource* g_microphoneInput;
extern CMvMixerChannel* g_deckChannels[4];
extern CMvMixerChannel* g_microphoneChannel;
extern CMvMixerChannel* g_masterEffectsChannel;
extern MvPreviewPlayer* g_previewPlayer;
extern MvVideoRecorder* g_videoRecorder;
extern MvAudioBroadcast* g_broadcaster;
extern CMvMixer* g_mixer;
extern MvAudioRouter* g_audioRouter;
extern MvSamplerPlayer* g_samplers[8];
extern MvWorkerThread* g_deckWorker;

// The deck's player (deck 0..3) or the sampler slot's (0..7); null outside or before
// start-up made it.
CSoundSource* deckPlayer(int deck);
MvSamplerPlayer* samplerPlayer(int slot);

// Start-up: creates and connects every object above (no device is opened).
void createAudioObjects();
// Start-up: the 25 ms deck worker; shutdown stops it before the decks go.
void startDeckWorker();
void stopDeckWorker();
int deckWorkerTick(void* userData);
// Start-up installs the master output tap last; shutdown removes it before the router goes.
void installMasterTap();
void removeMasterTap();
// External effect list ("fx_scanned.xml" in the settings folder).
void readExternalEffectList(const MvString& settingsFolder);
void writeExternalEffectList(const MvString& settingsFolder);
// Shutdown: deletes the objects in shutdown order (router first); every global ends null.
void deleteAudioObjects();

// ---- what start-up hands to the objects ------------------------------------------------

// Sets a node's value without notification (its value handler does not run);
// deck -1 for a global node.
using MvNodeValueSetter = void (*)(int nodeId, int deck, int value);

// Set before createAudioObjects (GUI thread); every field may stay empty.
struct MvAudioObjectsSetup {
    void* mainWindow = nullptr;          // handed to the limiter and the mixer channels
    MvString dataFolder;                 // handed to every deck player
    MvNodeValueSetter setNodeValue = nullptr;  // start values of the mixer's nodes
};
void setAudioObjectsSetup(const MvAudioObjectsSetup& setup);

// The preview player's state callback calls this handler (flags, tag, player id);
// it refreshes the preview button. Null (the default) does nothing.
using MvPreviewStateHandler = void (*)(int flags, int tag, int selfId);
void setPreviewStateHandler(MvPreviewStateHandler handler);
// The state callback installed on the preview player.
void onPreviewStateChanged(int flags, int tag, int selfId);

// The start values of the mixer's nodes, as createAudioObjects sets them through the
// node setter: "cue_pfl_mix" 63, then per deck and row of the deck effect table the
// dry/wet and the two knobs of the deck channel's effect x 1000, rounded.
struct MvNodePreset {
    int nodeId;
    int deck;
    int value;
};
int audioNodePresets(MvNodePreset* out, int capacity);
constexpr int kAudioNodePresetCount = 1 + 4 * 10 * 3;

// ---- the master output tap -----------------------------------------------------------

// The tap (audio thread): hands the master block to the video recorder (the user
// data), the broadcaster and the recording sampler slots; the block is not changed.
// Returns frameCount. No lock it can wait on, no allocation, no log line.
int onMasterOutput(float* frames, int frameCount, int channels, void* videoRecorder);

// How the tap hands a block to the video recorder (createAudioObjects installs the
// recorder's own push; tests put theirs). Audio thread: it must copy and return at once.
using MvVideoRecorderAudioPush = void (*)(MvVideoRecorder* recorder, const float* frames, int count);
void setVideoRecorderAudioPush(MvVideoRecorderAudioPush push);
bool isMasterTapInstalled();
