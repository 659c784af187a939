#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace studio::platform
{
/** One sound device as the system lists it. On Linux the uid is the ALSA
    PCM name (what a program opens), the name the first line of its
    description, and the directions come from the hint's IOID ("Input",
    "Output", or none for both). */
struct AudioDevice
{
    juce::String uid;
    juce::String name;
    bool input = false;
    bool output = false;
};

/** The system's sound devices in the system's order (ALSA's device hints). An
    unreadable list gives no devices. Reads the sound configuration, so it may
    take a moment: call it off the message thread where that matters. */
std::vector<AudioDevice> listAudioDevices();

/** What listAudioDevices() depends on, cheaply read: the sound cards
    (/proc/asound/cards and the device nodes in /dev/snd) and the sound
    configuration's files (their times and sizes). While it stays the same,
    so does the list. */
juce::String audioDevicesVersion();

/** Whether the user allows the application to record from the microphone.
    Linux has no such gate: always true. */
bool microphoneAccessGranted();
}
