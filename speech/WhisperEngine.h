#pragma once

// The few calls the local recogniser makes into whisper.cpp, behind plain
// functions: one implementation calls the library, the other stands in when
// the program is built without it.

#include "speech/Speech.h"

struct whisper_context;

namespace quillmere::speech::whisper
{
/** True when the library is linked in. */
bool available();

/** Loads a model on the CPU; null when it cannot be loaded (or without the library). */
whisper_context* load (const juce::File& modelFile);

/** Frees a loaded model; null is allowed. */
void release (whisper_context* context);

/** Greedy English decoding of 16 kHz samples with at most 96 tokens on four
    threads. Returns false when the computation failed or was aborted through
    the token; on success the segment texts are joined into text as they come. */
bool run (whisper_context* context, const float* samples, int count,
          const char* prompt, const std::shared_ptr<CancelToken>& cancel,
          juce::String& text);
}
