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
    EXPECT_EQ (catalogcache::writeText (pointers), expected->toString());

    auto withBlacklist = *expected;
    withBlacklist.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/bad.vst3");
    withBlacklist.addChildElement (describe ("B dup", "/b.vst3", 2, 2).createXml().release());

    juce::KnownPluginList reread;
    reread.recreateFromXml (withBlacklist);
    EXPECT_EQ (namesOf (catalogcache::read (withBlacklist)), namesOf (reread.getTypes()));
    EXPECT_EQ (namesOf (catalogcache::read (withBlacklist)), juce::StringArray ({ "A again", "B dup", "A other uid", "C" }));

    EXPECT_TRUE (catalogcache::read (juce::XmlElement ("SOMETHINGELSE")).empty());
}

// A large catalog is written (once taking minutes: each entry walked the
// whole list to find its end) and reads back the same, in the same order.
TEST (CatalogCache, ALargeCatalogReadsBackAsWritten)
{
    constexpr int count = 100000;
    std::vector<juce::PluginDescription> added;
    added.reserve (count);

    for (int i = 0; i < count; ++i)
    {
        auto d = describe ("Plug " + juce::String (i), "/lib/vst3/p" + juce::String (i % 5000) + ".vst3", i, i % 7);
        d.manufacturerName = juce::String::fromUTF8 ("Mak\xc3\xa9r ") + juce::String (i % 300);
        d.category = i % 3 == 0 ? "Instrument|Synth" : "Fx|Reverb";
        d.isInstrument = i % 3 == 0;
        d.version = "2." + juce::String (i % 11);
        d.numInputChannels = i % 3;
        d.numOutputChannels = 2;
        added.push_back (std::move (d));
    }

    // Texts the writer must escape: markup, quotes, line breaks, tabs and
    // characters outside ASCII, one of them outside the first plane.
    added[7].name = juce::String::fromUTF8 ("A & \"B\" <C>\r\n\t\xc3\x89 \xf0\x9f\x8e\x9b '\\x'");
    added[7].descriptiveName = added[7].name + " " + juce::String::repeatedString ("long ", 30);

    std::vector<const juce::PluginDescription*> pointers;

    for (const auto& d : added)
        pointers.push_back (&d);

    const auto text = catalogcache::writeText (pointers).toStdString();
    ASSERT_EQ (text, catalogcache::write (pointers)->toString().toStdString()) << "not the framework's text";
    std::vector<juce::PluginDescription> read;
    ASSERT_TRUE (catalogcache::readText (text.data(), text.size(), read));
    ASSERT_EQ (read.size(), added.size());

    // The file lists the newest first, as the framework's list writes it;
    // read back, the entries come in the order they were added.
    for (size_t i = 0; i < read.size(); ++i)
    {
        const auto& expected = added[i];
        const auto& got = read[i];
        ASSERT_TRUE (got.name == expected.name && got.fileOrIdentifier == expected.fileOrIdentifier
                     && got.uniqueId == expected.uniqueId && got.deprecatedUid == expected.deprecatedUid
                     && got.manufacturerName == expected.manufacturerName && got.category == expected.category
                     && got.isInstrument == expected.isInstrument && got.version == expected.version
                     && got.numInputChannels == expected.numInputChannels
                     && got.numOutputChannels == expected.numOutputChannels
                     && got.pluginFormatName == expected.pluginFormatName)
            << "entry " << i << ": " << got.name << " where " << expected.name << " was written";
    }
}
}
}
