#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace studio
{
/** Paints the program's windows when something in them changed, instead of
    on the framework's fixed tick.

    The framework's X11 windows each run a timer at the display's refresh
    rate (100 Hz where the server names none) that checks for areas to
    paint, also when nothing ever changes: a few percent of a core for a
    window left open all day. Once installed, that tick slows to once a
    second (a safety net), and every window of the program is followed:
    a repaint of any of its components, or an exposure reported by the X
    server, paints it at once and keeps a display-rate pump going for a
    quarter of a second after the last one.

    Windows made later (menus, dialogs, the tray icon) are found through
    the X server's notice of new windows. A window whose component already
    has a cached image of its own is left to the framework's tick.

    Use on the message thread only. Without an X display it does nothing.
*/
class PaintOnDemand
{
public:
    /** Starts it for the program's life (a second call only looks for new
        windows). Call before the first window is made, or right after. */
    static void install();

    /** True once installed with a display. */
    static bool isActive();

    /** True while it paints at the display's rate (after a change). */
    static bool isPumping();

    /** Whether the native window of this desktop component is followed. */
    static bool follows (juce::Component& window);

    /** The refresh rate the framework's windows now tick at (Hz). */
    static constexpr double safetyRateHz = 1.0;

private:
    class Impl;
};
}
