#include "tools/speech/Play.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace studio::speechtool
{
Playback play (const juce::File& sound, const juce::String& deviceName)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (sound));

    if (reader == nullptr || reader->sampleRate <= 0.0)
        return Playback::notStarted;

    const auto rate = reader->sampleRate;
    const auto seconds = (double) reader->lengthInSamples / rate;

    juce::AudioDeviceManager devices;
    juce::String error;

    if (deviceName.isEmpty())
    {
        error = devices.initialise (0, 2, nullptr, false);
    }
    else
    {
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        setup.setAttribute ("audioOutputDeviceName", deviceName);
        setup.setAttribute ("audioInputDeviceName", juce::String());
        error = devices.initialise (0, 2, &setup, false);
    }

    if (error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        return Playback::notStarted;

    juce::AudioFormatReaderSource source (reader.release(), true);
    juce::AudioTransportSource transport;
    transport.setSource (&source, 0, nullptr, rate, 2);

    juce::AudioSourcePlayer player;
    player.setSource (&transport);
    devices.addAudioCallback (&player);
    transport.start();

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (seconds + 5.0) * 1000.0;
    auto outcome = Playback::finished;

    while (transport.isPlaying())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            transport.stop();
            outcome = Playback::stalled;
            break;
        }

        juce::Thread::sleep (50);
    }

    devices.removeAudioCallback (&player);
    player.setSource (nullptr);
    transport.setSource (nullptr);
    devices.closeAudioDevice();
    return outcome;
}
}
