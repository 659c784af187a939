#pragma once

// The local recogniser: English speech recognised on this machine with
// whisper.cpp and a ggml model file.

#include "speech/Speech.h"

struct whisper_context;

namespace quillmere::speech
{
/** Recognises 16 kHz speech with a local ggml model. The model file is
    chosen once, at construction; the model itself is loaded at the first
    recognition that needs it and kept until destruction. One call at a time.

    When the program was built without whisper.cpp, every recognition that
    reaches the model answers Failure::notConfigured, and
    unavailableSentence() says why. */
class LocalWhisperStt final : public SttProvider
{
public:
    /** Resolves the model file (which may copy it into the default folder). */
    LocalWhisperStt();
    ~LocalWhisperStt() override;

    /** The first usable model file of the default search: the user's
        configuration folder, then the application's resources. When none is
        usable, the first location, which then does not exist or is too small. */
    static juce::File defaultModelFile();

    /** The "local_model_path" setting when it names a usable model file;
        otherwise the default search, copying a model found elsewhere into the
        first location when that is free. */
    static juce::File resolveModelFile();

    /** The locations of the default search, in order. */
    static juce::Array<juce::File> modelLocations();

    /** A model file is usable when it is a file of more than 1,000,000 bytes. */
    static bool isUsableModel (const juce::File& file);

    /** True when this program was built with whisper.cpp. */
    static bool engineAvailable();

    /** Why local recognition cannot run in this build; empty when it can. */
    static juce::String unavailableSentence();

    /** The prompt used when a request brings none. */
    static const char* builtInPrompt();

    juce::File getModelFile() const { return modelFile; }

    juce::String name() const override;
    bool isConfigured() const override;
    bool supportsPartials() const override;
    Failure transcribe (const SttRequest& request,
                        const std::shared_ptr<CancelToken>& cancel,
                        SttResult& result) override;

private:
    juce::File modelFile;
    whisper_context* context = nullptr;

    JUCE_DECLARE_NON_COPYABLE (LocalWhisperStt)
};
}
