/*
 * Runs short written requests and hand-built plug-in entries through the knowledge functions and
 * compares the answers with tables of exact expected values. The path tested goes from a sentence
 * or an entry to an intent (category, kind, label, message), and from an intent and a catalog to a
 * scored, ordered list for one plug-in format. Entries come from the fixture's plugin() and
 * fixtureCatalog(), so no installed plug-in is needed. The expected texts, scores and orders are
 * literal, so a change of wording or weight in the knowledge has to be made here too.
 */
#include "tests/assistant/KnowledgeFixture.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
// One request and the intent it must give. An empty string is a real expectation, that the field
// comes back empty; only message can opt out of the check, by being null.
struct IntentCase
{
    const char* text;
    const char* category;
    const char* kind;
    const char* label;
    const char* message; // checked when not null
};

// Several rows hold words of more than one topic, which pins the precedence between them. "remove
// the mud" alone is an EQ request, but "boring and muddy" must give Vocal interest; "make it
// brighter" is EQ, but "bright reverb" must stay with Reverb. Moving a rule in the knowledge can
// therefore break a row that seems unrelated to it.
TEST (Intents, TheFirstMatchingRowDecides)
{
    const IntentCase cases[] = {
        { "my vocal is boring and muddy", "", "", "Vocal interest", "Try reverb, delay, or chorus. I've highlighted an option." },
        { "cut the harsh s", "Dynamics", "De-esser", "De-esser", "Try a de-esser. I've highlighted an option." },
        { "Too much SIBILANCE", "Dynamics", "De-esser", "De-esser", nullptr },
        { "remove the mud", "EQ", "", "EQ", "Use an EQ high-pass filter to remove vocal rumble." },
        { "EQ", "EQ", "", "EQ", nullptr },
        { "a sequence", "", "", "", nullptr },               // "eq" inside a word is no EQ request
        { "make it brighter", "EQ", "", "EQ", "Try EQ for brightness. I've highlighted an option." },
        { "bright reverb", "Reverb", "", "Reverb", "Try the highlighted reverb for a brighter tail." },
        { "more reverb", "Reverb", "", "Reverb", "Here are some reverbs." },
        { "give it some echo", "Delay", "", "Delay", "Here are some delays." },
        { "add some distortion", "Distortion", "", "Saturation", "Here are some saturation plugins." },
        { "add warmth", "Distortion", "Saturation", "Saturation", nullptr },
        { "warm it up", "", "", "", nullptr },
        { "even out the dynamics", "Dynamics", "", "Compression", "Here are some compressors." },
        { "compress my vocal", "Dynamics", "Compressor", "Compression", nullptr },
        { "stop the clipping", "Dynamics", "Limiter", "Limiter", "Here are some limiters." },
        { "make it wider", "Modulation", "", "Stereo effects", "Try chorus or a doubler for vocal width." },
        { "it is out of tune", "Pitch", "", "Pitch correction", "Here are some pitch tools." },
        { "remove the hiss", "Dynamics", "Gate", "Noise control", "Here are some noise-control options." },
        { "", "", "", "", "" },
    };

    for (auto& c : cases)
    {
        // Adds the request to any failure inside the loop, since the checks below would otherwise
        // all report the same place.
        SCOPED_TRACE (c.text);
        const auto intent = libraryIntent (c.text);
        EXPECT_EQ (intent.category, c.category);
        EXPECT_EQ (intent.kind, c.kind);
        EXPECT_EQ (intent.label, c.label);

        // Rows with a null message pin only the classification and leave the wording open. The
        // last row's "" is different: it demands an empty message.
        if (c.message != nullptr)
        {
            EXPECT_EQ (intent.message, c.message);
        }
    }
}

// Classifies a catalog entry instead of a sentence. The role decides where it names an effect;
// Saturn 2 has the custom role and is still found through its category text "Distortion". An
// instrument or a bus plug-in gives three empty fields, not a fallback category.
TEST (Intents, OfAPluginFollowItsRole)
{
    const struct
    {
        CatalogEntry entry;
        const char* category;
        const char* kind;
        const char* label;
    } cases[] = {
        { plugin ("Auto-Tune Pro", "Antares", Role::tune), "Pitch", "", "Pitch correction" },
        { plugin ("ZamGate", "Z", Role::noise), "Dynamics", "Gate", "Noise control" },
        { plugin ("ZamEQ2", "Z", Role::eq), "EQ", "", "EQ" },
        { plugin ("ZamComp", "Z", Role::comp), "Dynamics", "Compressor", "Compression" },
        { plugin ("Pro-DS", "F", Role::deess), "Dynamics", "De-esser", "De-esser" },
        { plugin ("ZamVerb", "Z", Role::reverb), "Reverb", "", "Reverb" },
        { plugin ("EchoBoy", "S", Role::delay), "Delay", "", "Delay" },
        { plugin ("MicroShift", "S", Role::mod), "Modulation", "", "Modulation" },
        { plugin ("Saturn 2", "F", Role::custom, "Distortion"), "Distortion", "", "Saturation" },  // by its texts
        { plugin ("Serum", "X", Role::custom, "Instrument|Synth", "VST3", true), "", "", "" },
        { plugin ("Bus Glue", "X", Role::bus, "Fx"), "", "", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.entry.name);
        const auto intent = libraryIntentForPlugin (c.entry);
        EXPECT_EQ (intent.category, c.category);
        EXPECT_EQ (intent.kind, c.kind);
        EXPECT_EQ (intent.label, c.label);
    }
}

// The format here is the one asked for, which may differ from the entry's own. A VST3 entry is
// refused for AudioUnit, while an "FL Studio" entry passes for both. For Waves the name must also
// carry a stereo mark: "Renaissance Axx" has none and is refused, with its maker recognised in
// "WAVES Audio" despite the capitals and the extra word.
TEST (Intents, EligibilityAndTheMakersOwnMonoStereoNaming)
{
    const struct
    {
        CatalogEntry entry;
        const char* format;
        bool eligible;
    } cases[] = {
        { plugin ("CLA-76 Mono", "Waves", Role::comp), "VST3", false },
        { plugin ("CLA-76 Stereo", "Waves", Role::comp), "VST3", true },
        { plugin ("CLA-76 stereo", "Waves", Role::comp), "VST3", true },        // "Stereo" ignoring case
        { plugin ("H-Delay (s)", "Waves", Role::delay), "VST3", true },
        { plugin ("H-Delay (S)", "Waves", Role::delay), "VST3", false },        // "(s)" exactly
        { plugin ("MonoStereo Tool Stereo", "Waves", Role::mod), "VST3", false }, // any "Mono" excludes
        { plugin ("Renaissance Axx", "WAVES Audio", Role::comp), "VST3", false },
        { plugin ("Pro-C 2", "FabFilter", Role::comp), "VST3", true },
        { plugin ("Pro-C 2", "FabFilter", Role::comp), "AudioUnit", false },
        { plugin ("ChromaVerb", "Apple", Role::reverb, "Reverb", "AudioUnit"), "AudioUnit", true },
        { plugin ("Fruity Reeverb 2", "Image-Line", Role::reverb, "Reverb", "FL Studio"), "VST3", true },
        { plugin ("Fruity Reeverb 2", "Image-Line", Role::reverb, "Reverb", "FL Studio"), "AudioUnit", true },
    };

    for (auto& c : cases)
    {
        // Name, maker and format are all needed to tell the rows apart: "Pro-C 2" occurs twice and
        // differs only in the format asked for.
        SCOPED_TRACE (c.entry.name + " by " + c.entry.maker + " as " + c.format);
        EXPECT_EQ (knowledge::eligible (c.entry, c.format), c.eligible);
    }
}

TEST (Recommendations, ScoresAndOrder)
{
    // A fresh copy for this test, so the entry added next does not reach other tests. It is added
    // last but expected first, which shows that the score and not the catalog position decides.
    auto catalog = fixtureCatalog();
    catalog.push_back (plugin ("Pro-Q 4", "FabFilter", Role::eq, "EQ"));

    const auto eq = recommendPlugins ("remove the mud", catalog, "VST3", 0);
    // Must be an ASSERT: with a shorter list the indexed reads below would run past its end.
    ASSERT_EQ (names (eq), juce::StringArray ({ "Pro-Q 4", "Pro-Q 3", "Fruity Parametric EQ 2", "ZamEQ2" }));
    EXPECT_EQ (eq[0].score, 114);
    EXPECT_EQ (eq[1].score, 113);
    EXPECT_EQ (eq[2].score, 40);
    EXPECT_EQ (eq[0].reason, "An installed option in this category. Detailed controls have not been verified.");
    EXPECT_TRUE (eq[0].source.isEmpty());
    // The suggestion carries the id of the catalog entry it came from, here "VST3-FabFilter-Pro-Q
    // 4", so a caller can get back to the entry.
    EXPECT_EQ (eq[0].id, byName (catalog, "Pro-Q 4").id);

    // a bright reverb: the two makers' own advice, the instrument and the Audio Unit left out
    const auto reverbs = recommendPlugins ("a bright reverb", catalog, "VST3", 0);
    ASSERT_EQ (names (reverbs), juce::StringArray ({ "ValhallaVintageVerb", "Pro-R 2", "Fruity Reeverb 2", "ValhallaRoom", "ZamVerb" }));
    // The same plug-in scores 95 for "more reverb" below, so asking for a bright one is worth 90
    // points to it.
    EXPECT_EQ (reverbs[0].score, 185);
    EXPECT_EQ (reverbs[0].reason, "Try Bright Hall with Now color mode.");
    EXPECT_TRUE (reverbs[0].source.startsWith ("https://"));
    EXPECT_TRUE (reverbs[0].source.endsWith ("/shop/reverb/valhalla-vintage-verb/"));
    EXPECT_EQ (reverbs[1].score, 140);
    EXPECT_EQ (reverbs[1].reason, "Raise Brightness for a brighter tail.");
    EXPECT_TRUE (reverbs[1].source.endsWith ("/help/pro-r/using/maincontrols"));
    EXPECT_EQ (reverbs[2].score, 40);

    // without "bright" the same reverbs keep the plain reason
    const auto plain = recommendPlugins ("more reverb", catalog, "VST3", 0);
    EXPECT_EQ (plain[0].name, "ValhallaVintageVerb");
    EXPECT_EQ (plain[0].score, 95);

    // compression: the maker's mono variant never; equal scores in natural name order
    const auto comps = recommendPlugins ("compress my vocal", catalog, "VST3", 0);
    // Pro-L 2 is listed because its role is comp, like the others. Pro-DS, Pro-G and ZamGate share
    // the Dynamics category but have other roles, so they must stay out.
    EXPECT_EQ (names (comps), juce::StringArray ({ "CLA-76 Stereo", "Pro-C 2", "CLA-2A Stereo", "Pro-L 2", "ZamComp" }));

    // an empty kind ("dynamics") takes only compressors; the limiter kind reads the texts
    EXPECT_EQ (names (recommendPlugins ("even out the dynamics", catalog, "VST3", 0)), names (comps));
    // Role and category are the same for Pro-L 2 and Pro-C 2, so the limiter kind cannot be told
    // from those two fields.
    EXPECT_EQ (names (recommendPlugins ("catch the peaks", catalog, "VST3", 0)), juce::StringArray ({ "Pro-L 2" }));

    // Audio Units: only the Audio Unit and the DAW's own effects
    EXPECT_EQ (names (recommendPlugins ("reverb", catalog, "AudioUnit", 0)), juce::StringArray ({ "ChromaVerb", "Fruity Reeverb 2" }));

    // nothing found or nothing to find
    EXPECT_TRUE (recommendPlugins ("play me something", catalog, "VST3", 0).empty());
    EXPECT_TRUE (recommendPlugins ("reverb", {}, "VST3", 0).empty());
}

TEST (Recommendations, TheLimitAndNaturalOrderOnTies)
{
    std::vector<CatalogEntry> catalog;

    // Filled from 20 down to 1, the reverse of the expected result, so a list left in catalog
    // order fails. A plain text sort fails as well, as it would put "Space 10" right after "Space
    // 1".
    for (int i = 20; i >= 1; --i)
        catalog.push_back (plugin ("Space " + juce::String (i), "Maker", Role::reverb, "Reverb"));

    // Has the reverb role but is an instrument, so the count below must stay at 20 and not become
    // 21.
    catalog.push_back (plugin ("Piano Hall", "Maker", Role::reverb, "Instrument", "VST3", true));

    const auto all = recommendPlugins ("reverb", catalog, "VST3", 0);
    ASSERT_EQ (all.size(), 20u);
    EXPECT_EQ (all[0].name, "Space 1");
    EXPECT_EQ (all[1].name, "Space 2");   // natural order: 2 before 10
    EXPECT_EQ (all[19].name, "Space 20");

    // A negative limit acts like zero: the whole list is returned.
    EXPECT_EQ (recommendPlugins ("reverb", catalog, "VST3", -3).size(), 20u);

    const auto twelve = recommendPlugins ("reverb", catalog, "VST3", 12);
    ASSERT_EQ (twelve.size(), 12u);
    // The limit has to be applied after sorting. Cutting first would keep Space 20 down to Space
    // 9, and the last of the sorted twelve would then be Space 20.
    EXPECT_EQ (twelve[11].name, "Space 12");
}

// A request counts as browsing only if every word is a known browsing or category word; one other
// word, even an empty one from a doubled space, gives "". Capitals and punctuation do not matter,
// as "Show me the reverbs!" shows.
TEST (Browse, OnlyBrowsingWordsNameACategory)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Show me the reverbs!", "Reverb" },
        { "show me  reverbs", "" },            // two spaces make an empty word
        { " show me reverbs", "" },
        { "show me reverbs and delays", "" },  // "and" is no browsing word
        { "find eq plugins", "EQ" },
        { "show me plugins", "" },
        { "list all compressors", "Dynamics" },
        { "any saturators", "Distortion" },
        { "echoes", "Delay" },
        { "autotune", "Pitch" },
        { "chorus please", "Modulation" },
        { "can you show me the equalizers", "EQ" },
        { "delay reverb", "Delay" },           // the first category word decides
        { "", "" },
        { "Reverb 2", "" },                    // the digit goes, the trailing space stays an empty word
    };

    for (auto& [text, category] : cases)
        EXPECT_EQ (browseCategoryRequest (text), category) << text;
}

TEST (Knowledge, HugeRequestsAreReadOnlyUpToTheCap)
{
    // Without the cap, "harsh.*s" on 100 kB of text exhausts the stack of the
    // regular expression matcher.
    const auto huge = "harsh " + juce::String::repeatedString ("a", 100000) + " s";
    const auto catalog = fixtureCatalog();

    // An empty label means that not even the de-esser rule matched, though "cut the harsh s" above
    // does match it.
    EXPECT_TRUE (libraryIntent (huge).label.isEmpty());  // the " s" lies beyond the cap
    EXPECT_TRUE (recommendPlugins (huge, catalog, "VST3", 12).empty());
    EXPECT_TRUE (browseCategoryRequest (huge).isEmpty());

    juce::var history;
    // The words "vocal chain" stand at the very start, within the part that is read, so the
    // request is still recognised despite its length.
    EXPECT_TRUE (recommendPluginChain ("vocal chain " + huge, catalog, "VST3", &history).handled);

    const auto plan = resolvePluginCommand ("load " + huge + " then " + huge, catalog, "VST3");
    // The leading "load" alone makes this a load command. The name that matches nothing shows up
    // in the message, whose first 16 characters are compared because the rest may quote the
    // request.
    EXPECT_TRUE (plan.isLoad);
    EXPECT_EQ (plan.message.substring (0, 16), "I couldn't match");

    const auto placement = resolvePluginCommand ("put a de-esser before " + huge, catalog, "VST3");
    // Here the long text is the placement target and not the plug-in to load, so it takes another
    // route through the command.
    EXPECT_TRUE (placement.isLoad);
}
}
}
