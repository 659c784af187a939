#pragma once

#include <juce_graphics/juce_graphics.h>

namespace studio::platform
{
/** Sends a top-level window's drawing to off-screen storage of its own, so
    that its pixels, child windows (plug-in views, OpenGL content) included,
    can be read while other windows cover it. Call it once the window is
    showing. Returns false when the display has no compositing extension or
    the window is unknown. */
bool redirectForCapture (void* nativeWindow);

/** The current pixels of a window made ready by redirectForCapture, as an
    opaque ARGB image of the window's size. Gives an invalid image when the
    window cannot be read. */
juce::Image captureWindow (void* nativeWindow);

/** Keeps a window out of the user's way: stacked below other windows, left
    out of task bars and pagers, and letting every mouse event through.
    Does nothing for an unknown window. */
void keepBehindDesktop (void* nativeWindow);
}
