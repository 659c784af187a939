/*
 * Checks how a request in plain words becomes a plugin chain. recommendPluginChain() takes the
 * text, a catalog, a plugin format and an optional history, and gives back whether it handled the
 * request, a title, a summary, the steps in signal order and the purposes it could not fill. Most
 * tests pass nullptr as the history, so one call cannot influence the next. The rotation test
 * passes one history through a row of calls, and there the order of the calls decides the results.
 */
#include "tests/assistant/KnowledgeFixture.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
// Lists the plugin names in chain order and keeps repeats, so one comparison covers the choice,
// the order and the number of steps.
juce::StringArray stepNames (const PluginChainSuggestion& s)
{
    juce::StringArray out;

    for (auto& step : s.steps)
        out.add (step.plugin.name);

    return out;
}

// Same idea for the purposes. A purpose without a plugin has no step, so it is not in this list
// but in the suggestion's missing list.
juce::StringArray purposes (const PluginChainSuggestion& s)
{
    juce::StringArray out;

    for (auto& step : s.steps)
        out.add (step.purpose);

    return out;
}

TEST (ChainNames, NormalNames)
{
    // The results show "stereo" being taken off the end before "mono", once each. "Tool
    // MonoStereo" goes from toolmonostereo to toolmono to tool. "Mono Stereo Mono" does not end in
    // stereo, so it loses just its last mono and stays monostereo. A letter outside ASCII is
    // dropped, not replaced: É leaves "mileverb".
    const std::pair<const char*, const char*> cases[] = {
        { "CLA-76 Stereo", "cla76" }, { "cla76", "cla76" }, { "CLA 76 (Mono)", "cla76" },
        { "Tool MonoStereo", "tool" }, { "Stereo", "" }, { "Mono Stereo Mono", "monostereo" }, // each tail once, in order
        { "Pro-Q 3", "proq3" }, { "Émile Verb", "mileverb" },
    };

    for (auto& [name, normal] : cases)
        EXPECT_EQ (knowledge::normalName (name), normal) << name;
}

TEST (ChainRequests, WhatIsTakenAsAChainRequest)
{
    // Near pairs mark the borders. "heavy" needs something to act on: "make my drums heavy" is
    // handled, "a heavy sound" is not. A style name ends before filler words, so "like Rough
    // Vocals please" gives Rough and "vintage tape plugins" gives vintage tape.
    const struct
    {
        const char* text;
        bool handled;
        const char* title;
    } cases[] = {
        { "vocal chain please", true, "The vocal chain" },
        { "load a vocal chain", false, "" },               // a load command
        { "could you load a vocal chain", false, "" },
        { "please make me a vocal chain", true, "The vocal chain" },
        { "what should i use", false, "" },                // neither vocal nor instrument, no "chain"
        { "what should i use on my synth", true, "The instrument chain" },
        { "make my drums heavy", true, "The distorted instrument chain" },
        { "make my vocal dirty", true, "The distorted vocal chain" },
        { "a heavy sound", false, "" },
        { "a chain for the master", true, "Your effects chain" },
        { "a chain like Corvane", true, "The Corvane chain" },
        { "a synth chain in the style of Old School House what do I need", true, "The Old School House chain" },
        { "a chain inspired by vintage tape plugins", true, "The vintage tape chain" },
        { "a chain that sounds like tape", true, "Your effects chain" },   // "sounds like" is no "sound like"
        { "give me a chain like Rough Vocals please", true, "The Rough chain" },
        { "my voice", false, "" },
    };

    const auto catalog = fixtureCatalog();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto s = recommendPluginChain (c.text, catalog, "VST3", nullptr);
        EXPECT_EQ (s.handled, c.handled);
        EXPECT_EQ (s.title, c.title);

        // A request that is not handled must carry no content at all. That sets it apart from a
        // handled one with an empty catalog, which has no steps either but lists its missing
        // purposes.
        if (! c.handled)
        {
            EXPECT_TRUE (s.steps.empty() && s.summary.isEmpty() && s.missing.isEmpty());
        }
    }
}

TEST (ChainRequests, SummariesAndTheCorvaneChain)
{
    const auto catalog = fixtureCatalog();

    EXPECT_EQ (recommendPluginChain ("vocal chain", catalog, "VST3", nullptr).summary,
               "A vocal starting point built from your installed plugins, in signal order.");
    // "gritty" changes the summary but the chain stays a vocal one; "guitar" below counts as an
    // instrument.
    EXPECT_EQ (recommendPluginChain ("gritty vocal chain", catalog, "VST3", nullptr).summary,
               "Keep the vocal controlled, add deliberate grit, then shape the top end and space.");
    EXPECT_EQ (recommendPluginChain ("guitar chain", catalog, "VST3", nullptr).summary,
               "Effects for the existing instrument sound; this does not replace or load a synthesizer.");

    // Corvane: its own summary, no named-style title, and the vocal chain without the word vocal
    const auto corvane = recommendPluginChain ("a chain in the style of Corvane", catalog, "VST3", nullptr);
    EXPECT_EQ (corvane.title, "The Corvane chain");
    EXPECT_EQ (corvane.summary, "Corvane-inspired: an upfront vocal, gentle warmth, controlled sibilance, and space. "
                                "Choose settings by ear; this is a starting point.");
    // The first purpose is enough to tell the chains apart, since an instrument chain begins with
    // "Shape the input".
    EXPECT_EQ (corvane.steps.front().purpose, "Pitch correction");
}

TEST (ChainRequests, TheVocalChainFromPreferredProducts)
{
    const auto catalog = fixtureCatalog();
    const auto chain = recommendPluginChain ("vocal chain please", catalog, "VST3", nullptr);

    ASSERT_TRUE (chain.handled);
    EXPECT_EQ (purposes (chain), juce::StringArray ({ "Pitch correction", "Noise control", "Corrective EQ", "Fast compression",
                                                      "Leveling compression", "Tone EQ", "De-essing", "Gentle saturation",
                                                      "Reverb", "Delay" }));
    EXPECT_EQ (stepNames (chain), juce::StringArray ({ "Auto-Tune Pro", "NS1 Stereo", "Pro-Q 3", "CLA-76 Stereo",
                                                       "CLA-2A Stereo", "Fruity Parametric EQ 2", "Pro-DS", "Saturn 2",
                                                       "ValhallaVintageVerb", "EchoBoy" }));  // "H-Delay (s)" reads "hdelays"
    EXPECT_TRUE (chain.missing.isEmpty());

    // the step 8 variants
    EXPECT_EQ (recommendPluginChain ("a wider vocal chain", catalog, "VST3", nullptr).steps[7].plugin.name, "MicroShift");
    // Index 7 is the eighth step, where the plain request has "Gentle saturation" with Saturn 2.
    // The index holds because this catalog fills all ten purposes; a missing one further up would
    // shift the steps.
    const auto gritty = recommendPluginChain ("aggressive vocal chain", catalog, "VST3", nullptr);
    EXPECT_EQ (gritty.steps[7].purpose, "Distortion / grit");
    EXPECT_EQ (gritty.steps[7].plugin.name, "Decapitator");
}

TEST (ChainRequests, InstrumentChainAndDry)
{
    const auto catalog = fixtureCatalog();

    const auto chain = recommendPluginChain ("synth chain", catalog, "VST3", nullptr);
    EXPECT_EQ (purposes (chain), juce::StringArray ({ "Shape the input", "Color / saturation", "Tame harsh harmonics",
                                                      "Control dynamics", "Add movement", "Add space" }));
    // One product may serve two purposes: Pro-Q 3 shapes the input and also tames the harmonics.
    EXPECT_EQ (stepNames (chain), juce::StringArray ({ "Pro-Q 3", "Decapitator", "Pro-Q 3", "Pro-C 2", "EchoBoy",
                                                       "ValhallaVintageVerb" }));

    // "dry" drops the last two purposes, movement and space, which takes six steps to four.
    // "distorted" turns the second from "Color / saturation" into "Distortion / drive".
    const auto dry = recommendPluginChain ("a dry distorted bass chain", catalog, "VST3", nullptr);
    EXPECT_EQ (purposes (dry), juce::StringArray ({ "Shape the input", "Distortion / drive", "Tame harsh harmonics",
                                                    "Control dynamics" }));
}

TEST (ChainRequests, FallbacksRepeatsAndMissingSteps)
{
    // one compressor, no de-esser, nothing by name: ranking and role fallbacks
    const std::vector<CatalogEntry> catalog {
        plugin ("ZamComp", "Damien Zammit", Role::comp, "Fx|Dynamics"),
        plugin ("ZamEQ2", "Damien Zammit", Role::eq, "Fx|EQ"),
        plugin ("ZamVerb", "Damien Zammit", Role::reverb, "Fx|Reverb"),
        plugin ("Pitch Thing", "Other", Role::tune, "Fx"),
        plugin ("Vital", "Vital Audio", Role::comp, "Instrument|Synth", "VST3", true),
    };

    const auto chain = recommendPluginChain ("vocal chain", catalog, "VST3", nullptr);
    // ZamComp fills both compression steps and ZamEQ2 both EQ steps. Vital has the comp role too
    // but is an instrument, so it must not turn up. Six steps here and four missing purposes below
    // make up the ten of a vocal chain.
    EXPECT_EQ (stepNames (chain), juce::StringArray ({ "Pitch Thing", "ZamEQ2", "ZamComp", "ZamComp", "ZamEQ2", "ZamVerb" }));
    EXPECT_EQ (chain.missing, juce::StringArray ({ "Noise control", "De-essing", "Gentle saturation", "Delay" }));

    // an empty catalog: handled, no steps, every purpose missing
    const auto empty = recommendPluginChain ("vocal chain", {}, "VST3", nullptr);
    // Whether a request is handled depends on its words, not on what is installed.
    EXPECT_TRUE (empty.handled);
    EXPECT_TRUE (empty.steps.empty());
    EXPECT_EQ (empty.missing.size(), 10);

    // Audio Units: the VST3 products are not offered
    const auto au = recommendPluginChain ("vocal chain", fixtureCatalog(), "AudioUnit", nullptr);
    // Plugins in the "FL Studio" format stay allowed beside the requested one.
    for (auto& step : au.steps)
        EXPECT_TRUE (step.plugin.format == "AudioUnit" || step.plugin.format == "FL Studio") << step.plugin.name;
}

TEST (ChainRequests, RotationThroughTheHistory)
{
    const std::vector<CatalogEntry> catalog {
        plugin ("Alpha Space", "Maker", Role::reverb, "Reverb"),
        plugin ("Beta Space", "Maker", Role::reverb, "Reverb"),
    };

    // Runs one request and returns just the reverb chosen, or an empty string without such a step.
    // The history is taken by reference because the call updates it, so calling this twice is not
    // the same as calling it once.
    auto reverbOf = [&] (juce::var& history)
    {
        const auto s = recommendPluginChain ("vocal chain", catalog, "VST3", &history);
        for (auto& step : s.steps)
            if (step.purpose == "Reverb")
                return step.plugin.name;
        return juce::String();
    };

    // Starts as a string on purpose: the call has to replace it with an object before it can store
    // anything.
    juce::var history ("not an object");
    EXPECT_EQ (reverbOf (history), "Alpha Space");
    ASSERT_TRUE (history.isObject());
    // A list is kept per format and role. An entry is the maker and the normalised name, so "Alpha
    // Space" by "Maker" becomes maker:alphaspace.
    EXPECT_EQ (juce::JSON::toString (history["VST3:reverb"], true), R"(["maker:alphaspace"])");
    EXPECT_EQ (reverbOf (history), "Beta Space");
    // Both have been used by now, so the one used longest ago comes round again. Its key moves to
    // the end instead of being added twice, which the next line shows.
    EXPECT_EQ (reverbOf (history), "Alpha Space");
    EXPECT_EQ (juce::JSON::toString (history["VST3:reverb"], true), R"(["maker:betaspace", "maker:alphaspace"])");

    // a value of the wrong type reads as an empty list
    history.getDynamicObject()->setProperty ("VST3:reverb", 7);
    EXPECT_EQ (reverbOf (history), "Alpha Space");

    // the list keeps its newest 128 keys
    juce::Array<juce::var> full;
    // Fills the list to its limit with old0 to old127. Adding alphaspace makes 129, so the oldest,
    // old0, is dropped and old1 becomes the first.
    for (int i = 0; i < 128; ++i)
        full.add ("maker:old" + juce::String (i));
    history.getDynamicObject()->setProperty ("VST3:reverb", full);
    EXPECT_EQ (reverbOf (history), "Alpha Space");
    const auto* list = history["VST3:reverb"].getArray();
    // Stops the test here if there is no array, since the pointer is dereferenced below.
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->size(), 128);
    EXPECT_EQ (list->getFirst().toString(), "maker:old1");
    EXPECT_EQ (list->getLast().toString(), "maker:alphaspace");

    // colour steps rotate under their own word
    const auto s = recommendPluginChain ("vocal chain", fixtureCatalog(), "AudioUnit", &history);
    // The suggestion itself does not matter here; this call and the next are made for what they
    // write into the history.
    juce::ignoreUnused (s);
    EXPECT_FALSE (history.getDynamicObject()->hasProperty ("AudioUnit:color"));  // no saturation Audio Unit
    recommendPluginChain ("vocal chain", fixtureCatalog(), "VST3", &history);
    EXPECT_TRUE (history.getDynamicObject()->hasProperty ("VST3:color"));
    EXPECT_TRUE (history.getDynamicObject()->hasProperty ("VST3:delay"));
}
}
}
