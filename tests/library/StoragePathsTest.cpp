/*
 * Checks where pictures are stored and what happens when that folder is missing, replaced by a
 * file, not answering or changed. The tests set up files below test::home() and
 * test::supportFolder(), call StoragePaths and compare folders, states and exact message texts.
 * Fresh looks are made through lookBeside() on another thread, while screenshotFolder() and
 * lastLook() are called on the test's own thread. Several tests need a support folder without
 * storage.json when they begin, since they count on the default folder. Tests that need a mount
 * are skipped when it cannot be made.
 */
#include "library/FaceGrabber.h"
#include "library/StoragePaths.h"
#include "parse/PictureFile.h"
#include "tests/support/StallingDrive.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
juce::File defaultFaces()
{
    return test::supportFolder().getChildFile ("faces");
}

/** A look at the picture folder as the capture workers make it, off the message thread. */
StoragePaths::PictureFolder lookBeside (int timeoutMs = 2000)
{
    // std::launch::async forces a thread of its own; under the default policy get() could run the
    // look on the calling thread. get() waits for the result, so the caller is held up for as long
    // as the look takes.
    return std::async (std::launch::async, [timeoutMs] { return StoragePaths::lookAtScreenshots (timeoutMs); }).get();
}

void useChosenFolder (const juce::File& chosen)
{
    // The path is put into the JSON text as it is, so it must hold no quote or backslash. Parsing
    // the text and printing it again gives the file JUCE's own JSON layout.
    test::writeBytes (test::supportFolder().getChildFile ("storage.json"),
                      juce::JSON::toString (juce::JSON::parse ("{\"screenshots\": \"" + chosen.getFullPathName() + "\"}")));
}

TEST (StoragePaths, PictureFolderDefaultsToFacesInTheSupportFolder)
{
    // A relative path in storage.json is not taken.
    test::writeBytes (test::supportFolder().getChildFile ("storage.json"), "{\"screenshots\": \"relative/pictures\"}");

    EXPECT_EQ (StoragePaths::support(), test::supportFolder());
    // The relative entry has no effect: the answer is the faces folder below the support folder,
    // and FaceGrabber must name the same one.
    EXPECT_EQ (StoragePaths::screenshotFolder(), defaultFaces());
    EXPECT_EQ (FaceGrabber::directory(), defaultFaces());

    // Our own folder is made by a look when it is missing.
    const auto look = lookBeside();
    EXPECT_EQ (look.folder, defaultFaces());
    EXPECT_FALSE (look.chosen);
    EXPECT_TRUE (look.there());
    EXPECT_TRUE (defaultFaces().isDirectory());
    EXPECT_EQ (look.problem(), "");
}

TEST (StoragePaths, AChosenFolderThatIsGoneIsToldAndNeverMadeAgain)
{
    // The folder on a drive that was taken out, its mount point gone.
    const auto chosen = test::home().getChildFile ("media/USB");
    // Only storage.json is written. Neither media/USB nor its parent media exists at this point.
    useChosenFolder (chosen);

    EXPECT_EQ (StoragePaths::screenshotFolder(), chosen);
    EXPECT_EQ (FaceGrabber::fileFor ("abc").getParentDirectory(), chosen);

    const auto look = lookBeside();
    EXPECT_TRUE (look.chosen);
    EXPECT_EQ (look.state, StoragePaths::FolderState::missing);
    EXPECT_EQ (look.problem(), "The screenshot folder " + chosen.getFullPathName()
                                   + " is not there. Pictures are not taken until it is back or another folder is chosen.");
    // The parent is checked, not just the folder itself: a look that made the chosen path would
    // have had to make media first, and pictures would then land beside the missing drive.
    EXPECT_FALSE (test::home().getChildFile ("media").exists());

    // The message thread gets that look without making one.
    EXPECT_EQ (StoragePaths::lastLook().state, StoragePaths::FolderState::missing);

    // Something else in its place is no folder either.
    test::writeBytes (chosen, "x");
    // writeBytes() makes the parent folders as well, so media/USB is now a plain file below a real
    // media folder.
    EXPECT_EQ (lookBeside().state, StoragePaths::FolderState::notAFolder);
    // The file has to go first, since a directory cannot be created where a file bears the name.
    chosen.deleteFile();

    // Back: taken again.
    chosen.createDirectory();
    EXPECT_TRUE (lookBeside().there());
    // lastLook() may still give the result of an earlier look just after the folder is back, so it
    // is asked repeatedly and not just once.
    EXPECT_TRUE (test::eventually ([] { return StoragePaths::lastLook().there(); }, 10000));
}

TEST (StoragePaths, ThePictureFolderOfADriveThatStopsAnsweringIsNeverWaitedFor)
{
    test::StallingDrive drive (test::home().getChildFile ("share"), { "aa.png" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    useChosenFolder (drive.at);
    // A good look comes first, so that the notAnswering expected later can only come from the
    // stall and not from a folder that was never there.
    EXPECT_TRUE (lookBeside().there());
    drive.stall();

    // On the message thread: named and asked after at once, never waited for,
    // while the look beside it runs into its time limit.
    const auto started = std::chrono::steady_clock::now();
    StoragePaths::PictureFolder look;

    // The loop must outlast the time limit of the look, because notAnswering is expected as soon
    // as it ends. With a pause of 20 ms it makes at most 200 rounds, each held to its own bound.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds (4))
    {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ (StoragePaths::screenshotFolder(), drive.at);
        look = StoragePaths::lastLook();
        // The bound covers both calls together. One direct question to the stalled folder on this
        // thread would overrun it.
        EXPECT_LT (std::chrono::steady_clock::now() - asked, std::chrono::milliseconds (100));
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    EXPECT_EQ (look.state, StoragePaths::FolderState::notAnswering);
    EXPECT_EQ (look.problem(), "The screenshot folder " + drive.at.getFullPathName()
                                   + " did not answer. Pictures are not taken until it answers or another folder is chosen.");

    // A look beside the window is bounded too.
    const auto beside = std::chrono::steady_clock::now();
    EXPECT_EQ (lookBeside (500).state, StoragePaths::FolderState::notAnswering);
    // The limit given was 500 ms. Two seconds leave room for a busy machine, yet still catch a
    // look that does not keep to its limit.
    EXPECT_LT (std::chrono::steady_clock::now() - beside, std::chrono::seconds (2));

    // Once the drive answers, so does the look.
    drive.answer();
    EXPECT_TRUE (test::eventually ([] { return StoragePaths::lastLook().there(); }, 10000));
}

TEST (StoragePaths, ChangeScreenshotsMovesPicturesAndRemembersTheFolder)
{
    // With no storage.json this is the default folder, and the first writeBytes() makes it if need
    // be.
    const auto current = StoragePaths::screenshotFolder();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");
    test::writeBytes (current.getChildFile ("bb.png"), "second picture");
    test::writeBytes (current.getChildFile ("notes.txt"), "not a picture");

    const auto target = test::home().getChildFile ("New Faces");
    test::writeBytes (target.getChildFile ("bb.png"), "second picture"); // identical: left as it is

    ASSERT_TRUE (StoragePaths::changeScreenshots (target).wasOk());

    EXPECT_EQ (test::readBytes (target.getChildFile ("aa.png")), "first picture");
    // The change copies pictures only, so a file with another extension stays behind.
    EXPECT_FALSE (target.getChildFile ("notes.txt").exists());
    EXPECT_TRUE (current.getChildFile ("aa.png").existsAsFile()); // nothing is deleted from the old folder
    // findChildFiles() includes hidden names unless told otherwise, so a temporary file left
    // behind is found although its name begins with a dot.
    EXPECT_EQ (target.findChildFiles (juce::File::findFiles, false, ".kxq-write-*").size(), 0);
    EXPECT_EQ (StoragePaths::screenshotFolder(), target);

    const auto stored = test::readBytes (test::supportFolder().getChildFile ("storage.json"));
    EXPECT_EQ (juce::JSON::parse (stored)["screenshots"].toString(), target.getFullPathName());
    // The stored text has CR LF line ends, as juce::JSON::toString writes them in its form over
    // several lines. A file on one line or with plain LF fails here.
    EXPECT_TRUE (stored.contains ("\r\n"));

    EXPECT_TRUE (StoragePaths::changeScreenshots (target).wasOk()); // same folder: nothing to do
}

TEST (StoragePaths, ChangeScreenshotsFailures)
{
    const auto current = StoragePaths::screenshotFolder();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");

    // Same name but other content, unlike the identical bb.png in the test above: a copy would
    // overwrite a different picture, so the change must be refused.
    const auto clash = test::home().getChildFile ("clash");
    test::writeBytes (clash.getChildFile ("aa.png"), "another picture");

    const auto notAFolder = test::home().getChildFile ("plain-file");
    test::writeBytes (notAFolder, "x");

    // The target folder itself can be used, and only the place of aa.png is taken by a folder. The
    // failure therefore comes at the copy and not at the checks before it.
    const auto blockedCopy = test::home().getChildFile ("blocked");
    test::blockWithFolder (blockedCopy.getChildFile ("aa.png"));

    // Each row pairs a target with its exact message. An empty File and a folder inside the
    // current one share the first text, a plain file and a path below it the second. The rows run
    // one after another without a reset, so a refused change must leave nothing that alters the
    // next.
    const std::pair<juce::File, const char*> cases[] = {
        { juce::File(), "Choose a folder outside the current screenshot folder." },
        { current.getChildFile ("inner"), "Choose a folder outside the current screenshot folder." },
        { notAFolder, "That folder could not be created." },
        { notAFolder.getChildFile ("below"), "That folder could not be created." },
        { clash, "That folder contains a different screenshot with the same filename. Choose an empty folder." },
        { blockedCopy, "A picture could not be copied: aa.png (a file of that name is already there). The previous folder is still in use." },
    };

    for (const auto& [folder, message] : cases)
    {
        EXPECT_EQ (StoragePaths::changeScreenshots (folder).getErrorMessage(), message) << folder.getFullPathName();
        // Asked within the loop, so a refusal that still switched the folder shows up at its own
        // row.
        EXPECT_EQ (StoragePaths::screenshotFolder(), current);
    }

    // The file was not there at the start, so finding it would mean that a refused choice had been
    // stored.
    EXPECT_FALSE (test::supportFolder().getChildFile ("storage.json").exists());
}

TEST (StoragePaths, ChangeScreenshotsCopiesOnlyPictureFilesAndSaysWhatStays)
{
    const auto current = StoragePaths::screenshotFolder();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");
    // Three names end in .png and yet must not be copied: opening the FIFO would wait for a
    // writer, zero.png leads to a device without an end, and huge.png is too large.
    ASSERT_EQ (::mkfifo (current.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", current.getChildFile ("zero.png").getFullPathName().toRawUTF8()), 0);

    // One byte over the largest picture read; sparse, so it takes no room unless copied.
    const auto huge = current.getChildFile ("huge.png");
    ASSERT_TRUE (huge.create().wasOk());
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) guarded::maxPictureFileBytes + 1), 0);

    const auto target = test::home().getChildFile ("New Faces");
    juce::StringArray stays;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE (StoragePaths::changeScreenshots (target, &stays).wasOk());
    // A copy that hangs for good never gets here. The bound catches one that gives up only after a
    // long wait or after reading a great deal.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));

    // Files left out do not fail the change. They come back through the second argument as a name
    // with its reason, in the order of their names.
    EXPECT_EQ (stays, juce::StringArray ({ "fifo.png (it is not a file)",
                                           "huge.png (it is larger than any picture KXQ Studio reads)",
                                           "zero.png (it is not a file)" }));
    EXPECT_EQ (test::readBytes (target.getChildFile ("aa.png")), "first picture");
    // One entry in all: not even an empty huge.png or a temporary file may remain.
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
    EXPECT_EQ (StoragePaths::screenshotFolder(), target);
}

TEST (StoragePaths, ChangeScreenshotsToAFullDriveNamesWhatCouldNotBeCopiedAndKeepsTheFolder)
{
    const auto drive = test::home().getChildFile ("small drive");
    drive.createDirectory();

    // The size option makes the drive full after 1 MiB, however much room the disk below has.
    if (::mount ("tmpfs", drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";

    const auto current = StoragePaths::screenshotFolder();
    test::writeBytes (current.getChildFile ("aa.png"), "a small picture");
    // 16 bytes repeated 2 * 65536 = 131072 times make 2097152 bytes, twice what the drive holds,
    // while aa.png fits with ease.
    test::writeBytes (current.getChildFile ("bb.png"), juce::String::repeatedString ("0123456789abcdef", 2 * 65536));

    const auto target = drive.getChildFile ("pictures");
    EXPECT_EQ (StoragePaths::changeScreenshots (target).getErrorMessage(),
               "A picture could not be copied: bb.png (no space left on the drive). The previous folder is still in use.");
    EXPECT_EQ (StoragePaths::screenshotFolder(), current);
    EXPECT_FALSE (test::supportFolder().getChildFile ("storage.json").exists());

    // What could be copied is whole; nothing half copied bears a name.
    EXPECT_EQ (test::readBytes (target.getChildFile ("aa.png")), "a small picture");
    // The part of bb.png written before the drive was full must be gone, under a temporary name
    // too.
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);

    ::umount2 (drive.getFullPathName().toRawUTF8(), MNT_DETACH);
}

TEST (StoragePaths, ChangeScreenshotsReportsAFolderItCannotWriteTo)
{
    // A folder in /proc exists but cannot hold files, even for root.
    EXPECT_EQ (StoragePaths::changeScreenshots (juce::File ("/proc/self")).getErrorMessage(),
               "That folder is not writable.");
}

TEST (StoragePaths, ChangeScreenshotsReportsAnUnsavedChoice)
{
    StoragePaths::screenshotFolder();
    // A folder in the place of storage.json makes only the saving fail. The target can still be
    // created, so the message must be the one about saving.
    test::blockWithFolder (test::supportFolder().getChildFile ("storage.json"));

    const auto target = test::home().getChildFile ("elsewhere");
    EXPECT_EQ (StoragePaths::changeScreenshots (target).getErrorMessage(), "The new location could not be saved.");
    // A choice that could not be stored must not be used for now either, or it would be lost at
    // the next start.
    EXPECT_EQ (StoragePaths::screenshotFolder(), defaultFaces());
}

TEST (StoragePaths, ApplicationIsThreeLevelsAboveTheExecutable)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // For /a/b/c/run the first parent is /a/b/c, the second /a/b and the third /a, which is the
    // folder expected.
    EXPECT_EQ (StoragePaths::application(), exe.getParentDirectory().getParentDirectory().getParentDirectory());
}
}
}
