#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace studio
{
/** One entry of the tray menu: an item, or a separator. */
struct TrayMenuItem
{
    juce::String title;
    juce::String action;    ///< handed to the application when chosen
    juce::String keyText;   ///< the key equivalent as text ("Ctrl+Alt+S"), empty for none
    bool separator = false;
};

/** The tray menu for the bindings in force and the window's visibility:
    "Open KXQ Studio" with the show/hide key (as the keyboard layout in force
    writes it), "Hide KXQ Studio" only while
    the window shows, "Check for new plugins", "Grab missing screenshots",
    "Settings…" and "Quit KXQ Studio". */
std::vector<TrayMenuItem> browserTrayMenu (const juce::var& bindings, bool windowVisible);

/** The tray menu for the shortcuts in force now: "Open KXQ Studio" shows
    the show/hide key only while it is held (another program may hold it). */
std::vector<TrayMenuItem> browserTrayMenuInForce (bool windowVisible);

/** The menu key of a web key code name: "KeyS" gives "s", "Digit7" "7",
    "F1".."F12" the function-key characters U+F704..U+F70F, punctuation
    names their character; empty for any other name. */
juce::String menuKey (const juce::String& code);

/** The modifiers as the desktop writes them, each followed by "+":
    Ctrl, Alt (Option), Shift, Super (Command). */
juce::String modifierText (int modifiers);

/** The whole key equivalent as text ("Ctrl+Alt+S", "Super+F5"); empty when
    the key has no menu key. layoutKey, when given, is the key's text in the
    keyboard layout in force ("Z" for "KeyY" on a German layout). */
juce::String menuKeyText (const juce::String& code, int modifiers, const juce::String& layoutKey = {});

/** The robot face, 22 x 18 units with y pointing down, as one filled path. */
juce::Path browserTrayIcon();

/** The robot's colour in the tray: the one the tray names for its icons,
    else black, or white on a dark background. */
juce::Colour browserTrayIconColour (std::optional<juce::Colour> trayColour, juce::Colour background);

/** The tray icon's picture at a size: the robot in the colour, centred,
    clear around it. */
juce::Image browserTrayPicture (int width, int height, juce::Colour colour);

/** The tray icon with its menu. The icon docks in the desktop's system
    tray; where none runs the application goes without it and docks once a
    tray starts. The menu is built each time it opens, and a choice reaches
    the application later through the message queue, never after the tray
    is gone. */
class BrowserTray
{
public:
    BrowserTray (std::function<void (juce::String)> onAction, std::function<bool()> isWindowVisible);
    ~BrowserTray();

    /** True while the icon sits in a tray (the tray holds its window). */
    bool isDocked() const;

    /** Hands a chosen item's action to the application through the message
        queue, as a click on the item does. */
    void choose (const juce::String& action);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (BrowserTray)
};
}
