// The speech capture: devices, selection, cues, clicks and the prepared
// microphone. The listening path is in SpeechListening.cpp.

#include "assistant/SpeechCaptureImpl.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "parse/StoredFiles.h"
#include "StudioSounds.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

namespace studio
{
namespace capture
{
// Resamples by linear interpolation: output sample i is read at source position i * rate / 24000.
// One second at 44100 Hz gives m = 24000, and i = 1 falls at 1.8375, so it is 0.1625 of source
// sample 1 plus 0.8375 of sample 2. Stereo is averaged to mono. Data that no registered format can
// open gives an empty vector.
std::vector<float> decodeListeningSound (const void* data, size_t size)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // The stream reads the caller's bytes in place (false means no copy), so data must stay valid
    // until this function returns.
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));

    if (reader == nullptr || reader->sampleRate <= 0 || reader->lengthInSamples <= 0)
        return {};

    const auto rate = reader->sampleRate;
    const auto n = (int) juce::jmin ((juce::int64) reader->lengthInSamples, (juce::int64) (rate * 10.0));

    if (n <= 0)
        return {};

    juce::AudioBuffer<float> buffer (2, n);

    if (! reader->read (&buffer, 0, n, 0, true, true))
        return {};

    // At least one output sample, so that a very short sound that was read does not look like a
    // failed one.
    const auto m = juce::jmax (1, (int) std::nearbyint ((double) n * 24000.0 / rate));
    const bool stereo = reader->numChannels >= 2;
    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (1);
    std::vector<float> out ((size_t) m);

    for (int i = 0; i < m; ++i)
    {
        const double h = (double) i * rate / 24000.0;
        const int k = juce::jmin ((int) h, n - 1);
        const double f = h - k;
        // The last source sample has no successor and is blended with itself. With 10 samples at
        // 12000 Hz, the last output position is 9.5, so k and k2 are both 9.
        const int k2 = juce::jmin (k + 1, n - 1);
        const double l = (1.0 - f) * left[k] + f * left[k2];

        if (! stereo)
            out[(size_t) i] = (float) l;
        else
            out[(size_t) i] = (float) ((l + ((1.0 - f) * right[k] + f * right[k2])) * 0.5);
    }

    return out;
}

// Adds two decaying tones of 1680 samples (70 ms), each with a short noise burst at its start. The
// noise generator starts from a fixed number, so a given direction yields the same samples on
// every call.
std::vector<float> searchClick (bool up)
{
    struct Tone { int start; double frequency, amplitude; };
    const Tone tones[2] = { up ? Tone { 0, 155.0, 0.15 } : Tone { 0, 120.0, 0.17 },
                            up ? Tone { 1680, 215.0, 0.18 } : Tone { 2160, 78.0, 0.11 } };

    // The length must cover the last tone's start plus 1680. Up ends at 3360 of 3840 and down at
    // 3840 of 4320, so both leave 480 silent samples (20 ms).
    std::vector<float> buffer (up ? 3840u : 4320u, 0.0f);
    juce::uint32 x = 20281789u;
    constexpr int length = 1680;

    for (const auto& tone : tones)
    {
        double phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const double t = i / 24000.0;
            const double r = length - i;
            // The pitch starts 30 Hz above the tone's frequency and falls towards it. Because the
            // frequency changes per sample, the phase is accumulated; computing it as frequency
            // times t would bend the pitch wrongly.
            phase += juce::MathConstants<double>::twoPi * (tone.frequency + 30.0 * std::exp (-130.0 * t)) / 24000.0;
            x = x * 1664525u + 1013904223u;
            // The upper 24 bits, 0 to 16777215, are mapped to -1 to 1. The generator relies on
            // unsigned wrap-around, and x carries on into the second tone.
            const double noise = (double) (x >> 8) / 8388607.5 - 1.0;
            // Fades in over 2 ms (48 samples) and out over the last 192 samples, so that neither
            // end of a tone jumps.
            const double attack = t / 0.002 < 1.0 ? t / 0.002 : 1.0;
            const double release = r / 192.0 < 1.0 ? r / 192.0 : 1.0;
            const double value = attack * release
                               * (tone.amplitude * std::exp (-75.0 * t) * std::sin (phase)
                                  + 0.035 * std::exp (-650.0 * t) * noise);
            buffer[(size_t) (tone.start + i)] += (float) value;
        }
    }

    return buffer;
}

// Writes a 44-byte header followed by the samples. The sizes depend on the count: the 3840 samples
// of the upward click give 7680 data bytes and a RIFF size of 7716, which leaves out the first 8
// bytes of the file.
juce::MemoryBlock cueWav (const std::vector<float>& samples)
{
    const auto n = (juce::uint32) samples.size();
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (2 * n + 36));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (24000);
    out.writeInt (48000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (2 * n));

    // Limited before the conversion, because a value beyond the 16-bit range would not survive the
    // cast. Full scale maps to 32767 and -32767.
    for (auto sample : samples)
        out.writeShort ((short) (juce::jlimit (-1.0f, 1.0f, sample) * 32767.0f));

    return out.getMemoryBlock();
}
}

//==============================================================================
namespace
{
juce::File devicesFile (const SpeechCaptureOptions& options)
{
    return options.supportFolder.getChildFile ("audio-devices.json");
}

// Fills the fields the caller left empty, so the rest of the capture can call clock, listDevices
// and microphoneAccess without testing them. devicesVersion may stay empty and is tested where it
// is used.
SpeechCaptureOptions withDefaults (SpeechCaptureOptions options)
{
    if (options.supportFolder == juce::File())
        options.supportFolder = StoragePaths::support();

    if (! options.clock)
        options.clock = [] { return juce::Time::getMillisecondCounter(); };

    if (! options.listDevices)
    {
        options.listDevices = [] { return platform::listAudioDevices(); };

        // Set only together with the default list. The platform's version says nothing about a
        // caller's own list and would keep refreshDevices from reading it again.
        if (! options.devicesVersion)
            options.devicesVersion = [] { return platform::audioDevicesVersion(); };
    }

    if (! options.microphoneAccess)
        options.microphoneAccess = [] { return platform::microphoneAccessGranted(); };

    return options;
}

/** The listed device with this uid, when it has the direction. */
bool hasChannels (const std::vector<platform::AudioDevice>& list, const juce::String& uid, bool input)
{
    // The first entry with the uid decides; an unknown uid counts as having neither direction.
    for (const auto& device : list)
        if (device.uid == uid)
            return input ? device.input : device.output;

    return false;
}

/** The input device's callback: forwards each buffer to the listening path. */
struct TapCallback final : juce::AudioIODeviceCallback
{
    TapCallback (std::shared_ptr<std::atomic<bool>> aliveFlag, SpeechCapture::Impl& owner)
        : alive (std::move (aliveFlag)), impl (owner) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int frames,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // The device plays whatever is left in its output buffers, so they are silenced even when
        // the capture is shutting down.
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], frames);

        // The flag is shared and outlives the owner, while impl is a plain reference. It must
        // therefore be tested before impl is touched.
        if (alive->load())
            impl.tap (inputs, numInputs, frames, rate);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { rate = device->getCurrentSampleRate(); }
    void audioDeviceStopped() override {}

    std::shared_ptr<std::atomic<bool>> alive;
    SpeechCapture::Impl& impl;
    // Stays 0 until the device is about to start; tap does no resampling at a rate of 0.
    double rate = 0.0;
};

/** The framework's ALSA name of a device uid (PCM name) in one direction;
    empty when the framework does not list it. The framework names a PCM by
    its description with line breaks as "; ", numbering duplicates. */
juce::String frameworkName (juce::AudioIODeviceType& type, const juce::String& uid, bool input)
{
    const auto names = type.getDeviceNames (input);

    // An empty uid means the default device. Without one the index matches no name and the result
    // is empty.
    if (uid.isEmpty())
        return names[type.getDefaultDeviceIndex (input)];

    void** hints = nullptr;
    juce::String name;
    int duplicatesBefore = 0;

    if (snd_device_name_hint (-1, "pcm", &hints) == 0 && hints != nullptr)
    {
        juce::StringArray seen;

        for (auto** entry = hints; *entry != nullptr; ++entry)
        {
            auto text = [&] (const char* key)
            {
                // ALSA allocates the returned text and the caller must free it. It is null when
                // the hint has no such key.
                char* value = snd_device_name_get_hint (*entry, key);
                auto s = juce::String::fromUTF8 (value != nullptr ? value : "");
                ::free (value);
                return s;
            };

            const auto id = text ("NAME");
            auto description = text ("DESC").replace ("\n", "; ");

            if (description.isEmpty())
                description = id;

            if (id == uid)
            {
                name = description;
                // Counts the earlier entries with the same description, since the framework's
                // number for a duplicate follows from its position in the list.
                duplicatesBefore = seen.indexOf (description) >= 0 ? (int) std::count (seen.begin(), seen.end(), description) : 0;
                break;
            }

            seen.add (description);
        }

        snd_device_name_free_hint (hints);
    }

    // ALSA gave no hint for this uid, but the framework may list the PCM under the uid itself.
    if (name.isEmpty())
        return names.contains (uid) ? uid : juce::String();

    if (duplicatesBefore == 0 && names.contains (name))
        return name;

    // Numbers start at 1: two earlier duplicates give "name (3)". A first duplicate gets here too
    // when the plain name is not listed, and is then tried as "name (1)".
    const auto numbered = name + " (" + juce::String (duplicatesBefore + 1) + ")";
    return names.contains (numbered) ? numbered : juce::String();
}
}

//==============================================================================
SpeechCapture::Impl::Impl (SpeechCaptureOptions o)
    : options (withDefaults (std::move (o)))
{
    clickUp = capture::cueWav (capture::searchClick (true));
    clickDown = capture::cueWav (capture::searchClick (false));
}

void SpeechCapture::Impl::prepareCues()
{
    // The flag is set even when decoding gave nothing, so a sound that cannot be read is not tried
    // again.
    if (cuesReady)
        return;

    startCue = capture::decodeListeningSound (StudioSounds::start_ogg, (size_t) StudioSounds::start_oggSize);
    endCue = capture::decodeListeningSound (StudioSounds::out_ogg, (size_t) StudioSounds::out_oggSize);
    cuesReady = true;
}

// Returns an empty text on success and otherwise the message to show. Repeating the call with the
// same pair of uids does nothing while the device object exists. outputUid takes part only in that
// comparison; no output is opened here.
juce::String SpeechCapture::Impl::prepareMicrophone (const juce::String& inputUid, const juce::String& outputUid, bool)
{
    if (audioEngine != nullptr && inputUid == preparedInput && outputUid == preparedOutput)
        return {};

    // The previous device goes first. A failure further down then leaves no device behind, and the
    // next call tries again even with the same uids.
    discardMicrophone();
    preparedInput = inputUid;
    preparedOutput = outputUid;

    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());

    if (type == nullptr)
        return "No microphone is available.";

    // The framework requires a scan before its device names can be asked for.
    type->scanForDevices();
    const auto name = frameworkName (*type, inputUid, true);

    // A chosen device that is missing is an error rather than a reason to fall back to the default
    // one. An empty name for the default goes on to createDevice.
    if (name.isEmpty() && inputUid.isNotEmpty())
    {
        discardMicrophone();
        return "The selected microphone is unavailable. Choose an input in Voice settings.";
    }

    audioEngine.reset (type->createDevice ({}, name));

    if (audioEngine == nullptr)
    {
        discardMicrophone();
        return inputUid.isNotEmpty() ? "The selected microphone is unavailable. Choose an input in Voice settings."
                                     : "No microphone is available.";
    }

    const auto rates = audioEngine->getAvailableSampleRates();
    // Prefers 48000 Hz, then the first rate the device lists, and tries 48000 when it lists none.
    const double rate = rates.contains (48000.0) ? 48000.0 : (rates.isEmpty() ? 48000.0 : rates[0]);
    juce::BigInteger inputs;
    // Requests all named input channels, and at least one when the device names none.
    inputs.setRange (0, juce::jmax (1, audioEngine->getInputChannelNames().size()), true);
    const auto error = audioEngine->open (inputs, {}, rate, 1024);

    // A device can open without an error and still have no active input or no usable rate, so all
    // three are checked.
    if (error.isNotEmpty() || audioEngine->getActiveInputChannels().isZero() || audioEngine->getCurrentSampleRate() <= 0)
    {
        discardMicrophone();
        return "No microphone is available.";
    }

    // The framework's ALSA device reads the input on a thread of its own from
    // the moment it is open, so it is closed again once its format is known:
    // the microphone is not held nor read while nothing listens. The callback
    // is what listening would open and start the device with.
    preparedRate = audioEngine->getCurrentSampleRate();
    preparedChannels = audioEngine->getActiveInputChannels().countNumberOfSetBits();
    audioEngine->close();
    tapCallback = std::make_unique<TapCallback> (alive, *this);
    tapInstalled = true;
    return {};
}

// May be called with nothing prepared. The device is stopped and closed before tapCallback is
// destroyed, because a running device still holds a pointer to the callback.
void SpeechCapture::Impl::discardMicrophone()
{
    if (player != nullptr)
        player->stop();

    if (audioEngine != nullptr)
    {
        audioEngine->stop();
        audioEngine->close();
    }

    tapInstalled = false;
    tapCallback.reset();
    player.reset();
    audioEngine.reset();
    noSkip = false;
}

// Runs as a device job started by devices(). The list is built without deviceLock, so a slow read
// does not block callers of devices(); the lock is taken just to publish the result.
void SpeechCapture::Impl::refreshDevices()
{
    // Reading the list reads the whole sound configuration: skipped while
    // nothing it depends on changed.
    const auto version = options.devicesVersion ? options.devicesVersion() : juce::String();

    if (version.isNotEmpty() && version == listedVersion)
    {
        const juce::ScopedLock sl (deviceLock);
        // Renews the time as well, so an unchanged list is not checked again for another 3000 ms.
        deviceListMs = juce::jmax ((juce::uint32) 1, now());
        refreshing = false;
        return;
    }

    // The version was taken before the list is read. A change during the read therefore leaves an
    // older version here, and the next refresh reads again.
    listedVersion = version;
    auto* inputs = new juce::DynamicObject();
    juce::Array<juce::var> inList, outList;

    for (const auto& device : options.listDevices())
    {
        if (device.name.isEmpty())
            continue;

        // Makes a new object per call, so a device with both directions gets separate entries in
        // the two lists.
        auto entry = [&]
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("uid", device.uid);
            o->setProperty ("name", device.name);
            return juce::var (o);
        };

        if (device.input)
            inList.add (entry());

        if (device.output)
            outList.add (entry());
    }

    inputs->setProperty ("inputs", inList);
    inputs->setProperty ("outputs", outList);

    const juce::ScopedLock sl (deviceLock);
    deviceList = juce::var (inputs);
    deviceListMs = now();

    if (deviceListMs == 0)
        deviceListMs = 1;   // 0 stands for "never refreshed"

    // Cleared last: until then devices() queues no second refresh.
    refreshing = false;
}

//==============================================================================
SpeechCapture::SpeechCapture (SpeechCaptureOptions options)
    : impl (std::make_unique<Impl> (std::move (options)))
{
    auto* d = impl.get();
    // Jobs keep their own reference to the flag and test it before using d, so work still queued
    // at destruction does nothing.
    auto alive = d->alive;

    d->jobs.addJob ([d, alive]
    {
        if (alive->load())
            d->prepareCues();
    });

    const auto saved = guarded::readStored (devicesFile (d->options), guarded::Shape::object).value;
    // A missing property becomes an empty uid, which prepareMicrophone takes as the default
    // device.
    d->selectedInput = saved.getProperty ("input", juce::var()).toString();
    d->selectedOutput = saved.getProperty ("output", juce::var()).toString();

    // Without access the input device is not even opened.
    if (d->options.microphoneAccess())
    {
        juce::String input, output;
        {
            const juce::ScopedLock sl (d->deviceLock);
            input = d->selectedInput;
            output = d->selectedOutput;
        }

        d->jobs.addJob ([d, alive, input, output]
        {
            if (alive->load())
                d->prepareMicrophone (input, output, true);
        });
    }
}

SpeechCapture::~SpeechCapture()
{
    auto* d = impl.get();
    // Set before anything else, so that queued jobs and posted messages which test it give up. The
    // cancelled tokens and raised generations reach work that is already running.
    d->alive->store (false);
    d->listening = false;
    d->starting = false;

    if (d->transcribeCancel != nullptr)
        d->transcribeCancel->cancelled = true;

    if (d->speechCancel != nullptr)
        d->speechCancel->cancelled = true;

    ++d->speechGeneration;
    ++d->listenGeneration;

    // Does not test alive, which is already false here: this job is the cleanup and has to run.
    d->jobs.addJob ([d]
    {
        d->discardMicrophone();
        {
            const juce::ScopedLock sl (d->captureLock);
            // The writer is destroyed before its file is deleted, so the file is no longer open.
            d->recording.reset();

            if (d->recordingFile != juce::File())
                d->recordingFile.deleteFile();
        }

        for (auto* sound : d->sounds)
            sound->stop();
    });

    // The waits are bounded: a device that hangs in its driver must not keep
    // the application from quitting.
    auto done = std::make_shared<juce::WaitableEvent>();
    // The event is shared because the wait may time out first; a late job then still signals an
    // existing object.
    d->jobs.addJob ([done] { done->signal(); });
    done->wait (5000);

    // The jobs hold the plain pointer d, so the pools are emptied before impl is destroyed.
    d->jobs.removeAllJobs (5000);
    d->transcriptionJobs.removeAllJobs (5000);
    d->deviceJobs.removeAllJobs (5000);
    impl.reset();
}

// Does not wait for the sound system. The first call returns two empty lists and queues the first
// refresh; later calls return the list last published.
juce::var SpeechCapture::devices() const
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->deviceLock);

    if (! d->deviceList.isObject())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("inputs", juce::Array<juce::var>());
        o->setProperty ("outputs", juce::Array<juce::var>());
        d->deviceList = juce::var (o);
    }

    // The unsigned difference survives the counter's wrap: a refresh at 4294967040 seen at 3072 is
    // 3328 ms old and therefore due.
    if (d->deviceListMs == 0 || (juce::uint32) (d->now() - d->deviceListMs) > 2999u)
    {
        bool expected = false;

        // Just one caller can turn the flag from false to true, so polling does not pile up
        // refresh jobs.
        if (d->refreshing.compare_exchange_strong (expected, true))
        {
            auto alive = d->alive;
            d->deviceJobs.addJob ([d, alive]
            {
                if (alive->load())
                    d->refreshDevices();
            });
        }
    }

    // A deep copy, so the caller cannot change the cached list.
    return d->deviceList.clone();
}

juce::String SpeechCapture::selectedInput() const
{
    const juce::ScopedLock sl (impl->deviceLock);
    return impl->selectedInput;
}

juce::String SpeechCapture::selectedOutput() const
{
    const juce::ScopedLock sl (impl->deviceLock);
    return impl->selectedOutput;
}

juce::Result SpeechCapture::selectDevice (bool input, const juce::String& uid)
{
    auto* d = impl.get();

    if (d->listening || d->starting || d->speaking)
        return juce::Result::fail ("Finish listening or playback before changing devices.");

    // Asks the system again instead of using the cached list, which may still hold an unplugged
    // device. The device must also have the wanted direction.
    if (uid.isNotEmpty() && ! hasChannels (d->options.listDevices(), uid, input))
        return juce::Result::fail ("That audio device is no longer connected.");

    const juce::ScopedLock sl (d->deviceLock);
    auto* o = new juce::DynamicObject();
    // Both selections are written, so that changing one keeps the other. The member is updated
    // after the file is saved, so a failed save leaves the old choice in force.
    o->setProperty ("input", input ? uid : d->selectedInput);
    o->setProperty ("output", input ? d->selectedOutput : uid);

    const auto file = devicesFile (d->options);
    file.getParentDirectory().createDirectory();
    juce::var unused;

    // A damaged file is kept aside rather than written over.
    if (! guarded::readForChange (file, guarded::Shape::object, unused) || ! replaceFileJson (file, juce::var (o)))
        return juce::Result::fail ("The audio selection could not be saved.");

    (input ? d->selectedInput : d->selectedOutput) = uid;
    return juce::Result::ok();
}

bool SpeechCapture::isListening() const { return impl->listening; }
bool SpeechCapture::isStarting() const { return impl->starting; }
bool SpeechCapture::isSpeaking() const { return impl->speaking; }
float SpeechCapture::microphoneLevel() const { return impl->micLevel; }

float SpeechCapture::playbackLevel() const
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->speechLock);

    if (! d->speaking || d->replyStartMs <= 0.0)
        return 0.0f;

    // 130 ms after the start gives index 6. Past the end of the envelope the level is 0.
    const auto index = (long long) ((juce::Time::getMillisecondCounterHiRes() - d->replyStartMs) / 20.0);
    return index >= 0 && index < (long long) d->replyEnvelope.size() ? d->replyEnvelope[(size_t) index] : 0.0f;
}

void SpeechCapture::cancelSpeech()
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->speechLock);
    d->replyStartMs = 0.0;

    if (d->speechCancel != nullptr)
        d->speechCancel->cancelled = true;

    // The job stops the player only while g is the latest generation, so a stop overtaken by a
    // later cancel does nothing.
    const int g = ++d->speechGeneration;
    d->speaking = false;
    auto alive = d->alive;

    d->jobs.addJob ([d, alive, g]
    {
        if (alive->load() && d->speechGeneration == g && d->player != nullptr)
            d->player->stop();
    });
}

// Clearing listening makes tap return at once, before the job has stopped the device. The raised
// generation makes results still on their way drop themselves. The locks are taken in the order
// listenLock, then speechLock in cancelSpeech.
void SpeechCapture::cancelMicrophone (bool)
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->listenLock);
    d->listening = false;
    d->starting = false;
    ++d->listenGeneration;
    d->micLevel = 0.0f;

    if (d->transcribeCancel != nullptr)
        d->transcribeCancel->cancelled = true;

    cancelSpeech();
    auto alive = d->alive;

    d->jobs.addJob ([d, alive]
    {
        if (! alive->load())
            return;

        // Stopped before captureLock is taken: tap runs in the device's callback and needs that
        // lock, so waiting for the callback while holding it could deadlock.
        if (d->audioEngine != nullptr)
            d->audioEngine->stop();

        const juce::ScopedLock csl (d->captureLock);
        d->recording.reset();

        if (d->recordingFile != juce::File())
            d->recordingFile.deleteFile();
    });
}

void SpeechCapture::startMicrophone (std::function<void (juce::String, juce::String)>, const juce::String&, bool, bool) {}
void SpeechCapture::recogniseFile (const juce::File&, std::function<void (juce::String, juce::String)>, bool) {}
void SpeechCapture::speak (const juce::String&, const juce::String&, std::function<void()>) {}
void SpeechCapture::playSearchClick (bool) {}
void SpeechCapture::playListeningCue (bool) {}

juce::File speechHelperApp()
{
    // For /opt/app/bin/studio this gives /opt/app/Resources/KXQStudioSpeech.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getParentDirectory().getChildFile ("Resources/KXQStudioSpeech");
}
}
