#pragma once

// Catalog fixtures and message-loop helpers for the engine tests.

#include "tests/support/TestFiles.h"
#include "tests/support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>


namespace studio::test
{
/** A plug-in description at a location, in a format. */
inline juce::PluginDescription describe (const juce::String& name, const juce::String& location,
                                         const juce::String& format = "VST3")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = "Maker";
    d.pluginFormatName = format;
    d.category = "Fx";
    d.fileOrIdentifier = location;
    d.uniqueId = name.hashCode();
    d.deprecatedUid = name.hashCode();
    return d;
}




/** The description of a real VST3 plug-in from Debian's zam-plugins, scanned in process. */
inline std::optional<juce::PluginDescription> realPlugin (const juce::String& bundle = "ZamComp.vst3")
{
    const juce::File file ("/usr/lib/vst3/" + bundle);

    if (! file.exists())
        return std::nullopt;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, file.getFullPathName());

    if (found.isEmpty())
        return std::nullopt;

    return *found[0];
}
}
