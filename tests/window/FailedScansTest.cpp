// The failed-scan list as the page gets it, after a real scan whose first
// bundle crashes the scanner. The program sits in the bundle's Contents
// folder, so the scan finds Contents/Resources/KXQStudioScan as the
// application does.

#include "tests/window/WindowFixtures.h"

namespace studio::test
{
/** A fresh support folder whose only new plug-in is a bundle that crashes the
    scanner: installed plug-ins are already on the done list, so the crash
    comes within the scan's first second. */
struct CrashingScanFixture : WindowFixture, ::testing::WithParamInterface<int>
{
    juce::String crashPath;

    void prepareFiles() override
    {
        for (const char* name : { "plugins.xml", "ScanCrashes.txt", "scanned-files.txt" })
            supportFolder().getChildFile (name).deleteFile();

        const auto target = home().getChildFile (".vst3").getChildFile ("FixtureCrash.vst3");
        target.deleteRecursively();
        ASSERT_TRUE (juce::File (KXQ_FIXTURE_VST3_DIR).getChildFile ("FixtureCrash.vst3").copyDirectoryTo (target));
        crashPath = target.getFullPathName();

        juce::StringArray done;

        for (const auto& bundle : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
            done.add (bundle.getFullPathName());

        writeBytes (supportFolder().getChildFile ("scanned-files.txt"), done.joinIntoString ("\r\n") + "\r\n");
    }
};

TEST_P (CrashingScanFixture, TheFailedScanListHoldsABundleThatCrashedInTheFirstSecond)
{
    pageReady();
    juce::var failed;

    const auto seen = runMessagesUntil ([&]
    {
        while (auto text = page->receive (10))
        {
            const auto m = juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));

            if (m["event"].toString() == "studioState")
                failed = m["payload"]["failedScans"];
        }

        return failed.size() == 1 && failed[0]["id"].toString() == crashPath;
    }, 90000);

    EXPECT_TRUE (seen) << "failedScans: " << juce::JSON::toString (failed, true)
                       << "; ScanCrashes.txt: " << readBytes (supportFolder().getChildFile ("ScanCrashes.txt"));
}

INSTANTIATE_TEST_SUITE_P (TenStarts, CrashingScanFixture, ::testing::Range (0, 10));
}
