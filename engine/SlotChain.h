#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace studio
{
/** One row of the slot table: the slot's key, label, role and whether it is a bus. */
struct SlotInfo
{
    const char* key;
    const char* label;
    int role;
    bool bus;
};

/** Number of slots in the chain: nine inserts (0..8) and five buses (9..13). */
constexpr int numSlots = 14;

/** The fixed table of the chain's 14 slots. */
extern const SlotInfo kSlots[numSlots];

/** The saved form of one slot. */
struct SlotSnapshot
{
    juce::String key, label;
    int role = 0;
    bool bus = false;
    bool bypass = false;
    float mix = 1.0f;
    juce::String identifier, name, descriptionXml;
    juce::MemoryBlock state;   ///< the plug-in's state; empty for an empty slot
};

/** Nine insert slots in series, each with a dry/wet mix, then five bus slots
    fed in parallel from the end of the inserts, each with a send level,
    delay-aligned and summed back onto the main path.

    process() runs on the audio thread and only tries the lock; every other
    operation runs on the message thread. Slot indexes outside 0..13 are
    ignored everywhere.
*/
class SlotChain
{
public:
    SlotChain();
    ~SlotChain();

    /** Called before any slot's plug-in is replaced, outside the lock. */
    std::function<void()> beforeChange;

    /** Sizes the scratch buffers and delay lines and prepares every instance. */
    void prepare (double sampleRate, int blockSize, int channels);

    /** releaseResources of every instance. */
    void release();

    /** Runs the chain over a block; when the lock is busy the block passes through untouched. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Puts a new instance (or none) in a slot, with an optional state block;
        the old instance is deleted after the lock is released. Out of range:
        the given instance is deleted and nothing else happens. */
    void setInstance (int slot, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::MemoryBlock* state);

    /** Empties a slot. */
    void clear (int slot);

    /** The slot's instance, or null (message thread only, no lock). */
    juce::AudioPluginInstance* instance (int slot) const;

    void setBypass (int slot, bool bypass);

    /** Sets the mix (or send level) clamped to 0..1. */
    void setMix (int slot, float mix);

    /** Total latency of the chain in samples. */
    int latencySamples() const;

    /** One snapshot per slot, in slot order. */
    std::vector<SlotSnapshot> snapshot() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SlotChain)
};
}
