#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** How long a capture worker lets the picture executable run, in ms: 20000
    for plug-ins known to draw late (maker or name says Waves, Valhalla or
    KXQ Rack), also on a retake; else 12000 for a retake and 8000 for a first
    picture. */
int captureTimeLimitMs (const juce::String& maker, const juce::String& name, bool retake);
}
