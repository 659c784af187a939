#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace studio::platform
{
/** How a helper program run ended. */
struct HelperOutcome
{
    bool started = false;   ///< the program could be started
    bool finished = false;  ///< it ended on its own within the time limit
    int exitCode = -1;      ///< its exit code when finished (0 when a signal ended it)
};

/** Runs a program (first argument) with the other arguments and waits up to
    timeoutMs for it to end, reading its standard output and error all the
    while, so a chatty program never stalls on a full pipe. What it prints
    goes to onOutput when set, and is otherwise dropped. A program that is
    still running at the time limit is killed. Never throws. */
HelperOutcome runHelper (const juce::StringArray& arguments, int timeoutMs,
                         std::function<void (const char*, size_t)> onOutput = {});
}
