#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace studio
{
/** What a plug-in is for, in the order of the slot chain's insert slots. */
enum Role : int
{
    tune = 0,
    noise,
    eq,
    comp,
    deess,
    reverb,
    delay,
    mod,
    custom,
    bus
};

/** One installed plug-in. */
struct CatalogEntry
{
    juce::String id;                      ///< createIdentifierString() of the description
    juce::String name;                    ///< the name, or the descriptive name when the name is empty
    juce::String maker;                   ///< the manufacturer name
    juce::String format;                  ///< "VST3" or "AudioUnit"
    int role = Role::custom;              ///< a Role from classifyPlugin
    juce::PluginDescription description;  ///< the whole description as scanned
};

/** The id text of a role ("tune", "noise", ...); "custom" for any value outside the enumeration. */
const char* roleId (Role role);

/** Derives a plug-in's role from its texts by keyword rules; never yields Role::bus. */
Role classifyPlugin (const juce::String& name,
                     const juce::String& descriptiveName,
                     const juce::String& category,
                     const juce::String& manufacturer);

/** True for plug-ins that are never catalogued: this application's own and Apple's. */
bool isHostPlugin (const juce::PluginDescription& description);

/** The short fact text of a plug-in, as written in the library export. */
juce::String pluginFacts (const CatalogEntry& entry);

/** pluginFacts as a constant text. */
const char* pluginFactsText (const CatalogEntry& entry);

/** The catalog entry of a scanned description. */
CatalogEntry toEntry (const juce::PluginDescription& description);
CatalogEntry toEntry (juce::PluginDescription&& description);
}
