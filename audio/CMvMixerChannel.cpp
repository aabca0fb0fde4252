/*
 * Wraps a signal source as a mixer channel. Render pulls the source in pieces of at most
 * kMaxRenderFrames frames, adds a tiny offset to every sample, and passes each piece through every
 * filled effect slot in index order. The constructor builds the built-in effects, applies the
 * per-slot set-up and switches all of them off except the equaliser and the one-knob filter. The
 * setters map control positions 0..1 to effect parameters in thousandths. A new source is handed
 * over through pendingSource and taken at the start of the next Render. Each channel enters the
 * process-wide registry while one exists and leaves it when destroyed.
 */
#include "audio/CMvMixerChannel.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/CEffect.h"
#include "common/MvLockedList.h"

namespace {

// Null until createMixerChannelRegistry runs. Channels read it atomically in their constructor and
// destructor to enter and leave it, so a channel built before the registry exists is never listed.
std::atomic<MvLockedList*> g_channelRegistry{nullptr};
// Held by create, destroy and walk, so the list is not deleted while a walk steps through it.
std::mutex g_registryLifetime;

// Set-up of the built-in effect at each index right after it is made.
struct SlotSetup {
    int parameter;  // -1: none
    int value;
    bool activate;
};

// Used once per slot by the constructor. Indices without a case get no parameter set and stay
// inactive.
SlotSetup slotSetup(int index) {
    switch (index) {
        case 0: return {0, 0, false};   // Beat Waw
        case 1: return {0, 1, false};   // Autopan
        case 2: return {0, 5, false};
        case 3: return {0, 0, false};
        case 4: return {0, 1, false};   // Flanger
        case 5: return {0, 2, false};
        case 6: return {0, 3, false};   // Tremolo
        case 7: return {0, 4, false};   // Robot Delay
        case 9: return {0, 1, false};   // Echo
        case 11: return {-1, 0, true};  // equaliser, always on
        case 17: return {10, 1, false};  // LP cut-off
        case 18: return {10, 2, false};  // HP cut-off
        case 19: return {10, 0, true};   // one-knob filter
        default: return {-1, 0, false};
    }
}

// Control position 0..1 to a knob value in thousandths (round half to even on
// the single-precision product).
int knobValue(float x) {
    // The negated test also sends NaN to 0. For example, 0.4567 gives 456.7 and so 457, NaN and -2
    // both give 0, and 3 gives 1000.
    if (!(x >= 0.0f))
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    return static_cast<int>(std::lrintf(x * 1000.0f));
}

// Which effect parameter a channel knob drives, -1 when the knob does nothing.
int param1Index(int index) {
    // Slot 10 is driven through parameter 0 and every other listed slot through parameter 1. The
    // getters use the same table, so a value set here reads back divided by 1000.
    switch (index) {
        case 0: case 1: case 4: case 6: case 7: case 8: case 9: case 17: case 18: case 19:
            return 1;
        case 10:
            return 0;
        default:
            return -1;
    }
}

// Only slots 4, 6, 8 and 9 have a second knob, on parameter 2.
int param2Index(int index) {
    switch (index) {
        case 4: case 6: case 8: case 9:
            return 2;
        default:
            return -1;
    }
}

// Clamps to -1000..1000 before rounding, with NaN counting as -1000, so the int conversion cannot
// overflow. For example, -6.4 gives -6.
int roundDb(float db) {
    if (!(db > -1000.0f))
        db = -1000.0f;
    else if (db > 1000.0f)
        db = 1000.0f;
    return static_cast<int>(std::lrintf(db));
}

// Appends as much of more as fits while keeping room for the NUL, so text must already hold a NUL
// within size. With size 8, "12.5" plus " dB" fills all 8 bytes exactly, and a longer unit would
// be cut.
void appendText(char* text, size_t size, const char* more) {
    size_t len = std::strlen(text);
    while (*more && len + 1 < size)
        text[len++] = *more++;
    text[len] = '\0';
}

}  // namespace

// With noEffects nonzero every slot stays null and the channel only forwards its source. Otherwise
// createBuiltinEffect may return null for a slot, and that slot is left empty.
CMvMixerChannel::CMvMixerChannel(CAudioSignalSource* src, void* ctx, int noEffects)
    : noBuiltinEffects(noEffects), context(ctx) {
    source.store(src, std::memory_order_release);
    if (!noBuiltinEffects) {
        for (int i = 0; i < kChannelEffectSlots; ++i) {
            CEffect* e = createBuiltinEffect(i, context, src);
            if (!e)
                continue;
            const SlotSetup s = slotSetup(i);
            if (s.parameter >= 0)
                e->SetParameter(s.parameter, s.value);
            if (s.activate)
                e->Activate();
            effects[i] = e;
        }
        // Everything starts switched off but the equaliser and the one-knob
        // filter (which passes the signal at its centre). Direct-path effects are
        // switched by parameter 0, so they get 0 there as well.
        for (int i = 0; i < kChannelEffectSlots; ++i) {
            if (!effects[i] || i == kEqualizerSlot)
                continue;
            effects[i]->SetDryWet(0.0f);
            // The one-knob filter is skipped here so that its parameter 0 is not zeroed.
            if (i != kOneKnobFilterSlot && effects[i]->UsesDryWet() == 0)
                effects[i]->SetParameter(0, 0);
        }
    }
    // Registered with no extra data. The destructor looks the pointer up again instead of keeping
    // its position.
    if (MvLockedList* registry = g_channelRegistry.load(std::memory_order_acquire))
        registry->insert(this, 0, 0, -1);
}

// Leaves the registry before deleting its effects. The source is not deleted here.
CMvMixerChannel::~CMvMixerChannel() {
    if (MvLockedList* registry = g_channelRegistry.load(std::memory_order_acquire)) {
        const int at = registry->indexOf(this);
        if (at >= 0)
            registry->removeAt(at);
    }
    for (CEffect*& e : effects) {
        delete e;
        e = nullptr;
    }
}

void CMvMixerChannel::Render(float* block, int frames) {
    if (!block || frames <= 0)
        return;
    // The pending source is taken once per call, so a switch never happens inside a block. When
    // SetSource is called several times between renders, only the last source is taken.
    if (CAudioSignalSource* next = pendingSource.exchange(nullptr, std::memory_order_acq_rel))
        source.store(next, std::memory_order_release);
    // Splits long blocks into pieces. The block is interleaved stereo, so the piece starting at
    // frame done begins at float 2*done. A block of 2.5 times kMaxRenderFrames renders as two full
    // pieces and a half one.
    for (int done = 0; done < frames; done += kMaxRenderFrames) {
        const int n = frames - done < kMaxRenderFrames ? frames - done : kMaxRenderFrames;
        renderPiece(block + 2 * done, n);
    }
}

void CMvMixerChannel::renderPiece(float* block, int frames) {
    // Without a source, the block's existing contents are processed in place and the effects get
    // tempo 0.
    CAudioSignalSource* src = source.load(std::memory_order_acquire);
    if (src)
        src->Render(block, frames);
    const float tempo = src ? src->GetBPM() : 0.0f;
    // Adds a constant far below any audible level to every sample, so the effects never receive
    // exact zeros, even from silence.
    for (int i = 0; i < 2 * frames; ++i)
        block[i] = block[i] + 1e-25f;
    // Slots run in index order, each on the previous slot's output. UsesDryWet() selects which
    // processing call an effect gets.
    for (CEffect* e : effects) {
        if (!e)
            continue;
        if (e->UsesDryWet() == 1)
            e->ProcessDryWet(block, frames, tempo);
        else
            e->ProcessDirect(block, frames, tempo);
    }
}

void CMvMixerChannel::ClearBuffer(float*, int) {}

float CMvMixerChannel::GetBPM() {
    CAudioSignalSource* src = source.load(std::memory_order_acquire);
    return src ? src->GetBPM() : 0.0f;
}

int CMvMixerChannel::GetPosition() {
    CAudioSignalSource* src = source.load(std::memory_order_acquire);
    return src ? src->GetPosition() : 0;
}

// Returns -1 when there is no source, unlike GetPosition, which returns 0.
int CMvMixerChannel::GetLength() {
    CAudioSignalSource* src = source.load(std::memory_order_acquire);
    return src ? src->GetLength() : -1;
}

void CMvMixerChannel::PrepareRender(int stage) {
    if (CAudioSignalSource* src = source.load(std::memory_order_acquire))
        src->PrepareRender(stage);
}

// Only queues the source for the next Render. The previous source is not released here.
void CMvMixerChannel::SetSource(CAudioSignalSource* next) {
    if (next)
        pendingSource.store(next, std::memory_order_release);
}

CEffect* CMvMixerChannel::GetEffect(int index) const {
    if (index < 0 || index >= kChannelEffectSlots)
        return nullptr;
    return effects[index];
}

// With viaDryWet set, a dry/wet effect is faded fully wet or fully dry while staying active.
// Otherwise, and always for direct-path effects, the effect is activated or deactivated.
void CMvMixerChannel::SetEffectOn(int index, int on, int viaDryWet) {
    CEffect* e = GetEffect(index);
    if (!e)
        return;
    if (viaDryWet && e->UsesDryWet() == 1)
        e->SetDryWet(on ? 1.0f : 0.0f);
    else if (on)
        e->Activate();
    else
        e->Deactivate();
}

// Direct-path effects have no dry/wet mix, so parameter 0 takes its place, in thousandths. For
// example, 0.25 stores 250 and GetEffectDryWet reads back 0.25.
void CMvMixerChannel::SetEffectDryWet(int index, float x) {
    CEffect* e = GetEffect(index);
    if (!e)
        return;
    if (e->UsesDryWet() == 1)
        e->SetDryWet(x);
    else
        e->SetParameter(0, knobValue(x));
}

// A slot with no mapped knob ignores the call.
void CMvMixerChannel::SetEffectParam1(int index, float x) {
    CEffect* e = GetEffect(index);
    const int p = param1Index(index);
    if (e && p >= 0)
        e->SetParameter(p, knobValue(x));
}

void CMvMixerChannel::SetEffectParam2(int index, float x) {
    CEffect* e = GetEffect(index);
    const int p = param2Index(index);
    if (e && p >= 0)
        e->SetParameter(p, knobValue(x));
}

// Because knobValue rounds, a direct-path value reads back to the nearest thousandth. For example,
// 0.4567 returns 0.457.
float CMvMixerChannel::GetEffectDryWet(int index) {
    CEffect* e = GetEffect(index);
    if (!e)
        return 0.0f;
    if (e->UsesDryWet() == 1)
        return e->GetDryWet();
    return static_cast<float>(e->GetParameter(0)) / 1000.0f;
}

float CMvMixerChannel::GetEffectParam1(int index) {
    CEffect* e = GetEffect(index);
    const int p = param1Index(index);
    if (!e || p < 0)
        return 0.0f;
    return static_cast<float>(e->GetParameter(p)) / 1000.0f;
}

float CMvMixerChannel::GetEffectParam2(int index) {
    CEffect* e = GetEffect(index);
    const int p = param2Index(index);
    if (!e || p < 0)
        return 0.0f;
    return static_cast<float>(e->GetParameter(p)) / 1000.0f;
}

// The effect fills fixed kEffectTextSize buffers. The name is requested but not copied into text.
void CMvMixerChannel::GetEffectParameterText(int index, int parameter, char* text, size_t textSize,
                                             int addSpace) {
    CEffect* e = GetEffect(index);
    if (!e || !text || textSize == 0)
        return;
    char name[kEffectTextSize] = {};
    char value[kEffectTextSize] = {};
    char unit[kEffectTextSize] = {};
    e->GetParameterText(parameter, name, value, unit);
    // Forces a terminator in case the effect filled a buffer to its end, so the strlen in
    // appendText stays inside that buffer.
    value[kEffectTextSize - 1] = '\0';
    unit[kEffectTextSize - 1] = '\0';
    text[0] = '\0';
    appendText(text, textSize, value);
    if (unit[0]) {
        if (addSpace)
            appendText(text, textSize, " ");
        appendText(text, textSize, unit);
    }
}

// Dereferences the slot without checking it, so callers check it for null first.
void CMvMixerChannel::activateEqualizer() {
    CEffect* eq = effects[kEqualizerSlot];
    if (!eq->IsActive())
        eq->Activate();
}

// The gain is stored even while the band is killed, so releasing the kill restores it. Band n is
// effect parameter n.
void CMvMixerChannel::SetEqBandGain(int band, float db) {
    CEffect* eq = effects[kEqualizerSlot];
    if (!eq || band < 1 || band > 3 || !std::isfinite(db))
        return;
    activateEqualizer();
    eqGain[band - 1].store(db, std::memory_order_relaxed);
    if (!eqKill[band - 1].load(std::memory_order_relaxed))
        eq->SetParameter(band, roundDb(db));
}

// A kill sends -40 to the equaliser. Releasing the kill sends the stored gain again, so -6.4 goes
// out as -6.
void CMvMixerChannel::SetEqBandKill(int band, int on) {
    CEffect* eq = effects[kEqualizerSlot];
    if (!eq || band < 1 || band > 3)
        return;
    activateEqualizer();
    eqKill[band - 1].store(on ? 1 : 0, std::memory_order_relaxed);
    if (on)
        eq->SetParameter(band, -40);
    else
        eq->SetParameter(band, roundDb(eqGain[band - 1].load(std::memory_order_relaxed)));
}

float CMvMixerChannel::GetEqBandGain(int band) {
    if (!effects[kEqualizerSlot] || band < 1 || band > 3)
        return 0.0f;
    if (eqKill[band - 1].load(std::memory_order_relaxed))
        return -90.0f;
    return eqGain[band - 1].load(std::memory_order_relaxed);
}

// Creates the list only once. A second call keeps the existing list and its entries.
void createMixerChannelRegistry() {
    std::lock_guard<std::mutex> guard(g_registryLifetime);
    if (!g_channelRegistry.load(std::memory_order_acquire))
        g_channelRegistry.store(new MvLockedList(true), std::memory_order_release);
}

// The pointer is exchanged to null before the delete, so channels built or destroyed afterwards
// skip the registry.
void destroyMixerChannelRegistry() {
    std::lock_guard<std::mutex> guard(g_registryLifetime);
    delete g_channelRegistry.exchange(nullptr, std::memory_order_acq_rel);
}

// Counts entries by stepping with null out-pointers between beginIteration and endIteration. The
// lifetime mutex keeps destroy from deleting the list meanwhile.
int walkMixerChannelRegistry() {
    std::lock_guard<std::mutex> guard(g_registryLifetime);
    MvLockedList* registry = g_channelRegistry.load(std::memory_order_acquire);
    if (!registry)
        return 0;
    int n = 0;
    registry->beginIteration();
    while (registry->getNext(nullptr, nullptr, nullptr))
        ++n;
    registry->endIteration();
    return n;
}
