#pragma once

// The local recogniser: English speech recognised on this machine with
// whisper.cpp and a ggml model file.

#include "speech/Speech.h"

#include <mutex>

struct whisper_context;

namespace quillmere::speech
{
/** Recognises 16 kHz speech with a local ggml model. The model file is
    chosen once, when it is first asked for (by a recognition, beside the
    window: the folders looked at are the user's); the model itself is loaded at the first
    recognition that needs it and kept until destruction. One call at a time.

    When the program was built without whisper.cpp, every recognition that
    reaches the model answers Failure::notConfigured, and
    unavailableSentence() says why. */
class LocalWhisperStt final : public SttProvider
{
public:
    /** Looks at no file: the model file is resolved when first asked for. */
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

    /** The model file, resolved (which may copy it into the default folder)
        at the first call. It looks at the user's folders: never call it on
        the message thread. */
    juce::File getModelFile() const;

    juce::String name() const override;
    bool isConfigured() const override;
    bool supportsPartials() const override;
    Failure transcribe (const SttRequest& request,
                        const std::shared_ptr<CancelToken>& cancel,
                        SttResult& result) override;

private:
    mutable std::once_flag resolved;
    mutable juce::File modelFile;
    whisper_context* context = nullptr;

    JUCE_DECLARE_NON_COPYABLE (LocalWhisperStt)
};
}
