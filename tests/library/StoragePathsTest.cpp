#include "library/FaceGrabber.h"
#include "library/StoragePaths.h"
#include "parse/PictureFile.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST (StoragePaths, PictureFolderDefaultsToFacesInTheSupportFolder)
{
    // A relative path in storage.json is not taken.
    test::writeBytes (test::supportFolder().getChildFile ("storage.json"), "{\"screenshots\": \"relative/pictures\"}");

    EXPECT_EQ (StoragePaths::support(), test::supportFolder());
    EXPECT_EQ (StoragePaths::screenshots(), defaultFaces());
    EXPECT_TRUE (defaultFaces().isDirectory());
    EXPECT_EQ (FaceGrabber::directory(), defaultFaces());
}

TEST (StoragePaths, PictureFolderComesFromStorageJson)
{
    const auto chosen = test::home().getChildFile ("Pictures/plugins");
    test::writeBytes (test::supportFolder().getChildFile ("storage.json"),
                      juce::JSON::toString (juce::JSON::parse ("{\"screenshots\": \"" + chosen.getFullPathName() + "\"}")));

    EXPECT_EQ (StoragePaths::screenshots(), chosen);
    EXPECT_TRUE (chosen.isDirectory());
}

TEST (StoragePaths, ChangeScreenshotsMovesPicturesAndRemembersTheFolder)
{
    const auto current = StoragePaths::screenshots();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");
    test::writeBytes (current.getChildFile ("bb.png"), "second picture");
    test::writeBytes (current.getChildFile ("notes.txt"), "not a picture");

    const auto target = test::home().getChildFile ("New Faces");
    test::writeBytes (target.getChildFile ("bb.png"), "second picture"); // identical: left as it is

    ASSERT_TRUE (StoragePaths::changeScreenshots (target).wasOk());

    EXPECT_EQ (test::readBytes (target.getChildFile ("aa.png")), "first picture");
    EXPECT_FALSE (target.getChildFile ("notes.txt").exists());
    EXPECT_TRUE (current.getChildFile ("aa.png").existsAsFile()); // nothing is deleted from the old folder
    EXPECT_EQ (target.findChildFiles (juce::File::findFiles, false, ".kxq-write-*").size(), 0);
    EXPECT_EQ (StoragePaths::screenshots(), target);

    const auto stored = test::readBytes (test::supportFolder().getChildFile ("storage.json"));
    EXPECT_EQ (juce::JSON::parse (stored)["screenshots"].toString(), target.getFullPathName());
    EXPECT_TRUE (stored.contains ("\r\n"));

    EXPECT_TRUE (StoragePaths::changeScreenshots (target).wasOk()); // same folder: nothing to do
}

TEST (StoragePaths, ChangeScreenshotsFailures)
{
    const auto current = StoragePaths::screenshots();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");

    const auto clash = test::home().getChildFile ("clash");
    test::writeBytes (clash.getChildFile ("aa.png"), "another picture");

    const auto notAFolder = test::home().getChildFile ("plain-file");
    test::writeBytes (notAFolder, "x");

    const auto blockedCopy = test::home().getChildFile ("blocked");
    test::blockWithFolder (blockedCopy.getChildFile ("aa.png"));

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
        EXPECT_EQ (StoragePaths::screenshots(), current);
    }

    EXPECT_FALSE (test::supportFolder().getChildFile ("storage.json").exists());
}

TEST (StoragePaths, ChangeScreenshotsCopiesOnlyPictureFilesAndSaysWhatStays)
{
    const auto current = StoragePaths::screenshots();
    test::writeBytes (current.getChildFile ("aa.png"), "first picture");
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
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));

    EXPECT_EQ (stays, juce::StringArray ({ "fifo.png (it is not a file)",
                                           "huge.png (it is larger than any picture KXQ Studio reads)",
                                           "zero.png (it is not a file)" }));
    EXPECT_EQ (test::readBytes (target.getChildFile ("aa.png")), "first picture");
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
    EXPECT_EQ (StoragePaths::screenshots(), target);
}

TEST (StoragePaths, ChangeScreenshotsToAFullDriveNamesWhatCouldNotBeCopiedAndKeepsTheFolder)
{
    const auto drive = test::home().getChildFile ("small drive");
    drive.createDirectory();

    if (::mount ("tmpfs", drive.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";

    const auto current = StoragePaths::screenshots();
    test::writeBytes (current.getChildFile ("aa.png"), "a small picture");
    test::writeBytes (current.getChildFile ("bb.png"), juce::String::repeatedString ("0123456789abcdef", 2 * 65536));

    // The large picture's name comes first: the small one is still given its own reason, none.
    test::writeBytes (current.getChildFile ("a-large.png"), juce::String::repeatedString ("0123456789abcdef", 3 * 65536));

    const auto target = drive.getChildFile ("pictures");
    EXPECT_EQ (StoragePaths::changeScreenshots (target).getErrorMessage(),
               "Pictures could not be copied: a-large.png (no space left on the drive), bb.png (no space left on the drive). "
               "The previous folder is still in use.");
    EXPECT_EQ (StoragePaths::screenshots(), current);
    EXPECT_FALSE (test::supportFolder().getChildFile ("storage.json").exists());

    // A failed change leaves nothing of ours: the folder it made is gone,
    // and in a folder that was there, what it copied goes again.
    EXPECT_FALSE (target.exists());

    const auto chosen = drive.getChildFile ("chosen");
    test::writeBytes (chosen.getChildFile ("mine.txt"), "the user's own");
    EXPECT_FALSE (StoragePaths::changeScreenshots (chosen).wasOk());
    EXPECT_EQ (chosen.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
    EXPECT_TRUE (chosen.getChildFile ("mine.txt").existsAsFile());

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
    StoragePaths::screenshots();
    test::blockWithFolder (test::supportFolder().getChildFile ("storage.json"));

    const auto target = test::home().getChildFile ("elsewhere");
    EXPECT_EQ (StoragePaths::changeScreenshots (target).getErrorMessage(), "The new location could not be saved.");
    EXPECT_EQ (StoragePaths::screenshots(), defaultFaces());
}

TEST (StoragePaths, ApplicationIsThreeLevelsAboveTheExecutable)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (StoragePaths::application(), exe.getParentDirectory().getParentDirectory().getParentDirectory());
}
}
}
