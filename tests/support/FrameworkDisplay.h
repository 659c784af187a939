#pragma once

// For tests of the framework's windows: the framework opens its display on
// first use, so pointing DISPLAY at a server of the program's own before
// that keeps these windows away from other tests' servers.

#include "tests/support/PrivateDisplay.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace studio::test
{
/** Starts this program's own X server (once, kept until the program ends)
    and makes it the DISPLAY; false without Xvfb. */
inline bool useOwnDisplay()
{
    static PrivateDisplay server;

    if (server.name.isEmpty())
        return false;

    ::setenv ("DISPLAY", server.name.toRawUTF8(), 1);

    // As in the program: the framework's X error handlers log (a server
    // without a window manager answers some of its requests with errors).
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}
}
