// Scans with the real scanner over the zam-plugins bundles in /usr/lib/vst3
// and test plug-ins copied into this test's own ~/.vst3.

#include "library/PluginCatalog.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace studio
{
namespace
{
juce::File userPlugins() { return test::home().getChildFile (".vst3"); }

juce::File supportFile (const char* name) { return test::supportFolder().getChildFile (name); }

/** Copies test plug-ins into ~/.vst3, where the VST3 format looks first. */
juce::StringArray install (const juce::StringArray& names)
{
    juce::StringArray paths;

    for (const auto& name : names)
    {
        const auto target = userPlugins().getChildFile (name + ".vst3");
        EXPECT_TRUE (juce::File (KXQ_FIXTURE_VST3_DIR).getChildFile (name + ".vst3").copyDirectoryTo (target));
        paths.add (target.getFullPathName());
    }

    return paths;
}

juce::StringArray installedBundles()
{
    juce::StringArray paths;

    for (const auto& f : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        paths.add (f.getFullPathName());

    return paths;
}

std::set<juce::String> linesOf (const char* listName)
{
    std::set<juce::String> lines;

    for (const auto& line : juce::StringArray::fromLines (test::readBytes (supportFile (listName))))
        if (line.isNotEmpty())
            lines.insert (line);

    return lines;
}

std::set<juce::String> setOf (const juce::StringArray& a) { return { a.begin(), a.end() }; }

std::set<juce::String> filesOf (const std::vector<CatalogEntry>& entries)
{
    std::set<juce::String> files;

    for (const auto& e : entries)
        files.insert (e.description.fileOrIdentifier);

    return files;
}

std::set<juce::String> namesOf (const std::vector<CatalogEntry>& entries)
{
    std::set<juce::String> names;

    for (const auto& e : entries)
        names.insert (e.name);

    return names;
}

std::set<juce::String> idsOf (const std::vector<CatalogEntry>& entries)
{
    std::set<juce::String> ids;

    for (const auto& e : entries)
        ids.insert (e.id);

    return ids;
}

/** What plugins.xml holds, read back as the application does at start-up. */
std::vector<CatalogEntry> savedEntries()
{
    PluginCatalog reader;
    reader.loadCache();
    return reader.snapshot();
}

juce::AudioPluginFormatManager& vst3Formats()
{
    static juce::AudioPluginFormatManager formats;

    if (formats.getNumFormats() == 0)
        formats.addFormat (new juce::VST3PluginFormat());

    return formats;
}

void scanToTheEnd (PluginCatalog& catalog, juce::AudioPluginFormatManager& formats = vst3Formats())
{
    catalog.startScan (formats);
    // Twenty-odd plug-ins, each scanned in a process of its own: on a busy
    // machine that takes minutes, not seconds.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return catalog.progress().isEmpty(); }, 300000));
}

TEST (CatalogScan, CataloguesGoodPluginsListsFailuresAndSkipsKnownFilesNextTime)
{
    const auto zam = installedBundles();
    ASSERT_GE (zam.size(), 17) << "zam-plugins is not installed";

    const auto fixtures = install ({ "FixtureWaveShell", "FixtureChatty", "FixtureCrash", "FixtureHang",
                                     "FixtureEmpty", "FixtureEmptyWaveShell", "FixtureUnloadCrash" });
    const auto& shell = fixtures[0];
    const auto& chatty = fixtures[1];
    const auto& crash = fixtures[2];
    const auto& hang = fixtures[3];
    const auto& empty = fixtures[4];
    const auto& emptyShell = fixtures[5];
    const auto& unloadCrash = fixtures[6];

    PluginCatalog catalog;
    scanToTheEnd (catalog);

    const auto entries = catalog.snapshot();
    auto expectedFiles = setOf (zam);
    expectedFiles.insert (shell);
    expectedFiles.insert (chatty);   // more than 1 MB of output is no time-out
    expectedFiles.insert (unloadCrash);   // the scanner ends with its answer, before any unload
    EXPECT_EQ (filesOf (entries), expectedFiles);

    const auto names = namesOf (entries);
    for (const auto* name : { "ZamComp", "ZamVerb", "Fixture Comp", "Fixture Verb", "Fixture EQ", "Fixture Synth", "Fixture Gain",
                              "Fixture Farewell" })
        EXPECT_EQ (names.count (name), 1u) << name;

    EXPECT_EQ (idsOf (savedEntries()), idsOf (entries));
    EXPECT_TRUE (supportFile ("Plugin Library.md").loadFileAsString().contains ("## Fixture Synth"));

    // A crash without an answer, a hang and a shell bundle without any
    // plug-in are crashes; an ordinary file without any plug-in is done.
    EXPECT_EQ (linesOf ("ScanCrashes.txt"), setOf ({ crash, hang, emptyShell }));

    auto expectedDone = expectedFiles;
    expectedDone.insert ({ crash, hang, empty });
    EXPECT_EQ (linesOf ("scanned-files.txt"), expectedDone);

    EXPECT_EQ (catalog.percent(), 100);
    EXPECT_EQ (catalog.etaSeconds(), 0);

    // Every file is known now: a second scan starts no scanner, which would
    // first delete last-scan.xml.
    test::writeBytes (supportFile ("last-scan.xml"), "untouched");
    scanToTheEnd (catalog);
    EXPECT_EQ (test::readBytes (supportFile ("last-scan.xml")), "untouched");
    EXPECT_EQ (idsOf (catalog.snapshot()), idsOf (entries));
}

TEST (CatalogScan, AFileIsDoneOnlyOnceACatalogHoldingItIsSaved)
{
    // The zam bundles are known already; the test plug-in is new, and
    // plugins.xml cannot be written (a folder stands in its place).
    test::writeBytes (supportFile ("scanned-files.txt"), installedBundles().joinIntoString ("\r\n") + "\r\n");
    const auto chatty = install ({ "FixtureChatty" })[0];
    test::blockWithFolder (supportFile ("plugins.xml"));

    PluginCatalog catalog;
    scanToTheEnd (catalog);
    EXPECT_EQ (filesOf (catalog.snapshot()), setOf ({ chatty }));
    EXPECT_TRUE (catalog.isUnsaved());
    EXPECT_TRUE (catalog.takeSaveNotice().startsWith ("The plugin library could not be saved"));

    // Scanned again while it is catalogued in memory only: still not done,
    // or a start after a quit would have it in neither the catalog nor a scan.
    scanToTheEnd (catalog);
    EXPECT_EQ (linesOf ("scanned-files.txt").count (chatty), 0u);
    EXPECT_TRUE (catalog.takeSaveNotice().isNotEmpty());

    // Once the save goes through, at the next scan, it is done.
    supportFile ("plugins.xml").deleteRecursively();
    scanToTheEnd (catalog);
    EXPECT_FALSE (catalog.isUnsaved());
    EXPECT_EQ (filesOf (savedEntries()), setOf ({ chatty }));
    EXPECT_EQ (linesOf ("scanned-files.txt").count (chatty), 1u);
}

TEST (CatalogScan, QuittingMidScanLosesNoPlugin)
{
    const auto fixtures = install ({ "FixtureWaveShell", "FixtureChatty" });

    PluginCatalog catalog;
    catalog.startScan (vst3Formats());

    // Without the message loop the first merge stays queued: once the first
    // scanner run has written its results, quit.
    for (int i = 0; i < 6000 && ! supportFile ("last-scan.xml").existsAsFile(); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (supportFile ("last-scan.xml").existsAsFile());
    catalog.shutdown();

    // Nothing was saved, so nothing counts as done.
    EXPECT_TRUE (linesOf ("scanned-files.txt").empty());
    EXPECT_FALSE (supportFile ("plugins.xml").exists());

    // The stale merge runs now and does nothing; the new scan finds everything.
    scanToTheEnd (catalog);

    auto expected = setOf (installedBundles());
    expected.insert (fixtures.begin(), fixtures.end());

    EXPECT_EQ (filesOf (catalog.snapshot()), expected);
    EXPECT_EQ (filesOf (savedEntries()), expected);
    EXPECT_EQ (linesOf ("scanned-files.txt"), expected);
    EXPECT_TRUE (linesOf ("ScanCrashes.txt").empty());
}

/** Pids of running processes whose command line mentions the text. */
juce::StringArray processesMentioning (const juce::String& text)
{
    juce::StringArray pids;

    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! dir.getFileName().containsOnly ("0123456789"))
            continue;

        juce::MemoryBlock cmdline;
        dir.getChildFile ("cmdline").loadFileAsData (cmdline);

        for (size_t i = 0; i < cmdline.getSize(); ++i)   // arguments end with a zero byte
            if (cmdline[i] == 0)
                cmdline[i] = ' ';

        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        const auto running = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1) != "Z";

        if (running && juce::String::fromUTF8 ((const char*) cmdline.getData(), (int) cmdline.getSize()).contains (text))
            pids.add (dir.getFileName());
    }

    return pids;
}

TEST (CatalogScan, QuittingWhileAScannerHangsKillsItAndRecordsNothing)
{
    const auto hang = install ({ "FixtureHang" })[0];

    PluginCatalog catalog;
    catalog.startScan (vst3Formats());

    for (int i = 0; i < 3000 && processesMentioning (hang).isEmpty(); ++i)
        juce::Thread::sleep (10);

    ASSERT_FALSE (processesMentioning (hang).isEmpty());
    EXPECT_EQ (catalog.progress(), "FixtureHang");

    catalog.shutdown();

    // The scanner is gone with the scan, and an interrupted run is no crash.
    EXPECT_TRUE (processesMentioning (hang).isEmpty());
    EXPECT_TRUE (linesOf ("ScanCrashes.txt").empty());
    EXPECT_TRUE (linesOf ("scanned-files.txt").empty());
}

/** An Audio Unit stand-in that lists the files in ~/.vst3 as its own. */
class ListingAudioUnitFormat : public juce::VST3PluginFormat
{
public:
    juce::String getName() const override { return "AudioUnit"; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return juce::FileSearchPath (userPlugins().getFullPathName()); }
};

TEST (CatalogScan, AFileListedTwiceIsScannedOnceWithTheFirstFormatsTag)
{
    const auto chatty = install ({ "FixtureChatty" })[0];

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new ListingAudioUnitFormat());
    formats.addFormat (new juce::VST3PluginFormat());

    PluginCatalog catalog;
    scanToTheEnd (catalog, formats);

    // Scanned as an Audio Unit, which finds nothing here: done, not catalogued.
    EXPECT_EQ (filesOf (catalog.snapshot()), setOf (installedBundles()));
    EXPECT_EQ (linesOf ("scanned-files.txt").count (chatty), 1u);
    EXPECT_TRUE (linesOf ("ScanCrashes.txt").empty());
}
}
}
