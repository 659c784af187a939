/*
 * Connects the plug-in host to the chain, the plug-in catalog, the voice capture and the saved
 * settings. Each audio block either goes to the capture buffer, with silence as output, or through
 * input gain, chain and output gain. Slow file checks run on a thread of their own and hand their
 * result back to the message thread. Status, transcript and voice state share statusLock, and the
 * alive flag lets late callbacks find out that the processor is gone.
 */
#include "engine/StudioProcessor.h"

#include "library/TextFiles.h"
#include "parse/StoredFiles.h"
#include "platform/AudioUnitFormat.h"
#include "speech/Credentials.h"
#include "window/StudioEditor.h"

namespace studio
{
namespace
{
using quillmere::speech::Credentials;

const juce::String defaultVoice ("dEeSRHfVkgXPVy3KI2IP");

juce::File settingsFile()
{
    return PluginCatalog::supportDir().getChildFile ("settings.json");
}

}

StudioProcessor::StudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      alive (std::make_shared<std::atomic<bool>> (true)),
      history (PluginCatalog::supportDir().getChildFile ("chat-history.json"))
{
    // The manager takes ownership of the formats.
    formatManager.addFormat (new juce::VST3PluginFormat());
    formatManager.addFormat (new platform::AudioUnitFormat());

    catalog.loadCache();

    if (const auto notice = catalog.takeDamageNotice(); notice.isNotEmpty())
    {
        setStatus (notice);
        // Kept apart from the status, which the next message overwrites.
        startupNotice = notice;
    }

    loadUiSettings();

    // The lambda holds its own share of the flag, so testing it is valid even after the processor
    // is destroyed. Text that arrives once listening has ended is dropped.
    capture.onPartialTranscript = [this, flag = alive] (juce::String text)
    {
        if (flag->load() && capture.isListening())
        {
            const juce::ScopedLock sl (statusLock);
            transcript = text;
        }
    };

    // Ignored while capture is listening or starting. Otherwise the text becomes the status only
    // if there is no transcript, and a finished "speaking" state falls back to "idle".
    capture.onStatus = [this] (juce::String text)
    {
        if (capture.isListening() || capture.isStarting())
            return;

        const juce::ScopedLock sl (statusLock);

        if (transcript.isEmpty())
            status = text;

        if (voice == "speaking")
            voice = "idle";
    };

    // JUCE requires a plug-in's editor to be deleted before the plug-in itself. The hook is looked
    // up on each call, so it can be set later or be empty.
    chain.beforeChange = [this]
    {
        if (hostedEditorTeardown)
            hostedEditorTeardown();
    };
}

// Order matters: the flag goes down first so that loops and queued messages stop, then the threads
// are joined while the members they use still exist, and only then are the helpers shut down.
StudioProcessor::~StudioProcessor()
{
    alive->store (false);

    {
        // Moved to a local first, so faceUpdated is already empty when the callable and what it
        // holds are destroyed.
        auto hook = std::move (faceUpdated);
        faceUpdated = nullptr;
    }

    // Destroying a std::thread that is still joinable ends the program. The deleted-plug-in check
    // tests the flag before each entry, so the wait is short.
    for (auto* t : { &captureThread, &reviewThread, &deletedCheckThread })
        if (t->joinable())
            t->join();

    capturing = false;
    faceGrabber.reset();
    catalog.shutdown();
    chain.beforeChange = nullptr;
}

//==============================================================================
void StudioProcessor::scanPlugins()
{
    // A scan would change the catalog while the deleted check works from an earlier copy;
    // removeDeletedPlugins() refuses to start during a scan for the same reason.
    if (removingDeleted.load())
        return;

    catalog.startScan (formatManager);
}

void StudioProcessor::removeDeletedPlugins()
{
    if (catalog.isScanning() || facesBusy.load())
    {
        setStatus ("Wait for scanning or screenshot capture to finish.");
        return;
    }

    // Test and set in one step, so a second request during a check does nothing.
    // applyDeletedCheck() lowers the flag again.
    if (removingDeleted.exchange (true))
        return;

    // The thread of an earlier check stays joinable after it ends, and assigning over a joinable
    // std::thread would end the program.
    if (deletedCheckThread.joinable())
        deletedCheckThread.join();

    setStatus (juce::String::fromUTF8 ("Checking for deleted plugins\xe2\x80\xa6"));

    // The thread gets its own copy of the catalog and of the flag, so it shares no list with the
    // message thread.
    deletedCheckThread = std::thread ([this, flag = alive, entries = catalog.snapshot()]
    {
        juce::StringArray missing;

        for (const auto& entry : entries)
        {
            if (! flag->load())
                return;

            if (! formatManager.doesPluginStillExist (entry.description))
                missing.add (entry.id);
        }

        // The scan lists' paths are looked at here too, not on the message thread.
        const auto gone = PluginCatalog::goneListedPaths();

        // The catalog is changed on the message thread only. The flag is tested again there
        // because the processor may be destroyed between posting and running.
        juce::MessageManager::callAsync ([this, flag, missing, gone]
        {
            if (flag->load())
                applyDeletedCheck (missing, gone);
        });
    });
}

void StudioProcessor::applyDeletedCheck (const juce::StringArray& missingIds, const juce::StringArray& gonePaths)
{
    const auto result = catalog.removeDeletedIds (missingIds, gonePaths);
    // Lowered before the result is looked at, so a failed removal doesn't block later scans and
    // checks.
    removingDeleted = false;

    if (result.failed())
    {
        setStatus (result.getErrorMessage());
        return;
    }

    catalogDirty = true;

    if (missingIds.isEmpty())
        setStatus ("No deleted plugins found.");
    else
        setStatus ("Removed " + juce::String (missingIds.size()) + " deleted plugin entries.");
}

// Tells a polling caller whether to refresh its plug-in list: true on the first call after a scan
// is seen to end, or once after catalogDirty was set. wasScanning is carried from call to call, so
// there should be a single caller.
bool StudioProcessor::consumeCatalogDirty()
{
    const auto was = wasScanning;
    const auto now = catalog.isScanning();
    wasScanning = now;

    if (was && ! now)
        return true;

    return catalogDirty.exchange (false);
}

juce::String StudioProcessor::statusText() const
{
    const juce::ScopedLock sl (statusLock);
    return status;
}

//==============================================================================
void StudioProcessor::setStatus (const juce::String& text)
{
    const juce::ScopedLock sl (statusLock);
    status = text;
}

void StudioProcessor::setVoice (const juce::String& text)
{
    const juce::ScopedLock sl (statusLock);
    voice = text;
}

// Anything other than "mixing" is taken as "live". If saving fails, the old mode is put back and
// false is returned.
bool StudioProcessor::setProcessingMode (const juce::String& mode)
{
    const auto before = processingMode;
    processingMode = mode == "mixing" ? "mixing" : "live";

    if (saveUiSettings())
        return true;

    processingMode = before;
    return false;
}

namespace
{
/** Writes a setting that lives in both settings.json and the credentials
    file, settings.json first. When either write fails, undo puts the old
    value back in memory and settings.json is written with it again (the
    credentials file is written last, so it holds the new value only when
    both writes succeeded): what the page shows is what the files hold. */
template <typename SaveSettings, typename SaveCredential, typename Undo>
bool storeInBoth (SaveSettings&& saveSettings, SaveCredential&& saveCredential, Undo&& undo)
{
    if (! saveSettings())
    {
        undo();
        return false;
    }

    if (saveCredential())
        return true;

    // undo has to come first: the save writes whatever the members hold at that moment.
    undo();
    saveSettings();
    return false;
}
}

bool StudioProcessor::setReplyVoice (const juce::String& voiceId)
{
    const auto before = replyVoice;

    // An empty id keeps the current voice, which is then simply stored again.
    if (voiceId.isNotEmpty())
        replyVoice = voiceId;

    return storeInBoth ([this] { return saveUiSettings(); },
                        [this] { return Credentials::putSetting ("studio_tts_voice_id", replyVoice); },
                        [this, before] { replyVoice = before; });
}

bool StudioProcessor::setGreetingEnabled (bool enabled)
{
    const auto before = greeting;
    greeting = enabled;

    return storeInBoth ([this] { return saveUiSettings(); },
                        [this] { return Credentials::putSetting ("voice_greeting", greeting ? "1" : "0"); },
                        [this, before] { greeting = before; });
}

// Muting also stops speech already in progress. The voice state is then corrected by hand, with
// listening taking priority over the change from "speaking" to "idle".
bool StudioProcessor::setVoiceMuted (bool muted)
{
    voiceMuted = muted;

    if (muted)
    {
        capture.cancelSpeech();
        const juce::ScopedLock sl (statusLock);

        if (capture.isListening() || capture.isStarting())
            voice = "listening";
        else if (voice == "speaking")
            voice = "idle";
    }

    return saveUiSettings();
}

bool StudioProcessor::setHintsEnabled (bool enabled)
{
    const auto before = hints;
    hints = enabled;

    return storeInBoth ([this] { return saveUiSettings(); },
                        [this] { return Credentials::putSetting ("startup_hints", hints ? "1" : "0"); },
                        [this, before] { hints = before; });
}

void StudioProcessor::testReplyVoice()
{
    if (voiceMuted)
    {
        setStatus ("Voice replies are muted.");
        return;
    }

    setVoice ("speaking");
    capture.speak ("How can I help?", replyVoice, nullptr);
    setStatus ("How can I help?");
}

// Reads the credentials file first, then lets settings.json override the processing mode and the
// mute flag. The other three values are also written to settings.json but are not read back from
// it.
void StudioProcessor::loadUiSettings()
{
    replyVoice = Credentials::setting ("studio_tts_voice_id", Credentials::setting ("zoruridi_tts_voice_id", defaultVoice));
    // Greeting and hints are on unless "0" is stored; mute is on only for "1".
    greeting = Credentials::setting ("voice_greeting", "1") != "0";
    voiceMuted = Credentials::setting ("voice_muted", "0") == "1";
    hints = Credentials::setting ("startup_hints", "1") != "0";

    // A damaged file still gives the members that can be read.
    const auto parsed = guarded::readStored (settingsFile(), guarded::Shape::object).value;

    // Null when no object could be read; the values set so far then stay.
    if (auto* obj = parsed.getDynamicObject())
    {
        if (obj->hasProperty ("processingMode"))
            processingMode = obj->getProperty ("processingMode").toString();

        if (obj->hasProperty ("voiceMuted"))
            voiceMuted = (bool) obj->getProperty ("voiceMuted");
    }
}

// Rewrites the whole file from the five members, so a caller changes the member first and saves
// after.
bool StudioProcessor::saveUiSettings()
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("processingMode", processingMode);
    obj->setProperty ("replyVoice", replyVoice);
    obj->setProperty ("greeting", greeting);
    obj->setProperty ("voiceMuted", voiceMuted);
    obj->setProperty ("hints", hints);

    const auto file = settingsFile();

    // createDirectory() also succeeds when the folder exists, so the first save creates it and
    // later ones go straight to the write.
    return file.getParentDirectory().createDirectory().wasOk()
           && replaceStoredJson (file, guarded::Shape::object, juce::var (obj));
}

//==============================================================================
const juce::String StudioProcessor::getName() const { return "KXQ Studio"; }

void StudioProcessor::prepareToPlay (double rate, int size)
{
    sampleRate = rate;
    blockSize = size;
    // The chain needs at least one channel, and it works out its latency while preparing, so the
    // latency is read afterwards.
    chain.prepare (rate, size, juce::jmax (1, getTotalNumOutputChannels()));
    setLatencySamples (chain.latencySamples());
}

void StudioProcessor::releaseResources()
{
    chain.release();
}

namespace
{
// Largest absolute sample over all channels; a buffer marked as cleared is known to be 0 without a
// look at its samples.
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    return peak;
}

// Decibels to linear gain: 0 gives 1 and -6 gives about 0.5. At -100 or below the result is
// exactly 0, so the lowest setting is true silence.
float gainFor (float db)
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}
}

void StudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    // Measured on the block as it arrives, before the input gain.
    const auto peak = peakOf (buffer);

    if (capturing.load())
    {
        pushCapture (buffer);

        // 0.02 is about -34 dB below full scale; quieter blocks don't renew the time of the last
        // voice.
        if (peak > 0.02f)
            lastVoiceMs = juce::Time::getMillisecondCounter();

        // The input has been stored by now, so clearing the block keeps the microphone signal out
        // of the output, and the chain is not run.
        buffer.clear();
        outputLevel = 0.0f;
        return;
    }

    buffer.applyGain (gainFor (inputGainDb.load()));
    // Rises at once and falls by a tenth per block: after a peak of 1.0, silent blocks give 0.9,
    // 0.81 and 0.729.
    inputLevel = juce::jmax (inputLevel.load() * 0.9f, peak);
    chain.process (buffer, midi);
    buffer.applyGain (gainFor (outputGainDb.load()));
    outputLevel = juce::jmax (outputLevel.load() * 0.9f, peakOf (buffer));
}

// Stores channel 0 of a block in the capture buffer. If the queue has less room than the block
// needs, the part that doesn't fit is dropped.
void StudioProcessor::pushCapture (const juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();

    if (n < 1 || buffer.getNumChannels() < 1)
        return;

    // The space counts as written when this object goes out of scope, so it has to live until both
    // copies are done.
    const auto scope = captureFifo.write (n);
    const bool clear = buffer.hasBeenCleared();

    auto put = [&] (int start, int size, int offset)
    {
        if (size <= 0)
            return;

        if (clear)
            captureBuffer.clear (0, start, size);
        else
            captureBuffer.copyFrom (0, start, buffer, 0, offset, size);
    };

    // The free space may wrap around the end of the buffer. With 300 samples and 100 places before
    // the end, the first call copies 100 and the second 200, starting at source sample 100.
    put (scope.startIndex1, scope.blockSize1, 0);
    put (scope.startIndex2, scope.blockSize2, scope.blockSize1);

    voiceLevel = clear ? 0.0f : buffer.getMagnitude (0, 0, n);
}

// A fixed figure; the loaded plug-ins are not asked for theirs.
double StudioProcessor::getTailLengthSeconds() const { return 8.0; }
bool StudioProcessor::acceptsMidi() const { return true; }
bool StudioProcessor::producesMidi() const { return false; }
bool StudioProcessor::supportsMPE() const { return false; }
bool StudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* StudioProcessor::createEditor()
{
    return new StudioEditor (*this);
}

bool StudioProcessor::hasEditor() const { return true; }
// JUCE expects at least one program, even from a processor that has none to switch between.
int StudioProcessor::getNumPrograms() { return 1; }
int StudioProcessor::getCurrentProgram() { return 0; }
void StudioProcessor::setCurrentProgram (int) {}
const juce::String StudioProcessor::getProgramName (int) { return "Init"; }
void StudioProcessor::changeProgramName (int, const juce::String&) {}

// Accepts mono to mono and stereo to stereo only. Input and output must match because the chain
// works in place on one buffer.
bool StudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}
}

// The framework's plug-in factory; the application never calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new studio::StudioProcessor();
}
