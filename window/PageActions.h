#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** True for the fourteen assistant action names that the page bridge
    accepts and ignores; false for any other name and for null. */
bool isAssistantAction (const char* action);

/** The picture addresses of a "preparePictures" payload's "sources": the
    text of each element in order, without repeats (case-sensitive, empty
    texts included), at most 160. */
juce::StringArray pictureSources (const juce::var& sources);
}
