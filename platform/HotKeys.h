#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace studio::platform
{
juce::String keyLabelOnUsLayout (const juce::String& keyName);

/** System-wide keys: a key pressed anywhere on the desktop reaches us.

    Keys are named by web key code names ("KeyS", "Digit1", "F5", "Space",
    "Comma", ...) and modifiers by the shortcut bits Command 256, Shift 512,
    Option 2048 and Control 4096. On X11 Command is the Super key and Option
    the Alt key; Caps Lock and Num Lock never matter.

    A name is a place on the keyboard, not a character: "KeyY" is the key
    right of T whatever the layout types with it (Z on a German layout).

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

    /** The text of the key at the name's place in the layout in force
        ("Z" for "KeyY" on a German layout, "F5", "Space"); empty for a name
        without a key. */
    virtual juce::String keyLabel (const juce::String& keyName) const { return keyLabelOnUsLayout (keyName); }

    /** Called on the message thread with the id of a pressed combination
        (once per press: a held key does not repeat). */
    std::function<void (int id)> onPressed;
};

/** The X11 registrar: key grabs on the root window over a display connection
    of its own (to displayName, or $DISPLAY when empty), watched from the
    message loop. Without a display every key is refused. */
std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar (const juce::String& displayName = {});

/** The X11 key symbol for a web key code name on a US layout; 0 for a name it does not know. */
unsigned long keySymbolForKeyName (const juce::String& keyName);

/** The place of a web key code name: its XKB key name ("AD06" for "KeyY")
    and its Linux input (evdev) code; empty and 0 for a name it does not know. */
struct KeyPlace
{
    juce::String xkbName;
    int evdevCode = 0;
};
KeyPlace keyPlaceForKeyName (const juce::String& keyName);

/** The text of a key on a US layout ("S", "1", "/", "Space", "F5"); empty for a name it does not know. */
juce::String keyLabelOnUsLayout (const juce::String& keyName);

/** The desktop's name as the user knows it (the first name in
    XDG_CURRENT_DESKTOP, e.g. "GNOME" or "KDE"), or "the desktop". */
juce::String desktopName();
}
