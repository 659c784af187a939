#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** True for the fourteen assistant action names that the page bridge
    accepts and ignores; false for any other name and for null. */
bool isAssistantAction (const char* action);

/** Those fourteen names. */
juce::StringArray assistantActionNames();

/** Every action name the page bridge runs (the rows of its action table,
    in the order they are tested); the assistant's names are not among them. */
juce::StringArray pageActionNames();

/** The picture addresses of a "preparePictures" payload's "sources": the
    text of each element in order, without repeats (case-sensitive, empty
    texts included), at most 160. */
juce::StringArray pictureSources (const juce::var& sources);

/** False when an action's payload holds a number that is not finite (at any
    depth), or when a key the actions read as a number ("db", "mix",
    "value", "scale", "slot", "index", "dx", "dy", "modifier") holds text
    that reads as one, or a whole-number key lies outside the int range.
    Such actions are refused. */
bool pageNumbersAreSound (const juce::var& payload);

/** For an action that only sets a value its next repeat replaces (a
    preference, a gain, a slot's mix), a key naming that setting (the action
    with the slot or parameter it applies to); empty for every other action.
    A waiting action is replaced by the next one of the same key. */
juce::String pageActionRepeatKey (const juce::var& payload);
}
