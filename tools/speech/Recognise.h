#pragma once

// Recognition of one recorded file with the system's speech recogniser
// (PocketSphinx and its US English model).

#include <juce_core/juce_core.h>

#include <atomic>

namespace studio::speechtool
{
/** How a recognition ended. */
struct Recognition
{
    enum class Outcome
    {
        recognised,   ///< text holds the transcription, possibly empty
        unavailable,  ///< the recogniser or its model could not be set up
        failed,       ///< the recording could not be read or decoded; error says why
        cancelled     ///< the flag was set before the end
    };

    Outcome outcome = Outcome::failed;
    juce::String text;
    juce::String error;
};

/** The folder of the recogniser's acoustic model, language model and dictionary. */
juce::File modelFolder();

/** Reads any sound file the framework can decode, mixes it to mono, brings it
    to 16 kHz and recognises it as US English. Checks cancel between blocks of
    0.1 s. */
Recognition recognise (const juce::File& recording, const std::atomic<bool>& cancel);
}
