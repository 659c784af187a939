/*
 * Builds every path by joining names onto the home or executable location; nothing here creates a
 * folder or checks that one exists, so callers must cope with missing paths.
 */
#include "daw/DawPaths.h"

namespace studio::dawpaths
{
namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
}

juce::File documents() { return home().getChildFile ("Documents"); }
juce::File music() { return home().getChildFile ("Music"); }
juce::File library() { return home().getChildFile ("Library"); }

juce::File flAdapterFolder()
{
    return documents().getChildFile ("Image-Line/FL Studio/Settings/Hardware/KXQ_Studio_FL");
}

juce::File flPluginDatabase()
{
    return documents().getChildFile ("Image-Line/FL Studio/Presets/Plugin database");
}

juce::File flSettings()
{
    return library().getChildFile ("Preferences/Image-Line/reg.xml");
}

juce::File livePreferences()
{
    return library().getChildFile ("Preferences/Ableton");
}

juce::File bundledScripts()
{
    // An executable at App.app/Contents/MacOS/App has MacOS as first parent and Contents as
    // second, giving Contents/Resources/daw-scripts.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getParentDirectory()
        .getChildFile ("Resources/daw-scripts");
}
}
