/*
 * Sorts failure codes in two independent ways: what to tell the user and whether to try again.
 */
#include "speech/Speech.h"

namespace quillmere::speech
{
juce::String describe (Failure failure)
{
    switch (failure)
    {
        case Failure::networkUnavailable: return "I'll answer in text while I'm offline.";
        case Failure::keyRejected:        return "My voice key isn't working - check it in settings.";
        case Failure::rateLimited:        return "I'm being asked to slow down - I'll answer in text.";
        case Failure::needsCredits:       return "This voice needs available credits and an eligible ElevenLabs plan.";
        default:                          return {};
    }
}

bool isRetryable (Failure failure)
{
    // A timeout counts as retryable although describe has no sentence for it; a rejected key or
    // missing credits has a sentence but is not retryable.
    return failure == Failure::networkUnavailable
        || failure == Failure::rateLimited
        || failure == Failure::timedOut;
}
}
