#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own step of its message loop (Linux), used here because
// runDispatchLoopUntil needs modal loops, which this build leaves off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace studio::test
{
/** Runs the message loop of this (the message) thread until done() is true or
    the time runs out; returns done(). A safety net against a hang, not a
    measure of speed. */
inline bool runMessagesUntil (const std::function<bool()>& done, int timeoutMs = 240000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        while (juce::dispatchNextMessageOnSystemQueue (true)) {}

        juce::Thread::sleep (5);
    }

    return true;
}

/** Runs whatever the message queue holds now. */
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
}
