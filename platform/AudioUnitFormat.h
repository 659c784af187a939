#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace studio::platform
{
/** The "AudioUnit" plug-in format. Linux has no Audio Units: this format
    finds no plug-ins and creates no instances, and it reports every existing
    catalog entry as still present, so entries it cannot test are never
    removed as deleted. */
class AudioUnitFormat final : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "AudioUnit"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return false; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }

    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (nullptr, "Audio Units are not available on this system.");
    }
};
}
