/*
 * The constructor fixes the bus width, the latency and the render function; after that the object
 * only answers queries and hands each block to that function in place. Its one parameter can be
 * set and read by a test but has no effect on the audio. State is a block of bytes held in memory,
 * so what a chain restores can be read back unchanged.
 */
#pragma once

// A small in-process plug-in for the chain and engine tests: it reports a
// chosen latency and applies a chosen function to each block.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace studio::test
{
class FakePlugin final : public juce::AudioPluginInstance
{
public:
    using Render = std::function<void (juce::AudioBuffer<float>&)>;

    FakePlugin (const juce::String& pluginName, int latency, Render renderFn = {}, bool mono = false)
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("In", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true)
                                         .withOutput ("Out", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true)),
          name (pluginName), render (std::move (renderFn)), monoOnly (mono)
    {
        setLatencySamples (latency);
        // AudioPluginInstance accepts only hosted parameters in its own addParameter, so the plain
        // one is reached through the AudioProcessor base. The processor owns the parameter from
        // here on.
        static_cast<juce::AudioProcessor*> (this)->addParameter (new juce::AudioParameterFloat ("gain", "Gain", 0.0f, 1.0f, 0.25f));
    }

    // Identity comes from the name alone: "Keeper" gives "/fake/Keeper.vst3" and the hash of
    // "Keeper" as both ids, so two fakes of the same name describe the same plug-in.
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.descriptiveName = name;
        d.pluginFormatName = "VST3";
        d.manufacturerName = "Fake";
        d.fileOrIdentifier = "/fake/" + name + ".vst3";
        d.uniqueId = name.hashCode();
        d.deprecatedUid = name.hashCode();
        d.numInputChannels = monoOnly ? 1 : 2;
        d.numOutputChannels = monoOnly ? 1 : 2;
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override { ++prepared; }
    void releaseResources() override {}

    // Without a render function the block passes through undelayed, even when a latency was
    // reported.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (render)
            render (buffer);
    }

    // Only the output set is checked for a mono fake; a stereo one accepts any layout.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return ! monoOnly || layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& dest) override { dest = savedState; }
    // The bytes are copied, so the caller's memory may go away after the call.
    void setStateInformation (const void* data, int size) override { savedState = juce::MemoryBlock (data, (size_t) size); }

    juce::String name;
    Render render;
    bool monoOnly;
    int prepared = 0;
    juce::MemoryBlock savedState;
};
}
