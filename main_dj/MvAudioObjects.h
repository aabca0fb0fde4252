// The long-lived audio objects of the running program: created once at start-up in a
// fixed order, wired into the mixer with a fixed channel layout, deleted at shutdown.
#pragma once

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
extern MvVideoRecorder* g_videoRecorder;  // stays null until the video recorder exists
extern MvAudioBroadcast* g_broadcaster;
extern CMvMixer* g_mixer;
extern MvAudioRouter* g_audioRouter;
extern MvSamplerPlayer* g_samplers[8];
extern MvWorkerThread* g_deckWorker;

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
