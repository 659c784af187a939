#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace studio::platform
{
/** One top-level window on the screen, as the window list sees it. */
struct ScreenWindow
{
    juce::uint64 id = 0;            ///< the window's number (X11: the client window)
    int pid = 0;                    ///< the owning process; 0 when unknown
    juce::String name;              ///< the window's title
    juce::String owner;             ///< the owning application's name
    juce::Rectangle<int> bounds;    ///< on-screen bounds of the window's content, without its frame
};

/** The windows showing on the screen, front to back, and their pictures.

    Linux: the window manager's stacking order (_NET_CLIENT_LIST_STACKING
    of the root window, read back to front and turned around), each window's
    _NET_WM_PID, its title (_NET_WM_NAME, else WM_NAME) and the bounds of
    its client area in root coordinates. Windows that are not mapped and
    windows of type _NET_WM_WINDOW_TYPE_DESKTOP or _NET_WM_WINDOW_TYPE_DOCK
    (the desktop, panels and docks) are left out. The owner is the name of
    the owning process (/proc/<pid>/comm), else the window's WM_CLASS
    class. Capture goes through the compositing extension
    (WindowCapture.h), so covering windows do not show in the picture.
*/
class WindowList
{
public:
    virtual ~WindowList() = default;

    /** The windows on the screen, frontmost first; empty without a display
        or a window manager that publishes its stacking order. */
    virtual std::vector<ScreenWindow> onScreen() = 0;

    /** A picture of one window alone, without its frame, at the size of
        its bounds; an invalid image when it cannot be read. */
    virtual juce::Image capture (const ScreenWindow& window) = 0;
};

/** The X11 window list, on the display named by $DISPLAY. */
std::shared_ptr<WindowList> makeWindowList();
}
