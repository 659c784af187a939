#include "tools/speech/Play.h"
#include "tools/speech/SoundHeader.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <thread>

namespace studio::speechtool
{
namespace
{
/** How long a close that starts at or after the deadline is waited for. */
constexpr int closeGraceMs = 500;
}

Playback play (const juce::File& sound, const juce::String& deviceName)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (sound));

    if (reader == nullptr || ! plausibleHeader (*reader))
        return Playback::notStarted;

    // The sound's length, and so the deadline, comes from the samples the
    // file holds: a streamed WAV's header claims hours of them.
    reader->lengthInSamples = framesPresent (sound, *reader);

    const auto rate = reader->sampleRate;
    const auto seconds = (double) reader->lengthInSamples / rate;

    // The deadline runs from before the device is opened: opening an ALSA
    // output can block for ever (a file plug-in writing to a pipe nobody
    // reads), so it is opened on a thread of its own and waited for only
    // until the deadline.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (seconds + 5.0) * 1000.0;

    struct Opening
    {
        std::unique_ptr<juce::AudioDeviceManager> devices;
        juce::String error;
        juce::WaitableEvent done, closed;
    };

    auto opening = std::make_shared<Opening>();

    std::thread opener ([opening, deviceName]
    {
        auto devices = std::make_unique<juce::AudioDeviceManager>();

        if (deviceName.isEmpty())
        {
            opening->error = devices->initialise (0, 2, nullptr, false);
        }
        else
        {
            juce::XmlElement setup ("DEVICESETUP");
            setup.setAttribute ("deviceType", "ALSA");
            setup.setAttribute ("audioOutputDeviceName", deviceName);
            setup.setAttribute ("audioInputDeviceName", juce::String());
            opening->error = devices->initialise (0, 2, &setup, false);
        }

        opening->devices = std::move (devices);
        opening->done.signal();
    });

    const auto waitMs = juce::jmax (1, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));

    if (! opening->done.wait (waitMs))
    {
        // Nothing can take the thread out of the blocked open.
        opener.detach();
        return Playback::openTimedOut;
    }

    opener.join();
    auto& devices = *opening->devices;

    if (opening->error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        return Playback::notStarted;

    juce::AudioFormatReaderSource source (reader.release(), true);
    juce::AudioTransportSource transport;
    transport.setSource (&source, 0, nullptr, rate, 2);

    juce::AudioSourcePlayer player;
    player.setSource (&transport);
    devices.addAudioCallback (&player);
    transport.start();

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

    // Closing can block for ever too: an output whose writes block (a file
    // plug-in into a pipe nobody reads) writes what it holds when closed.
    // The close runs on a thread of its own, waited for until the deadline
    // (and a moment, when the deadline has passed already).
    std::thread closer ([opening]
    {
        opening->devices->closeAudioDevice();
        opening->closed.signal();
    });

    const auto closeMs = juce::jmax (closeGraceMs, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));

    if (! opening->closed.wait (closeMs))
    {
        // Nothing can take the thread out of the blocked close.
        closer.detach();
        return Playback::closeTimedOut;
    }

    closer.join();
    return outcome;
}
}
