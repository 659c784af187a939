#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace studio::platform
{
/** Key codes of the synthetic-event layer: the virtual key codes of the
    ANSI keyboard that the DAW automation steps are written in. Letters and
    digits follow the same table (see keyCodeForCharacter). */
namespace keys
{
constexpr int returnKey = 36, tab = 48, space = 49, backspace = 51, escape = 53,
              command = 55, shift = 56, capsLock = 57, option = 58, control = 59,
              f1 = 122, f2 = 120, f3 = 99, f4 = 118, f5 = 96, f6 = 97, f7 = 98, f8 = 100,
              f9 = 101, f10 = 109, f11 = 103, f12 = 111,
              home = 115, pageUp = 116, forwardDelete = 117, end = 119, pageDown = 121,
              left = 123, right = 124, down = 125, up = 126;

/** The key code of a letter (either case), digit or one of - = [ ] ; ' , . / \ `
    on that keyboard; -1 for anything else. */
int keyCodeForCharacter (juce::juce_wchar c);
}

/** Modifier flags held while a key or mouse event is posted. */
namespace modifiers
{
constexpr int none = 0, shift = 1, control = 2, option = 4, command = 8;
}

/** Synthetic keyboard and mouse input for another application.

    Input goes to a target window of a process and only while that window
    holds the input focus: nothing is brought to the front to post, so
    whatever holds the focus stays the user's to choose, and a post tells
    what became of it (Delivery). Positions are screen points, top-left
    origin.

    Linux: the window is a top-level window whose _NET_WM_PID is the
    process id (the window manager's client list, else the window tree),
    and the events go out through the XTest extension. Modifiers map
    to Shift, Control, Alt (option) and Control again (command, as Linux
    applications bind it). A modifier key posted on its own (keys::command,
    keys::shift...) stays down until its own key up: the modifier flags of
    the keys posted meanwhile neither press it again nor release it.
*/
class InputEvents
{
public:
    virtual ~InputEvents() = default;

    enum class MouseAction { move, down, up, click };

    /** Brings the process's window to the front; false when it has none.
        It posts nothing: no input goes with a raise. */
    virtual bool bringToFront (int pid) = 0;

    /** One window of a process: its main top-level window among those
        whose title names the application name (see titleNames,
        WindowTitles.h; any title when it is empty). The main window is the
        one the window manager would show in a taskbar: not transient for
        another window, not kept off the taskbar, of the normal type; among
        several such, the one the others are transient for, else the one
        clearly the largest; when none can be told, there is no target (see
        mainTopLevelWindow, TopLevelWindows.h). With anyWindow, whichever
        of those windows holds the focus (a dialog of the application's as
        much as its main window); none when the focus is elsewhere. */
    struct Target
    {
        int pid = 0;
        juce::String name;
        bool anyWindow = false;
    };

    /** What became of a post to a target window. */
    enum class Delivery
    {
        notPosted,   ///< nothing went out (no such window, or it did not hold the focus)
        elsewhere,   ///< it went out, but the window did not hold the focus throughout
        taken        ///< it went out while the window held the focus, before and after
    };

    /** Posts one key to that window, without bringing anything to the
        front: whatever holds the focus is the user's to choose, and the
        post tells what became of it. A key down is not posted when the
        window does not hold the input focus as it would go out; a key up
        always is, as it stands, so nothing stays pressed. A key down that
        went out and was not taken is still down. */
    virtual Delivery postKeyTo (const Target& target, int keyCode, bool down, int modifierFlags) = 0;

    /** A whole key stroke to that window, with its modifiers: the keys of
        the modifier flags go down, then the key's down and up, then the
        modifiers' ups, all together, so no key of ours stays down between
        two calls (where the keyboard's auto-repeat would type it again, or
        a modifier would change the user's own keys, in whatever has the
        focus by then). Taken when the window held the focus before the
        down and after the up; the up goes out whenever the down did. A
        modifier key already down on the keyboard (the user's) is left as it
        is: neither pressed again nor let go. */
    virtual Delivery strokeKeyTo (const Target& target, int keyCode, int modifierFlags)
    {
        const auto down = postKeyTo (target, keyCode, true, modifierFlags);

        if (down == Delivery::notPosted)
            return down;

        const auto up = postKeyTo (target, keyCode, false, modifierFlags);
        return down == Delivery::taken && up == Delivery::taken ? Delivery::taken : Delivery::elsewhere;
    }

    /** Posts a mouse event at a screen position (button 1 left, 2 right,
        3 middle) to that window, without bringing anything to the front,
        with the same answer as postKeyTo (a button up always goes out). A
        button event is taken only once the X server has carried it out: a
        click another client holds (a window manager's button grab) is not
        taken before it was let through. */
    virtual Delivery postMouseTo (const Target& target, MouseAction action, juce::Point<float> screenPosition,
                                  int button, int modifierFlags) = 0;

    /** Whether the keyboard layout in use has a key that types keyCode (a
        layout without Latin letters has none for R); true when nothing can
        tell. A key it has none for is never posted. */
    virtual bool canType (int keyCode) { juce::ignoreUnused (keyCode); return true; }

    /** The modifiers held down on the keyboard now, whoever holds them (the
        user or a synthetic key), as modifier flags (Control counts as
        control and command); none when nothing can tell. */
    virtual int modifiersHeld() { return modifiers::none; }

    /** Closes the process's open pop-up menus without bringing any of its
        windows to the front (the user has moved to another application):
        Escape goes out only while a menu of the process shows and the
        keyboard is held by a grab (an open menu's), so that it reaches that
        menu whichever window is active. True when every such menu closed.
        Linux: the menus are the process's mapped override-redirect windows
        of a menu type; the grab shows as a keyboard grab refused to us. */
    virtual bool closeOpenMenus (int pid) { juce::ignoreUnused (pid); return false; }
};

/** The keys and buttons one step pressed through an event poster, let go
    on every way out: whatever is still down when releaseAll() runs or the
    object ends is posted up (last pressed first), with the modifier flags
    it went down with, as it stands: a let-go brings nothing to the front.
    Not thread-safe; one step, one object. */
class PressedInput
{
public:
    PressedInput (std::shared_ptr<InputEvents> events, InputEvents::Target target);
    ~PressedInput();

    /** Posts a key down or up to the target; a down that went out is kept
        until its up, taken by the target or not. True when the target took
        it (InputEvents::Delivery::taken); false without a poster. */
    bool key (int keyCode, bool down, int modifierFlags);

    /** Posts a whole key stroke with its modifiers (see strokeKeyTo) to the
        target and tells what became of it. Nothing of it stays down. */
    InputEvents::Delivery stroke (int keyCode, int modifierFlags);

    /** Posts a mouse event to the target; a button down that went out is
        kept until its up, taken or not (a click is down and up at once). */
    bool mouse (InputEvents::MouseAction action, juce::Point<float> at, int button, int modifierFlags);

    /** Posts the up of everything still down; true when nothing was down
        or every up was taken by the target. */
    bool releaseAll();

    /** Whether a key or button this object pressed is still down. */
    bool holding() const { return ! down.empty(); }

    const InputEvents::Target& target() const { return where; }

private:
    struct Down
    {
        bool isKey;
        int code;                 ///< key code, or mouse button
        int flags;
        juce::Point<float> at;    ///< where a button went down
    };

    std::shared_ptr<InputEvents> events;
    InputEvents::Target where;
    std::vector<Down> down;

    JUCE_DECLARE_NON_COPYABLE (PressedInput)
};

/** The X11 implementation (XTest), on the display named by $DISPLAY. */
std::shared_ptr<InputEvents> makeInputEvents();
}
