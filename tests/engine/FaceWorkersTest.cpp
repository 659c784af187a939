// The engine's picture workers against a stand-in picture executable
// (FakeFace.sh) whose behaviour follows the plug-in's name.

#include "engine/FaceWorkers.h"
#include "engine/StudioProcessor.h"
#include "library/ScreenshotReview.h"
#include "library/StoragePaths.h"
#include "platform/Clock.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
    // Makes a catalog entry from text alone; no plug-in has to exist at the path. The unique
    // number combines the hashes of name and format, so one name in two formats gives two numbers,
    // while the maker does not enter it. Equal arguments give equal numbers on every run.
    CatalogEntry entryFor (const juce::String& name, const juce::String& format = "VST3",
                           const juce::String& maker = "Maker")
    {
        juce::PluginDescription d;
        d.name = name;
        d.descriptiveName = name;
        d.manufacturerName = maker;
        d.pluginFormatName = format;
        d.category = "Fx";
        d.fileOrIdentifier = "/usr/lib/vst3/" + name.removeCharacters (" ") + ".vst3";
        d.uniqueId = name.hashCode() ^ format.hashCode();
        d.deprecatedUid = d.uniqueId;
        return toEntry (d);
    }

    // A gradient with a white disc, so the picture is neither blank nor of one colour. Its width
    // of 400 also tells it apart from the 300 wide picture that the retake test puts in place
    // first.
    juce::Image goodImage()
    {
        juce::Image image (juce::Image::RGB, 400, 240, true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkslategrey, 0.0f, 0.0f,
                                                 juce::Colours::orange, 400.0f, 240.0f, false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.fillEllipse (40.0f, 40.0f, 120.0f, 120.0f);
        return image;
    }

    void writeImage (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // A JUCE file stream opens an existing file at its end. Without the deletion the new PNG
        // would be appended to the old one, and readers would still see the old picture.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The engine with a catalog of the given plug-ins; faceUpdated calls are counted. */
    struct Engine
    {
        // Puts good.png in the test's home before any capture can start, and creates the picture
        // directory so that tests can plant pictures and failure notes in it. The callback holds
        // this object's address, so an Engine must stay where it was made.
        explicit Engine (std::vector<CatalogEntry> entries)
        {
            writeImage (goodImage(), home().getChildFile ("good.png"));
            FaceGrabber::directory().createDirectory();
            engine.catalog.addScanned (std::move (entries));
            engine.faceUpdated = [this] (juce::String id) { updated.add (id); };
        }

        // Runs messages for up to two minutes until the workers are done, and returns false if
        // they are not. Calls to faceUpdated may still be due then, so tests that count them wait
        // for the list separately.
        bool waitForCaptures()
        {
            return runMessagesUntil ([this] { return ! engine.facesBusy; }, 120000);
        }

        StudioProcessor engine;
        juce::StringArray updated;
    };

    juce::StringArray runs()
    {
        return juce::StringArray::fromLines (home().getChildFile ("face-runs.log").loadFileAsString().trim());
    }

    // The note beside the plug-in's picture, or an empty string when there is none.
    juce::String failureText (const CatalogEntry& entry)
    {
        const auto target = FaceGrabber::fileFor (entry.id);
        return target.getSiblingFile (target.getFileName() + ".failure.txt").loadFileAsString();
    }

    // The log shared by all plug-ins, with its CRLF line ends kept. It is empty as long as nothing
    // has failed.
    juce::String failureLog()
    {
        return StoragePaths::support().getChildFile ("capture-failures.txt").loadFileAsString();
    }
}

TEST (FaceWorkers, TimeLimitFollowsTheKindOfCaptureAndTheMaker)
{
    // An ordinary plug-in gets 8 s for a first capture and 12 s for a retake; certain makers and
    // names get 20 s for both. Part of the name is enough: "KXQ Racks and Reverbs" contains "KXQ
    // Rack" and gets 20 s, while "KXQRack" lacks the space and stays at 8 s.
    const struct { const char* maker; const char* name; bool retake; int limitMs; } cases[] {
        { "ZamAudio", "ZamComp", false, 8000 },
        { "ZamAudio", "ZamComp", true, 12000 },
        { "Waves", "CLA-76", false, 20000 },
        { "Waves", "CLA-76", true, 20000 },
        { "waves audio", "SSL Channel", true, 20000 },      // any letter case
        { "Valhalla DSP", "Supermassive", false, 20000 },
        { "Other", "ValhallaRoom", true, 20000 },            // the name counts too
        { "KXQ", "KXQ Rack", false, 20000 },
        { "KXQ", "KXQ Racks and Reverbs", true, 20000 },
        { "KXQ", "KXQRack", false, 8000 },
        { "", "", true, 12000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (captureTimeLimitMs (c.maker, c.name, c.retake), c.limitMs)
            << c.maker << " / " << c.name << (c.retake ? " (retake)" : "");
}

TEST (FaceWorkers, QueueSkipsEmptyAndRepeatedIdsAndAPendingIdKeepsItsKind)
{
    Engine e ({});
    e.engine.facesBusy = true; // a running coordinator: requests only queue

    // The second "a" and the empty id are dropped, which leaves one pending first capture.
    e.engine.captureFaces ({ "a", "a", "" }, false);
    EXPECT_EQ (e.engine.pendingFaces, juce::StringArray ("a"));
    EXPECT_TRUE (e.engine.retakeFaces.isEmpty());

    // "a" is already pending as a first capture and stays one, so it does not join the retakes.
    // "b" is added once. "A" counts as another id, because ids are compared with their letter
    // case.
    e.engine.captureFaces ({ "a", "b", "A", "b" }, true);
    EXPECT_EQ (e.engine.pendingFaces, juce::StringArray ({ "a", "b", "A" }));
    EXPECT_EQ (e.engine.retakeFaces, juce::StringArray ({ "b", "A" }));

    // No coordinator is really running that would empty the queue, so the test puts the state back
    // by hand before the engine is destroyed.
    e.engine.pendingFaces.clear();
    e.engine.retakeFaces.clear();
    e.engine.facesBusy = false;
}

TEST (FaceWorkers, FirstCaptureWritesThePictureReviewsItAndClearsAnOldFailure)
{
    const auto good = entryFor ("Good Comp");
    Engine e ({ good });
    const auto target = FaceGrabber::fileFor (good.id);
    // A note from an earlier attempt, which a successful capture has to remove.
    writeBytes (target.getSiblingFile (target.getFileName() + ".failure.txt"), "an older failure");

    e.engine.captureFaces ({ good.id }, false);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));

    EXPECT_EQ (e.updated, juce::StringArray (good.id));
    EXPECT_TRUE (FaceGrabber::isUsable (target));
    EXPECT_FALSE (target.getSiblingFile (target.getFileName() + ".failure.txt").exists());
    // The XML file handed to the executable is temporary and must be gone after the run.
    EXPECT_FALSE (target.getSiblingFile (target.getFileNameWithoutExtension() + ".xml").exists());
    EXPECT_EQ ((juce::int64) screenshotReview (target)["modified"], platform::modificationTime (target).toMilliseconds());
    EXPECT_TRUE (e.engine.catalogDirty.load());

    ASSERT_EQ (runs().size(), 1);
    // A first capture names the final picture file directly: no .retake.png and no --retake,
    // unlike the retake test below.
    EXPECT_EQ (runs()[0], "Good Comp|" + target.getSiblingFile (target.getFileNameWithoutExtension() + ".xml").getFullPathName()
                              + " " + target.getFullPathName());
    EXPECT_EQ (failureLog(), "");
}

TEST (FaceWorkers, UsablePictureIsNotTakenAgainButReported)
{
    const auto good = entryFor ("Good Comp");
    Engine e ({ good });
    writeImage (goodImage(), FaceGrabber::fileFor (good.id));

    e.engine.captureFaces ({ good.id }, false);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));
    // The wait above ends at the first call. These 200 ms give a wrong second one time to arrive
    // before the list is compared.
    runMessagesFor (200);

    EXPECT_EQ (e.updated, juce::StringArray (good.id));
    // The plug-in is reported as updated although the executable was never started.
    EXPECT_TRUE (runs().isEmpty());
}

TEST (FaceWorkers, FailedCaptureDeletesAnUnusablePictureAndRecordsTheFailure)
{
    const auto blank = entryFor ("Blank Synth");
    const auto liar = entryFor ("Liar EQ");
    const auto crash = entryFor ("Crash Verb");
    Engine e ({ blank, liar, crash });
    const auto target = FaceGrabber::fileFor (blank.id);
    writeImage (juce::Image (juce::Image::RGB, 400, 300, true), target); // black: not usable

    e.engine.captureFaces ({ blank.id, liar.id, crash.id, "not-in-the-catalog" }, false);
    ASSERT_TRUE (e.waitForCaptures());
    // No faceUpdated call is expected, so there is no condition to wait for. A fixed time lets a
    // wrong one show up.
    runMessagesFor (200);

    EXPECT_FALSE (target.exists());
    EXPECT_EQ (failureText (blank), "The plugin editor could not be captured (helper exit 5).");
    // Exit 0 without a picture, and a death by signal (read as 0), are failures too.
    EXPECT_EQ (failureText (liar), "The plugin editor could not be captured (helper exit 0).");
    EXPECT_EQ (failureText (crash), "The plugin editor could not be captured (helper exit 0).");

    // Three captures can end in any order, so each line is looked for by itself. The carriage
    // return stays on the line after the split.
    const auto lines = juce::StringArray::fromTokens (failureLog(), "\n", "");
    EXPECT_TRUE (failureLog().endsWith ("\r\n"));
    EXPECT_TRUE (lines.contains ("Blank Synth - VST3 - helper exit 5\r"));
    EXPECT_TRUE (lines.contains ("Liar EQ - VST3 - helper exit 0\r"));
    EXPECT_TRUE (lines.contains ("Crash Verb - VST3 - helper exit 0\r"));
    EXPECT_EQ (runs().size(), 3); // the unknown id is dropped silently
    EXPECT_TRUE (e.updated.isEmpty());
    // Failures mark the catalog as changed too, not just new pictures.
    EXPECT_TRUE (e.engine.catalogDirty.load());
    // The XML input is removed after a failed run as well, even when the executable died by a
    // signal.
    EXPECT_EQ (FaceGrabber::directory().findChildFiles (juce::File::findFiles, false, "*.xml").size(), 0);
}

TEST (FaceWorkers, ADamagedPictureIsTakenAgainAndADamagedCaptureIsAFailure)
{
    // A picture cut off by a full disk or a crash is treated like a blank
    // one: taken again on a first capture, recorded as a failure when the
    // capture leaves one, never put in place of a good picture on a retake.
    const auto good = entryFor ("Good Comp");
    const auto cutoff = entryFor ("Cutoff Verb");
    const auto retaken = entryFor ("Cutoff Delay");
    Engine e ({ good, cutoff, retaken });

    const auto goodBytes = home().getChildFile ("good.png").loadFileAsString();
    const auto whole = home().getChildFile ("good.png");
    juce::MemoryBlock half;
    ASSERT_TRUE (whole.loadFileAsData (half));
    // Shrinking keeps the first half: the file still begins like a PNG, but its image data breaks
    // off. A check of the header alone would accept it.
    half.setSize (half.getSize() / 2);
    ASSERT_TRUE (FaceGrabber::fileFor (good.id).replaceWithData (half.getData(), half.getSize()));
    writeImage (goodImage(), FaceGrabber::fileFor (retaken.id));
    const auto retakenBefore = FaceGrabber::fileFor (retaken.id).loadFileAsString();

    // Three ids, of which one can succeed: "Good Comp" has its damaged picture replaced, while the
    // other two get a damaged capture, one as a first capture and one as a retake.
    e.engine.captureFaces ({ good.id, cutoff.id }, false);
    e.engine.captureFaces ({ retaken.id }, true);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));
    runMessagesFor (200);

    EXPECT_EQ (e.updated, juce::StringArray (good.id));
    EXPECT_EQ (FaceGrabber::fileFor (good.id).loadFileAsString(), goodBytes);
    EXPECT_TRUE (FaceGrabber::isUsable (FaceGrabber::fileFor (good.id)));

    // The executable ended with 0 here, so the exit code alone does not make a success; the
    // picture itself is checked.
    EXPECT_FALSE (FaceGrabber::isUsable (FaceGrabber::fileFor (cutoff.id)));
    EXPECT_EQ (failureText (cutoff), "The plugin editor could not be captured (helper exit 0).");

    // The damaged retake must not touch the good picture that was there before.
    EXPECT_EQ (FaceGrabber::fileFor (retaken.id).loadFileAsString(), retakenBefore);
    EXPECT_TRUE (failureLog().contains ("Cutoff Delay - VST3 - helper exit 0\r\n"));
    // One run for each plug-in: a failed capture is not tried again.
    EXPECT_EQ (runs().size(), 3);
}

TEST (FaceWorkers, AudioUnitTwinOfAVst3PluginIsSkippedOnFirstCaptureOnly)
{
    const auto vst3 = entryFor ("Good Comp", "VST3", "Maker");
    // Extra spaces and other letter case in name and maker must not hide that this is the same
    // plug-in as the VST3 one.
    const auto twin = entryFor ("  good comp ", "AudioUnit", " MAKER");
    const auto alone = entryFor ("Good Solo", "AudioUnit", "Maker");
    Engine e ({ vst3, twin, alone });

    // The twin is dropped without a picture or a call, so the one call expected is for "Good
    // Solo", which has no VST3 counterpart.
    e.engine.captureFaces ({ twin.id, alone.id }, false);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));
    EXPECT_EQ (e.updated, juce::StringArray (alone.id));
    EXPECT_FALSE (FaceGrabber::fileFor (twin.id).exists());

    // An explicit retake does take the twin. The list was not cleared, so its call is the second
    // one.
    e.engine.captureFaces ({ twin.id }, true);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 2; }));
    EXPECT_TRUE (FaceGrabber::isUsable (FaceGrabber::fileFor (twin.id)));
    // "Good Solo" and the twin's retake; the skipped first capture started nothing.
    EXPECT_EQ (runs().size(), 2);
}

TEST (FaceWorkers, RetakeReplacesThePictureOnlyWhenTheNewOneIsUsable)
{
    const auto good = entryFor ("Good Comp");
    const auto rack = entryFor ("KXQ Rack", "VST3", "KXQ");
    Engine e ({ good, rack });

    // The old picture has to be usable itself, hence two colours. Its width of 300 against 400
    // shows later which picture is in place.
    juce::Image old (juce::Image::RGB, 300, 200, true);
    {
        juce::Graphics g (old);
        g.fillAll (juce::Colours::darkblue);
        g.setColour (juce::Colours::yellow);
        g.fillRect (20, 20, 150, 100);
    }

    for (const auto& entry : { good, rack })
        writeImage (old, FaceGrabber::fileFor (entry.id));

    const auto rackBefore = FaceGrabber::fileFor (rack.id).loadFileAsString();

    // Both are retakes with a usable old picture, but just "Good Comp" is expected to deliver a
    // new one. "KXQ Rack" ends with exit code 7.
    e.engine.captureFaces ({ good.id, rack.id }, true);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));
    runMessagesFor (200);

    const auto goodTarget = FaceGrabber::fileFor (good.id);
    EXPECT_EQ (e.updated, juce::StringArray (good.id));
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (goodTarget).getWidth(), 400);
    // A retake is written to a file of its own beside the target and takes the target's place once
    // it proves usable. Neither that file nor its XML may stay behind.
    EXPECT_FALSE (goodTarget.getSiblingFile (goodTarget.getFileNameWithoutExtension() + ".retake.png").exists());
    EXPECT_FALSE (goodTarget.getSiblingFile (goodTarget.getFileNameWithoutExtension() + ".retake.xml").exists());
    EXPECT_TRUE (runs().joinIntoString ("\n").contains (".retake.png --retake"));

    EXPECT_EQ (FaceGrabber::fileFor (rack.id).loadFileAsString(), rackBefore);
    // Exit code 7 has its own wording in the note, while the log line keeps the common form with
    // the number.
    EXPECT_EQ (failureText (rack), "The Rack robot or talk box did not finish rendering. Your previous picture was kept.");
    EXPECT_TRUE (failureLog().contains ("KXQ Rack - VST3 - helper exit 7\r\n"));
}

TEST (FaceWorkers, RetakeThatTimesOutIsKilledAndRecordedWithMinusOne)
{
    const auto sleeper = entryFor ("Sleeper Delay");
    Engine e ({ sleeper });
    const auto target = FaceGrabber::fileFor (sleeper.id);
    writeImage (goodImage(), target);
    // Compared at the end to show that a retake that was killed left the old picture alone.
    const auto before = target.getLastModificationTime();

    e.engine.captureFaces ({ sleeper.id }, true);
    // Neither name nor maker is one with a longer limit, so this retake may run for 12 s and the
    // test takes about that long.
    ASSERT_TRUE (e.waitForCaptures());

    EXPECT_EQ (failureText (sleeper), "The plugin editor could not be captured (helper exit -1).");
    // Just one plug-in was captured, so the whole log can be compared, line end included.
    EXPECT_EQ (failureLog(), "Sleeper Delay - VST3 - helper exit -1\r\n");
    EXPECT_EQ (target.getLastModificationTime(), before);
    EXPECT_TRUE (FaceGrabber::isUsable (target));
}

TEST (FaceWorkers, ChattyExecutableStillDeliversItsPicture)
{
    // A program that writes more than a pipe holds stops until someone reads it. If its output
    // were piped and left unread, it would hang until the time limit and the capture would count
    // as failed.
    const auto chatty = entryFor ("Chatty Gate");
    Engine e ({ chatty });

    e.engine.captureFaces ({ chatty.id }, false);
    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 1; }));
    EXPECT_TRUE (FaceGrabber::isUsable (FaceGrabber::fileFor (chatty.id)));
    EXPECT_EQ (failureLog(), "");
}

TEST (FaceWorkers, CapturesRunFourAtATimeAndEachPluginOnce)
{
    std::vector<CatalogEntry> entries;
    juce::StringArray ids;

    // Twelve plug-ins are three times the four allowed at once, so the limit is really put to the
    // test.
    for (int i = 0; i < 12; ++i)
    {
        entries.push_back (entryFor ("Good Plugin " + juce::String (i)));
        ids.add (entries.back().id);
    }

    Engine e (entries);

    {
        // Both requests go in before any worker can take an id: the second
        // one finds every id still pending and adds nothing. (The lock is
        // re-entrant; the workers wait for it.)
        const juce::ScopedLock sl (e.engine.faceQueueLock);
        e.engine.captureFaces (ids, false);
        e.engine.captureFaces (ids, false);
    }

    ASSERT_TRUE (e.waitForCaptures());
    ASSERT_TRUE (runMessagesUntil ([&] { return e.updated.size() == 12; }));

    // Twelve and not 24: the second request added nothing.
    EXPECT_EQ (runs().size(), 12);

    // Each line of the overlap log begins with a number, and the largest is taken as the most
    // captures seen at the same time.
    int most = 0;

    for (const auto& line : juce::StringArray::fromLines (home().getChildFile ("face-overlap.log").loadFileAsString().trim()))
        most = juce::jmax (most, line.trim().getIntValue());

    EXPECT_LE (most, 4);
    // Four at once is not demanded, since that depends on how busy the machine is. Two already
    // prove that captures do not run one after another.
    EXPECT_GE (most, 2);

    for (const auto& id : ids)
        EXPECT_TRUE (FaceGrabber::isUsable (FaceGrabber::fileFor (id)));
}

TEST (FaceWorkers, ReviewGoesOverEveryPictureAndEndsAtOneHundred)
{
    Engine e ({});
    // With no pictures at all the review must still end, and at 100 percent.
    e.engine.reviewScreenshots();
    ASSERT_TRUE (runMessagesUntil ([&] { return ! e.engine.reviewing; }));
    EXPECT_EQ (e.engine.reviewPercent.load(), 100);

    for (int i = 0; i < 4; ++i)
        writeImage (goodImage(), FaceGrabber::directory().getChildFile ("picture" + juce::String (i) + ".png"));

    // Cleared so that the check below sees the flag set by this review and not by something
    // earlier.
    e.engine.catalogDirty = false;
    e.engine.reviewScreenshots();
    e.engine.reviewScreenshots(); // ignored while one runs
    ASSERT_TRUE (runMessagesUntil ([&] { return ! e.engine.reviewing; }));

    EXPECT_EQ (e.engine.reviewPercent.load(), 100);
    EXPECT_TRUE (e.engine.catalogDirty.load());

    for (int i = 0; i < 4; ++i)
    {
        // Each picture must have its own review. A plain drawing without any text must not be
        // marked as a possible activation screen.
        const auto review = screenshotReview (FaceGrabber::directory().getChildFile ("picture" + juce::String (i) + ".png"));
        ASSERT_TRUE (review.isObject()) << i;
        EXPECT_FALSE ((bool) review["possibleActivation"]);
    }
}
}
