// Picture capture and review workers of the engine.

#include "engine/StudioProcessor.h"

namespace studio
{
void StudioProcessor::captureFaces (const juce::StringArray& ids, bool retake)
{
    const juce::ScopedLock sl (faceQueueLock);

    for (const auto& id : ids)
    {
        if (id.isEmpty() || pendingFaces.contains (id))
            continue;

        pendingFaces.add (id);

        if (retake)
            retakeFaces.addIfNotAlreadyThere (id);
    }
}

void StudioProcessor::reviewScreenshots()
{
}
}
