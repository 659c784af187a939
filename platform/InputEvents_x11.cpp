#include "platform/InputEvents.h"
#include "platform/TopLevelWindows.h"
#include "platform/WindowTitles.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <iterator>

#include <mutex>
#include <set>

namespace studio::platform
{
namespace keys
{
int keyCodeForCharacter (juce::juce_wchar c)
{
    static const char* const letters = "asdfhgzxcv?bqweryt123465=97-80]ou[ip?lj'k;\\,/nm.";
    const auto lower = juce::CharacterFunctions::toLowerCase (c);

    if (lower == '`')
        return 50;

    for (int i = 0; letters[i] != 0; ++i)
        if (letters[i] != '?' && (juce::juce_wchar) letters[i] == lower)
            return i;

    return -1;
}
}

namespace
{
/** The X keysym of a key code of the table in InputEvents.h; 0 when unknown. */
KeySym keysymFor (int code)
{
    switch (code)
    {
        case keys::returnKey: return XK_Return;
        case keys::tab: return XK_Tab;
        case keys::space: return XK_space;
        case keys::backspace: return XK_BackSpace;
        case keys::escape: return XK_Escape;
        case keys::command: return XK_Control_L;
        case keys::shift: return XK_Shift_L;
        case keys::capsLock: return XK_Caps_Lock;
        case keys::option: return XK_Alt_L;
        case keys::control: return XK_Control_L;
        case keys::f1: return XK_F1;   case keys::f2: return XK_F2;   case keys::f3: return XK_F3;
        case keys::f4: return XK_F4;   case keys::f5: return XK_F5;   case keys::f6: return XK_F6;
        case keys::f7: return XK_F7;   case keys::f8: return XK_F8;   case keys::f9: return XK_F9;
        case keys::f10: return XK_F10; case keys::f11: return XK_F11; case keys::f12: return XK_F12;
        case keys::home: return XK_Home;
        case keys::pageUp: return XK_Page_Up;
        case keys::forwardDelete: return XK_Delete;
        case keys::end: return XK_End;
        case keys::pageDown: return XK_Page_Down;
        case keys::left: return XK_Left;
        case keys::right: return XK_Right;
        case keys::down: return XK_Down;
        case keys::up: return XK_Up;
        default: break;
    }

    for (juce::juce_wchar c = 32; c < 127; ++c)
        if (keys::keyCodeForCharacter (c) == code)
            return (KeySym) juce::CharacterFunctions::toLowerCase (c);

    return 0;
}

class XTestEvents final : public InputEvents
{
public:
    ~XTestEvents() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool bringToFront (int pid) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return pid > 0 && open() && activateTopLevelWindows (pid) != 0;
    }

    Delivery postKeyTo (const Target& target, int keyCode, bool down, int modifierFlags) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto window = find (target);

        // a down counts when the window held the focus before it and still
        // does after it: another window taking the focus in between may have
        // had it (and the key is down all the same)
        if (down)
        {
            if (window == 0 || ! holds (target, window) || ! key (keyCode, down, modifierFlags))
                return Delivery::notPosted;

            return holds (target, window) ? Delivery::taken : Delivery::elsewhere;
        }

        // an up goes out as it stands, whatever holds the focus, so nothing
        // stays pressed; it brings nothing forward
        const bool focused = window != 0 && holds (target, window);

        if (! open() || ! key (keyCode, down, modifierFlags))
            return Delivery::notPosted;

        return focused ? Delivery::taken : Delivery::elsewhere;
    }

    Delivery strokeKeyTo (const Target& target, int keyCode, int modifierFlags) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto window = find (target);

        if (window == 0 || ! holds (target, window) || ! key (keyCode, true, modifierFlags, false))
            return Delivery::notPosted;

        // the up and the modifiers' ups follow in the same batch, with no
        // round trip in between: nothing is down long enough to repeat, nor
        // left down for what comes next
        const bool up = key (keyCode, false, modifierFlags);
        return up && holds (target, window) ? Delivery::taken : Delivery::elsewhere;
    }

    Delivery postMouseTo (const Target& target, MouseAction action, juce::Point<float> at, int button, int modifierFlags) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto window = find (target);
        const bool pressing = action == MouseAction::down;

        if (action != MouseAction::up)
        {
            if (window == 0 || ! holds (target, window) || ! mouse (action, at, button, modifierFlags))
                return Delivery::notPosted;

            if (action != MouseAction::move && ! buttonCarriedOut (button, pressing))
                return Delivery::elsewhere;

            return holds (target, window) ? Delivery::taken : Delivery::elsewhere;
        }

        const bool focused = window != 0 && holds (target, window);

        if (! open() || ! mouse (action, at, button, modifierFlags))
            return Delivery::notPosted;

        return buttonCarriedOut (button, false) && focused ? Delivery::taken : Delivery::elsewhere;
    }

    bool canType (int keyCode) override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! open())
            return true;

        const auto sym = keysymFor (keyCode);
        return sym != 0 && XKeysymToKeycode (display, sym) != 0;
    }

    int modifiersHeld() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        XkbStateRec state {};

        if (! open() || XkbGetState (display, XkbUseCoreKbd, &state) != Success)
            return modifiers::none;

        int flags = modifiers::none;

        if ((state.base_mods & ShiftMask) != 0)
            flags |= modifiers::shift;

        if ((state.base_mods & ControlMask) != 0)
            flags |= modifiers::control | modifiers::command;

        if ((state.base_mods & Mod1Mask) != 0)
            flags |= modifiers::option;

        return flags;
    }

private:
    /** Posts one key (the lock held, the display open); false when it could
        not go out, and then nothing of it stays pressed. Without sync, the
        key waits in the output buffer for the next request that flushes it. */
    bool key (int keyCode, bool down, int modifierFlags, bool sync = true)
    {
        const auto sym = keysymFor (keyCode);
        const auto code = sym != 0 ? XKeysymToKeycode (display, sym) : 0;

        if (code == 0)
            return false;

        // A modifier key posted on its own stays down until its own key up:
        // the flags of the keys posted meanwhile neither press it again nor
        // let it go.
        if (down)
            pressModifiers (modifierFlags, true, code);

        bool ok = XTestFakeKeyEvent (display, code, down ? True : False, CurrentTime) != 0;

        if (isModifierKey (code) && ok)
        {
            if (down)
                heldModifiers.insert (code);
            else
                heldModifiers.erase (code);
        }

        if (! down || ! ok)
            pressModifiers (modifierFlags, false, code);

        if (sync || ! ok)
            XSync (display, False);

        return ok;
    }

    bool mouse (MouseAction action, juce::Point<float> at, int button, int modifierFlags)
    {
        const unsigned int xButton = button == 2 ? 3 : (button == 3 ? 2 : 1);
        bool ok = XTestFakeMotionEvent (display, -1, juce::roundToInt (at.x), juce::roundToInt (at.y), CurrentTime) != 0;

        if (action != MouseAction::move)
        {
            pressModifiers (modifierFlags, true);

            if (action == MouseAction::down || action == MouseAction::click)
                ok = XTestFakeButtonEvent (display, xButton, True, CurrentTime) != 0 && ok;

            if (action == MouseAction::up || action == MouseAction::click)
                ok = XTestFakeButtonEvent (display, xButton, False, CurrentTime) != 0 && ok;

            pressModifiers (modifierFlags, false);
        }

        XSync (display, False);
        return ok;
    }

    /** Waits until the server's pointer state shows the button down (or
        up): a press another client holds with a synchronous grab (a window
        manager deciding what a click on a window does) freezes the pointer,
        and the events after it wait in the server until the grab lets them
        through. False when it did not happen within 2 s. */
    bool buttonCarriedOut (int button, bool down)
    {
        const unsigned int xButton = button == 2 ? 3 : (button == 3 ? 2 : 1);
        const unsigned int bit = 1u << (7 + xButton);
        const auto until = juce::Time::getMillisecondCounterHiRes() + 2000.0;

        for (;;)
        {
            ::Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask);

            if (((mask & bit) != 0) == down)
                return true;

            if (juce::Time::getMillisecondCounterHiRes() > until)
                return false;

            juce::Thread::sleep (5);
        }
    }

    /** Whether the target holds the input focus: the window found for it,
        or for a target of any window, any of the process's windows. */
    bool holds (const Target& target, Window window)
    {
        if (target.anyWindow)
            return focusedWindowOf (target.pid, target.name) != 0;

        return window != 0 && hasFocus (window);
    }

    /** Whether the input focus is on the window or inside it. */
    bool hasFocus (Window window)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);

        for (int depth = 0; depth < 32 && focus != None && focus != PointerRoot; ++depth)
        {
            if (focus == window)
                return true;

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, focus, &root, &parent, &children, &count) == 0)
                return false;

            if (children != nullptr)
                XFree (children);

            if (parent == root)
                return false;

            focus = parent;
        }

        return false;
    }

    bool closeOpenMenus (int pid) override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (pid <= 0 || ! open())
            return false;

        const auto escape = XKeysymToKeycode (display, XK_Escape);
        auto menus = openMenus (pid);

        // each Escape closes the innermost menu: wait for it to go before the next
        for (int level = 0; level < 8 && escape != 0 && menus > 0 && keyboardGrabbed(); ++level)
        {
            XTestFakeKeyEvent (display, escape, True, CurrentTime);
            XTestFakeKeyEvent (display, escape, False, CurrentTime);
            XSync (display, False);
            const auto before = menus;

            for (int i = 0; i < 100 && (menus = openMenus (pid)) >= before; ++i)
                juce::Thread::sleep (10);
        }

        return menus == 0;
    }

private:
    /** The process's pop-up menus showing: mapped override-redirect
        top-level windows of a menu type carrying its process id. */
    int openMenus (int pid)
    {
        const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
        const auto typeAtom = XInternAtom (display, "_NET_WM_WINDOW_TYPE", False);
        const Atom menuTypes[] = { XInternAtom (display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                                   XInternAtom (display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                                   XInternAtom (display, "_NET_WM_WINDOW_TYPE_MENU", False) };
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        int found = 0;

        // A menu that closes between the listing and the questions about it
        // is an error of the server's for a window that is gone: no reason to end.
        auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        if (XQueryTree (display, DefaultRootWindow (display), &rootReturn, &parent, &children, &count) == 0)
        {
            XSetErrorHandler (previous);
            return 0;
        }

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;

            if (XGetWindowAttributes (display, children[i], &attributes) == 0 || ! attributes.override_redirect
                || attributes.map_state != IsViewable)
                continue;

            const auto cardinal = [&] (Atom property, Atom type, long& value)
            {
                Atom actual = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                const bool ok = XGetWindowProperty (display, children[i], property, 0, 1, False, type, &actual, &format,
                                                    &items, &after, &data) == Success && data != nullptr && items == 1
                             && format == 32;
                value = ok ? *reinterpret_cast<long*> (data) : 0;

                if (data != nullptr)
                    XFree (data);

                return ok;
            };

            long owner = 0, type = 0;

            if (cardinal (pidAtom, XA_CARDINAL, owner) && owner == pid && cardinal (typeAtom, XA_ATOM, type)
                && std::find (std::begin (menuTypes), std::end (menuTypes), (Atom) type) != std::end (menuTypes))
                ++found;
        }

        if (children != nullptr)
            XFree (children);

        XSync (display, False);
        XSetErrorHandler (previous);
        return found;
    }

    /** Someone holds the keyboard: a grab of ours is refused. */
    bool keyboardGrabbed()
    {
        const auto result = XGrabKeyboard (display, DefaultRootWindow (display), False, GrabModeAsync, GrabModeAsync, CurrentTime);

        if (result == GrabSuccess)
        {
            XUngrabKeyboard (display, CurrentTime);
            XSync (display, False);
            return false;
        }

        return result == AlreadyGrabbed;
    }

    bool open()
    {
        if (display == nullptr)
        {
            display = XOpenDisplay (nullptr);

            if (display != nullptr)
            {
                int event = 0, error = 0, major = 0, minor = 0;
                hasXTest = XTestQueryExtension (display, &event, &error, &major, &minor) != 0;
            }
        }

        return display != nullptr && hasXTest;
    }

    /** The target window, as it is; 0 when there is none, or it cannot be
        told from the process's other windows of that title. For a target
        of any window, the one of them that holds the focus; 0 when the
        focus is on none of them. */
    Window find (const Target& target)
    {
        if (target.pid <= 0 || ! open())
            return 0;

        if (target.anyWindow)
            return focusedWindowOf (target.pid, target.name);

        return (Window) mainTopLevelWindow (target.pid, target.name);
    }

    /** The process's top-level window that holds the input focus or has it
        inside: the first window up from the focus that carries the
        process id and a title naming the name; 0 when there is none. */
    Window focusedWindowOf (int pid, const juce::String& name)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);

        // the focus may go away while it is looked at: no reason to end
        auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
        Window found = 0;

        for (int depth = 0; depth < 32 && focus != None && focus != PointerRoot && found == 0; ++depth)
        {
            long owner = 0;

            if (cardinal (focus, pidAtom, owner))
            {
                if (owner == pid && titleNames (titleOf (focus), name))
                    found = focus;

                break;
            }

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, focus, &root, &parent, &children, &count) == 0)
                break;

            if (children != nullptr)
                XFree (children);

            if (parent == root || parent == 0)
                break;

            focus = parent;
        }

        XSync (display, False);
        XSetErrorHandler (previous);
        return found;
    }

    /** A 32-bit cardinal property of a window; false when it has none. */
    bool cardinal (Window w, Atom property, long& value)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ok = XGetWindowProperty (display, w, property, 0, 1, False, XA_CARDINAL, &actual, &format, &items,
                                            &after, &data) == Success
                     && data != nullptr && items == 1 && format == 32;
        value = ok ? *reinterpret_cast<long*> (data) : 0;

        if (data != nullptr)
            XFree (data);

        return ok;
    }

    /** A window's title: _NET_WM_NAME, else WM_NAME. */
    juce::String titleOf (Window w)
    {
        const auto read = [&] (Atom property, Atom type) -> juce::String
        {
            Atom actual = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            juce::String t;

            if (XGetWindowProperty (display, w, property, 0, 4096, False, type, &actual, &format, &items, &after, &data) == Success
                && data != nullptr && format == 8)
                t = type == XA_STRING ? juce::String ((const char*) data, (size_t) items)
                                      : juce::String::fromUTF8 ((const char*) data, (int) items);

            if (data != nullptr)
                XFree (data);

            return t;
        };

        const auto utf8 = read (XInternAtom (display, "_NET_WM_NAME", False), XInternAtom (display, "UTF8_STRING", False));
        return utf8.isNotEmpty() ? utf8 : read (XA_WM_NAME, XA_STRING);
    }

    bool isModifierKey (KeyCode code)
    {
        for (const auto sym : { XK_Shift_L, XK_Control_L, XK_Alt_L })
            if (XKeysymToKeycode (display, (KeySym) sym) == code)
                return true;

        return false;
    }

    /** Whether the key is down on the server's keyboard now, whoever holds it. */
    bool keyIsDown (KeyCode code)
    {
        char keymap[32] {};
        XQueryKeymap (display, keymap);
        return ((keymap[code / 8] >> (code % 8)) & 1) != 0;
    }

    /** Presses or releases the keys of the flags, except the key being
        posted itself and modifier keys held down by a post of their own. A
        modifier already down on the keyboard (the user holds it) is not
        pressed again, and so not let go either: its up would end the
        user's own press, and the application in front would see a key up
        the user never made. Only what a press here put down is let go. */
    void pressModifiers (int flags, bool down, KeyCode posted = 0)
    {
        const KeySym syms[] = { XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Control_L };
        const int bits[] = { modifiers::shift, modifiers::control, modifiers::option, modifiers::command };
        bool controlDone = false;

        for (int i = 0; i < 4; ++i)
        {
            if ((flags & bits[i]) == 0)
                continue;

            if (syms[i] == XK_Control_L)
            {
                if (controlDone)
                    continue;

                controlDone = true;
            }

            const auto code = XKeysymToKeycode (display, syms[i]);

            if (code == 0 || code == posted || heldModifiers.count (code) != 0)
                continue;

            if (down)
            {
                if (flagsPressed.count (code) != 0 || keyIsDown (code))
                    continue;

                if (XTestFakeKeyEvent (display, code, True, CurrentTime) != 0)
                    flagsPressed.insert (code);
            }
            else if (flagsPressed.erase (code) != 0)
            {
                XTestFakeKeyEvent (display, code, False, CurrentTime);
            }
        }
    }

    std::mutex lock;
    Display* display = nullptr;
    bool hasXTest = false;
    std::set<KeyCode> heldModifiers;
    std::set<KeyCode> flagsPressed;   ///< modifier keys down for the flags of a post of ours
};
}

std::shared_ptr<InputEvents> makeInputEvents()
{
    return std::make_shared<XTestEvents>();
}
}
