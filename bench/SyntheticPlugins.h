/*
 * Builds a plug-in catalog from index numbers alone and writes it as XML, so separate benchmark
 * runs with equal counts load equal entries.
 */
#pragma once

// A plugins.xml of made-up plug-ins, for the benchmarks.

#include <juce_audio_processors/juce_audio_processors.h>

namespace studio::bench
{
/** A plausible, distinct plug-in description; the same for the same number. */
inline juce::PluginDescription syntheticDescription (int i)
{
    static const char* const words[] = { "Comp", "Verb", "Delay", "EQ", "Gate", "Chorus", "Tape", "Vintage",
                                         "Space", "Bus", "Limiter", "Tube", "Pitch", "Echo", "Phaser", "Saturn" };
    // Seeding with the index repeats the same draws; sixteen words give only 256 pairs, so the
    // number appended to the name keeps it distinct.
    juce::Random random (i);
    juce::PluginDescription d;
    d.name = juce::String (words[random.nextInt (16)]) + " " + words[random.nextInt (16)] + " " + juce::String (i);
    d.descriptiveName = d.name + " by maker " + juce::String (i % 97);
    d.manufacturerName = "Maker " + juce::String (i % 97);
    d.pluginFormatName = "VST3";
    d.category = (i % 5 == 0) ? "Instrument|Synth" : "Fx|Dynamics";
    d.version = "1.0." + juce::String (i % 10);
    // For i = 100 this is Maker3/Plugin100.vst3, since 100 % 97 = 3.
    d.fileOrIdentifier = "/usr/lib/vst3/Maker" + juce::String (i % 97) + "/Plugin" + juce::String (i) + ".vst3";
    // The two id ranges stay apart while i is below 65536.
    d.uniqueId = 0x10000 + i;
    d.deprecatedUid = 0x20000 + i;
    d.isInstrument = (i % 5 == 0);
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.lastFileModTime = juce::Time (1700000000000 + i);
    d.lastInfoUpdateTime = d.lastFileModTime;
    return d;
}

/** Writes a plugins.xml of that many synthetic plug-ins. */
inline bool writeSyntheticCache (const juce::File& file, int count)
{
    juce::XmlElement root ("KNOWNPLUGINS");

    // The root element takes ownership of each released child; a count of zero leaves it empty.
    for (int i = 0; i < count; ++i)
        root.addChildElement (syntheticDescription (i).createXml().release());

    return file.replaceWithText (root.toString());
}
}
