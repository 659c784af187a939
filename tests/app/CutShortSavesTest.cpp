// The start's clean-up of saves cut short: the folders come from the saves
// themselves, and one that does not answer is told once and looked at again.

#include "app/CutShortSaves.h"
#include "library/TextFiles.h"
#include "parse/TemporaryName.h"
#include "tests/support/Child.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>

namespace studio
{
TEST (CutShortSaves, EverySaveRecordsItsFolderOnce)
{
    const auto record = test::home().getChildFile ("record.txt");
    const auto a = test::home().getChildFile ("a"), b = test::home().getChildFile ("b");
    test::writeBytes (record, a.getFullPathName() + "\n" + a.getFullPathName() + "\n");

    startRecordingSaveFolders (record);
    EXPECT_EQ (test::readBytes (record), a.getFullPathName() + "\n"); // what was there twice, once

    for (const auto& file : { a.getChildFile ("one.json"), b.getChildFile ("two.json"), b.getChildFile ("three.json") })
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (replaceFileText (file, "{}"));
    }

    ::unsetenv (guarded::saveFoldersVariable);
    EXPECT_EQ (recordedSaveFolders (record), juce::Array<juce::File> ({ a, b }));

    // A folder the record holds already is not added again (each helper
    // run is a program run of its own); b took two saves and is added once.
    EXPECT_EQ (test::readBytes (record), a.getFullPathName() + "\n" + b.getFullPathName() + "\n");
}

TEST (CutShortSaves, ALongRecordIsMadeSmallAndStillCleanedUp)
{
    // A record grown past a megabyte (30,000 repeated lines, the last one
    // without its end) is read whole, rewritten one line a folder, and
    // the clean-up still clears the folders it names.
    const auto record = test::home().getChildFile ("long-record.txt");
    const auto a = test::home().getChildFile ("the first of the folders saves wrote to"), b = test::home().getChildFile ("long b");
    const auto leftover = b.getChildFile (guarded::newTemporaryName());
    test::writeBytes (leftover, "half a save");

    std::string lines;

    for (int i = 0; i < 30000; ++i)
        lines += a.getFullPathName().toStdString() + "\r\n" + (i % 1000 == 0 ? "not a path\n" : "");

    lines += b.getFullPathName().toStdString();
    const auto text = juce::String (lines);
    test::writeBytes (record, text);
    ASSERT_GT (record.getSize(), 1024 * 1024);

    startRecordingSaveFolders (record);
    ::unsetenv (guarded::saveFoldersVariable);
    EXPECT_EQ (test::readBytes (record), a.getFullPathName() + "\n" + b.getFullPathName() + "\n");

    {
        CutShortSaves cleanUp (record, test::supportFolder(), [] (const juce::String&) {}, 2000, 500);
        cleanUp.start();
        EXPECT_TRUE (test::runMessagesUntil ([&] { return ! leftover.exists(); }, 10000));
    }

    // Read as it stands when it could not be rewritten: its size stops nothing.
    test::writeBytes (record, text);
    EXPECT_EQ (recordedSaveFolders (record), juce::Array<juce::File> ({ a, b }));
}

TEST (CutShortSaves, AFolderThatDoesNotAnswerIsToldOnceAndLookedAtAgain)
{
    if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    const auto share = test::home().getChildFile ("share");
    const auto marker = test::home().getChildFile ("stalled");
    share.createDirectory();
    test::writeBytes (marker, "x");
    const auto leftover = guarded::newTemporaryName();

    struct stat before {};
    ::stat (share.getFullPathName().toRawUTF8(), &before);
    test::Child fuse ({ "/usr/bin/python3", KXQ_STALLING_FOLDER, share.getFullPathName().toStdString(),
                        marker.getFullPathName().toStdString(), "holiday.png", leftover.toStdString() });

    if (! test::eventually ([&] { struct stat now {}; return ::stat (share.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev; }, 10000))
        GTEST_SKIP() << "FUSE could not mount here";

    // A folder that answers is cleared meanwhile.
    const auto local = test::home().getChildFile ("local");
    const auto localLeftover = local.getChildFile (guarded::newTemporaryName());
    test::writeBytes (localLeftover, "half");

    const auto record = test::home().getChildFile ("record.txt");
    test::writeBytes (record, share.getFullPathName() + "\n" + local.getFullPathName() + "\n");
    juce::StringArray told;

    {
        CutShortSaves cleanUp (record, test::supportFolder(), [&] (const juce::String& s) { told.add (s); }, 300, 500);
        cleanUp.start();

        // Several looks at the share while it hangs: told once.
        test::runMessagesFor (2500);
        EXPECT_EQ (told, juce::StringArray (CutShortSaves::notAnswering (share)));
        EXPECT_FALSE (localLeftover.exists());

        marker.deleteFile();
        EXPECT_TRUE (test::runMessagesUntil ([&] { return ! share.getChildFile (leftover).exists(); }, 20000));
        EXPECT_TRUE (share.getChildFile ("holiday.png").exists());
        EXPECT_EQ (told.size(), 1);
    }

    ::umount2 (share.getFullPathName().toRawUTF8(), MNT_DETACH);
}
}
