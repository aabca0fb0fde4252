/*
 * Tests the mixer channel, which pulls a block from its audio source, adds an offset of 1e-25 to
 * every sample and runs its built-in effects slot by slot. A replaceable factory creates the
 * effects. The fixture installs one that builds fake effects at the same indices and removes it
 * afterwards. The effects are created in the channel constructor, so the factory must be set
 * before a channel is made, and a third argument of 1 builds the channel with no effects at all.
 * The tests cover how each index is set up, how knobs and dry/wet map to integer parameters,
 * parameter text, the equaliser, deferred source switching, block splitting and the registry of
 * live channels.
 */
#include "audio/CMvMixerChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioFakes.h"
#include "audio/MvBuiltinEffects.h"

namespace {

// The slots a channel fills are 0 to 11 and 15 to 19. Slots 12 to 14 and 20 upward stay empty.
bool slotHasEffect(int index) {
    return index <= 11 || (index >= 15 && index <= 19);
}

// Fake effects at the indices of the built-in ones; the equaliser, bit crusher,
// beat splice and cut-off filters use the direct path.
CEffect* fakeFactory(int index, void* context, CAudioSignalSource* source) {
    if (!slotHasEffect(index))
        return nullptr;
    // Indices 11 and 15 to 19 are built for the direct path (constructor argument 0). All other
    // indices use dry/wet.
    const int usesDryWet = (index == 11 || index >= 15) ? 0 : 1;
    auto* e = new FakeEffect(context, source, usesDryWet);
    // The name is the slot index, so the effect log records slot order.
    e->name = std::to_string(index);
    // Intensities after construction: the equaliser always processes, the
    // cut-off filters start at their centre.
    if (index == 11)
        e->params[0] = 1000;
    else if (index >= 17)
        e->params[0] = 500;
    return e;
}

// The fixture installs the fake factory for every test and clears it afterwards, so it does not
// carry over into other tests.
class ChannelTest : public testing::Test {
protected:
    void SetUp() override { setBuiltinEffectFactory(fakeFactory); }
    void TearDown() override { setBuiltinEffectFactory(nullptr); }

    // dynamic_cast yields null for an empty slot, and the tests use that to skip it.
    static FakeEffect* fx(CMvMixerChannel& c, int index) { return dynamic_cast<FakeEffect*>(c.GetEffect(index)); }
};

}  // namespace

// The base source ignores the mix-point setters: mix-in reads 0 and mix-out reads -1, in seconds
// and in frames alike.
TEST(CAudioSignalSource, BaseMixPointsAreUnset) {
    FakeSource s;
    s.SetMixInTime(1.5);
    s.SetMixOutFrame(100);
    EXPECT_EQ(s.GetMixInTime(), 0.0);
    EXPECT_EQ(s.GetMixOutTime(), -1.0);
    EXPECT_EQ(s.GetMixInFrame(), 0);
    EXPECT_EQ(s.GetMixOutFrame(), -1);
}

// Each entry lists, in order, the (parameter, value) SetParameter calls that one effect received
// while the channel was being built. Slots 8, 10 and 11 receive none.
TEST_F(ChannelTest, BuiltInEffectsAreSetUpByIndex) {
    int context = 0;
    FakeSource deck;
    CMvMixerChannel channel(&deck, &context, 0);
    // The variant or type of each index; direct-path effects other than the
    // equaliser and the one-knob filter are then switched off by parameter 0.
    struct Expect {
        int index;
        std::vector<std::pair<int, int>> calls;
    } setups[] = {{0, {{0, 0}}},   {1, {{0, 1}}},           {2, {{0, 5}}},           {3, {{0, 0}}},
                  {4, {{0, 1}}},   {5, {{0, 2}}},           {6, {{0, 3}}},           {7, {{0, 4}}},
                  {9, {{0, 1}}},   {15, {{0, 0}}},          {16, {{0, 0}}},          {17, {{10, 1}, {0, 0}}},
                  {18, {{10, 2}, {0, 0}}}, {19, {{10, 0}}}, {8, {}}, {10, {}}, {11, {}}};
    for (const Expect& e : setups) {
        FakeEffect* f = fx(channel, e.index);
        ASSERT_NE(f, nullptr) << e.index;
        EXPECT_EQ(f->setCalls, e.calls) << e.index;
    }
    // After construction only the equaliser (11) and the one-knob filter (19) are active, and only
    // the equaliser has dry/wet 1. Every other effect waits at dry/wet 0. Indices -1 and 32 lie
    // outside the slots and return null.
    for (int i = 0; i < kChannelEffectSlots; ++i) {
        if (!slotHasEffect(i)) {
            EXPECT_EQ(channel.GetEffect(i), nullptr) << i;
            continue;
        }
        FakeEffect* f = fx(channel, i);
        EXPECT_EQ(f->GetDryWet(), i == 11 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(f->IsActive(), i == 11 || i == 19) << i;
    }
    EXPECT_EQ(channel.GetEffect(-1), nullptr);
    EXPECT_EQ(channel.GetEffect(32), nullptr);
}

// With no effects the source overwrites the 9.0 filler, and each sample gains exactly 1e-25.
TEST_F(ChannelTest, WithoutBuiltInEffectsOnlyTheOffsetIsAdded) {
    FakeSource deck(0.5f, -0.25f);
    CMvMixerChannel channel(&deck, nullptr, 1);
    for (int i = 0; i < kChannelEffectSlots; ++i)
        ASSERT_EQ(channel.GetEffect(i), nullptr);
    std::vector<float> block(2 * 64, 9.0f);
    channel.Render(block.data(), 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(block[2 * i], 0.5f + 1e-25f);
        ASSERT_EQ(block[2 * i + 1], -0.25f + 1e-25f);
    }
    // Without a source the block passed in is processed in place.
    CMvMixerChannel master(nullptr, nullptr, 1);
    // Input values of 1e-30 x i make any extra scaling or mixing show up against the plain sum.
    std::vector<float> bus(2 * 32);
    for (size_t i = 0; i < bus.size(); ++i)
        bus[i] = 1e-30f * static_cast<float>(i);
    const std::vector<float> before = bus;
    master.Render(bus.data(), 32);
    for (size_t i = 0; i < bus.size(); ++i)
        ASSERT_EQ(bus[i], before[i] + 1e-25f);
    // bus[0] starts at 0, so the output there is the offset alone.
    EXPECT_EQ(bus[0], 1e-25f);
}

// A channel without a source reports tempo 0, position 0 and length -1, and PrepareRender has
// nothing to forward. With a source, all three values and PrepareRender pass straight through.
TEST_F(ChannelTest, WithoutSourceTempoPositionAndLengthAreEmpty) {
    CMvMixerChannel master(nullptr, nullptr, 1);
    EXPECT_EQ(master.GetBPM(), 0.0f);
    EXPECT_EQ(master.GetPosition(), 0);
    EXPECT_EQ(master.GetLength(), -1);
    master.PrepareRender(0);  // nothing to forward to
    FakeSource deck;
    deck.bpm = 124.0f;
    deck.position = 4410;
    deck.length = 88200;
    CMvMixerChannel channel(&deck, nullptr, 1);
    EXPECT_EQ(channel.GetBPM(), 124.0f);
    EXPECT_EQ(channel.GetPosition(), 4410);
    EXPECT_EQ(channel.GetLength(), 88200);
    channel.PrepareRender(1);
    EXPECT_EQ(deck.prepares, 1);
}

// Each fake appends its name to order when it processes, so the log shows which effects ran and in
// what sequence.
TEST_F(ChannelTest, EffectsRunInSlotOrderWithTheSourceTempo) {
    std::vector<std::string> order;
    FakeSource deck(0.5f, 0.5f);
    deck.bpm = 126.0f;
    CMvMixerChannel channel(&deck, nullptr, 0);
    for (int i = 0; i < kChannelEffectSlots; ++i) {
        if (FakeEffect* f = fx(channel, i)) {
            f->log = &order;
            f->factor = 1.0f;
        }
    }
    for (int i : {4, 9})
        channel.SetEffectDryWet(i, 1.0f);
    // Raising the bit crusher's parameter 0 above 0 switches on its direct path.
    fx(channel, 15)->SetParameter(0, 500);
    std::vector<float> block(2 * 16);
    channel.Render(block.data(), 16);
    // Dry/wet effects above 0 and direct effects whose parameter 0 is above 0
    // (the beat splice and the two cut-off filters start at 0), in slot order.
    EXPECT_EQ(order, (std::vector<std::string>{"4", "9", "11", "15", "19"}));
    // The equaliser saw the deck's tempo of 126 in its last process call.
    EXPECT_EQ(fx(channel, 11)->lastBpm, 126.0f);
}

// With last argument 1, a dry/wet effect is switched by setting dry/wet to 1 or 0, without calling
// Activate. A direct-path effect is activated or deactivated instead, and its dry/wet stays 0.
// With last argument 0, even a dry/wet effect is activated directly.
TEST_F(ChannelTest, SetEffectOnUsesDryWetOnlyWhereTheEffectDoes) {
    FakeSource deck;
    CMvMixerChannel channel(&deck, nullptr, 0);
    channel.SetEffectOn(4, 1, 1);  // the flanger: dry/wet 1.0
    EXPECT_EQ(fx(channel, 4)->GetDryWet(), 1.0f);
    EXPECT_EQ(fx(channel, 4)->activations, 0);
    channel.SetEffectOn(4, 0, 1);
    EXPECT_EQ(fx(channel, 4)->GetDryWet(), 0.0f);

    channel.SetEffectOn(15, 1, 1);  // the bit crusher: activated instead
    EXPECT_TRUE(fx(channel, 15)->IsActive());
    EXPECT_EQ(fx(channel, 15)->GetDryWet(), 0.0f);
    channel.SetEffectOn(15, 0, 1);
    EXPECT_FALSE(fx(channel, 15)->IsActive());

    channel.SetEffectOn(4, 1, 0);  // not via dry/wet: Activate
    EXPECT_TRUE(fx(channel, 4)->IsActive());
    EXPECT_EQ(fx(channel, 4)->GetDryWet(), 0.0f);
}

// Knob and dry/wet values in 0..1 are stored as the value x 1000 in an integer parameter. Which
// parameter a knob reaches depends on the index. Indices without that knob ignore the call and
// read 0.
TEST_F(ChannelTest, KnobsReachTheParametersOfEachIndex) {
    FakeSource deck;
    CMvMixerChannel channel(&deck, nullptr, 0);
    for (int i = 0; i < kChannelEffectSlots; ++i)
        if (FakeEffect* f = fx(channel, i))
            f->setCalls.clear();

    channel.SetEffectParam2(4, 0.25f);  // Flanger feedback
    EXPECT_EQ(fx(channel, 4)->params[2], 250);
    EXPECT_EQ(channel.GetEffectParam2(4), 0.25f);
    channel.SetEffectParam2(0, 0.7f);  // Beat Waw has no second knob
    EXPECT_TRUE(fx(channel, 0)->setCalls.empty());
    EXPECT_EQ(channel.GetEffectParam2(0), 0.0f);

    channel.SetEffectParam1(10, 0.4f);  // the phaser's knob is parameter 0
    EXPECT_EQ(fx(channel, 10)->params[0], 400);
    channel.SetEffectParam1(3, 0.4f);  // index 3 has no knob
    EXPECT_TRUE(fx(channel, 3)->setCalls.empty());
    for (int i : {0, 1, 4, 6, 7, 8, 9, 17, 18, 19}) {
        channel.SetEffectParam1(i, 0.123f);
        EXPECT_EQ(fx(channel, i)->params[1], 123) << i;
        EXPECT_EQ(channel.GetEffectParam1(i), 0.123f) << i;
    }

    // Rounding half to even on the single-precision product.
    channel.SetEffectParam1(17, 0.0005f);
    // Inputs near 0.5 and 1.5 round to 0 and 2, a pair that neither truncation nor half-up
    // rounding gives.
    EXPECT_EQ(fx(channel, 17)->params[1], 0);
    channel.SetEffectParam1(17, 0.0015f);
    EXPECT_EQ(fx(channel, 17)->params[1], 2);

    // Dry/wet of a direct effect is its parameter 0.
    channel.SetEffectDryWet(15, 0.75f);
    EXPECT_EQ(fx(channel, 15)->params[0], 750);
    EXPECT_EQ(channel.GetEffectDryWet(15), 0.75f);
    // Index 8 is a dry/wet effect, so its value reads back as the dry/wet itself.
    channel.SetEffectDryWet(8, 0.3f);
    EXPECT_EQ(channel.GetEffectDryWet(8), 0.3f);
}

// Empty slots (12 to 14 and 20 upward) and negative or oversized indices are ignored by every
// setter. The getters return 0, and the text buffer keeps its contents.
TEST_F(ChannelTest, EmptyAndOutOfRangeSlotsDoNothingAndReadZero) {
    FakeSource deck;
    CMvMixerChannel channel(&deck, nullptr, 0);
    for (int i : {-1, 12, 13, 14, 20, 31, 32, 1000}) {
        channel.SetEffectOn(i, 1, 1);
        channel.SetEffectDryWet(i, 0.5f);
        channel.SetEffectParam1(i, 0.5f);
        channel.SetEffectParam2(i, 0.5f);
        EXPECT_EQ(channel.GetEffectDryWet(i), 0.0f);
        EXPECT_EQ(channel.GetEffectParam1(i), 0.0f);
        EXPECT_EQ(channel.GetEffectParam2(i), 0.0f);
        char text[16] = "keep";
        channel.GetEffectParameterText(i, 0, text, 1);
        EXPECT_STREQ(text, "keep");
    }
}

// The text is the effect's value text followed by its unit, with a space between them when the
// last argument is 1. The result is cut to fit the buffer, so 5 bytes hold "1.2 " plus the
// terminator. An empty unit adds no space.
TEST_F(ChannelTest, ParameterTextAppendsTheUnit) {
    FakeSource deck;
    CMvMixerChannel channel(&deck, nullptr, 0);
    fx(channel, 17)->valueText = "1.2";
    fx(channel, 17)->unitText = "kHz";
    char text[32];
    channel.GetEffectParameterText(17, 0, text, 1);
    EXPECT_STREQ(text, "1.2 kHz");
    channel.GetEffectParameterText(17, 0, text, 0);
    EXPECT_STREQ(text, "1.2kHz");
    char small[5];
    channel.GetEffectParameterText(17, 0, small, 1);
    EXPECT_STREQ(small, "1.2 ");
    fx(channel, 17)->valueText = "OFF";
    fx(channel, 17)->unitText = "";
    channel.GetEffectParameterText(17, 0, text, 1);
    EXPECT_STREQ(text, "OFF");
    channel.GetEffectParameterText(17, 0, nullptr, 8, 1);  // no buffer: nothing
}

// Killing a band stores -40 in its parameter and makes the gain read -90. A gain set during a kill
// is kept and applied when the kill is released.
TEST_F(ChannelTest, EqualiserKillAndGain) {
    FakeSource deck;
    CMvMixerChannel channel(&deck, nullptr, 0);
    FakeEffect* eq = fx(channel, CMvMixerChannel::kEqualizerSlot);
    channel.SetEqBandKill(2, 1);
    EXPECT_EQ(eq->params[2], -40);
    channel.SetEqBandGain(2, 6.0f);
    EXPECT_EQ(eq->params[2], -40);  // still killed
    EXPECT_EQ(channel.GetEqBandGain(2), -90.0f);
    channel.SetEqBandKill(2, 0);
    EXPECT_EQ(eq->params[2], 6);
    EXPECT_EQ(channel.GetEqBandGain(2), 6.0f);

    channel.SetEqBandGain(1, -2.5f);  // rint: half to even
    EXPECT_EQ(eq->params[1], -2);
    EXPECT_EQ(channel.GetEqBandGain(1), -2.5f);
    channel.SetEqBandGain(3, 3.6f);
    EXPECT_EQ(eq->params[3], 4);

    // An equaliser that was switched off is switched on again by a change.
    eq->Deactivate();
    channel.SetEqBandGain(1, 0.0f);
    EXPECT_TRUE(eq->IsActive());

    // Bands outside 1..3 are refused.
    eq->setCalls.clear();
    channel.SetEqBandGain(0, 5.0f);
    channel.SetEqBandGain(4, 5.0f);
    channel.SetEqBandKill(-1, 1);
    EXPECT_TRUE(eq->setCalls.empty());
    EXPECT_EQ(channel.GetEqBandGain(4), 0.0f);

    // A channel built without effects has no equaliser, so band calls do nothing and reads return
    // 0.
    CMvMixerChannel master(nullptr, nullptr, 1);
    master.SetEqBandGain(1, 6.0f);
    master.SetEqBandKill(1, 1);
    EXPECT_EQ(master.GetEqBandGain(1), 0.0f);
}

// SetSource(nullptr) with nothing pending changes nothing. A new source is taken up only at the
// start of the next Render, so GetBPM still reads the old deck until then, and each source renders
// exactly once.
TEST_F(ChannelTest, SourceSwitchTakesEffectAtTheNextRender) {
    FakeSource deck(0.5f, 0.5f), line(0.25f, 0.25f);
    deck.bpm = 120.0f;
    line.bpm = 90.0f;
    CMvMixerChannel channel(&deck, nullptr, 1);
    channel.SetSource(nullptr);  // nothing pending: the deck keeps playing
    std::vector<float> block(2 * 8);
    channel.Render(block.data(), 8);
    EXPECT_EQ(block[0], 0.5f + 1e-25f);

    channel.SetSource(&line);
    EXPECT_EQ(channel.GetBPM(), 120.0f);  // until the next block
    channel.Render(block.data(), 8);
    EXPECT_EQ(block[0], 0.25f + 1e-25f);
    EXPECT_EQ(channel.GetBPM(), 90.0f);
    EXPECT_EQ(deck.renders, 1);
    EXPECT_EQ(line.renders, 1);
}

// A block of 2 x kMaxRenderFrames + 100 frames reaches both the source and the effect in slot 4 in
// pieces of at most kMaxRenderFrames. The last sample is the source value plus the offset, negated
// by the fake at full dry/wet.
TEST_F(ChannelTest, LongBlocksReachSourceAndEffectsInPieces) {
    FakeSource deck(0.5f, 0.5f);
    CMvMixerChannel channel(&deck, nullptr, 0);
    channel.SetEffectDryWet(4, 1.0f);
    const int frames = 2 * kMaxRenderFrames + 100;
    std::vector<float> block(2 * static_cast<size_t>(frames));
    channel.Render(block.data(), frames);
    EXPECT_EQ(deck.maxFramesSeen, kMaxRenderFrames);
    EXPECT_EQ(fx(channel, 4)->maxCount, kMaxRenderFrames);
    EXPECT_EQ(block.back(), -(0.5f + 1e-25f));
}

// The registry counts live channels. It starts empty, is created only once even when asked twice,
// and follows construction and destruction, heap channels included. Once it is destroyed, new
// channels are no longer counted.
TEST_F(ChannelTest, RegistryHoldsEveryLiveChannel) {
    EXPECT_EQ(walkMixerChannelRegistry(), 0);
    createMixerChannelRegistry();
    createMixerChannelRegistry();  // only once
    {
        CMvMixerChannel a(nullptr, nullptr, 1);
        auto* b = new CMvMixerChannel(nullptr, nullptr, 1);
        EXPECT_EQ(walkMixerChannelRegistry(), 2);
        delete b;
        EXPECT_EQ(walkMixerChannelRegistry(), 1);
    }
    EXPECT_EQ(walkMixerChannelRegistry(), 0);
    destroyMixerChannelRegistry();
    CMvMixerChannel late(nullptr, nullptr, 1);  // no registry: nothing to join
    EXPECT_EQ(walkMixerChannelRegistry(), 0);
}
