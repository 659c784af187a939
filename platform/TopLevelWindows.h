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

/** Brings a process's top-level windows to the front: each window of the
    process (the same windows as above) whose title starts with titlePrefix
    (any title when it is empty), or only the first of them unless
    allWindows, is asked of the window manager to be activated
    (_NET_ACTIVE_WINDOW as a pager sends it, with the server's current
    time), raised, and given the input focus when it is viewable. The first
    window in the window manager's list (the process's oldest, its main
    window) is asked last, so it is the one left in front. The window
    manager carries the request out a moment later: the active window (see
    activeWindowOwner in Workspace.h) says when it has. Returns the window
    asked last; 0 when there is no display or no such window. */
juce::uint64 activateTopLevelWindows (int pid, const juce::String& titlePrefix = {}, bool allWindows = false);

/** A top-level window's title (_NET_WM_NAME, else WM_NAME); empty when
    there is no display or no such window. */
juce::String topLevelWindowTitle (juce::uint64 window);
}
