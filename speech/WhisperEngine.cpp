// The calls into whisper.cpp. Compiled only when the build finds an
// installed whisper.cpp.

#include "speech/WhisperEngine.h"

#include <whisper.h>

namespace quillmere::speech::whisper
{
namespace
{
// Polled by whisper.cpp during the computation: returning true stops it, and with a null token it
// runs to the end.
bool shouldAbort (void* userData)
{
    auto* token = static_cast<CancelToken*> (userData);
    return token != nullptr && token->cancelled.load();
}
}

bool available()
{
    return true;
}

whisper_context* load (const juce::File& modelFile)
{
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    return whisper_init_from_file_with_params (modelFile.getFullPathName().toRawUTF8(), params);
}

void release (whisper_context* context)
{
    if (context != nullptr)
        whisper_free (context);
}

bool run (whisper_context* context, const float* samples, int count,
          const char* prompt, const std::shared_ptr<CancelToken>& cancel,
          juce::String& text)
{
    auto params = whisper_full_default_params (WHISPER_SAMPLING_GREEDY);
    params.n_threads = 4;
    params.language = "en";
    params.translate = false;
    // Text decoded by an earlier call does not steer this one, so calls on one context stay
    // independent.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.temperature = 0.0f;
    // With no temperature step, a poor decode is not repeated at higher temperatures, which limits
    // the work per call.
    params.temperature_inc = 0.0f;
    params.max_tokens = 96;
    params.initial_prompt = prompt;
    params.abort_callback = shouldAbort;
    // A borrowed pointer: the caller's shared pointer keeps the token alive until whisper_full has
    // returned.
    params.abort_callback_user_data = cancel.get();

    // Nonzero covers both an error and an abort; text is then left as the caller passed it.
    if (whisper_full (context, params, samples, count) != 0)
        return false;

    juce::String joined;
    const auto segments = whisper_full_n_segments (context);

    for (int i = 0; i < segments; ++i)
        joined += juce::String::fromUTF8 (whisper_full_get_segment_text (context, i));

    text = joined;
    return true;
}
}
