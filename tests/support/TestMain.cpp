// Runs the tests of one executable with a fresh temporary HOME and
// XDG_CONFIG_HOME, so no test ever touches the real home folder.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/kxq-test-home-XXXXXX";
    const char* home = mkdtemp (pattern);

    if (home == nullptr)
        return 2;

    const std::string config = std::string (home) + "/.config";
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);

    testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (juce::String (home)).deleteRecursively();
    return result;
}
