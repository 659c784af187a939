#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace studio
{
/** Window functions of the application's one window, on the native window
    behind a component. Each does nothing (or returns false) when the
    component has no native peer. Message thread only. */

/** Gives the keyboard to the first web view inside the component. */
void focusBrowserWebView (juce::Component& window);

/** Brings the window to the front over other applications and gives it the focus. */
void activateBrowserWindow (juce::Component& window);

/** True when the window is the desktop's active window. */
bool browserWindowHasFocus (juce::Component& window);

/** The full-mode window size for the display under the mouse pointer. */
juce::Point<int> browserFullWindowSize();

/** Places the window: a full window centred on the display under the
    pointer, a mini or wheel window centred on the pointer, kept inside the
    display's user area as far as it fits. The size does not change. */
void positionBrowserWindow (juce::Component& window);

/** Where positionBrowserWindow puts the window's top-left corner when the
    window has this size and mode; nothing when it has no native window or
    no display is under the pointer (it then stays where it is). */
std::optional<juce::Point<int>> browserWindowPlace (juce::Component& window, juce::Point<int> size, const juce::String& mode);

/** Gives the window its rounded corners (square in wheel mode) and makes it
    follow the active desktop (not shown on all desktops). */
void roundBrowserWindow (juce::Component& window);

/** Re-cuts the rounded corners to the window's current size. */
void shapeBrowserWindow (juce::Component& window);

/** Shows the window on every desktop (on) or only on the active one (off). */
void setBrowserAllDesktops (juce::Component& window, bool on);

/** The colour the native window shows wherever nothing is drawn yet, as
    in the part a resize adds, until the window paints it: the page's
    colour, or clear around the wheel. */
void setBrowserWindowFill (juce::Component& window, juce::Colour colour);

/** As above, with a picture of the window's size (in native pixels) as the
    fill: what stands in for the page, shown by the server itself. */
void setBrowserWindowFill (juce::Component& window, const juce::Image& picture);

/** Remembers the states the window was made with (_NET_WM_STATE: on top,
    off the taskbar), to be asked for again at every showing. */
void keepBrowserWindowStates (juce::Component& window);

/** Puts the remembered states back on the window before it is mapped: the
    window manager removes them all when the window is hidden, and reads
    them again when it is shown. The desktops' state (sticky) follows
    setBrowserAllDesktops instead. */
void restoreBrowserWindowStates (juce::Component& window);

/** A part of the window that takes the mouse: a rectangle, or the ellipse
    inside it. */
struct InputShape
{
    juce::Rectangle<int> area;
    bool round = false;

    bool operator== (const InputShape& other) const { return area == other.area && round == other.round; }
};

/** Lets only these parts of the window (in its own coordinates) take the
    mouse: a press anywhere else goes to the window below. Nothing (no
    list) gives the whole window the mouse again. */
void setBrowserInputShape (juce::Component& window, const std::optional<std::vector<InputShape>>& shapes);

/** An area of a component that gets the mouse even above a native view
    embedded in the same window (the page's): an input-only native window
    at the component's bounds, above the window's other child windows. The
    presses land on the component as usual. It follows the component's
    bounds, visibility and native window by itself. */
class InputArea
{
public:
    explicit InputArea (juce::Component& component);
    ~InputArea();

    /** Places it again and brings it above the other child windows. */
    void update();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** {"available", "enabled", "needsApproval"}: whether the application opens at login. */
juce::var browserLoginState();

/** Turns opening at login on or off (an XDG autostart entry). Succeeds
    without a change when the state already matches; on failure the result
    holds a sentence for the user. */
juce::Result setBrowserOpenAtLogin (bool on);

//==============================================================================
// The rules behind the functions above, for any display and pointer.
namespace windowrules
{
/** Full-mode size for a display's user area (a 1920 x 1080 area when there is no display). */
juce::Point<int> fullWindowSize (std::optional<juce::Rectangle<int>> userArea);

/** Top-left corner of a window of this size, for the mode ("full", "mini", "wheel"). */
juce::Point<int> placement (juce::Rectangle<float> userArea, juce::Point<int> mouse,
                            juce::Point<int> windowSize, const juce::String& mode);

/** The rows of native pixels (one rectangle each, or one for a whole
    rectangle) that cover these shapes at this scale, clipped to a window
    of this native size. */
std::vector<juce::Rectangle<int>> inputRows (const std::vector<InputShape>& shapes, double scale, juce::Point<int> windowSize);

/** The window mode stored on the component ("full" when absent). */
juce::String windowMode (const juce::Component& window);

/** The autostart entry file ($XDG_CONFIG_HOME/autostart/kxq-studio.desktop). */
juce::File autostartFile();

/** The autostart entry text that starts this executable. */
juce::String autostartEntry (const juce::File& executable);

/** The executable quoted and escaped for a Desktop Entry Exec line. */
juce::String execQuoted (const juce::String& path);

/** What an autostart entry says: whether it exists, whether the desktop
    would start it (not Hidden=true, not X-GNOME-Autostart-enabled=false),
    and the program its Exec line starts. */
struct AutostartState
{
    bool exists = false;
    bool active = false;
    juce::String program;
};

/** Reads an autostart entry's [Desktop Entry] group. */
AutostartState readAutostart (const juce::File& file);

/** The program (first argument) of a Desktop Entry Exec value, unescaped. */
juce::String execProgram (const juce::String& exec);

/** setBrowserOpenAtLogin for a given executable. */
juce::Result setOpenAtLogin (bool on, const juce::File& executable);
}
}
