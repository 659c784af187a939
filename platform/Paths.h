#pragma once

#include <juce_core/juce_core.h>

namespace studio::platform
{
/** The user's application-data folder: $XDG_CONFIG_HOME when it holds an
    absolute path, otherwise the framework's own choice (~/.config).
    The folder is not created. */
juce::File userApplicationDataFolder();
}
