#include "platform/AudioDevices.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::platform
{
// The sound configuration in the test's home rewritten in place, the same
// size, within one second: the device list must be read again.
TEST (AudioDevices, VersionSeesASameSizeRewriteWithinOneSecond)
{
    const auto rc = test::home().getChildFile (".asoundrc");
    const juce::int64 second = 1700000000000;
    test::writeBytes (rc, "pcm.kxqa { type null }\n");
    test::setModifiedMs (rc, second + 100);
    const auto before = audioDevicesVersion();
    EXPECT_EQ (audioDevicesVersion(), before) << "nothing changed";

    ASSERT_TRUE (test::overwriteInPlace (rc, "pcm.kxqb { type null }\n"));
    test::setModifiedMs (rc, second + 700);
    EXPECT_NE (audioDevicesVersion(), before);

    rc.deleteFile();
}
}
