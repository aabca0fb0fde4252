#include "MvAudioObjects.h"

CEffectDynamics* g_limiter = nullptr;
CSoundSource* g_decks[4] = {};
CLiveInputSource* g_deckInputs[4] = {};
CLiveInputSource* g_microphoneInput = nullptr;
CMvMixerChannel* g_deckChannels[4] = {};
CMvMixerChannel* g_microphoneChannel = nullptr;
CMvMixerChannel* g_masterEffectsChannel = nullptr;
MvPreviewPlayer* g_previewPlayer = nullptr;
MvVideoRecorder* g_videoRecorder = nullptr;
MvAudioBroadcast* g_broadcaster = nullptr;
CMvMixer* g_mixer = nullptr;
MvAudioRouter* g_audioRouter = nullptr;
MvSamplerPlayer* g_samplers[8] = {};
MvWorkerThread* g_deckWorker = nullptr;

// Placeholders until the engine objects are built.
void createAudioObjects() {}
void startDeckWorker() {}
void stopDeckWorker() {}
int deckWorkerTick(void*) { return 0; }
void installMasterTap() {}
void removeMasterTap() {}
void readExternalEffectList(const MvString&) {}
void writeExternalEffectList(const MvString&) {}
void deleteAudioObjects() {}
