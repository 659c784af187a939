#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** Lists the audio classes of a VST3 shell bundle straight from its factory,
    without creating any plug-in, and appends one PLUGIN element per class to
    root (as juce::PluginDescription::createXml writes it).

    The module is <bundle>/Contents/<machine>-linux/<bundle name>.so; it is
    opened with dlopen, given ModuleEntry/ModuleExit around the listing, and
    closed again. Returns true when root holds at least one child afterwards;
    false when the module cannot be opened, its entry point refuses, or it
    offers no factory.
*/
bool scanWavesFactory (const juce::String& bundlePath, juce::XmlElement& root);
}
