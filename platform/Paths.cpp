#include "platform/Paths.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace studio::platform
{
namespace
{
juce::File findUserApplicationDataFolder()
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

juce::File userApplicationDataFolder()
{
    // Asked many times a second (every state tick reaches the support
    // folder), and the framework reads ~/.config/user-dirs.dirs at every
    // call: the answer is kept for a second, and worked out again at once
    // when the variables it follows change.
    static std::mutex lock;
    static std::string key;
    static juce::File folder;
    static juce::uint32 foundAt = 0;

    const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
    const auto* home = std::getenv ("HOME");
    auto now = std::string (configHome != nullptr ? configHome : "\x01") + '\n' + (home != nullptr ? home : "\x01");
    const auto time = juce::Time::getMillisecondCounter();

    const std::lock_guard<std::mutex> held (lock);

    if (now != key || folder == juce::File() || time - foundAt >= 1000)
    {
        folder = findUserApplicationDataFolder();
        key = std::move (now);
        foundAt = time;
    }

    return folder;
}
}
