// Runs the tests of one executable with a fresh temporary HOME and
// XDG_CONFIG_HOME, so no test ever touches the real home folder; each test
// gets a home of its own, so a test finds the same files whether it runs
// alone (as ctest runs it) or after others in one process.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{
/** Makes a new temporary home and points HOME and XDG_CONFIG_HOME at it. */
std::string freshHome()
{
    char pattern[] = "/tmp/kxq-test-home-XXXXXX";
    const char* home = mkdtemp (pattern);

    if (home == nullptr)
        return {};

    const std::string config = std::string (home) + "/.config";
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    return home;
}

/** A fresh home after every test, so the next suite's set-up and its
    first test share one as they do alone; the homes go at the end (what a
    suite's set-up left in one may still be in use). */
class HomePerTest : public testing::EmptyTestEventListener
{
public:
    explicit HomePerTest (std::vector<std::string>& made) : homes (made) {}

    void OnTestEnd (const testing::TestInfo&) override
    {
        if (auto home = freshHome(); ! home.empty())
            homes.push_back (home);
    }

private:
    std::vector<std::string>& homes;
};
}

int main (int argc, char** argv)
{
    std::vector<std::string> homes { freshHome() };

    if (homes[0].empty())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new HomePerTest (homes));

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    for (const auto& home : homes)
        juce::File (juce::String (home)).deleteRecursively();

    return result;
}
