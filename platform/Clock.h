#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace studio::platform
{
/** Time as the DAW connection reads it, so tests can move it by hand. */
class Clock
{
public:
    virtual ~Clock() = default;

    /** Milliseconds since start-up, high resolution (monotonic). */
    virtual double millisecondCounter() = 0;

    /** The wall-clock time. */
    virtual juce::Time now() = 0;
};

/** The system clock. */
std::unique_ptr<Clock> makeClock();

/** A file's modification time to the millisecond (the framework's own
    reading keeps whole seconds only on Linux); time 0 when missing. */
juce::Time modificationTime (const juce::File& file);
}
