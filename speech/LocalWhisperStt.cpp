/*
 * Finds a speech model on disk and runs recordings through whisper.cpp on this machine. The file
 * is chosen once, from a setting or a search of three folders, and a model found outside the first
 * folder may be copied there. A recognition then rejects short, wrongly sampled, broken or silent
 * audio before it pays for loading the model, which stays in context for later calls. The cancel
 * token is looked at around the slow steps.
 */
#include "speech/LocalWhisperStt.h"

#include "parse/FolderFiles.h"
#include "parse/TemporaryName.h"
#include "platform/Paths.h"
#include "speech/Credentials.h"
#include "speech/WhisperEngine.h"

#include <cmath>
#include <limits>

namespace quillmere::speech
{
namespace
{
constexpr const char* modelName = "ggml-base.en.bin";
constexpr juce::int64 minimumModelBytes = 1000000;
constexpr int minimumSamples = 11200;        // 0.7 s at 16 kHz
constexpr int minimumPartialSamples = 1600;  // 0.1 s at 16 kHz
// A mean square of 1e-7 is an RMS level of about 0.0003 of full scale.
constexpr double silentMeanSquare = 1e-7;

// Where the model is looked for, in order. The user's own copies live in the
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), in the folder of
// this product's maker and in the folder the speech settings use; the copy
// that ships with the application sits in <exe folder>/../Resources/Models.
juce::File userModel()
{
    return studio::platform::userApplicationDataFolder()
        .getChildFile ("Fennow").getChildFile ("Models").getChildFile (modelName);
}

juce::File speechSettingsModel()
{
    return studio::platform::userApplicationDataFolder()
        .getChildFile ("ZQJ").getChildFile ("Models").getChildFile (modelName);
}

// With the program at /opt/app/bin/studio this looks in /opt/app/Resources/Models.
juce::File bundledModel()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getSiblingFile ("Resources")
        .getChildFile ("Models").getChildFile (modelName);
}

/** Copies the model through a temporary file beside the target, so an
    interrupted copy never leaves a truncated model where it would be found
    first from then on. */
bool copyModel (const juce::File& from, const juce::File& to)
{
    if (! to.getParentDirectory().createDirectory())
        return false;

    // A model of this kind is a few hundred MB to a few GB.
    constexpr juce::int64 largestModel = (juce::int64) 16 * 1024 * 1024 * 1024;
    return studio::guarded::copyRegularFile (from, to, largestModel, studio::guarded::Existing::replace).ok();
}

const char* const prompt =
    "Vocal mixing commands. Load the Marlo Vance vocal chain, the Juno Kade chain, the Tavi Rhodes chain "
    "or a Sable Quinn chain. Effects: EQ, compressors, de-esser, saturation, reverb, delay, doubler, chorus, "
    "pitch correction, limiter, gate. More reverb, less delay, brighter, warmer, set the key to A minor, "
    "in the key of F sharp, undo that.";
}

LocalWhisperStt::LocalWhisperStt() = default;

// Callers that arrive together wait for one search. Its result holds for the object's life, so a
// model added later is not noticed.
juce::File LocalWhisperStt::getModelFile() const
{
    std::call_once (resolved, [this] { modelFile = resolveModelFile(); });
    return modelFile;
}

LocalWhisperStt::~LocalWhisperStt()
{
    if (context != nullptr)
        whisper::release (context);
}

juce::Array<juce::File> LocalWhisperStt::modelLocations()
{
    return { userModel(), speechSettingsModel(), bundledModel() };
}

bool LocalWhisperStt::isUsableModel (const juce::File& file)
{
    return file.existsAsFile() && file.getSize() > minimumModelBytes;
}

juce::File LocalWhisperStt::defaultModelFile()
{
    const auto locations = modelLocations();

    for (const auto& location : locations)
        if (isUsableModel (location))
            return location;

    return locations.getFirst();
}

juce::File LocalWhisperStt::resolveModelFile()
{
    // A configured file is used where it lies and is not copied; a relative path or an unusable
    // file falls through to the search.
    const auto configured = Credentials::setting ("local_model_path", {});

    if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured))
    {
        const juce::File file (configured);

        if (isUsableModel (file))
            return file;
    }

    const auto first = userModel();
    auto found = defaultModelFile();

    // Copies only when nothing at all is at the first location, so a file there that is too small
    // is left alone. If the copy fails, the model is used from where it was found.
    if (found.existsAsFile() && found != first && ! first.exists() && copyModel (found, first))
        found = first;

    return found.existsAsFile() ? found : first;
}

bool LocalWhisperStt::engineAvailable()
{
    return whisper::available();
}

juce::String LocalWhisperStt::unavailableSentence()
{
    if (engineAvailable())
        return {};

    return "Local speech recognition needs whisper.cpp, and this build of KXQ Studio was made without it.";
}

const char* LocalWhisperStt::builtInPrompt()
{
    return prompt;
}

juce::String LocalWhisperStt::name() const
{
    return "Local Whisper";
}

bool LocalWhisperStt::isConfigured() const
{
    // The engine test comes first, so a build without it touches no file here; otherwise this call
    // may run the search and the copy.
    return engineAvailable() && getModelFile().existsAsFile();
}

bool LocalWhisperStt::supportsPartials() const
{
    return true;
}

Failure LocalWhisperStt::transcribe (const SttRequest& request,
                                     const std::shared_ptr<CancelToken>& cancel,
                                     SttResult& result)
{
    result = {};
    result.partial = request.partial;

    if (isCancelled (cancel))
        return Failure::cancelled;

    // This call also fills modelFile, which the load further down reads directly, so it must stay
    // ahead of that.
    if (! getModelFile().existsAsFile())
        return Failure::notConfigured;

    if (request.samples == nullptr)
        return Failure::none;

    // Lets only a positive count through, which the division for the mean square needs.
    if (request.count < (request.partial ? minimumPartialSamples : minimumSamples))
        return Failure::none;

    if (std::abs (request.sampleRate - 16000.0) > 1.0)
        return Failure::unsupportedAudio;

    double sumOfSquares = 0.0;

    for (int i = 0; i < request.count; ++i)
    {
        const auto sample = request.samples[i];

        // NaN fails the comparison, so it is caught with the infinities.
        if (! (std::abs (sample) <= std::numeric_limits<float>::max()))
            return Failure::badResponse;

        sumOfSquares += (double) sample * (double) sample;
    }

    // A steady 0.0003 gives 9e-8 and counts as silence; 0.001 gives 1e-6 and goes on to the
    // engine.
    if (sumOfSquares / request.count < silentMeanSquare)
        return Failure::none;

    if (! engineAvailable())
        return Failure::notConfigured;

    // No lock guards context here, so calls must not overlap. A failed load leaves it null, and
    // the next call tries again.
    if (context == nullptr)
    {
        context = whisper::load (modelFile);

        if (context == nullptr)
            return Failure::badResponse;
    }

    // Loading can take long, so the token is looked at again; the loaded model stays for the next
    // call.
    if (isCancelled (cancel))
        return Failure::cancelled;

    const auto promptText = request.prompt.isNotEmpty() ? request.prompt.toStdString()
                                                        : std::string (prompt);
    juce::String text;

    // A false return can follow a cancel or an error; the token tells which to report.
    if (! whisper::run (context, request.samples, request.count, promptText.c_str(), cancel, text))
        return isCancelled (cancel) ? Failure::cancelled : Failure::badResponse;

    if (isCancelled (cancel))
        return Failure::cancelled;

    result.text = text.trim();
    return Failure::none;
}
}
