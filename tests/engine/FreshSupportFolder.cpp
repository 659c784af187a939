// Every test of this program starts with an empty configuration folder (the
// support folder and the speech settings beside it), as it does when run
// alone: the tests of one process share one home, and a test may leave
// files behind (a preset, a settings file, a file where a folder belongs)
// that another would read as a user's.

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace
{
class FreshSupportFolder : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        studio::test::supportFolder().getParentDirectory().deleteRecursively();
    }
};

const bool installed = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshSupportFolder);
    return true;
}();
}
