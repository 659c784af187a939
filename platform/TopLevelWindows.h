#pragma once

#include <juce_core/juce_core.h>

namespace studio::platform
{
/** Asks for a top-level window of another process to be closed, as its
    title bar's close button would: the window is the client of the window
    manager (_NET_CLIENT_LIST, else the viewable windows of the tree) whose
    _NET_WM_PID is pid and whose _NET_WM_NAME (else WM_NAME) is title. With
    a window manager the request is _NET_CLOSE_WINDOW; without one the
    window receives WM_DELETE_WINDOW when it takes it. False when there is
    no display, no such window or the request could not be sent; the
    application decides whether it closes. */
bool closeTopLevelWindow (int pid, const juce::String& title);
}
