// Scans started where no scanner program sits beside the running executable
// (as for this test program): the scan runs its list upkeep and ends at once.

#include "library/PluginCatalog.h"
#include "library/ScanLists.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
juce::File supportFile (const char* name)
{
    return test::supportFolder().getChildFile (name);
}

/** Starts a scan and runs the message loop until it has ended. */
void scanToTheEnd (PluginCatalog& catalog)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    catalog.startScan (formats);
    ASSERT_TRUE (test::runMessagesUntil ([&] { return catalog.percent() == 100; }));
}

TEST (ScanStart, WithoutTheScannerTheScanEndsAndSaysSo)
{
    PluginCatalog catalog;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    catalog.startScan (formats);

    // Until the finish step has run on the message thread the scan is on.
    EXPECT_EQ (catalog.percent(), 0);
    EXPECT_EQ (catalog.removeDeletedIds ({ "x" }, {}).getErrorMessage(), "Wait for the plugin scan to finish.");
    catalog.startScan (formats);   // a second start while scanning does nothing

    ASSERT_TRUE (test::runMessagesUntil ([&] { return catalog.percent() == 100; }));

    // The status stays visible instead of being wiped as if the scan had worked.
    EXPECT_EQ (catalog.progress(), "Scanner helper missing");
    EXPECT_EQ (catalog.etaSeconds(), 0);
    EXPECT_TRUE (supportFile ("Plugin Library.md").existsAsFile());
    EXPECT_TRUE (catalog.removeDeletedIds ({ "x" }, {}).wasOk());

    // A new scan starts over with its own status.
    catalog.startScan (formats);
    EXPECT_EQ (catalog.progress(), "Finding plugins");
    ASSERT_TRUE (test::runMessagesUntil ([&] { return catalog.percent() == 100; }));
}

TEST (ScanStart, PurgesShellAndProtectedEntriesOnceEach)
{
    const juce::String crashes = "/p/WaveShell1.vst3\r\n/p/Plain.vst3\r\n/p/AUTOTUNE Pro.vst3\r\naufx,ksWV,abcd\r\n";
    const juce::String done = "/p/Antares Thing.vst3\r\n/p/Other.vst3\r\n/p/waveshell2.vst3\r\n/p/KXQ Rack Test.vst3\r\n";
    test::writeBytes (supportFile ("ScanCrashes.txt"), crashes);
    test::writeBytes (supportFile ("scanned-files.txt"), done);

    PluginCatalog catalog;
    scanToTheEnd (catalog);

    EXPECT_EQ (test::readBytes (supportFile ("ScanCrashes.txt")), "/p/Plain.vst3");
    EXPECT_EQ (test::readBytes (supportFile ("scanned-files.txt")), "/p/Other.vst3");
    EXPECT_EQ (test::readBytes (supportFile ("waves-factory-rescan-v2.txt")), "1");
    EXPECT_EQ (test::readBytes (supportFile ("protected-host-rescan-v1.txt")), "1");

    // With both markers in place the lists are left alone.
    test::writeBytes (supportFile ("ScanCrashes.txt"), crashes);
    test::writeBytes (supportFile ("scanned-files.txt"), done);
    scanToTheEnd (catalog);
    EXPECT_EQ (test::readBytes (supportFile ("ScanCrashes.txt")), crashes);
    EXPECT_EQ (test::readBytes (supportFile ("scanned-files.txt")), done);

    // Deleting one marker runs that purge alone, once more.
    supportFile ("protected-host-rescan-v1.txt").deleteFile();
    scanToTheEnd (catalog);
    EXPECT_EQ (test::readBytes (supportFile ("ScanCrashes.txt")), "/p/WaveShell1.vst3\r\n/p/Plain.vst3\r\naufx,ksWV,abcd");
    EXPECT_EQ (test::readBytes (supportFile ("scanned-files.txt")), "/p/Other.vst3\r\n/p/waveshell2.vst3");
}

TEST (ScanList, ReadsAnyLineEndAndAppendsWholeLines)
{
    const auto file = supportFile ("scanned-files.txt");

    // A missing list reads as empty; the first append creates the folder.
    ScanList fresh (file);
    EXPECT_FALSE (fresh.contains ("/a.vst3"));
    fresh.append ("/a.vst3");
    EXPECT_EQ (test::readBytes (file), "/a.vst3\r\n");

    test::writeBytes (file, "/a.vst3\r/b.vst3\n/c d.vst3\r\n\r\n");
    ScanList mixed (file);

    for (const auto* path : { "/a.vst3", "/b.vst3", "/c d.vst3" })
        EXPECT_TRUE (mixed.contains (path)) << path;

    EXPECT_FALSE (mixed.contains ("/c"));
    EXPECT_FALSE (mixed.contains (""));

    // A rewritten list ends without a line end: an append starts a new line
    // instead of gluing onto the last path.
    test::writeBytes (file, "/a.vst3\r\n/b.vst3");
    ScanList rewritten (file);
    rewritten.append ("/c.vst3");
    EXPECT_EQ (test::readBytes (file), "/a.vst3\r\n/b.vst3\r\n/c.vst3\r\n");
    EXPECT_TRUE (ScanList (file).contains ("/b.vst3"));
}

TEST (ScanStart, QueuedCallbacksOfAScanStoppedByShutdownDoNothing)
{
    PluginCatalog catalog;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    catalog.startScan (formats);
    catalog.shutdown();   // the thread has posted (or never posts) its finish step; either way it is stale

    test::writeBytes (supportFile ("Plugin Library.md"), "keep");
    test::runPendingMessages();
    juce::Thread::sleep (50);
    test::runPendingMessages();

    EXPECT_EQ (test::readBytes (supportFile ("Plugin Library.md")), "keep");
    EXPECT_EQ (catalog.percent(), 100);   // shutdown ended the scan
}
}
}
