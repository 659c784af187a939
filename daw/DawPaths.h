#pragma once

#include <juce_core/juce_core.h>

namespace studio::dawpaths
{
/** The user's Documents, Music and Library folders: these names under the
    home folder ($HOME), so tests and the DAW hosts agree on them. */
juce::File documents();
juce::File music();
juce::File library();

/** Documents/Image-Line/FL Studio/Settings/Hardware/KXQ_Studio_FL. */
juce::File flAdapterFolder();

/** Documents/Image-Line/FL Studio/Presets/Plugin database. */
juce::File flPluginDatabase();

/** Library/Preferences/Image-Line/reg.xml, FL Studio's settings. */
juce::File flSettings();

/** Library/Preferences/Ableton, which holds one "Live <version>" folder per version. */
juce::File livePreferences();

/** The adapters delivered with the application: the bundle's Contents,
    found two levels above the running executable, then Resources/daw-scripts. */
juce::File bundledScripts();
}
