#include "main_dj/MvAudioObjects.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "audio/CAudioSignalSource.h"
#include "audio/CEffectDynamics.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/MvAudioBroadcast.h"
#include "audio/MvDeckEffectTable.h"
#include "audio/MvExternalEffects.h"
#include "audio/MvPreviewPlayer.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoRecorder.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "soundio/CLiveInputSource.h"
#include "soundio/MvAudioRouter.h"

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

CSoundSource* deckPlayer(int deck) { return deck >= 0 && deck < 4 ? g_decks[deck] : nullptr; }
MvSamplerPlayer* samplerPlayer(int slot) { return slot >= 0 && slot < 8 ? g_samplers[slot] : nullptr; }

namespace {

constexpr int kLiveInputBlockFrames = 4410;
constexpr int kScratchIdleSteps = 7;  // deck-worker steps without jog movement that end a touch scratch
constexpr int kDeckWorkerPeriodMs = 25;
constexpr int kDeckWorkerPriority = 4;  // above normal
constexpr int kFaderResolution = 128;
constexpr int kCrossfaderCurve = 50;
constexpr int kFullLevel = 127;
constexpr int kSamplerMonitorLevel = 110;
constexpr int kCueMixCentre = 63;

// Stands in for a channel whose object could not be made, so that the channels
// after it keep their indices. Plays silence.
class MvSilentSource : public CAudioSignalSource {
public:
    void Render(float* block, int frames) override { std::memset(block, 0, sizeof(float) * 2 * size_t(frames)); }
    void ClearBuffer(float* block, int count) override { std::memset(block, 0, sizeof(float) * 2 * size_t(count)); }
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return 0; }
    int GetLength() override { return 0; }
    void PrepareRender(int) override {}
};
MvSilentSource g_silentChannel;

MvAudioObjectsSetup g_setup;
std::atomic<MvPreviewStateHandler> g_previewStateHandler{nullptr};
std::atomic<MvVideoRecorderAudioPush> g_videoPush{nullptr};
std::atomic<bool> g_tapInstalled{false};
// The effect list was read (or there was none to read): only then may shutdown
// write it back over the user's file.
bool g_externalEffectsRead = false;

// Adds one channel at its fixed index; a missing source is replaced by silence.
void addChannelAt(int expected, CAudioSignalSource* source, const char* what) {
    if (!source) {
        debugLog("error: no %s for mixer channel %d (silent channel in its place)", what, expected);
        source = &g_silentChannel;
    }
    const int index = g_mixer->AddChannel(source);
    if (index != expected) debugLog("error: %s is on mixer channel %d instead of %d", what, index, expected);
}

std::string effectListPath(const MvString& settingsFolder) {
    std::string folder = settingsFolder.toStdString();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "fx_scanned.xml";
}

void masterOutputTap(float* block, int frames, int channels, void* user) {
    onMasterOutput(block, frames, channels, user);
}

void deckWorkerStep(void* user) { deckWorkerTick(user); }

// The tap's hand-over to the video recorder (audio thread): the recorder copies the
// block into its ring while it records.
void pushIntoVideoRecorder(MvVideoRecorder* recorder, const float* frames, int count) {
    recorder->pushAudio(frames, count);
}

template <class T>
void deleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

void setAudioObjectsSetup(const MvAudioObjectsSetup& setup) { g_setup = setup; }

void setPreviewStateHandler(MvPreviewStateHandler handler) { g_previewStateHandler.store(handler); }

void onPreviewStateChanged(int flags, int tag, int selfId) {
    if (MvPreviewStateHandler handler = g_previewStateHandler.load()) handler(flags, tag, selfId);
}

void setVideoRecorderAudioPush(MvVideoRecorderAudioPush push) { g_videoPush.store(push); }

void createAudioObjects() {
    if (g_mixer || g_decks[0]) {
        debugLog("error: the audio objects exist already");
        return;
    }
    void* window = g_setup.mainWindow;

    g_limiter = new (std::nothrow) CEffectDynamics(window, nullptr);
    if (g_limiter) g_limiter->SetParameter(0, CEffectDynamics::kLimiterSetting);

    for (int deck = 0; deck < 4; ++deck) g_decks[deck] = new (std::nothrow) CSoundSource(deck, g_setup.dataFolder);
    for (int deck = 0; deck < 4; ++deck)
        g_deckInputs[deck] = new (std::nothrow) CLiveInputSource(g_decks[deck], kLiveInputBlockFrames);
    g_microphoneInput = new (std::nothrow) CLiveInputSource(nullptr, kLiveInputBlockFrames);

    createMixerChannelRegistry();
    for (int deck = 0; deck < 4; ++deck)
        g_deckChannels[deck] = new (std::nothrow) CMvMixerChannel(g_decks[deck], window, 0);
    g_microphoneChannel = new (std::nothrow) CMvMixerChannel(g_microphoneInput, window, 0);
    g_masterEffectsChannel = new (std::nothrow) CMvMixerChannel(nullptr, window, 1);

    g_previewPlayer = new (std::nothrow) MvPreviewPlayer(0, 1);
    if (g_previewPlayer) g_previewPlayer->SetStateCallback(&onPreviewStateChanged);

    // The video recorder before the broadcaster: the master tap hands it every block.
    g_videoRecorder = new (std::nothrow) MvVideoRecorder();
    if (g_videoRecorder) {
        setVideoRecorderAudioPush(&pushIntoVideoRecorder);
        // The video pass copies every second mixed picture to it while it records.
        setVideoMixRecorder(g_videoRecorder);
    } else {
        debugLog("error: cannot create the video recorder");
    }
    g_broadcaster = new (std::nothrow) MvAudioBroadcast();
    g_mixer = new (std::nothrow) CMvMixer(kMixerMaxFrames);
    // The render thread makes the video decks' renderers once it sees the players.
    setVideoDeckPlayers(g_decks[0], g_decks[1]);
    if (!g_mixer) {
        debugLog("error: cannot create the mixer");
        return;
    }
    // The limiter sits on the master bus from now on; it acts only while the
    // "Limiter" preference has it active.
    g_mixer->SetMasterLimiter(g_limiter);

    MvRoutedInput* inputs[4] = {g_deckInputs[0], g_deckInputs[1], g_deckInputs[2], g_deckInputs[3]};
    g_audioRouter = new (std::nothrow) MvAudioRouter(g_mixer, inputs, g_microphoneInput, 0);
    if (!g_audioRouter) debugLog("error: cannot create the audio router");

    static const char* const kDeckNames[4] = {"deck A channel", "deck B channel", "deck C channel", "deck D channel"};
    for (int deck = 0; deck < 4; ++deck) addChannelAt(kMixerChannelDeckA + deck, g_deckChannels[deck], kDeckNames[deck]);
    addChannelAt(kMixerChannelPreview, g_previewPlayer, "preview player");
    if (g_microphoneChannel) g_mixer->SetMicrophoneChannel(g_microphoneChannel);
    g_mixer->SetMasterEffectsChannel(g_masterEffectsChannel);

    for (int i = 0; i < 8; ++i) {
        g_samplers[i] = createSamplerPlayer(i);
        const int channel = kMixerChannelFirstSampler + i;
        addChannelAt(channel, g_samplers[i], "sampler player");
        g_mixer->SetChannelCueMixBypass(channel, 1);
        g_mixer->SetChannelVolume(channel, kFullLevel);
        g_mixer->SetChannelMonitorLevel(channel, kSamplerMonitorLevel);
    }

    g_mixer->SetChannelCueMixBypass(kMixerChannelPreview, 1);
    g_mixer->SetFaderResolution(kFaderResolution);
    g_mixer->SetCrossfaderResolution(kFaderResolution);
    g_mixer->SetCrossfaderCurve(kCrossfaderCurve, 0);
    for (int deck = 0; deck < 4; ++deck) g_mixer->SetChannelCrossfaderSide(deck % 2 == 0 ? 1 : 0, kMixerChannelDeckA + deck);
    g_mixer->SetChannelMonitorLevel(kMixerChannelPreview, kFullLevel);
    for (int deck = 0; deck < 4; ++deck) g_mixer->SetChannelVolume(kMixerChannelDeckA + deck, kFullLevel);

    if (g_setup.setNodeValue) {
        MvNodePreset presets[kAudioNodePresetCount];
        const int n = audioNodePresets(presets, kAudioNodePresetCount);
        for (int i = 0; i < n; ++i) g_setup.setNodeValue(presets[i].nodeId, presets[i].deck, presets[i].value);
    }
}

int audioNodePresets(MvNodePreset* out, int capacity) {
    int n = 0;
    auto add = [&](int nodeId, int deck, int value) {
        if (nodeId > 0 && n < capacity) out[n++] = MvNodePreset{nodeId, deck, value};
    };
    add(getNodeIdByName("cue_pfl_mix"), -1, kCueMixCentre);
    for (int deck = 0; deck < 4; ++deck) {
        CMvMixerChannel* channel = g_deckChannels[deck];
        if (!channel) continue;
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* fx = getDeckEffect(row);
            if (!fx) continue;
            add(fx->nodeIds[1], deck, int(std::lround(channel->GetEffectDryWet(fx->effectIndex) * 1000.0f)));
            add(fx->nodeIds[2], deck, int(std::lround(channel->GetEffectParam1(fx->effectIndex) * 1000.0f)));
            add(fx->nodeIds[3], deck, int(std::lround(channel->GetEffectParam2(fx->effectIndex) * 1000.0f)));
        }
    }
    return n;
}

int deckWorkerTick(void*) {
    for (CSoundSource* deck : g_decks)
        if (deck) deck->ScratchTick(kScratchIdleSteps);
    return 0;
}

void startDeckWorker() {
    if (g_deckWorker) return;
    g_deckWorker = new (std::nothrow) MvWorkerThread(&deckWorkerStep, nullptr, kDeckWorkerPriority, kDeckWorkerPeriodMs);
    if (!g_deckWorker) debugLog("error: cannot start the deck worker");
}

void stopDeckWorker() {
    if (!g_deckWorker) return;
    g_deckWorker->stop();
    deleteAndClear(g_deckWorker);
}

int onMasterOutput(float* frames, int frameCount, int, void* videoRecorder) {
    if (videoRecorder) {
        if (MvVideoRecorderAudioPush push = g_videoPush.load(std::memory_order_acquire))
            push(static_cast<MvVideoRecorder*>(videoRecorder), frames, frameCount);
    }
    if (g_broadcaster) g_broadcaster->PushAudio(frames, frameCount);
    recordIntoSamplers(frames, frameCount);
    return frameCount;
}

void installMasterTap() {
    if (!g_audioRouter) return;
    g_audioRouter->SetOutputTap(&masterOutputTap, g_videoRecorder);
    g_tapInstalled.store(true);
}

void removeMasterTap() {
    if (!g_audioRouter) return;
    g_audioRouter->SetOutputTap(nullptr, nullptr);
    g_tapInstalled.store(false);
}

bool isMasterTapInstalled() { return g_tapInstalled.load(); }

void readExternalEffectList(const MvString& settingsFolder) {
    const std::string path = effectListPath(settingsFolder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        g_externalEffectsRead = true;  // nothing stored yet: shutdown writes the first one
        return;
    }
    clearExternalEffects();
    g_externalEffectsRead = readExternalEffects(MvString(path.c_str()));
    if (!g_externalEffectsRead) debugLog("error: cannot read the external effect list %s", path.c_str());
}

void writeExternalEffectList(const MvString& settingsFolder) {
    const std::string path = effectListPath(settingsFolder);
    // A list that could not be read stays as it is unless this run found effects.
    if (!g_externalEffectsRead && countExternalEffects(-1) == 0) {
        debugLog("external effect list %s not written: it was not read", path.c_str());
        return;
    }
    if (!writeExternalEffects(MvString(path.c_str())))
        debugLog("error: cannot write the external effect list %s", path.c_str());
}

void deleteAudioObjects() {
    // The render thread was joined before; no renderer is made for players about to go,
    // and no pass copies the mix to the recorder.
    setVideoDeckPlayers(nullptr, nullptr);
    setVideoMixRecorder(nullptr);
    // The workers and the tap go first, whoever forgot them.
    stopDeckWorker();
    if (g_audioRouter) {
        removeMasterTap();
        deleteAndClear(g_audioRouter);  // closes the devices: no audio callback after this
    }
    g_tapInstalled.store(false);
    // No device calls the tap any more: the recorder goes (a running recording is
    // completed first).
    setVideoRecorderAudioPush(nullptr);
    deleteAndClear(g_videoRecorder);
    deleteAndClear(g_broadcaster);
    if (g_mixer) {
        g_mixer->SetMasterLimiter(nullptr);
        g_mixer->RemoveAllChannels();
        deleteAndClear(g_mixer);
    }
    deleteAndClear(g_previewPlayer);
    for (CMvMixerChannel*& channel : g_deckChannels) deleteAndClear(channel);
    deleteAndClear(g_microphoneChannel);
    deleteAndClear(g_masterEffectsChannel);
    destroySamplerPlayers();  // the sampler table owns the eight players
    for (MvSamplerPlayer*& sampler : g_samplers) sampler = nullptr;
    destroyMixerChannelRegistry();
    deleteAndClear(g_microphoneInput);
    for (int deck = 0; deck < 4; ++deck) {
        deleteAndClear(g_deckInputs[deck]);
        deleteAndClear(g_decks[deck]);
    }
    deleteAndClear(g_limiter);
}
