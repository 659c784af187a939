#include "library/PluginCatalog.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
juce::PluginDescription describe (const juce::String& name, int uid, const juce::String& maker = "Maker",
                                  const juce::String& location = {})
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.fileOrIdentifier = location.isNotEmpty() ? location : "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    return d;
}


juce::StringArray namesOf (const std::vector<CatalogEntry>& entries)
{
    juce::StringArray names;

    for (const auto& e : entries)
        names.add (e.name);

    return names;
}

TEST (PluginCatalog, LoadCacheSortsAndSkipsHostPlugins)
{
    test::writePluginsXml ({ describe ("zeta", 1), describe ("Alpha", 2), describe ("KXQ Studio Bridge", 3),
                  describe ("Verb", 4, "Apple"), describe ("beta", 5) });

    PluginCatalog catalog;
    catalog.loadCache();

    EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "Alpha", "beta", "zeta" }));
    EXPECT_EQ (catalog.find (describe ("beta", 5).createIdentifierString())->name, "beta");
    EXPECT_FALSE (catalog.find ("nothing").has_value());
}

TEST (PluginCatalog, LoadCacheKeepsEntriesWhenTheFileIsMissingOrGarbage)
{
    PluginCatalog catalog;
    catalog.loadCache();
    EXPECT_TRUE (catalog.snapshot().empty());

    catalog.addScanned ({ toEntry (describe ("Kept", 1)) });

    for (const auto* garbage : { "<KNOWNPLUGINS><PLUGIN name=", "not xml at all", "" })
    {
        test::writeBytes (test::supportFolder().getChildFile ("plugins.xml"), garbage);
        catalog.loadCache();
        EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "Kept" })) << garbage;
    }
}

TEST (PluginCatalog, AddScannedSkipsEmptyAndDuplicateIdsAndWritesTheCache)
{
    PluginCatalog catalog;
    catalog.addScanned ({ toEntry (describe ("Mid", 1)) });

    auto noId = toEntry (describe ("Empty", 9));
    noId.id.clear();
    auto first = toEntry (describe ("Twice", 2));
    auto second = first;
    second.name = "Twice (second copy)";

    catalog.addScanned ({ first, noId, second, toEntry (describe ("Mid", 1)), toEntry (describe ("aardvark", 3)) });

    EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "aardvark", "Mid", "Twice" }));

    const auto text = test::readBytes (test::supportFolder().getChildFile ("plugins.xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_FALSE (text.contains ("\r\r"));

    PluginCatalog reloaded;
    reloaded.loadCache();
    EXPECT_EQ (namesOf (reloaded.snapshot()), juce::StringArray ({ "aardvark", "Mid", "Twice" }));
}

TEST (PluginCatalog, PercentAndEta)
{
    PluginCatalog catalog;
    EXPECT_EQ (catalog.percent(), 100); // idle with no jobs

    const std::tuple<int, int, int> cases[] = { { 3, 7, 42 }, { 0, 5, 0 }, { 7, 7, 100 }, { 9, 7, 100 }, { -2, 7, 0 } };

    for (const auto& [done, all, expected] : cases)
    {
        catalog.setScanCount (done, all);
        EXPECT_EQ (catalog.percent(), expected) << done << "/" << all;
    }

    catalog.setEta (-5);
    EXPECT_EQ (catalog.etaSeconds(), 0);
    catalog.setEta (12);
    EXPECT_EQ (catalog.etaSeconds(), 12);

    catalog.setProgress ("ZamComp");
    EXPECT_EQ (catalog.progress(), "ZamComp");
    catalog.finishScan();
    EXPECT_EQ (catalog.progress(), "");
    EXPECT_EQ (catalog.etaSeconds(), 0);
}

TEST (PluginCatalog, MarkdownExport)
{
    EXPECT_EQ (PluginCatalog::markdownFor ({}),
               "# KXQ Studio installed plugin library\n\n"
               "Generated locally from plugin metadata. No audio or credentials are included.\n\n");

    auto d = describe ("Two\r\nLines", 1, "Ma\nker", "/x/odd`name.vst3");
    d.category = "Fx|Reverb";
    d.isInstrument = true;
    auto entry = toEntry (d);
    entry.id = "VST3-`tick`-1";

    EXPECT_EQ (PluginCatalog::markdownFor ({ entry }),
               "# KXQ Studio installed plugin library\n\n"
               "Generated locally from plugin metadata. No audio or credentials are included.\n\n"
               "## Two  Lines\n\n"
               "- Maker: Ma ker\n"
               "- Format: VST3\n"
               "- Category: Fx|Reverb\n"
               "- Knowledge: Role and category are from installed metadata. Detailed controls have not been verified.\n"
               "- KXQ role: reverb\n"
               "- Instrument: yes\n"
               "- Identifier: `VST3-tick-1`\n"
               "- Location: `/x/oddname.vst3`\n"
               "\n");
}

TEST (PluginCatalog, FinishScanWritesTheExportWithCrLf)
{
    test::supportFolder().createDirectory();
    PluginCatalog catalog;
    catalog.finishScan();

    EXPECT_EQ (test::readBytes (test::supportFolder().getChildFile ("Plugin Library.md")),
               "# KXQ Studio installed plugin library\r\n\r\n"
               "Generated locally from plugin metadata. No audio or credentials are included.\r\n\r\n");
}

TEST (PluginCatalog, RemoveDeletedIdsPrunesTheCatalogAndTheScanLists)
{
    const auto folder = test::supportFolder();
    const auto kept = test::home().getChildFile ("kept.vst3");
    kept.createDirectory();
    const auto gone = test::home().getChildFile ("gone.vst3").getFullPathName();

    PluginCatalog catalog;
    catalog.addScanned ({ toEntry (describe ("A", 1)), toEntry (describe ("B", 2)) });

    test::writeBytes (folder.getChildFile ("scanned-files.txt"),
                      kept.getFullPathName() + "\r\n" + gone + "\r\nAudioUnit:Effects/aufx,abcd,wxyz");
    test::writeBytes (folder.getChildFile ("ScanCrashes.txt"), gone + "\r\n");

    // The paths are looked at apart (beside the window), the lists pruned by what that found.
    const auto gonePaths = PluginCatalog::goneListedPaths();
    EXPECT_EQ (gonePaths, juce::StringArray (gone));
    EXPECT_TRUE (catalog.removeDeletedIds ({ describe ("A", 1).createIdentifierString(), "not-in-catalog" }, gonePaths).wasOk());

    EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "B" }));
    EXPECT_EQ (test::readBytes (folder.getChildFile ("scanned-files.txt")),
               kept.getFullPathName() + "\r\nAudioUnit:Effects/aufx,abcd,wxyz");
    EXPECT_EQ (test::readBytes (folder.getChildFile ("ScanCrashes.txt")), "");
    EXPECT_TRUE (test::readBytes (folder.getChildFile ("Plugin Library.md")).contains ("## B\r\n"));

    PluginCatalog reloaded;
    reloaded.loadCache();
    EXPECT_EQ (namesOf (reloaded.snapshot()), juce::StringArray ({ "B" }));

    // An id that is not in the catalog still rewrites the cache and the export.
    folder.getChildFile ("Plugin Library.md").deleteFile();
    EXPECT_TRUE (catalog.removeDeletedIds ({ "nothing" }, {}).wasOk());
    EXPECT_TRUE (folder.getChildFile ("Plugin Library.md").existsAsFile());
}

TEST (PluginCatalog, RemoveDeletedIdsChangesNothingWhenTheCacheCannotBeWritten)
{
    PluginCatalog catalog;
    catalog.addScanned ({ toEntry (describe ("A", 1)), toEntry (describe ("B", 2)) });
    test::blockWithFolder (test::supportFolder().getChildFile ("plugins.xml"));

    const auto result = catalog.removeDeletedIds ({ describe ("A", 1).createIdentifierString() }, {});

    EXPECT_EQ (result.getErrorMessage(), "The updated plugin library could not be saved.");
    EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "A", "B" }));
    EXPECT_FALSE (test::supportFolder().getChildFile ("Plugin Library.md").exists());
}

TEST (PluginCatalog, PublishKeepsTheGivenOrder)
{
    PluginCatalog catalog;
    catalog.setProgress ("busy");
    catalog.publish ({ toEntry (describe ("z", 1)), toEntry (describe ("a", 2)) }, "<KNOWNPLUGINS/>\n");

    EXPECT_EQ (namesOf (catalog.snapshot()), juce::StringArray ({ "z", "a" }));
    EXPECT_EQ (catalog.progress(), "");
    EXPECT_EQ (test::readBytes (test::supportFolder().getChildFile ("plugins.xml")), "<KNOWNPLUGINS/>\r\n");
}
}
}
