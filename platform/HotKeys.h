#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace studio::platform
{
/** System-wide keys: a key pressed anywhere on the desktop reaches us.

    Keys are named by web key code names ("KeyS", "Digit1", "F5", "Space",
    "Comma", ...) and modifiers by the shortcut bits Command 256, Shift 512,
    Option 2048 and Control 4096. On X11 Command is the Super key and Option
    the Alt key; Caps Lock and Num Lock never matter.

    A key combination is held by one id at a time: one that this registrar
    already holds for another id, or that another program holds, is refused.
*/
class HotKeyRegistrar
{
public:
    virtual ~HotKeyRegistrar() = default;

    /** Takes the combination for id (> 0). False, with nothing taken for
        id, when it is held elsewhere or the name has no key here. */
    virtual bool add (int id, const juce::String& keyName, int modifiers) = 0;

    /** Gives back the combination held for id; nothing when none. */
    virtual void remove (int id) = 0;

    /** Called on the message thread with the id of a pressed combination
        (once per press: a held key does not repeat). */
    std::function<void (int id)> onPressed;
};

/** The X11 registrar: key grabs on the root window over a display connection
    of its own (to displayName, or $DISPLAY when empty), watched from the
    message loop. Without a display every key is refused. */
std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar (const juce::String& displayName = {});

/** The X11 key symbol for a web key code name; 0 for a name it does not know. */
unsigned long keySymbolForKeyName (const juce::String& keyName);

/** The desktop's name as the user knows it (the first name in
    XDG_CURRENT_DESKTOP, e.g. "GNOME" or "KDE"), or "the desktop". */
juce::String desktopName();
}
