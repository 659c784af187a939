// Stands in for whisper.cpp in builds made without it: nothing can be loaded.

#include "speech/WhisperEngine.h"

namespace quillmere::speech::whisper
{
bool available()
{
    return false;
}

whisper_context* load (const juce::File&)
{
    return nullptr;
}

void release (whisper_context*)
{
}

bool run (whisper_context*, const float*, int, const char*, const std::shared_ptr<CancelToken>&, juce::String&)
{
    return false;
}
}
