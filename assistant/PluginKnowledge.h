#pragma once

// Plug-in knowledge: free text about sound turned into categories, ranked
// suggestions, whole effect chains and load plans, drawn from the installed
// catalog. Functions over the strings and the catalog passed in: no files, no
// threads; what they read of each entry is worked out once per catalog and
// kept (prepareForCatalog works it out ahead of the first request).

#include "library/CatalogEntry.h"

#include <vector>

namespace studio
{
/** What a request, or a plug-in, is about. An intent was found exactly when label is not empty. */
struct LibraryIntent
{
    juce::String category; ///< "EQ", "Reverb", "Delay", "Dynamics", "Distortion", "Modulation", "Pitch" or empty
    juce::String kind;     ///< "De-esser", "Saturation", "Compressor", "Limiter", "Gate" or empty
    juce::String label;    ///< the intent's name for the user; empty when nothing was found
    juce::String message;  ///< one sentence of advice
};

/** One ranked recommendation. */
struct PluginSuggestion
{
    juce::String id;
    juce::String name;
    juce::String reason;
    juce::String source; ///< a link to the maker's documentation that backs the reason, or empty
    int score = 0;
};

/** One step of a suggested chain. */
struct PluginChainStep
{
    CatalogEntry plugin;
    juce::String purpose;
};

/** A suggested chain; when handled is false the text was not a chain request and everything else is empty. */
struct PluginChainSuggestion
{
    bool handled = false;
    juce::String title;
    juce::String summary;
    juce::StringArray missing;          ///< purposes of the steps that found no plug-in, in step order
    std::vector<PluginChainStep> steps; ///< in signal order, at most 10
};

/** One plug-in of a load plan. */
struct PluginLoadStep
{
    CatalogEntry plugin;
    int insert = -1;         ///< the mixer insert asked for, -1 when none was given
    bool nextInsert = false; ///< the user asked for the next insert or track
};

/** What a load command asks for; a plan with a message may still hold the steps resolved before the problem. */
struct PluginLoadPlan
{
    bool isLoad = false;
    bool isChain = false;
    juce::String message; ///< a question or an error sentence; empty when the plan is complete
    std::vector<PluginLoadStep> steps;
    juce::StringArray beforeNames; ///< effects the new plug-ins go before, no duplicates
};

/** Requests are read up to this many characters; nobody types or says more, and the
    regular expressions then never run on text long enough to exhaust the stack. */
constexpr int maxRequestLength = 1000;

/** Works out what the requests read of each entry of this catalog (texts,
    names, intents), so that the first request about it finds it made: call
    it off the message thread whenever the catalog changes. A request made
    while it runs waits for it; one about another catalog works out its own,
    as without it. Safe from any thread; does nothing for a catalog already
    prepared. */
void prepareForCatalog (const std::vector<CatalogEntry>& catalog);

/** The intent of a request; the empty intent when no rule matches. */
LibraryIntent libraryIntent (const juce::String& text);

/** The intent a catalog entry serves, by its role (and for custom and bus plug-ins by its texts). */
LibraryIntent libraryIntentForPlugin (const CatalogEntry& entry);

/** The library category a pure browsing request names ("show me the reverbs" gives "Reverb"), or empty. */
juce::String browseCategoryRequest (const juce::String& text);

/** Installed effects of the wanted format ("VST3" or "AudioUnit") that fit the request, best first;
    a limit of 0 or less keeps every one. */
std::vector<PluginSuggestion> recommendPlugins (const juce::String& request,
                                                const std::vector<CatalogEntry>& catalog,
                                                const juce::String& format,
                                                int limit);

/** A whole effect chain for a chain request. The history (the caller's, kept in
    chain-effect-history.json) rotates ambience, delay, modulation and colour picks from
    one request to the next; null turns the rotation off. */
PluginChainSuggestion recommendPluginChain (const juce::String& text,
                                            const std::vector<CatalogEntry>& catalog,
                                            const juce::String& format,
                                            juce::var* history);

/** The load plan of a typed or spoken command ("load pro-q 3 on insert 4", "put a de-esser
    before the reverb", "build me a vocal chain"); both flags false when it is no command. */
PluginLoadPlan resolvePluginCommand (const juce::String& text,
                                     const std::vector<CatalogEntry>& catalog,
                                     const juce::String& format);

namespace knowledge
{
/** Whether an entry may be offered for the wanted format at all. */
bool eligible (const CatalogEntry& entry, const juce::String& format);

/** A product name reduced for comparison: lower case, letters and digits only, without a
    trailing "monostereo", "stereo" and "mono" ("CLA-76 Stereo" and "CLA 76 (Mono)" give "cla76"). */
juce::String normalName (const juce::String& name);

/** The Levenshtein distance between two texts, counted in characters. */
int distance (const juce::String& a, const juce::String& b);

/** The text a request is read as: at most maxRequestLength characters. */
juce::String capped (const juce::String& text);
}
}
