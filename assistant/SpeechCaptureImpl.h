#pragma once

// The speech capture's state and helpers, shared by its sources and its tests.

#include "assistant/SpeechCapture.h"
#include "platform/WorkerPool.h"
#include "speech/LocalWhisperStt.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace studio
{
namespace capture
{
/** Mono samples at 24000 Hz from a sound file's data (at most 10 s); empty
    when it cannot be read. */
std::vector<float> decodeListeningSound (const void* data, size_t size);
/** The synthesised search click, mono at 24000 Hz. */
std::vector<float> searchClick (bool up);
/** A 16-bit mono 24000 Hz WAV file of the samples. */
juce::MemoryBlock cueWav (const std::vector<float>& samples);
/** Raises a quiet recording for the recogniser (in place). */
void applyPartialGain (std::vector<float>& samples);
/** Removes a greeting phrase from a transcript. */
juce::String filterGreeting (juce::String text);
/** The recognition prompt of the partial transcripts. */
extern const char* const partialPrompt;
}

struct SpeechCapture::Impl
{
    explicit Impl (SpeechCaptureOptions options);

    /** Processes one input buffer of the listening (the device's callback). */
    void tap (const float* const* channels, int numChannels, int frames, double rate);
    void prepareCues();
    juce::String prepareMicrophone (const juce::String& inputUid, const juce::String& outputUid, bool);
    void discardMicrophone();
    void refreshDevices();
    juce::uint32 now() const { return options.clock(); }

    SpeechCaptureOptions options;

    std::atomic<bool> speaking { false };
    std::atomic<int> speechGeneration { 0 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::shared_ptr<quillmere::speech::CancelToken> speechCancel;
    std::unique_ptr<juce::AudioIODevice> audioEngine;      // made by prepareMicrophone, never started
    std::unique_ptr<juce::AudioFormatWriter> recording;    // never opened in this application
    std::unique_ptr<juce::AudioIODevice> player;           // never created in this application
    bool tapInstalled = false;
    juce::String preparedInput, preparedOutput;
    double preparedRate = 0.0;      // format of the prepared input
    int preparedChannels = 0;
    juce::CriticalSection captureLock;
    juce::CriticalSection listenLock;
    juce::CriticalSection speechLock;
    std::vector<float> replyEnvelope;
    double replyStartMs = 0.0;
    platform::WorkerPool jobs { 1 };
    platform::WorkerPool deviceJobs { 1 };
    std::atomic<bool> refreshing { false };
    bool noSkip = false;
    bool filterGreeting = false;
    juce::Array<juce::AudioIODevice*> sounds;              // stays empty
    std::vector<float> startCue, endCue;
    juce::MemoryBlock clickUp, clickDown;
    bool cuesReady = false;
    std::vector<float> samples16k;
    double readPosition = 0.0;
    std::atomic<bool> transcribing { false };
    juce::uint32 lastPartialMs = 0;
    std::shared_ptr<quillmere::speech::CancelToken> transcribeCancel;
    juce::File recordingFile;
    std::function<void (juce::String, juce::String)> onResult;
    std::atomic<bool> listening { false };
    std::atomic<bool> starting { false };
    std::atomic<bool> heardVoice { false };
    std::atomic<int> loudBuffers { 0 };
    std::atomic<int> listenGeneration { 0 };
    std::atomic<float> micLevel { 0.0f };
    juce::uint32 startedMs = 0;
    std::atomic<juce::uint32> lastVoiceMs { 0 };
    quillmere::speech::LocalWhisperStt recogniser;
    platform::WorkerPool transcriptionJobs { 1 };
    juce::String selectedInput, selectedOutput;
    juce::CriticalSection deviceLock;
    juce::var deviceList;
    juce::uint32 deviceListMs = 0;
    juce::String listedVersion;   ///< devicesVersion at the last list read (device job only)

    std::unique_ptr<juce::AudioIODeviceCallback> tapCallback;
};
}
