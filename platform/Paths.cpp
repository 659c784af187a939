#include "platform/Paths.h"

#include <cstdlib>

namespace studio::platform
{
juce::File userApplicationDataFolder()
{
    // The framework reads XDG_CONFIG_HOME only from user-dirs.dirs, not from
    // the environment, so honour the variable here.
    if (const char* configHome = std::getenv ("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8 (configHome);

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
}
