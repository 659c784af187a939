#include "library/CatalogCache.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
juce::PluginDescription describe (const juce::String& name, const juce::String& file, int uid, int deprecated)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.deprecatedUid = deprecated;
    return d;
}

juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;
    for (const auto& t : types)
        names.add (t.name);
    return names;
}

juce::StringArray namesOf (const std::vector<juce::PluginDescription>& types)
{
    juce::StringArray names;
    for (const auto& t : types)
        names.add (t.name);
    return names;
}

// The cache must read and write exactly what the framework's list does.
TEST (CatalogCache, MatchesTheFrameworksListIncludingDuplicates)
{
    const std::vector<juce::PluginDescription> added {
        describe ("A", "/a.vst3", 1, 1),
        describe ("B", "/b.vst3", 2, 2),
        describe ("A again", "/a.vst3", 1, 1),   // duplicate of A: replaces it in place
        describe ("A other uid", "/a.vst3", 3, 1),
        describe ("C", "/c.vst3", 4, 4),
    };

    juce::KnownPluginList reference;
    std::vector<const juce::PluginDescription*> pointers;

    for (const auto& d : added)
    {
        reference.addType (d);
        pointers.push_back (&d);
    }

    const auto expected = reference.createXml();
    const auto ours = catalogcache::write (pointers);
    EXPECT_EQ (ours->toString(), expected->toString());

    auto withBlacklist = *expected;
    withBlacklist.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/bad.vst3");
    withBlacklist.addChildElement (describe ("B dup", "/b.vst3", 2, 2).createXml().release());

    juce::KnownPluginList reread;
    reread.recreateFromXml (withBlacklist);
    EXPECT_EQ (namesOf (catalogcache::read (withBlacklist)), namesOf (reread.getTypes()));
    EXPECT_EQ (namesOf (catalogcache::read (withBlacklist)), juce::StringArray ({ "A again", "B dup", "A other uid", "C" }));

    EXPECT_TRUE (catalogcache::read (juce::XmlElement ("SOMETHINGELSE")).empty());
}
}
}
