#pragma once

// Runs the framework's message loop inside a test, without modal loops.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own dispatch step (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace studio::test
{
/** Dispatches messages until the condition holds or limitMs pass; returns the condition. */
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int limitMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);

    return condition();
}

/** Dispatches messages for a while, for work that must not happen. */
inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}
}
