/*
 * Opens an X connection for a test and records a non-fatal failure naming the display when that
 * fails, so callers must check for null.
 */
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>

namespace studio::test
{
::Display* openTestDisplay (const char* displayName)
{
    if (auto* display = XOpenDisplay (displayName))
        return display;

    const char* named = displayName != nullptr ? displayName : std::getenv ("DISPLAY");
    ADD_FAILURE() << "cannot reach the X display " << (named != nullptr ? named : "(DISPLAY is not set)");
    return nullptr;
}
}
