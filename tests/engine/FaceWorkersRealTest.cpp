// The engine's picture workers with the real picture executable over the
// zam-plugins set and the fixture plug-ins, on the test run's X server.

#include "engine/StudioProcessor.h"
#include "library/ScreenshotReview.h"
#include "library/StoragePaths.h"
#include "platform/Clock.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <iostream>

namespace studio::test
{
namespace
{
    // Each bundle is loaded through JUCE's VST3 format and every description found in it becomes
    // one catalog entry. A bundle can give none or several, so the number of entries need not
    // match the number of bundles and the caller has to compare them.
    std::vector<CatalogEntry> scan (const juce::Array<juce::File>& bundles)
    {
        juce::VST3PluginFormat format;
        std::vector<CatalogEntry> entries;

        for (const auto& bundle : bundles)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle.getFullPathName());

            for (auto* description : found)
                entries.push_back (toEntry (*description));
        }

        return entries;
    }
}

TEST (FaceWorkersReal, EveryZamPluginGetsAReviewedPictureAndFixturesRecordTheirFailures)
{
    auto bundles = juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Zam*.vst3");
    ASSERT_GE (bundles.size(), 10);
    const juce::File fixtures (KXQ_FACE_FIXTURES_DIR);
    bundles.add (fixtures.getChildFile ("FaceFixtureNoEditor.vst3"));
    bundles.add (fixtures.getChildFile ("FaceFixtureBlack.vst3"));

    const auto entries = scan (bundles);
    // The checks below take one plug-in per bundle for granted, so a total that differs ends the
    // test before any capture starts.
    ASSERT_EQ ((int) entries.size(), bundles.size());

    StudioProcessor engine;
    engine.catalog.addScanned (entries);
    juce::StringArray updated;
    engine.faceUpdated = [&] (juce::String id) { updated.add (id); };

    juce::StringArray ids;

    for (const auto& entry : entries)
        ids.add (entry.id);

    engine.captureFaces (ids, false);
    ASSERT_TRUE (runMessagesUntil ([&] { return ! engine.facesBusy; }, 240000));
    // The end of facesBusy does not cover the faceUpdated calls, so they get a wait of their own.
    // The two fixtures fail and report nothing, hence size - 2. The result is not asserted here: a
    // missing call shows below, with the plug-in's name.
    runMessagesUntil ([&] { return updated.size() >= (int) entries.size() - 2; }, 5000);

    const auto recogniser = platform::makeTextRecogniser();

    for (const auto& entry : entries)
    {
        const auto picture = FaceGrabber::fileFor (entry.id);
        // The note's suffix goes after the whole file name, extension included, so it sits beside
        // the picture.
        const auto failure = picture.getSiblingFile (picture.getFileName() + ".failure.txt");

        if (entry.name == "Face Fixture No Editor" || entry.name == "Face Fixture Black")
        {
            EXPECT_FALSE (picture.exists()) << entry.name;
            EXPECT_EQ (failure.loadFileAsString(), juce::String ("The plugin editor could not be captured (helper exit ")
                                                    + (entry.name.contains ("No Editor") ? "4" : "5") + ").");
            continue;
        }

        SCOPED_TRACE (entry.name.toStdString());
        EXPECT_TRUE (updated.contains (entry.id));
        EXPECT_TRUE (FaceGrabber::isUsable (picture));
        EXPECT_FALSE (failure.exists()) << failure.loadFileAsString();

        const auto review = screenshotReview (picture);
        ASSERT_TRUE (review.isObject());
        // The review records the modification time of the picture it was made from. Equal times
        // show that it belongs to the file now on disk. Milliseconds since 1970 need 64 bits.
        EXPECT_EQ ((juce::int64) review["modified"], platform::modificationTime (picture).toMilliseconds());
        EXPECT_FALSE ((bool) review["possibleActivation"]);

        // What the recogniser reads in a real editor, for choosing the confidence threshold.
        if (const auto lines = recogniser->recognise (picture))
            for (const auto& line : *lines)
                std::cout << "  " << entry.name << ": \"" << line.text << "\" " << line.confidence << std::endl;
    }

    const auto log = StoragePaths::support().getChildFile ("capture-failures.txt").loadFileAsString();
    // Lines end in CRLF, so splitting at the line feed leaves a carriage return on each. They are
    // sorted because workers running side by side finish in no fixed order.
    auto lines = juce::StringArray::fromTokens (log, "\n", "");
    lines.removeEmptyStrings();
    lines.sort (false);
    // The whole list is compared, so a failure logged for any Zam plug-in breaks the test too.
    EXPECT_EQ (lines, juce::StringArray ({ "Face Fixture Black - VST3 - helper exit 5\r",
                                           "Face Fixture No Editor - VST3 - helper exit 4\r" })) << log;

    // A retake replaces the picture.
    const auto first = entries.front();
    const auto picture = FaceGrabber::fileFor (first.id);
    // The picture is dated back to 2017, so a replacement is newer without any sleeping. Clearing
    // the list makes the later count of one mean the retake alone.
    picture.setLastModificationTime (juce::Time (1500000000000));
    updated.clear();
    engine.captureFaces ({ first.id }, true);
    ASSERT_TRUE (runMessagesUntil ([&] { return ! engine.facesBusy; }, 60000));
    ASSERT_TRUE (runMessagesUntil ([&] { return updated.size() == 1; }, 5000));
    EXPECT_GT (platform::modificationTime (picture).toMilliseconds(), 1500000000000);
    EXPECT_TRUE (FaceGrabber::isUsable (picture));
    // The review has to be renewed along with the picture; one kept from the first capture would
    // carry another time.
    EXPECT_EQ ((juce::int64) screenshotReview (picture)["modified"], platform::modificationTime (picture).toMilliseconds());
}
}
