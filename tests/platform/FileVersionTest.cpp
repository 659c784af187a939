#include "platform/FileVersion.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::platform
{
namespace
{
juce::File scratchFile()
{
    auto folder = juce::File::createTempFile ("version");
    folder.createDirectory();
    return folder.getChildFile ("list.txt");
}
}

// Every change below happens well within one second, the resolution of the
// framework's own modification time on Linux.
TEST (FileVersion, TellsApartWritesWithinOneSecond)
{
    const auto file = scratchFile();
    EXPECT_FALSE (fileVersion (file).exists);
    EXPECT_EQ (fileVersion (file), fileVersion (file));

    ASSERT_TRUE (file.replaceWithText ("one"));
    const auto first = fileVersion (file);
    EXPECT_TRUE (first.exists);
    EXPECT_EQ (first.size, 3);
    EXPECT_EQ (fileVersion (file), first) << "reading it again is the same version";

    // Appended in place: same inode, longer.
    ASSERT_TRUE (file.appendText ("\r\ntwo"));
    const auto appended = fileVersion (file);
    EXPECT_NE (appended, first);

    // Replaced whole by a file of the same size: another inode.
    auto swap = file.getSiblingFile ("list.tmp");
    ASSERT_TRUE (swap.replaceWithText ("one\r\nsix"));
    ASSERT_TRUE (swap.moveFileTo (file));
    const auto replaced = fileVersion (file);
    EXPECT_EQ (replaced.size, appended.size);
    EXPECT_NE (replaced, appended);
    EXPECT_NE (replaced.token(), appended.token());

    // Rewritten in place within one second: the same inode, the same size,
    // only the time below the second moves. Neither the size nor the inode
    // tells this one apart.
    const juce::int64 second = 1700000000000;
    ASSERT_TRUE (test::overwriteInPlace (file, "ONE\r\nSIX"));
    test::setModifiedMs (file, second + 100);
    const auto before = fileVersion (file);
    ASSERT_TRUE (test::overwriteInPlace (file, "one\r\nsix"));
    test::setModifiedMs (file, second + 600);
    const auto after = fileVersion (file);
    EXPECT_EQ (after.inode, before.inode);
    EXPECT_EQ (after.size, before.size);
    EXPECT_NE (after, before);
    EXPECT_NE (after.token(), before.token());

    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (fileVersion (file).exists);
    EXPECT_EQ (fileVersion (file).token(), "0");

    file.getParentDirectory().deleteRecursively();
}
}
