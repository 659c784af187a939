#pragma once

// What the end-to-end host programs share: the small catalog they start
// with, and the end of their standard input as their signal to stop.

#include "library/StoragePaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>

namespace studio::test
{
inline juce::PluginDescription hostPlugin (const juce::String& name, const juce::String& maker, bool instrument)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.isInstrument = instrument;
    d.version = "1.0.0";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = name.hashCode();
    return d;
}

/** Writes plugins.xml with two effects and an instrument into the support folder. */
inline void writeHostCatalog()
{
    juce::KnownPluginList list;
    list.addType (hostPlugin ("Echo Box", "Maker One", false));
    list.addType (hostPlugin ("Plate Verb", "Maker Two", false));
    list.addType (hostPlugin ("Soft Synth", "Maker One", true));
    StoragePaths::support().getChildFile ("plugins.xml").replaceWithText (list.createXml()->toString());
}

/** A thread that reads standard input to its end and then sets closed. */
inline std::thread watchStandardInput (std::atomic<bool>& closed)
{
    return std::thread ([&closed]
    {
        std::string line;
        while (std::getline (std::cin, line)) {}
        closed = true;
    });
}
}
