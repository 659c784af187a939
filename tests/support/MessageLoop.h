#pragma once

// Runs the framework's message loop inside tests, test programs and
// benchmarks. The framework's runDispatchLoopUntil needs modal loops, which
// this build leaves off, so this calls the framework's own step of its
// message loop on Linux.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace studio::test
{
/** Runs the message loop of this (the message) thread until done() holds or
    the time runs out; returns done(). The limit is a safety net against a
    hang, not a measure of speed. */
inline bool runMessagesUntil (const std::function<bool()>& done, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

/** Runs the message loop for a while, for work that must (or must not) happen meanwhile. */
inline void runMessagesFor (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}

/** Runs whatever the message queue holds now. */
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
}
