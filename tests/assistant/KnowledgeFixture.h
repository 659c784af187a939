/*
 * Builds catalog entries in memory and reads results back, so knowledge tests can run without
 * scanning installed plug-ins. One function makes a single entry, the fixture catalog is a fixed
 * list of them, and two small helpers find an entry by name or reduce suggestions to their names.
 * Everything is inline because several test files include it.
 */
#pragma once

// A small installed library of realistic plug-ins for the knowledge tests:
// several makers, a maker with its own mono/stereo naming, instruments, an
// Audio Unit and the DAW's own effects.

#include "assistant/PluginKnowledge.h"

#include <vector>

namespace studio::test
{
// Name, maker and format are stored both in the entry and in its description, so a test that
// renames an entry has to change both copies. The instrument flag and the category exist only in
// the description.
inline CatalogEntry plugin (const juce::String& name, const juce::String& maker, Role role,
                            const juce::String& category = "Fx", const juce::String& format = "VST3",
                            bool instrument = false)
{
    CatalogEntry entry;
    // The format is part of the id, so the same plug-in in two formats gets two ids, for example
    // "VST3-FabFilter-Pro-Q 3".
    entry.id = format + "-" + maker + "-" + name;
    entry.name = name;
    entry.maker = maker;
    entry.format = format;
    entry.role = role;
    entry.description.name = name;
    entry.description.manufacturerName = maker;
    entry.description.category = category;
    entry.description.pluginFormatName = format;
    entry.description.isInstrument = instrument;
    return entry;
}

// Returns a new vector on each call, so a test may change its copy freely. Order matters: tests
// reach Pro-R 2 as index 3, so new entries must not go in front of it. Adding or removing entries
// also changes the expected lists and the recorded answers.
inline std::vector<CatalogEntry> fixtureCatalog()
{
    return {
        plugin ("Pro-Q 3", "FabFilter", Role::eq, "EQ"),
        plugin ("Pro-C 2", "FabFilter", Role::comp, "Dynamics"),
        plugin ("Pro-DS", "FabFilter", Role::deess, "Dynamics"),
        plugin ("Pro-R 2", "FabFilter", Role::reverb, "Reverb"),
        plugin ("Pro-G", "FabFilter", Role::noise, "Dynamics"),
        plugin ("Pro-L 2", "FabFilter", Role::comp, "Dynamics"),
        plugin ("Saturn 2", "FabFilter", Role::custom, "Distortion"),
        plugin ("CLA-76 Mono", "Waves", Role::comp, "Dynamics"),
        plugin ("CLA-76 Stereo", "Waves", Role::comp, "Dynamics"),
        plugin ("CLA-2A Stereo", "Waves", Role::comp, "Dynamics"),
        plugin ("H-Delay (s)", "Waves", Role::delay, "Delay"),
        plugin ("H-Delay (m)", "Waves", Role::delay, "Delay"),
        plugin ("NS1 Stereo", "Waves", Role::noise, "Restoration"),
        plugin ("Doubler2 Stereo", "Waves", Role::mod, "Modulation"),
        plugin ("ValhallaVintageVerb", "Valhalla DSP", Role::reverb, "Reverb"),
        plugin ("ValhallaRoom", "Valhalla DSP", Role::reverb, "Reverb"),
        plugin ("EchoBoy", "Soundtoys", Role::delay, "Delay"),
        plugin ("Decapitator", "Soundtoys", Role::custom, "Distortion"),
        plugin ("MicroShift", "Soundtoys", Role::mod, "Modulation"),
        plugin ("Auto-Tune Pro", "Antares", Role::tune, "Pitch Shift"),
        plugin ("ZamEQ2", "Damien Zammit", Role::eq, "Fx|EQ"),
        plugin ("ZamComp", "Damien Zammit", Role::comp, "Fx|Dynamics"),
        plugin ("ZamVerb", "Damien Zammit", Role::reverb, "Fx|Reverb"),
        plugin ("ZamDelay", "Damien Zammit", Role::delay, "Fx|Delay"),
        plugin ("ZamTube", "Damien Zammit", Role::custom, "Fx|Distortion"),
        plugin ("ZamGate", "Damien Zammit", Role::noise, "Fx|Dynamics"),
        plugin ("Serum", "Xfer Records", Role::custom, "Instrument|Synth", "VST3", true),
        plugin ("Vital", "Vital Audio", Role::custom, "Instrument|Synth", "VST3", true),
        plugin ("Reverb Keys", "Keys Co", Role::reverb, "Instrument", "VST3", true),
        plugin ("ChromaVerb", "Apple", Role::reverb, "Reverb", "AudioUnit"),
        plugin ("Fruity Parametric EQ 2", "Image-Line", Role::eq, "EQ", "FL Studio"),
        plugin ("Fruity Reeverb 2", "Image-Line", Role::reverb, "Reverb", "FL Studio"),
    };
}

// Compares the whole name including case and returns the first match. The reference points into
// the caller's vector and is lost when that vector grows or goes away.
inline const CatalogEntry& byName (const std::vector<CatalogEntry>& catalog, const juce::String& name)
{
    for (auto& entry : catalog)
        if (entry.name == name)
            return entry;

    // Static so that the returned reference stays valid after the call. An unknown name thus
    // yields an entry with an empty name instead of a crash.
    static CatalogEntry none;
    return none;
}

// Keeps the order of the suggestions, so comparing the result with a list of names checks the
// ranking as well as the selection.
inline juce::StringArray names (const std::vector<PluginSuggestion>& list)
{
    juce::StringArray out;

    for (auto& s : list)
        out.add (s.name);

    return out;
}
}
