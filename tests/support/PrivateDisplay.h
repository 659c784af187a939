#pragma once

// An X server of the test's own (Xvfb), for tests whose key grabs and key
// presses must not meet those of other tests running at the same time.

#include "tests/support/Child.h"

#include <juce_core/juce_core.h>

namespace studio::test
{
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (juce::File ("/usr/bin/Xvfb").existsAsFile())
            name = startXvfb (server, { "-screen", "0", "1024x768x24", "-nolisten", "tcp" }, Child::Options().awaitedAtEnd());
    }

    /** The display's name (":N"); empty when the server did not start. */
    juce::String name;

    /** Runs xdotool with keys on this display and waits for it. */
    bool pressKeys (const juce::String& keys) const
    {
        juce::ChildProcess xdotool;
        const juce::StringArray command { "env", "DISPLAY=" + name, "xdotool", "key", keys };
        return xdotool.start (command) && xdotool.waitForProcessToFinish (10000);
    }

private:
    std::unique_ptr<Child> server;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
}
