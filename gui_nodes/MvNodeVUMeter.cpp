/*
 * Turns an audio level into a lit bar length through a table of levels, one entry per pixel of the
 * meter's long side. The bar eases toward its target, and a peak marker holds and then falls; both
 * are drawn as regions copied from the skin image. buildTable fills the table after sizes and
 * offsets are known. setLevel finds the target index and moves barLength and peakPosition by the
 * time since its previous call; draw rounds both down to granularity steps. Bar, target, peak and
 * the peak switch are atomics that draw only reads.
 */
#include "gui_nodes/MvNodeVUMeter.h"

#include "common/MvAttributeList.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

MvNodeVUMeter::MvNodeVUMeter(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    buildTable();
}

MvNodeVUMeter::~MvNodeVUMeter() = default;

void MvNodeVUMeter::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (a) {
        reversed = a->getBool("reversed", false);
        peakEnabled.store(!a->getBool("peakdisabled", false));
        granularity = a->getFloat("granularity", 0);
        // A granularity below 1, or NaN, becomes 1.
        if (!(granularity >= 1)) granularity = 1;
        // A missing offset (-1) becomes 0.
        offsetBegin = std::max(0, a->getInt("offsetbegin", -1));
        offsetEnd = std::max(0, a->getInt("offsetend", -1));
    }
    buildTable();
}

void MvNodeVUMeter::buildTable() {
    // Example: a 150x20 meter with offsets 10 and 20 has L = 120.
    const int L = std::max(int(width), int(height)) - offsetEnd - offsetBegin;
    length = L;
    levelTable_.assign(size_t(std::max(L, 0)), 0.0f);
    if (L <= 0) return;
    // The table runs in four segments: a third, a sixth, a third and the remainder. For L = 120
    // these are 40, 20, 40 and 20 entries, rising from -45 to -10, -8.5 to -4, -3 to 4, and 5.5 to
    // 10. The table only ever rises, which setLevel's search relies on.
    const int g = L / 3;
    const int f = L / 6;
    // Short meters would divide by zero; the divisors stay at least 1.
    const float gd = float(std::max(g - 1, 1));
    const float fd = float(std::max(f - 1, 1));
    auto put = [&](int i, float v) {
        if (i >= 0 && i < L) levelTable_[size_t(i)] = v;
    };
    for (int i = 0; i < g; ++i) put(i, -10.0f - 35.0f * float(g - 1 - i) / gd);
    for (int i = 0; i < f; ++i) put(g + i, -4.0f - 4.5f * float(f - 1 - i) / fd);
    for (int i = 0; i < g; ++i) put(g + f + i, 7.0f * float(i) / gd - 3.0f);
    for (int i = 0; i < L - 2 * g - f; ++i) put(2 * g + f + i, 5.5f + 4.5f * float(i) / fd);
}

int MvNodeVUMeter::clampIndex(long index) const {
    // An empty meter maps every index to 0.
    if (length <= 0) return 0;
    return int(std::clamp<long>(index, 0, length - 1));
}

float MvNodeVUMeter::getTableEntry(int index) const {
    if (levelTable_.empty()) return 0.0f;
    return levelTable_[size_t(clampIndex(index))];
}

void MvNodeVUMeter::setLevel(float level) {
    const int L = length;
    if (L <= 0) return;
    // Example, L = 120: a level of -12 gives v = 0, and the highest entry not above 0 is index 76
    // (entry 76 is about -0.13, entry 77 about 0.05). Any v not above entry 0 gives target 0.
    const float v = level + 12.0f;
    int target = 0;
    if (v > levelTable_[0]) {
        for (int i = L - 1; i >= 1; --i) {
            if (levelTable_[size_t(i)] <= v) {
                target = i;
                break;
            }
        }
    }
    targetLength.store(float(target));

    timing_.tick();
    // dt is the time since the previous setLevel, so the easing follows real time however often
    // levels arrive.
    const double dt = timing_.lapMs() / 1000.0;
    const float s = float(L * dt);
    float bar = barLength.load();
    // The bar rises 4 lengths per second and falls 1; with L = 120 and dt 0.05, it moves up by at
    // most 24 or down by at most 6.
    if (float(target) > bar)
        bar = std::min(float(target), bar + 4.0f * s);
    else if (float(target) < bar)
        bar = std::max(float(target), bar - s);
    barLength.store(bar);

    float peak = peakPosition.load();
    // The peak rides the bar up. Once the bar drops below it, the first call starts a hold, and
    // after 2 s of hold the peak sinks at a fifth of a length per second.
    if (bar >= peak) {
        peak = bar;
        peakHold = -1;
    } else if (peakHold < 0) {
        peakHold = 0;
    } else {
        peakHold += float(dt);
        if (peakHold > 2.0f) peak = std::max(0.0f, peak - 0.2f * s);
    }
    peakPosition.store(peak);
    // The shown level is the table entry at the bar's rounded position, minus 8.
    displayedLevel.store(levelTable_[size_t(clampIndex(std::lrint(bar)))] - 8.0f);
}

void MvNodeVUMeter::setLevelFraction(float fraction) {
    // Above 1 would light the atlas beyond the sprite; NaN lights nothing.
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    // A fraction of the meter's length, with peak drawing switched off.
    barLength.store(float(std::max(length, 0)) * fraction);
    peakEnabled.store(false);
}

void MvNodeVUMeter::draw(double elapsedSeconds) {
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!isVisible() || !skin) return;
    const float G = granularity;
    const float L = float(length);
    if (length > 0) {
        // Both lengths stay inside the bar: the lit region (c + G) never passes its end.
        const float top = std::max(0.0f, L - G);
        // Example: G = 4 and a bar of 37.6 give c = 4 * floor(9.4) = 36, so 40 units are lit.
        const float c = std::clamp(std::rint(G * std::floor(barLength.load() / G)), 0.0f, top);
        const float p = std::clamp(std::rint(G * std::floor(peakPosition.load() / G)), 0.0f, top);
        const bool peak = peakEnabled.load();
        const float ob = float(offsetBegin);
        // Horizontal meters grow from the left past offsetBegin, or from the right when reversed;
        // vertical ones grow from the bottom, or from the top when reversed. Each call copies the
        // matching region of the skin image at (upx, upy) onto the node at (posx, posy), and the
        // peak is one step of G.
        if (width > height) {
            if (!reversed) {
                skin->drawRegionStretched(upx + ob, upy, c + G, height, posx + ob, posy, c + G, height, kBlendAlpha, 1,
                                          false);
                if (peak)
                    skin->drawRegionStretched(upx + ob + p, upy, G, height, posx + ob + p, posy, G, height,
                                              kBlendAlpha, 1, false);
            } else {
                skin->drawRegionStretched(upx + width - c - ob - G, upy, c + G, height, posx + width - c - ob - G,
                                          posy, c + G, height, kBlendAlpha, 1, false);
                if (peak)
                    skin->drawRegionStretched(upx + width - p - ob - G, upy, G, height, posx + width - p - ob - G,
                                              posy, G, height, kBlendAlpha, 1, false);
            }
        } else if (!reversed) {
            skin->drawRegionStretched(upx, upy + height - c - ob - G, width, c + G, posx, posy + height - c - ob - G,
                                      width, c + G, kBlendAlpha, 1, false);
            if (peak)
                skin->drawRegionStretched(upx, upy + height - p - ob - G, width, G, posx, posy + height - p - ob - G,
                                          width, G, kBlendAlpha, 1, false);
        } else {
            skin->drawRegionStretched(upx, upy + ob, width, c + G, posx, posy + ob, width, c + G, kBlendAlpha, 1,
                                      false);
            if (peak)
                skin->drawRegionStretched(upx, upy + ob + p, width, G, posx, posy + ob + p, width, G, kBlendAlpha, 1,
                                          false);
        }
    }
    MvDrawNode::draw(elapsedSeconds);
}
