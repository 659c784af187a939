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

/** Keeps a top-level window out of the user's way for its whole life: call
    it before the window is first shown. The window manager never manages
    it (so it is never focused, framed or raised), it asks for no input and
    no attention, it is stacked below the other windows and left out of task
    bars and pagers, and every mouse event goes through it. Does nothing for
    an unknown window. */
void keepBehindDesktop (void* nativeWindow);

/** True when a display can be opened (the X server named by DISPLAY). */
bool displayAvailable();
}
