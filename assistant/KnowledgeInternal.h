#pragma once

// Shared between the knowledge files: the ranking with the entries' search
// texts made once per call, so a chain of ten steps reads the catalog's texts
// once instead of twenty times.

#include "assistant/PluginKnowledge.h"

namespace studio::knowledge
{
/** The lower-cased "name category" text of each entry, in catalog order. */
std::vector<juce::String> searchTexts (const std::vector<CatalogEntry>& catalog);

/** recommendPlugins, with the entries' search texts given. */
std::vector<PluginSuggestion> rank (const juce::String& request,
                                    const std::vector<CatalogEntry>& catalog,
                                    const std::vector<juce::String>& texts,
                                    const juce::String& format,
                                    int limit);

/** The leading words removed once each, in the order given, when the text starts with them. */
juce::String dropLeading (juce::String text, std::initializer_list<const char*> words);
}
