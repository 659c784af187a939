#include "library/CatalogEntry.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
struct ClassifyCase
{
    const char* name;
    const char* descriptive;
    const char* category;
    const char* maker;
    Role expected;
};

TEST (Roles, ClassifyFollowsTheFirstMatchingRule)
{
    const ClassifyCase cases[] = {
        { "Vocal Gate DeEsser", "", "", "", Role::deess },           // rule 1 beats the gate rule
        { "Sibilance Tamer", "", "Fx", "", Role::deess },
        { "Noise Gate", "", "Dynamics", "", Role::noise },           // rule 2 beats dynamics
        { "Cleaner", "Hum and De-hum tool", "", "", Role::noise },
        { "X", "", "Restoration", "", Role::noise },
        { "Shifter", "", "Pitch Shift", "", Role::tune },
        { "Vox", "", "", "Tune Labs", Role::tune },                  // the maker is part of A
        { "Band Tool", "", "Equalizer", "", Role::eq },
        { "Colour", "", "Fx|EQ", "", Role::eq },                     // rule 7, any letter case
        { "Equalizer Pro", "", "", "", Role::eq },
        { "Vintage EQ", "", "", "", Role::eq },
        { "EQ8", "", "", "", Role::eq },                             // rule 10 with an empty category
        { "Sequencer", "", "", "", Role::custom },                   // "eq" inside a word is not rule 9 or 10
        { "Space", "", "Reverb", "", Role::reverb },
        { "ZamVerb", "", "Fx", "", Role::reverb },
        { "Hall Reverb", "", "", "", Role::reverb },
        { "Tape", "", "Delay", "", Role::delay },
        { "Canyon", "Echo machine", "", "", Role::delay },
        { "Wobble", "", "Modulation", "", Role::mod },
        { "Jet", "", "", "Flanger Co", Role::mod },
        { "Squeeze", "", "Fx|Dynamics", "", Role::comp },            // rule 18
        { "Glue Compressor", "", "", "", Role::comp },
        { "Brickwall Limiter", "", "", "", Role::comp },
        { "FET 1176", "", "", "", Role::comp },
        { "Thing", "", "Fx", "Nobody", Role::custom },
        { "", "", "", "", Role::custom },
    };

    for (const auto& c : cases)
        EXPECT_EQ (classifyPlugin (c.name, c.descriptive, c.category, c.maker), c.expected)
            << c.name << " / " << c.descriptive << " / " << c.category << " / " << c.maker;
}

TEST (Roles, RoleIdsAndOutOfRangeValues)
{
    const std::pair<int, const char*> cases[] = {
        { 0, "tune" }, { 1, "noise" }, { 2, "eq" }, { 3, "comp" }, { 4, "deess" },
        { 5, "reverb" }, { 6, "delay" }, { 7, "mod" }, { 8, "custom" }, { 9, "bus" },
        { 12, "custom" }, { -1, "custom" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_STREQ (roleId ((Role) value), text) << value;
}

TEST (Roles, HostPluginsAreRecognised)
{
    struct Case { const char* name; const char* maker; const char* location; bool host; };

    const Case cases[] = {
        { "kxq studio bridge", "Someone", "/x/a.vst3", true },
        { "Tester", "Someone", "/Library/KXQ RACK TEST.vst3", true },
        { "Delay", "APPLE", "/x/b.component", true },
        { "Delay", "Apple Inc.", "AudioUnit:Effects/aufx,dely,appl", true },
        { "Delay", "Apple Inc.", "/x/c.vst3", false },
        { "ZamComp", "Damien Zammit", "/usr/lib/vst3/ZamComp.vst3", false },
    };

    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.name = c.name;
        d.manufacturerName = c.maker;
        d.fileOrIdentifier = c.location;
        EXPECT_EQ (isHostPlugin (d), c.host) << c.name << " / " << c.location;
    }
}

TEST (Roles, PluginFactsKnowTwoPlugins)
{
    CatalogEntry entry;
    entry.maker = "FabFilter";
    entry.name = "Pro-R 2";
    EXPECT_TRUE (pluginFacts (entry).startsWith ("Reverb with Brightness, Decay Rate EQ and Post EQ. Source: https://"));
    EXPECT_TRUE (pluginFacts (entry).endsWith ("/help/pro-r/using/maincontrols"));

    entry.name = "Pro-R 2 ";
    EXPECT_EQ (pluginFacts (entry), "Role and category are from installed metadata. Detailed controls have not been verified.");

    entry.maker = "valhalla dsp";
    entry.name = "ValhallaVintageVerb";
    EXPECT_TRUE (pluginFacts (entry).startsWith ("Reverb with Bright Hall and Plate modes; Now color gives full bandwidth. Source: https://"));
    EXPECT_TRUE (pluginFacts (entry).endsWith ("/shop/reverb/valhalla-vintage-verb/"));
}

TEST (Roles, ToEntryUsesTheDescriptiveNameOnlyWhenTheNameIsEmpty)
{
    juce::PluginDescription d;
    d.descriptiveName = "Big Reverb";
    d.manufacturerName = "Maker";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/x/big.vst3";
    d.uniqueId = 7;

    const auto entry = toEntry (d);
    EXPECT_EQ (entry.name, "Big Reverb");
    EXPECT_EQ (entry.id, d.createIdentifierString());
    EXPECT_EQ (entry.format, "VST3");
    EXPECT_EQ (entry.role, Role::custom); // the raw (empty) name is classified, so "verb" in the descriptive name does not count
}
}
}
