#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace studio
{
/** How far a search of plug-in folders goes. */
struct PluginSearchLimits
{
    int depth = 16;          // folders below a searched folder
    int folders = 4096;      // folders listed in one search
    int entries = 200000;    // names looked at in one search
    int answerMs = 5000;     // the time each folder has to answer its listing
};

/** What a search of plug-in folders found. */
struct PluginSearch
{
    juce::StringArray found;    // the VST3 bundles (or single files), each once, in the order found
    juce::StringArray leftOut;  // the folders not searched, each with why: "path (did not answer)"
};

/** The VST3 bundles (or single files) in these folders and in the folders
    in them, never inside a bundle. Each real folder is searched once
    (told by its drive and node), however many links lead to it, so a link
    loop costs one listing; each listing has a time bound (a plug-in folder
    may be on a drive that does not answer), and the search stops at the
    limits, saying what it left out. shouldEnd is asked before each listing. */
PluginSearch searchVst3Folders (const juce::StringArray& folders, const std::function<bool()>& shouldEnd,
                                const PluginSearchLimits& limits = {});

/** The sentence for the user about what a search left out; empty when it left out nothing. */
juce::String leftOutNotice (const juce::StringArray& leftOut);
}
