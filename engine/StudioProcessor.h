#pragma once

#include "assistant/Assistant.h"
#include "assistant/ChatHistory.h"
#include "assistant/SpeechCapture.h"
#include "engine/SlotChain.h"
#include "library/FaceGrabber.h"
#include "library/PluginCatalog.h"
#include "platform/FolderWatch.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace studio
{
/** The application's engine: owns the plug-in catalog and the formats used
    to scan it, the 14-slot chain, the picture workers and the user's engine
    settings, and reports back to the studio window through its hooks.

    One instance lives from the application's start to its shutdown; it is
    built and destroyed on the message thread. The audio callbacks exist
    but nothing drives them: the application opens no audio device.

    Members are public: the studio window fills the hooks, the page bridge
    and the picture workers read the catalog, flags and queues.
*/
class StudioProcessor : public juce::AudioProcessor
{
public:
    StudioProcessor();
    ~StudioProcessor() override;

    //==============================================================================
    // Hooks, filled by the studio window in its constructor and emptied in its destructor.
    std::function<juce::String (const juce::String&)> browserCommand;
    std::function<void (const juce::StringArray&)> recommendations;
    std::function<void (const juce::String&)> browseCategory;
    std::function<void (const juce::var&)> librarySelection;
    std::function<void()> chatHistoryChanged;
    std::function<void (const juce::String&, const AssistantReply&)> assistantReply;
    std::atomic<bool> voiceSearch { false };
    std::function<void()> hostedEditorTeardown;
    /** Called on the message thread with the id of a plug-in whose picture is ready. */
    std::function<void (juce::String)> faceUpdated;

    //==============================================================================
    std::shared_ptr<std::atomic<bool>> alive;
    bool wasScanning = false;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<FaceGrabber> faceGrabber;   // never created in this application
    PluginCatalog catalog;
    ChatHistory history;
    SlotChain chain;
    Assistant assistant;
    SpeechCapture capture;
    juce::AbstractFifo captureFifo { 960000 };
    juce::AudioBuffer<float> captureBuffer { 1, 960000 };
    std::atomic<bool> catalogDirty { false };
    std::atomic<bool> facesBusy { false };
    std::thread captureThread;
    juce::CriticalSection faceQueueLock;
    juce::StringArray pendingFaces;
    juce::StringArray retakeFaces;
    std::thread reviewThread;
    std::thread deletedCheckThread;
    std::atomic<bool> removingDeleted { false };
    std::atomic<bool> reviewing { false };
    std::atomic<int> reviewPercent { 0 };
    std::atomic<bool> capturing { false };
    std::atomic<float> inputGainDb { 0.0f }, outputGainDb { 0.0f };
    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f };
    std::atomic<float> voiceLevel { 0.0f };
    std::atomic<juce::uint32> lastVoiceMs { 0 };
    std::array<std::atomic<int>, numSlots> loadGeneration {};
    juce::CriticalSection statusLock;
    int selectedSlot = 0;
    juce::String presetName { "Init" };
    juce::String processingMode { "live" };
    juce::String replyVoice { "dEeSRHfVkgXPVy3KI2IP" };
    bool greeting = true;
    bool voiceMuted = false;
    bool hints = true;
    juce::String voice { "idle" };
    juce::String status { "Ready" };
    /** What the page must tell the user once it is ready (a damaged plug-in
        library found at start-up); the window takes it once. */
    juce::String startupNotice;
    juce::String transcript;
    double sampleRate = 48000.0;
    int blockSize = 512;

    //==============================================================================
    // Scans, the deleted-plug-in check and the catalog-changed flag.

    /** Starts a catalog scan unless the deleted-plug-in check runs (a running scan ignores it). */
    void scanPlugins();

    /** Checks every catalog entry's file in the background and drops the ones
        that are gone; the outcome is a status sentence. Refused with a status
        sentence while a scan or a picture capture runs; ignored while a check runs. */
    void removeDeletedPlugins();

    /** True when the page's catalog list must be pushed again: a scan has ended
        since the last call, or catalogDirty was set (which this clears). */
    bool consumeCatalogDirty();

    /** The status sentence (under statusLock). */
    juce::String statusText() const;

    //==============================================================================
    // Voice and UI settings (settings.json and the credentials file). A change
    // counts only once every file that holds it was written: when a write
    // fails, the setting keeps the value it had (which the files still hold),
    // and the setter returns false.

    /** Sets the status sentence the page shows (under statusLock). */
    void setStatus (const juce::String& text);
    /** Sets the voice state the page shows ("idle", "listening", "speaking"...). */
    void setVoice (const juce::String& text);
    /** "mixing" stays "mixing"; anything else becomes "live". Saves settings.json. */
    bool setProcessingMode (const juce::String& mode);
    /** A non-empty id becomes the reply voice; either way the voice is written
        to the credentials file and settings.json. */
    bool setReplyVoice (const juce::String& voiceId);
    /** Spoken greeting on or off (credentials file and settings.json). */
    bool setGreetingEnabled (bool enabled);
    /** Mutes spoken replies (settings.json only); muting ends a "speaking" voice
        state. Unlike the others it holds for this run even when it could not
        be saved (false): a mute asked for is never undone. */
    bool setVoiceMuted (bool muted);
    /** Start-up hints on or off (credentials file and settings.json). */
    bool setHintsEnabled (bool enabled);
    /** Speaks the test phrase, or says that replies are muted. */
    void testReplyVoice();
    /** Reads the settings from the credentials file, then settings.json; missing
        or unreadable files leave the defaults. */
    void loadUiSettings();
    /** Writes settings.json; false when it was not written. */
    bool saveUiSettings();

    //==============================================================================
    // Voice glue and the chat (VoiceGlue.cpp). Message thread.

    /** Reports a sentence to the chat: status, an "assistant" chat entry, the
        chatHistoryChanged hook; spoken unless muted or speak is false. */
    void replyToBrowser (const juce::String& text, bool speak);
    /** Adds a chat entry and calls chatHistoryChanged. */
    void rememberMessage (const juce::String& role, const juce::String& text);
    void setTranscript (const juce::String& text);
    /** Ends any listening and spoken reply; the voice state goes back to idle. */
    void cancelListen (bool reply);
    /** The 10 Hz voice tick of the studio window. */
    void pollListen();
    /** The device lists with the chosen "input" and "output", for the page. */
    juce::var voiceAudioState();
    juce::Result setVoiceDevice (bool input, const juce::String& uid);
    /** Hands the recorded command on for recognition (nothing records in this application). */
    void finishListen();
    /** Writes the microphone ring's ready samples as a 16-bit mono WAV file. */
    void writeCapture (juce::File& file);
    /** Where the recorded command is written: a folder of this user's own (0700). */
    static juce::File commandRecordingFile();
    // Entry points of the voice features this application does not offer: empty.
    void submitText (const juce::String&);
    void toggleListen();
    void toggleSearchListen();
    void beginListening();
    void testAssistant();
    void setAssistant (const juce::String& endpoint, const juce::String& model, const juce::String& key, bool);
    void refineBrowserChain (const juce::String&, const juce::var&);

    //==============================================================================
    // Slot commands, assistant edits and context (SlotCommands.cpp).

    /** The slot a lower-case text names (0..13), or -1. */
    int slotFromText (const juce::String& text) const;
    /** Carries out a spoken or typed chain command; false when the text is none. */
    bool handleLocalCommand (const juce::String& text);
    /** Applies an assistant reply's parameter edits. */
    void applyEdits (const std::vector<AssistantEdit>& edits);
    /** The assistant's context: the assistant document and up to 80 installed
        plug-ins that fit the request. */
    juce::String assistantContext (const juce::String& request) const;

    //==============================================================================
    // Picture capture and review (FaceWorkers.cpp).

    /** Queues plug-in ids for a picture (retake: replace an existing one). */
    void captureFaces (const juce::StringArray& ids, bool retake);
    /** Starts the picture review unless one runs. */
    void reviewScreenshots();

    //==============================================================================
    // The page state and catalog list (PageState.cpp).

    /** The engine's half of the page state object (message thread). */
    juce::var stateVar();
    /** The catalog entries for the page, with picture address, review flag
        and last capture error (any thread). */
    juce::var catalogVar() const;

    //==============================================================================
    // Saved state, presets and slot operations (EngineState.cpp).

    /** The chain state document. */
    juce::String stateXml() const;
    /** Restores the chain from a state document; anything else is ignored
        and gives false. Gains and mixes that are not finite numbers take their
        defaults; mixes are clamped to 0..1. */
    bool restoreXml (const juce::String& text);
    /** support/"Presets", created. */
    static juce::File presetDirectory();
    /** Saves the chain as a user preset under a cleaned name, numbered when
        taken. False when the file could not be written: the preset name stays
        what it was, and the status says so. */
    bool saveUserPreset (const juce::String& name);
    /** Restores a saved user preset; ids that could leave the folder, or missing files, change nothing. */
    void loadUserPreset (const juce::String& id);
    /** Deletes a user preset; the same refusal as loadUserPreset. False (and
        the status says so) when the file is there and could not be deleted. */
    bool deleteUserPreset (const juce::String& id);
    /** Empties every slot and resets mixes, gains and selection. */
    void resetPreset();
    /** Selects the slot whose parameters the page shows; out of range: nothing. */
    void selectSlot (int slot);
    /** Loads a catalog plug-in into a slot, asynchronously; the latest request per slot wins. */
    void loadPlugin (int slot, const juce::String& catalogId);
    /** Creates an instance of a catalog plug-in asynchronously and places it
        with the given state. Descriptions that are not in the catalog are refused. */
    void loadDescription (int slot, const juce::PluginDescription& description, const juce::MemoryBlock& state);
    /** Creates the plug-in of a load (generation) for the slot, once its file answered. */
    void createInstance (int slot, int generation, const juce::PluginDescription& description, const juce::MemoryBlock& state);
    /** Empties a slot and says so in the status. */
    void clearPlugin (int slot);
    /** Bypasses a slot (the processor's latency follows the chain's). */
    void setSlotBypass (int slot, bool bypass);
    /** Sets a slot's mix or send level, clamped to 0..1. */
    void setSlotMix (int slot, float mix);
    /** Gives the slot a fresh instance with default settings. */
    void resetSlot (int slot);
    /** Sets a parameter of the selected slot's plug-in (value clamped to 0..1). */
    void setSelectedParameter (int index, float value);
    /** The selected slot's instance, or null. */
    juce::AudioPluginInstance* selectedInstance() const;
    /** Chain input gain in dB, clamped to -24..24. */
    void setInputGainDb (float db);
    /** Chain output gain in dB, clamped to -24..24. */
    void setOutputGainDb (float db);

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double rate, int size) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;

private:
    void pushCapture (const juce::AudioBuffer<float>& buffer);
    void applyDeletedCheck (const juce::StringArray& missingIds, const juce::StringArray& gonePaths);
    juce::var userPresetList();

    // The user presets as last read, read again only when their folder
    // changed (message thread, like stateVar).
    std::unique_ptr<platform::FolderWatch> presetWatch;
    juce::var userPresets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioProcessor)
};
}
