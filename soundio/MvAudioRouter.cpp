#include "soundio/MvAudioRouter.h"

#include <algorithm>
#include <cstring>

#include "audio/CMvMixer.h"
#include "audio/MvAudioFileRecorder.h"
#include "common/MvLog.h"
#include "common/MvString.h"

namespace {
constexpr int kBusCount = 7;
constexpr int kMaxChannelIndex = 32766;  // stored routes are clamped; beyond any device

uint32_t packRoute(MvRoute r) {
    int l = std::clamp(r.left, -1, kMaxChannelIndex) + 1;
    int rr = std::clamp(r.right, -1, kMaxChannelIndex) + 1;
    return uint32_t(l) | (uint32_t(rr) << 16);
}

MvRoute unpackRoute(uint32_t v) { return MvRoute{int(v & 0xFFFF) - 1, int(v >> 16) - 1}; }

class MixerBusRenderer : public MvBusRenderer {
public:
    explicit MixerBusRenderer(CMvMixer* mixer) : mixer_(mixer) {}
    void Render(float* const* deckOutputs, float* samplerMicBus, float* monitorBus,
                float* masterBus, int frames) override {
        mixer_->Render(deckOutputs, samplerMicBus, monitorBus, masterBus, frames);
    }

private:
    CMvMixer* mixer_;
};

// Adds a stereo bus into the device channels of its route: both sides halved
// into one channel for a mono route, else left and right to their channels.
void addBus(float* out, int channels, int frames, const float* bus, MvRoute r) {
    const bool leftIn = r.left >= 0 && r.left < channels;
    const bool rightIn = r.right >= 0 && r.right < channels;
    if (r.left == r.right) {
        if (!leftIn) return;
        for (int f = 0; f < frames; ++f)
            out[f * channels + r.left] += 0.5f * (bus[2 * f] + bus[2 * f + 1]);
        return;
    }
    if (leftIn)
        for (int f = 0; f < frames; ++f) out[f * channels + r.left] += bus[2 * f];
    if (rightIn)
        for (int f = 0; f < frames; ++f) out[f * channels + r.right] += bus[2 * f + 1];
}
}  // namespace

MvAudioRouter::MvAudioRouter(CMvMixer* mixer, MvRoutedInput* const* deckInputs,
                             MvRoutedInput* microphoneInput, int spare)
    : MvAudioRouter(static_cast<MvBusRenderer*>(nullptr), deckInputs, microphoneInput, spare) {
    if (mixer) {
        ownedRenderer_ = std::make_unique<MixerBusRenderer>(mixer);
        mixer_ = ownedRenderer_.get();
    }
    // The program's recorder of the master output: stereo, through its writer thread.
    recorder_ = std::make_unique<MvAudioFileRecorder>(true, false);
}

MvAudioRouter::MvAudioRouter(MvBusRenderer* mixer, MvRoutedInput* const* deckInputs,
                             MvRoutedInput* microphoneInput, int /*spare*/)
    : mixer_(mixer), microphoneInput_(microphoneInput) {
    if (deckInputs)
        for (int i = 0; i < 4; ++i) deckInputs_[i] = deckInputs[i];
    for (auto& r : routes_) r.store(packRoute(MvRoute{}));
    const size_t busFloats = size_t(kBusFrames) * 2;
    buses_.reset(new float[busFloats * kBusCount]());
    for (int i = 0; i < 4; ++i) deckBus_[i] = buses_.get() + busFloats * size_t(i);
    samplerMicBus_ = buses_.get() + busFloats * 4;
    headphoneBus_ = buses_.get() + busFloats * 5;
    masterBus_ = buses_.get() + busFloats * 6;
    monitorScratch_.reset(new float[busFloats * 2]());  // a block and the skipped frames
}

MvAudioRouter::~MvAudioRouter() {
    closeSecond();
    closeMain();
    if (recorder_) recorder_->Stop();
}

MvAudioDevice* MvAudioRouter::CreateDevice(int index, MvAudioCallback inputCallback,
                                           MvAudioCallback outputCallback, int framesPerBuffer,
                                           MvAudioMessageTarget* window, int second) {
    return new MvAudioDevice(index, inputCallback, outputCallback, framesPerBuffer, this, window,
                             second);
}

void MvAudioRouter::closeMain() {
    mainLatency_.store(0);
    delete main_;  // stops its callbacks first
    main_ = nullptr;
}

void MvAudioRouter::closeSecond() {
    secondOpen_.store(false);
    delete second_;
    second_ = nullptr;
}

int MvAudioRouter::OpenDevices(int mainIndex, int secondIndex, int framesPerBuffer,
                               MvAudioMessageTarget* window, int force) {
    if (secondIndex == mainIndex) secondIndex = -1;  // one device cannot be both
    if (force || mainIndex != mainIndex_ || framesPerBuffer != framesPerBuffer_) {
        closeMain();
        mainIndex_ = mainIndex;
        mainOutputs_ = 0;
        mainInputs_ = 0;
        if (mainIndex >= 0) {
            main_ = CreateDevice(mainIndex, &MvAudioRouter::InputCallback,
                                 &MvAudioRouter::OutputCallback, framesPerBuffer, window, 0);
            if (main_) {
                mainOutputs_ = main_->GetOutputChannels();
                mainInputs_ = main_->GetInputChannels();
                mainLatency_.store(main_->GetOutputLatency());
            }
        }
    }
    if (force || secondIndex != secondIndex_ || framesPerBuffer != framesPerBuffer_) {
        closeSecond();
        secondIndex_ = secondIndex;
        // No callback of a second device runs now: its side starts afresh.
        monitor_ = MonitorState{};
        headphoneBurst_.store(0);
        if (secondIndex >= 0) {
            second_ = CreateDevice(secondIndex, &MvAudioRouter::MonitorInputCallback,
                                   &MvAudioRouter::MonitorOutputCallback, framesPerBuffer, window, 1);
            // The main device feeds the ring only while a second device plays.
            if (second_ && second_->IsOpen()) secondOpen_.store(true);
        }
    }
    framesPerBuffer_ = framesPerBuffer;
    window_ = window;
    return 1;
}

int MvAudioRouter::ReopenDevices() {
    return OpenDevices(mainIndex_, secondIndex_, framesPerBuffer_, window_, 1);
}

// ---------------------------------------------------------------------------
// Routes

MvRoute MvAudioRouter::RouteFromChoice(int choice, int channelCount) {
    if (choice <= 0) return MvRoute{};
    int pairs = std::max(channelCount, 0) / 2;
    if (choice <= pairs) return MvRoute{2 * (choice - 1), 2 * (choice - 1) + 1};
    long long c = (long long)choice - 1 - pairs;
    int ch = int(std::min<long long>(c, kMaxChannelIndex));
    return MvRoute{ch, ch};
}

MvDefaultRouteChoices MvAudioRouter::DefaultRouteChoices(int outputs, int inputs) {
    MvDefaultRouteChoices d;
    d.deckOutput = outputs >= 2 ? 1 : 0;
    d.samplerMicOutput = d.deckOutput;
    d.headphonesOutput = outputs >= 4 ? 2 : 0;
    d.microphoneInput = inputs > 0 ? inputs / 2 + 1 : 0;
    if (inputs > 1) {
        d.deckInput[0] = 1;
        d.deckInput[1] = inputs >= 4 ? 2 : 1;
        d.deckInput[2] = inputs >= 6 ? 3 : 0;
        d.deckInput[3] = inputs >= 8 ? 4 : 0;
    }
    return d;
}

MvRoute MvAudioRouter::GetRoute(int route) const {
    if (route < 0 || route >= kRouteCount) return MvRoute{};
    return unpackRoute(routes_[route].load(std::memory_order_relaxed));
}

void MvAudioRouter::setRoute(int route, MvRoute r) {
    routes_[route].store(packRoute(r), std::memory_order_relaxed);
}

void MvAudioRouter::updateSharedOutput() {
    MvRoute a = GetRoute(kRouteDeckAOut);
    bool shared = a.left >= 0 && a.left != a.right;
    for (int r : {kRouteDeckBOut, kRouteDeckCOut, kRouteDeckDOut, kRouteSamplerMicOut})
        if (!(GetRoute(r) == a)) shared = false;
    sharedOutput_.store(shared ? 1 : 0, std::memory_order_relaxed);
}

void MvAudioRouter::SetDeckOutput(int deck, int choice) {
    if (deck < 0 || deck > 3) return;
    setRoute(kRouteDeckAOut + deck, RouteFromChoice(choice, mainOutputs_));
    updateSharedOutput();
}

void MvAudioRouter::SetSamplerMicOutput(int choice) {
    setRoute(kRouteSamplerMicOut, RouteFromChoice(choice, mainOutputs_));
    updateSharedOutput();
}

void MvAudioRouter::SetHeadphonesOutput(int choice) {
    setRoute(kRouteHeadphonesOut, RouteFromChoice(choice, mainOutputs_));
}

void MvAudioRouter::SetDeckInput(int deck, int choice) {
    if (deck < 0 || deck > 3) return;
    setRoute(kRouteDeckAIn + deck, RouteFromChoice(choice, mainInputs_));
}

void MvAudioRouter::SetMicrophoneInput(int choice) {
    setRoute(kRouteMicrophoneIn, RouteFromChoice(choice, mainInputs_));
}

void MvAudioRouter::SetZoneOutput(int /*zone*/, int /*choice*/) {}

// ---------------------------------------------------------------------------
// Tap, latency, recorder

void MvAudioRouter::SetOutputTap(OutputTap callback, void* user) {
    std::lock_guard<std::mutex> lock(tapSetterMutex_);
    uint32_t s = tapSeq_.load(std::memory_order_relaxed);
    tapSeq_.store(s + 1, std::memory_order_relaxed);  // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    pendingTap_.store(callback, std::memory_order_relaxed);
    pendingTapUser_.store(user, std::memory_order_relaxed);
    tapSeq_.store(s + 2, std::memory_order_release);
}

void MvAudioRouter::takePendingTap() {
    uint32_t s1 = tapSeq_.load(std::memory_order_acquire);
    if (s1 == installedSeq_ || (s1 & 1u)) return;
    OutputTap cb = pendingTap_.load(std::memory_order_relaxed);
    void* user = pendingTapUser_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (tapSeq_.load(std::memory_order_relaxed) != s1) return;  // changed meanwhile: next buffer
    tap_ = cb;
    tapUser_ = cb ? user : nullptr;
    installedSeq_ = s1;
}

int MvAudioRouter::GetOutputLatency() const { return mainLatency_.load(); }

void MvAudioRouter::SetRecorder(std::unique_ptr<MvMasterRecorder> recorder) {
    recorder_ = std::move(recorder);
}

bool MvAudioRouter::StartRecording(const MvString& path) {
    if (!recorder_) {
        debugLog("error: no recorder for the master output");
        return false;
    }
    return recorder_->Start(path);
}

void MvAudioRouter::StopRecording() {
    if (recorder_) recorder_->Stop();
}

bool MvAudioRouter::IsRecording() const { return recorder_ && recorder_->IsRecording(); }

float MvAudioRouter::GetRecordingTime() const { return recorder_ ? recorder_->GetSeconds() : 0.0f; }

bool MvAudioRouter::RecordingHadWriteError() const { return recorder_ && recorder_->HasWriteError(); }

// ---------------------------------------------------------------------------
// Device callbacks

int MvAudioRouter::InputCallback(float* in, int frames, int channels, void* router) {
    return static_cast<MvAudioRouter*>(router)->ProcessInput(in, frames, channels);
}

int MvAudioRouter::OutputCallback(float* out, int frames, int channels, void* router) {
    return static_cast<MvAudioRouter*>(router)->RenderOutput(out, frames, channels);
}

int MvAudioRouter::MonitorInputCallback(float*, int frames, int, void*) { return frames; }

int MvAudioRouter::MonitorOutputCallback(float* out, int frames, int channels, void* router) {
    return static_cast<MvAudioRouter*>(router)->MonitorOutput(out, frames, channels);
}

int MvAudioRouter::RenderOutput(float* out, int frames, int channels) {
    if (frames <= 0) return 0;
    if (out && channels > 0) std::memset(out, 0, sizeof(float) * size_t(frames) * size_t(channels));
    if (!mixer_) return 0;
    takePendingTap();
    if (secondOpen_.load(std::memory_order_acquire) &&
        frames > headphoneBurst_.load(std::memory_order_relaxed))
        headphoneBurst_.store(std::min(frames, kBusFrames), std::memory_order_relaxed);
    // A device buffer longer than one engine block is rendered in pieces.
    for (int done = 0; done < frames;) {
        int piece = std::min(kEngineMaxFrames, frames - done);
        renderPiece(out ? out + size_t(done) * size_t(std::max(channels, 0)) : nullptr, piece,
                    channels);
        done += piece;
    }
    return frames;
}

void MvAudioRouter::renderPiece(float* out, int frames, int channels) {
    mixer_->Render(deckBus_, samplerMicBus_, headphoneBus_, masterBus_, frames);
    if (secondOpen_.load(std::memory_order_acquire))
        headphoneRing_.write(headphoneBus_, frames * 8);  // dropped when it does not fit
    if (tap_) tap_(masterBus_, frames, 2, tapUser_);
    if (recorder_ && recorder_->IsRecording()) recorder_->Write(masterBus_, frames);
    if (!out || channels <= 0) return;
    if (sharedOutput_.load(std::memory_order_relaxed)) {
        // Every deck and the sampler share one pair: it carries the master mix.
        MvRoute a = GetRoute(kRouteDeckAOut);
        addBus(out, channels, frames, masterBus_, a);
    } else {
        for (int d = 0; d < 4; ++d) addBus(out, channels, frames, deckBus_[d], GetRoute(kRouteDeckAOut + d));
        addBus(out, channels, frames, samplerMicBus_, GetRoute(kRouteSamplerMicOut));
    }
    addBus(out, channels, frames, headphoneBus_, GetRoute(kRouteHeadphonesOut));
}

int MvAudioRouter::ProcessInput(float* in, int frames, int channels) {
    MvRoutedInput* targets[5] = {deckInputs_[0], deckInputs_[1], deckInputs_[2], deckInputs_[3],
                                 microphoneInput_};
    bool any = false;
    for (MvRoutedInput* t : targets) any = any || t != nullptr;
    if (!any || frames <= 0) return 0;
    for (int k = 0; k < 5; ++k) {
        MvRoutedInput* t = targets[k];
        if (!t) continue;
        float* block = t->GetInputBlock();
        int n = std::min(frames, t->GetInputBlockFrames());
        if (!block || n <= 0) continue;
        MvRoute r = GetRoute(kRouteDeckAIn + k);
        const bool leftIn = in && r.left >= 0 && r.left < channels;
        const bool rightIn = in && r.right >= 0 && r.right < channels;
        // A side that receives no channel is silent (never last block's data).
        for (int f = 0; f < n; ++f) {
            block[2 * f] = leftIn ? in[f * channels + r.left] : 0.0f;
            block[2 * f + 1] = rightIn ? in[f * channels + r.right] : 0.0f;
        }
    }
    return frames;
}

// The second device reads the headphone ring in its own block size, on its own
// clock. It starts playing once a cushion has built up: one buffer of the main
// device plus two of its own reads, so that neither device's block size nor the
// jitter of the two threads empties the ring (after an underrun the cushion grows). When the least backlog seen over
// half a second has grown beyond three times a buffer of each (the main device's
// clock runs faster), the surplus is skipped at once: one jump instead of a delay
// that grows. An empty ring plays silence and the cushion is built up again.
int MvAudioRouter::MonitorOutput(float* out, int frames, int channels) {
    if (frames <= 0) return 0;
    float* stereo = monitorScratch_.get();
    MonitorState& st = monitor_;
    constexpr int kFrameBytes = 8;
    if (st.fresh) {
        // What a previous second device left behind is stale.
        st.fresh = false;
        int stale = headphoneRing_.getFilled() / kFrameBytes;
        while (stale > 0) {
            int n = std::min(stale, kBusFrames);
            headphoneRing_.read(stereo, n * kFrameBytes);
            stale -= n;
        }
    }
    const int ringFrames = kHeadphoneRingBytes / kFrameBytes;
    for (int done = 0; done < frames;) {
        const int piece = std::min(kBusFrames, frames - done);
        const int burst = headphoneBurst_.load(std::memory_order_relaxed);
        const int cushion = std::min(burst + 2 * piece + st.extra, ringFrames / 2);
        const int limit = std::min(3 * (burst + piece) + st.extra, ringFrames - burst);
        const int bytes = piece * kFrameBytes;
        int filled = headphoneRing_.getFilled() / kFrameBytes;
        if (!st.playing && burst > 0 && filled >= cushion) {
            st.playing = true;
            st.leastBacklog = filled;
            st.windowFrames = 0;
        }
        if (!st.playing) {
            std::memset(stereo, 0, size_t(bytes));
        } else if (headphoneRing_.read(stereo, bytes)) {
            const int left = filled - piece;
            st.leastBacklog = std::min(st.leastBacklog, left);
            st.windowFrames += piece;
            if (st.windowFrames >= kMonitorWindowFrames) {
                if (st.leastBacklog > limit) {
                    // Skip the surplus, keeping a buffer of each device in the ring.
                    int skip = st.leastBacklog - (burst + piece);
                    float* bin = stereo + 2 * kBusFrames;
                    while (skip > 0) {
                        int n = std::min(skip, kBusFrames);
                        if (!headphoneRing_.read(bin, n * kFrameBytes)) break;
                        skip -= n;
                    }
                    ++st.trims;
                }
                st.windowFrames = 0;
                st.leastBacklog = headphoneRing_.getFilled() / kFrameBytes;
            }
        } else {
            // Empty: what there is, then silence until the cushion is back.
            int have = filled;
            if (have > 0 && headphoneRing_.read(stereo, have * kFrameBytes)) {
                std::memset(stereo + 2 * have, 0, size_t(bytes - have * kFrameBytes));
            } else {
                std::memset(stereo, 0, size_t(bytes));
            }
            st.playing = false;
            ++st.underruns;
            // The main device delivers in larger bursts than it shows (a back end
            // that renders several blocks per buffer): wait for more next time.
            st.extra = std::min(st.extra + piece, ringFrames / 4);
        }
        if (out && channels > 0) {
            float* o = out + size_t(done) * size_t(channels);
            std::memset(o, 0, sizeof(float) * size_t(piece) * size_t(channels));
            for (int f = 0; f < piece; ++f) {
                o[f * channels] = stereo[2 * f];
                if (channels > 1) o[f * channels + 1] = stereo[2 * f + 1];
            }
        }
        done += piece;
    }
    return frames;
}
