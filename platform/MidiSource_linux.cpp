/*
 * Publishes a virtual MIDI port by wrapping a JUCE MidiOutput behind the MidiSource interface; the
 * returned object owns the output, so the port lasts as long as it does.
 */
#include "platform/MidiSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace studio::platform
{
namespace
{
class VirtualMidiSource final : public MidiSource
{
public:
    explicit VirtualMidiSource (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

    void sendNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
}

std::unique_ptr<MidiSource> createVirtualMidiSource (const juce::String& name)
{
    // Without a sequencer device ALSA cannot open a client at all.
    if (! juce::File ("/dev/snd/seq").exists())
        return nullptr;

    // A null output, when the port cannot be created, falls through to the null below.
    if (auto output = juce::MidiOutput::createNewDevice (name))
        return std::make_unique<VirtualMidiSource> (std::move (output));

    return nullptr;
}
}
