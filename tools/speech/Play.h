#pragma once

// Playback of one sound file on a chosen output device.

#include <juce_core/juce_core.h>

namespace studio::speechtool
{
/** How a playback ended. */
enum class Playback
{
    finished,     ///< the whole sound was played
    notStarted,   ///< the file could not be decoded, or the device not opened
    stalled,      ///< still playing at its deadline (its length + 5 s); stopped
    openTimedOut, ///< the device was still opening at the deadline; the
                  ///< opening thread is stuck, so the process must end
    closeTimedOut ///< the device was still closing at the deadline (its
                  ///< writes block); the closing thread is stuck, so the
                  ///< process must end
};

/** Plays the sound file on the output device of that name, as the ALSA
    device type of the framework's device manager lists it (an empty name
    means the default output). The deadline (the sound's length + 5 s)
    runs from before the device is opened and covers playing and closing
    it. Returns when the sound has finished and the device is closed, or
    the deadline has passed. */
Playback play (const juce::File& sound, const juce::String& deviceName);
}
