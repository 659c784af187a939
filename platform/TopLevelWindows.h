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
    process (the same windows as above) whose title names the application
    name (see titleNames, WindowTitles.h; any title when name is empty), or
    only its main one (see mainTopLevelWindow; when that cannot be told, the
    first the window manager lists) unless allWindows, is asked of the
    window manager to be activated (_NET_ACTIVE_WINDOW as a pager sends it,
    with the server's current time), raised, and given the input focus when
    it is viewable. The main window is asked last, so it is the one left in
    front; when it is on another desktop than the one shown
    (_NET_WM_DESKTOP, _NET_CURRENT_DESKTOP), the window manager is first
    asked to show that desktop, as a taskbar click does, and the process's
    windows on yet another desktop are left alone. The window manager
    carries the requests out a moment later: the active window (see
    activeWindowOwner in Workspace.h) says when it has. Returns the window
    asked last; 0 when there is no display or no such window. */
juce::uint64 activateTopLevelWindows (int pid, const juce::String& name = {}, bool allWindows = false);

/** A process's main top-level window among those whose title names the
    application name (see titleNames; any title when name is empty), by
    what it and the window manager say of it rather than by the order the
    windows were mapped: not transient for another window
    (WM_TRANSIENT_FOR), not kept off the taskbar
    (_NET_WM_STATE_SKIP_TASKBAR), of the normal type or none
    (_NET_WM_WINDOW_TYPE); one that other windows of the process are
    transient for before one that none is; without a main window, any
    window. Among two or more of the same standing, the one clearly the
    largest (half as large again as each other); when none is, the main
    window cannot be told: 0, and unclear (when given) is set. 0 too when
    there is no display or no such window. */
juce::uint64 mainTopLevelWindow (int pid, const juce::String& name = {}, bool* unclear = nullptr);

/** A top-level window's title (_NET_WM_NAME, else WM_NAME); empty when
    there is no display or no such window. */
juce::String topLevelWindowTitle (juce::uint64 window);
}
