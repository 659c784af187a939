#pragma once

#include "platform/AudioDevices.h"
#include "speech/Speech.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace studio
{
/** What the speech capture takes from outside; every field has a default, so
    the application passes none of them and tests replace what they drive. */
struct SpeechCaptureOptions
{
    /** Where audio-devices.json lives; default: the support folder. */
    juce::File supportFolder;
    /** Millisecond counter (monotonic, wraps); default: the framework's. */
    std::function<juce::uint32()> clock;
    /** The system's device list; default: platform::listAudioDevices. */
    std::function<std::vector<platform::AudioDevice>()> listDevices;
    /** What the device list depends on: the list is read again only when
        it changed (an empty text: always). Default, with the default list:
        platform::audioDevicesVersion; with a list of the caller's: none. */
    std::function<juce::String()> devicesVersion;
    /** Whether microphone access is granted; default: platform::microphoneAccessGranted. */
    std::function<bool()> microphoneAccess;
    /** Recogniser of the partial transcripts; default: the local recogniser,
        used only when its model file exists. */
    std::shared_ptr<quillmere::speech::SttProvider> partialRecogniser;
};

/** The application's microphone and speech output: the device lists and the
    chosen devices (audio-devices.json), the listening cues and search
    clicks, the prepared microphone, the listening path with its partial
    transcripts, and the local recogniser.

    In this application nothing starts listening, recognises a recording,
    speaks or plays a cue: those entry points are empty, and the prepared
    input device is opened but never started. What runs is the construction,
    the device list and selection, the level and state accessors polled by
    the engine, the cancel operations and the destruction.

    Built and destroyed on the message thread.
*/
class SpeechCapture
{
public:
    explicit SpeechCapture (SpeechCaptureOptions options = {});
    ~SpeechCapture();

    /** Status text callback, installed by the engine; nothing here calls it. */
    std::function<void (juce::String)> onStatus;
    /** Called on the message thread with each partial transcript. */
    std::function<void (juce::String)> onPartialTranscript;

    /** The cached device list {"inputs": [...], "outputs": [...]}, each
        element {"uid", "name"}; starts a background refresh when the cache
        is 3000 ms old or was never filled. */
    juce::var devices() const;
    juce::String selectedInput() const;
    juce::String selectedOutput() const;
    /** Chooses the input (true) or output (false) device, an empty uid
        meaning the system default, and saves audio-devices.json. The choice
        is used the next time the capture is built. */
    juce::Result selectDevice (bool input, const juce::String& uid);

    bool isListening() const;
    bool isStarting() const;
    bool isSpeaking() const;
    float microphoneLevel() const;
    /** Level of the spoken reply, one value per 20 ms; 0 when nothing plays. */
    float playbackLevel() const;

    /** Stops spoken playback. */
    void cancelSpeech();
    /** Ends listening without a result. */
    void cancelMicrophone (bool);
    /** Starts a partial transcription when one is due (message thread, 10 Hz). */
    void pollTranscript();
    /** Whether the current listening should end now. */
    bool shouldFinish() const;
    /** Ends the listening and hands its result on. */
    void stopMicrophone();

    /** Empty: nothing in the application starts listening. */
    void startMicrophone (std::function<void (juce::String, juce::String)>, const juce::String&, bool, bool);
    /** Empty: nothing recognises a recorded file in the application. */
    void recogniseFile (const juce::File&, std::function<void (juce::String, juce::String)>, bool);
    /** Empty: nothing is heard and done is never called. */
    void speak (const juce::String& text, const juce::String& voiceId, std::function<void()> done);
    /** Empty: the clicks and cues are made but not played. */
    void playSearchClick (bool);
    void playListeningCue (bool);

    struct Impl;
    /** The capture's state, for tests of the listening path. */
    Impl& internals() { return *impl; }

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SpeechCapture)
};

/** The speech helper executable: Resources/KXQStudioSpeech beside the
    folder of the running executable. Nothing starts it. */
juce::File speechHelperApp();
}
