/*
 * Runs single blocks of constant or impulse samples through a chain of fake plug-ins and compares
 * the result with values worked out by hand. Slots 0 to 8 are inserts, whose mix blends dry with
 * wet, and slots 9 to 13 are buses, whose mix is a send level added to the dry signal. The fixture
 * prepares a new chain for each test, so no slot, mix or bypass carries over. Settings go in
 * through the setters and come back through the snapshot, the instance pointers and the reported
 * latency.
 */
#include "engine/SlotChain.h"
#include "tests/engine/FakePlugin.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
using test::FakePlugin;

// Long enough for the latest delayed impulse, at sample 256, to fall inside a single block.
constexpr int blockSize = 512;

std::unique_ptr<FakePlugin> fake (const juce::String& name, int latency = 0, FakePlugin::Render render = {})
{
    return std::make_unique<FakePlugin> (name, latency, std::move (render));
}

/** Output every sample as this constant, ignoring the input. */
FakePlugin::Render constant (float value)
{
    return [value] (juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, b.getNumSamples());
    };
}

juce::AudioBuffer<float> filled (float value)
{
    juce::AudioBuffer<float> b (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, blockSize);

    return b;
}

// Processing is in place, so the caller's buffer holds the output afterwards.
void run (SlotChain& chain, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    chain.process (buffer, midi);
}

struct PreparedChain : ::testing::Test
{
    SlotChain chain;
    void SetUp() override { chain.prepare (48000.0, blockSize, 2); }
};

// This chain is deliberately not prepared: latency and snapshot have to work before any audio
// setup.
TEST (SlotChain, NewChainIsEmptyWithDefaultMixes)
{
    SlotChain chain;
    EXPECT_EQ (chain.latencySamples(), 0);

    const auto snap = chain.snapshot();
    ASSERT_EQ (snap.size(), 14u);

    for (int i = 0; i < 14; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (snap[(size_t) i].key, juce::String (kSlots[i].key));
        // Inserts start fully wet and buses start with no send, so a freshly loaded bus plug-in is
        // silent until its mix is raised.
        EXPECT_EQ (snap[(size_t) i].mix, i < 9 ? 1.0f : 0.0f);
        EXPECT_EQ (snap[(size_t) i].bus, i >= 9);
        EXPECT_TRUE (snap[(size_t) i].identifier.isEmpty());
        EXPECT_EQ (snap[(size_t) i].state.getSize(), 0u);
        EXPECT_EQ (chain.instance (i), nullptr);
    }

    EXPECT_EQ (juce::String (kSlots[5].label), "DE-ESSER");
    EXPECT_EQ (juce::String (kSlots[13].key), "bus5");
}

// With 0.5 as input and 1.0 as wet signal, a mix of 0.25 gives 0.5 * 0.75 + 1.0 * 0.25 = 0.625. A
// plain blend at 0.9995 would give 0.99975, outside the tolerance, so a mix that close to one has
// to count as fully wet.
TEST_F (PreparedChain, InsertMixBlendsDryAndWet)
{
    struct Case { float mix; float expected; };

    for (const auto c : { Case { 0.5f, 0.75f }, Case { 0.9995f, 1.0f }, Case { 0.0f, 0.5f }, Case { 0.25f, 0.625f } })
    {
        SCOPED_TRACE (c.mix);
        chain.setInstance (2, fake ("One", 0, constant (1.0f)), nullptr);
        chain.setMix (2, c.mix);

        auto buffer = filled (0.5f);
        run (chain, buffer);

        EXPECT_NEAR (buffer.getSample (0, 10), c.expected, 1e-6);
        EXPECT_NEAR (buffer.getSample (1, 500), c.expected, 1e-6);
    }
}

// A send of 0.001 counts as off, both for the sound and for the latency, while 0.002 switches the
// bus on and brings in its 64 samples.
TEST_F (PreparedChain, BusesBelowTheSendThresholdAreInactive)
{
    chain.setInstance (9, fake ("Verb", 64, constant (1.0f)), nullptr);

    chain.setMix (9, 0.001f);
    // The input is silent and the fake outputs 1.0 regardless, so any sound in the result can only
    // come from the bus.
    auto quiet = filled (0.0f);
    run (chain, quiet);
    EXPECT_EQ (chain.latencySamples(), 0);
    EXPECT_EQ (quiet.getMagnitude (0, blockSize), 0.0f);

    chain.setMix (9, 0.002f);
    auto active = filled (0.0f);
    run (chain, active);
    EXPECT_EQ (chain.latencySamples(), 64);
    EXPECT_GT (active.getMagnitude (0, blockSize), 0.0f);
}

TEST_F (PreparedChain, LatencyAndBusDelaysAlignAnImpulse)
{
    // Plug-ins that pass the signal through but report latency: the chain
    // delays each path so all reach the sum with the largest bus latency.
    chain.setInstance (3, fake ("Comp", 100), nullptr);
    chain.setInstance (9, fake ("BusA", 64), nullptr);
    chain.setInstance (10, fake ("BusB", 256), nullptr);
    chain.setMix (9, 0.25f);
    chain.setMix (10, 0.5f);

    // The insert contributes its 100 samples and the buses only their largest: 100 + max (64, 256)
    // = 356.
    EXPECT_EQ (chain.latencySamples(), 356);

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    run (chain, buffer);

    for (int i = 0; i < blockSize; ++i)
    {
        // The dry path waits for the slowest bus and lands at 256. The 64-sample bus is delayed by
        // 256 - 64 = 192 and the 256-sample bus not at all, each scaled by its send. The insert's
        // 100 samples do not show, because the fake reports them without delaying and the whole
        // signal passes through it.
        const auto expected = i == 256 ? 1.0f : i == 192 ? 0.25f : i == 0 ? 0.5f : 0.0f;
        ASSERT_NEAR (buffer.getSample (0, i), expected, 1e-6) << "sample " << i;
        ASSERT_NEAR (buffer.getSample (1, i), expected, 1e-6) << "sample " << i;
    }

    // Bypassed slots drop out of the sum: first 100 + 64 = 164, then the remaining bus alone, 64.
    chain.setBypass (10, true);
    EXPECT_EQ (chain.latencySamples(), 164);
    chain.setBypass (3, true);
    EXPECT_EQ (chain.latencySamples(), 64);
}

// Mixes are clamped to 0..1, but a slot index outside 0..13 is ignored rather than moved to the
// nearest slot.
TEST_F (PreparedChain, OutOfRangeSlotsAndMixesAreClamped)
{
    chain.setMix (3, 1.7f);
    chain.setMix (4, -2.0f);
    chain.setBypass (14, true);
    chain.setMix (-1, 0.5f);
    chain.setInstance (14, fake ("Lost"), nullptr);

    const auto snap = chain.snapshot();
    EXPECT_EQ (snap[3].mix, 1.0f);
    EXPECT_EQ (snap[4].mix, 0.0f);
    EXPECT_EQ (chain.instance (14), nullptr);
    EXPECT_EQ (chain.instance (-1), nullptr);

    // If index 14 had been clamped to 13, that last bus would now be bypassed.
    for (const auto& s : snap)
        EXPECT_FALSE (s.bypass);
}

// The fake clears the buffer before it throws, so getting 0.3 back requires the chain to restore
// the input it held before the call, not merely to catch the exception.
TEST_F (PreparedChain, ThrowingInsertIsTransparentForTheBlock)
{
    chain.setInstance (0, fake ("Bad", 0, [] (juce::AudioBuffer<float>& b)
    {
        b.clear();
        throw std::runtime_error ("broken");
    }), nullptr);

    auto buffer = filled (0.3f);
    run (chain, buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 7), 0.3f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 7), 0.3f);
}

// The left channel gives 0.1 * 2 = 0.2 on both sides. Using the right one would give 0.8, and
// averaging the two 0.5.
TEST_F (PreparedChain, MonoPluginGetsTheLeftChannelAndFeedsBoth)
{
    chain.setInstance (1, std::make_unique<FakePlugin> ("Mono", 0, [] (juce::AudioBuffer<float>& b)
    {
        b.applyGain (2.0f);
    }, true), nullptr);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.1f, blockSize);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.4f, blockSize);
    run (chain, buffer);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 3), 0.2f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 3), 0.2f);
}

// The hook runs once for each load or clear, which lets its owner let go of the old instance.
TEST_F (PreparedChain, SetInstanceCallsBeforeChangeAndRestoresState)
{
    int calls = 0;
    chain.beforeChange = [&] { ++calls; };

    const juce::MemoryBlock state ("abc", 3);
    chain.setInstance (6, fake ("Keeper"), &state);
    EXPECT_EQ (calls, 1);

    const auto snap = chain.snapshot();
    EXPECT_EQ (snap[6].name, "Keeper");
    // A JUCE identifier string begins with the format and the name; the rest is derived from
    // hashes, so only the start is compared.
    EXPECT_TRUE (snap[6].identifier.startsWith ("VST3-Keeper"));
    EXPECT_TRUE (snap[6].descriptionXml.contains ("PLUGIN"));
    // The same three bytes went through the fake's setStateInformation and came back by way of the
    // snapshot.
    EXPECT_EQ (snap[6].state, state);

    chain.clear (6);
    EXPECT_EQ (calls, 2);
    EXPECT_TRUE (chain.snapshot()[6].identifier.isEmpty());
}
}
}
