#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace studio::platform
{
/** A virtual MIDI source that other programs can read from. */
class MidiSource
{
public:
    virtual ~MidiSource() = default;

    /** Sends one message at once. */
    virtual void sendNow (const juce::MidiMessage& message) = 0;
};

/** Creates a virtual MIDI source with the given port name (an ALSA
    sequencer port); null when the system offers none, as without
    /dev/snd/seq. */
std::unique_ptr<MidiSource> createVirtualMidiSource (const juce::String& name);
}
