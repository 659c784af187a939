#pragma once

// Stand-in: used only until assistant/PluginKnowledge.h is in the tree. The
// result types have the real ones' fields; no text is taken as a chain
// request or as a load command.

#include "library/CatalogEntry.h"

#include <vector>

namespace studio
{
struct PluginChainStep
{
    CatalogEntry plugin;
    juce::String purpose;
};

struct PluginChainSuggestion
{
    bool handled = false;
    juce::String title;
    juce::String summary;
    juce::StringArray missing;
    std::vector<PluginChainStep> steps;
};

struct PluginLoadStep
{
    CatalogEntry plugin;
    int insert = -1;
    bool nextInsert = false;
};

struct PluginLoadPlan
{
    bool isLoad = false;
    bool isChain = false;
    juce::String message;
    std::vector<PluginLoadStep> steps;
    juce::StringArray beforeNames;
};

inline PluginChainSuggestion recommendPluginChain (const juce::String&, const std::vector<CatalogEntry>&,
                                                   const juce::String&, juce::var*)
{
    return {};
}

inline PluginLoadPlan resolvePluginCommand (const juce::String&, const std::vector<CatalogEntry>&, const juce::String&)
{
    return {};
}
}
