/*
 * Turns sentences typed by a user into plugin load plans and compares each plan, flattened to one
 * line of text, with the expected line. A sentence goes through resolvePluginCommand with a
 * catalog and the format "VST3"; describe then folds the plan's flags, steps, message and
 * before-names together, so one string comparison covers them all. The edit distance behind
 * tolerated misspellings is checked on its own. The tests share no state: each builds its catalog
 * or passes an empty one.
 */
#include "tests/assistant/KnowledgeFixture.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
// Writes the whole plan as text so a failed comparison shows every difference at once. A command
// for EchoBoy on insert 7 before Decapitator reads "load [EchoBoy@7]  before {Decapitator}".
juce::String describe (const PluginLoadPlan& plan)
{
    juce::StringArray steps;

    // Insert -1 is what a step carries when the command gives no usable number, so "@-1" in an
    // expected line means no insert was chosen.
    for (auto& step : plan.steps)
        steps.add (step.plugin.name + "@" + juce::String (step.insert) + (step.nextInsert ? "+next" : ""));

    // The space after the closing bracket is written even when the message is empty, which is why
    // expected lines without a message end in "] ".
    return juce::String (plan.isLoad ? "load" : "-") + (plan.isChain ? " chain" : "") + " [" + steps.joinIntoString (", ")
         + "] " + plan.message + (plan.beforeNames.isEmpty() ? "" : " before {" + plan.beforeNames.joinIntoString (", ") + "}");
}

// The distance counts single-character insertions, deletions and replacements. From "kitten" to
// "sitting" it is 3: k becomes s, e becomes i, and g is added.
TEST (LoadCommands, EditDistance)
{
    const struct
    {
        const char* a;
        const char* b;
        int d;
    } cases[] = {
        { "", "", 0 }, { "abc", "", 3 }, { "", "abc", 3 }, { "kitten", "sitting", 3 }, { "sitting", "kitten", 3 },
        { "flaw", "lawn", 2 }, { "proq3", "proq3", 0 }, { "proq3", "proq4", 1 }, { "échoboy", "echoboy", 1 },
    };

    // Decoding as UTF-8 makes the accented letter one character, so "échoboy" is 1 away from
    // "echoboy"; counted in bytes it would be 2.
    for (auto& c : cases)
        EXPECT_EQ (knowledge::distance (juce::String::fromUTF8 (c.a), juce::String::fromUTF8 (c.b)), c.d) << c.a << " / " << c.b;
}

TEST (LoadCommands, PlansForCommands)
{
    auto catalog = fixtureCatalog();
    // Gives "load pro c" a Pro-C 3 to match; that command expects a question back and no step.
    catalog.push_back (plugin ("Pro-C 3", "FabFilter", Role::comp, "Dynamics"));

    // A name that can't be matched adds a message but keeps the steps that were found, as "pro-q 3
    // and xyzzy" shows. An insert number out of range is treated differently by the two forms:
    // "load eq on insert 12345" gives no steps, while the vocal chain on insert 1234 keeps all its
    // steps at -1 beside the same message.
    const std::pair<const char*, const char*> cases[] = {
        // not commands
        { "Load", "- [] " },
        { "can you please load serum", "- [] " },
        { "play something", "- [] " },
        // list form
        { "please can you load serum", "load [Serum@-1] " },
        { "open up serum", "load [Serum@-1] " },
        { "load ab", "load [] Which plugin would you like to load?" },
        { "load pro-q 3 on insert 4.", "load [Pro-Q 3@4] " },
        { "load reverb on the next insert", "load [Reverb Keys@-1+next] " },   // instruments are matched by name too
        { "load echoboy on the next insert", "load [EchoBoy@-1+next] " },
        { "load eq on insert 12345", "load [] Choose a valid mixer insert number." },
        { "load vintage verb", "load [ValhallaVintageVerb@-1] " },
        { "load pro c", "load [] More than one plugin matches pro c. Which one do you mean?" },
        { "load pro-q 3 and xyzzy", "load [Pro-Q 3@-1] I couldn't match xyzzy. Try its product name." },
        { "add the cla-76 then echoboy", "load [CLA-76 Stereo@-1, EchoBoy@-1] " },
        { "add decapitator, echoboy followed by microshift plus zamtube", "load [Decapitator@-1, EchoBoy@-1, MicroShift@-1, ZamTube@-1] " },
        { "insert echoboy to track 3, decapitator", "load [EchoBoy@3, Decapitator@-1] " },
        { "load echobo", "load [EchoBoy@-1] " },            // a misspelling within the tolerance
        { "load chromaverb", "load [] I couldn't match chromaverb. Try its product name." }, // an Audio Unit
        // placement form
        { "put a de-esser before the reverb and delay",
          "load [Pro-DS@-1]  before {Pro-R 2, ValhallaVintageVerb, ValhallaRoom, ZamVerb, Reverb Keys, ChromaVerb, "
          "Fruity Reeverb 2, H-Delay (s), H-Delay (m), EchoBoy, ZamDelay}" },
        { "put echoboy in front of decapitator on insert 7", "load [EchoBoy@7]  before {Decapitator}" },
        { "put echoboy before xyzzy", "load [EchoBoy@-1] Which existing effect should it go before?" },
        { "put the wibble before the reverb", "load [] I couldn't find an installed wibble plugin." },
        // the vocal chain command
        { "make a vocal chain on insert 3", "load chain [Auto-Tune Pro@3, NS1 Stereo@3, Pro-Q 3@3, CLA-76 Stereo@3, "
          "CLA-2A Stereo@3, Fruity Parametric EQ 2@3, Pro-DS@3, Saturn 2@3, ValhallaVintageVerb@3, EchoBoy@3] " },
        { "build a vocal preset on insert 1234", "load chain [Auto-Tune Pro@-1, NS1 Stereo@-1, Pro-Q 3@-1, CLA-76 Stereo@-1, "
          "CLA-2A Stereo@-1, Fruity Parametric EQ 2@-1, Pro-DS@-1, Saturn 2@-1, ValhallaVintageVerb@-1, EchoBoy@-1] "
          "Choose a valid mixer insert number." },
        { "make me a drum chain", "- [] " },
    };

    // The format limits what can be loaded but not what a plugin can be placed before: ChromaVerb
    // is refused as a load, yet it is listed among the before-names.
    for (auto& [text, expected] : cases)
        EXPECT_EQ (describe (resolvePluginCommand (text, catalog, "VST3")), expected) << text;
}

TEST (LoadCommands, ScoresOfNameMatches)
{
    // the maker's prefix and "valhalla" are dropped before comparing
    const std::vector<CatalogEntry> catalog {
        plugin ("FabFilter Pro-Q 3", "FabFilter", Role::eq, "EQ"),
        plugin ("FabFilter Pro-C 2", "FabFilter", Role::comp, "Dynamics"),
        plugin ("ValhallaVintageVerb", "Valhalla DSP", Role::reverb, "Reverb"),
    };

    // The typed spacing differs from the product name, "pro q3" against "Pro-Q 3", and Pro-C 2
    // must not count as a second match.
    EXPECT_EQ (describe (resolvePluginCommand ("load pro q3", catalog, "VST3")), "load [FabFilter Pro-Q 3@-1] ");
    EXPECT_EQ (describe (resolvePluginCommand ("load vintage verb", catalog, "VST3")), "load [ValhallaVintageVerb@-1] ");
    // The insert travels backwards from the last name to the earlier one. It does not travel
    // forwards: in the table above, "echoboy to track 3, decapitator" leaves Decapitator at -1.
    EXPECT_EQ (describe (resolvePluginCommand ("load pro q3 and fabfilter pro-c 2 on insert 5", catalog, "VST3")),
               "load [FabFilter Pro-Q 3@5, FabFilter Pro-C 2@5] ");  // the first takes the last one's insert

    // two entries of one product (a stereo and a mono build) are no ambiguity
    const std::vector<CatalogEntry> twins {
        plugin ("Pro-C 2", "FabFilter", Role::comp, "Dynamics"),
        plugin ("Pro-C 2 Mono", "FabFilter", Role::comp, "Dynamics"),
    };
    // An empty message means no question was asked. Which of the two entries was chosen is left
    // open here.
    EXPECT_EQ (resolvePluginCommand ("load pro-c 2", twins, "VST3").message, "");
}

// With an empty catalog the sentence is still recognised as a chain command, so both flags stay
// set and the message explains the empty plan. A sentence that is no command gives neither flag
// nor message.
TEST (LoadCommands, AVocalChainWithNothingInstalled)
{
    const auto plan = resolvePluginCommand ("build a vocal chain", {}, "VST3");
    EXPECT_TRUE (plan.isLoad);
    EXPECT_TRUE (plan.isChain);
    EXPECT_TRUE (plan.steps.empty());
    EXPECT_EQ (plan.message, "I need an installed compression plugin to build that chain.");
}
}
}
