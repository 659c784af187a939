// System-wide keys on X11: passive key grabs on the root window. Each
// combination is grabbed four times, with and without Caps Lock and Num Lock,
// so those locks never stop a press. Another client's grab of the same
// combination answers BadAccess, caught by an error handler around the grabs
// and a round trip to the server.

#include "platform/HotKeys.h"

#include <juce_events/juce_events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>

namespace studio::platform
{
namespace
{
constexpr int commandBit = 256, shiftBit = 512, optionBit = 2048, controlBit = 4096;

// The error handler is process-wide; grabs run on the message thread only.
bool grabRefused = false;

int noteRefusal (::Display*, XErrorEvent* e)
{
    if (e->error_code == BadAccess)
        grabRefused = true;

    return 0;
}

class X11HotKeys final : public HotKeyRegistrar
{
public:
    explicit X11HotKeys (const juce::String& displayName)
    {
        display = XOpenDisplay (displayName.isEmpty() ? nullptr : displayName.toRawUTF8());

        if (display == nullptr)
            return;

        root = DefaultRootWindow (display);
        numLockMask = findNumLockMask();

        // Presses and releases of a held key then come as one pair, not as a
        // release and a press for every repeat.
        Bool supported = False;
        XkbSetDetectableAutoRepeat (display, True, &supported);

        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readEvents(); });
    }

    ~X11HotKeys() override
    {
        if (display == nullptr)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

        for (auto& [id, held] : grabs)
            ungrab (held);

        XCloseDisplay (display);
    }

    bool add (int id, const juce::String& keyName, int modifiers) override
    {
        remove (id);

        if (display == nullptr)
            return false;

        const auto symbol = keySymbolForKeyName (keyName);
        const auto keycode = symbol != 0 ? XKeysymToKeycode (display, (KeySym) symbol) : 0;

        if (keycode == 0)
            return false;

        const Grab wanted { (unsigned int) keycode, maskFor (modifiers) };

        for (auto& [otherId, held] : grabs)
            if (held.keycode == wanted.keycode && held.mask == wanted.mask)
                return false;

        XSync (display, False);
        grabRefused = false;
        auto* previous = XSetErrorHandler (noteRefusal);

        for (auto locks : lockVariants())
            XGrabKey (display, keycode, wanted.mask | locks, root, False, GrabModeAsync, GrabModeAsync);

        XSync (display, False);
        XSetErrorHandler (previous);

        if (grabRefused)
        {
            // The variants that were granted go back too.
            ungrab (wanted);
            XSync (display, False);
            return false;
        }

        grabs[id] = wanted;
        return true;
    }

    void remove (int id) override
    {
        const auto found = grabs.find (id);

        if (found == grabs.end())
            return;

        ungrab (found->second);
        grabs.erase (found);

        if (display != nullptr)
            XSync (display, False);
    }

private:
    struct Grab
    {
        unsigned int keycode = 0;
        unsigned int mask = 0;
    };

    ::Display* display = nullptr;
    ::Window root = 0;
    unsigned int numLockMask = 0;
    std::map<int, Grab> grabs;
    std::map<unsigned int, bool> down;   // keycodes pressed and not yet released

    static unsigned int maskFor (int modifiers)
    {
        unsigned int mask = 0;

        if ((modifiers & commandBit) != 0)  mask |= Mod4Mask;
        if ((modifiers & shiftBit) != 0)    mask |= ShiftMask;
        if ((modifiers & optionBit) != 0)   mask |= Mod1Mask;
        if ((modifiers & controlBit) != 0)  mask |= ControlMask;

        return mask;
    }

    std::vector<unsigned int> lockVariants() const
    {
        std::vector<unsigned int> variants { 0, LockMask };

        if (numLockMask != 0)
        {
            variants.push_back (numLockMask);
            variants.push_back (numLockMask | LockMask);
        }

        return variants;
    }

    unsigned int findNumLockMask() const
    {
        unsigned int mask = 0;
        const auto numLock = XKeysymToKeycode (display, XK_Num_Lock);

        if (auto* map = XGetModifierMapping (display))
        {
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                        mask = 1u << modifier;

            XFreeModifiermap (map);
        }

        return mask;
    }

    void ungrab (const Grab& grab)
    {
        if (display == nullptr)
            return;

        for (auto locks : lockVariants())
            XUngrabKey (display, (int) grab.keycode, grab.mask | locks, root);
    }

    void readEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == KeyRelease)
            {
                down.erase (event.xkey.keycode);
                continue;
            }

            if (event.type != KeyPress || down[event.xkey.keycode])
                continue;

            down[event.xkey.keycode] = true;
            const auto mask = event.xkey.state & (Mod4Mask | ShiftMask | Mod1Mask | ControlMask);

            for (auto& [id, held] : grabs)
                if (held.keycode == event.xkey.keycode && held.mask == mask)
                {
                    if (onPressed)
                        onPressed (id);

                    break;
                }
        }
    }
};

}

unsigned long keySymbolForKeyName (const juce::String& name)
{
    static const std::map<juce::String, unsigned long> table = []
    {
        std::map<juce::String, unsigned long> t;

        for (int i = 0; i < 26; ++i)
            t["Key" + juce::String::charToString ((juce::juce_wchar) ('A' + i))] = XK_a + (unsigned long) i;

        for (int i = 0; i < 10; ++i)
            t["Digit" + juce::String (i)] = XK_0 + (unsigned long) i;

        for (int i = 1; i <= 12; ++i)
            t["F" + juce::String (i)] = XK_F1 + (unsigned long) (i - 1);

        t["Equal"] = XK_equal;
        t["Minus"] = XK_minus;
        t["BracketRight"] = XK_bracketright;
        t["BracketLeft"] = XK_bracketleft;
        t["Quote"] = XK_apostrophe;
        t["Semicolon"] = XK_semicolon;
        t["Backslash"] = XK_backslash;
        t["Comma"] = XK_comma;
        t["Slash"] = XK_slash;
        t["Period"] = XK_period;
        t["Backquote"] = XK_grave;
        t["Space"] = XK_space;
        return t;
    }();

    const auto found = table.find (name);
    return found != table.end() ? found->second : 0;
}

std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar (const juce::String& displayName)
{
    return std::make_unique<X11HotKeys> (displayName);
}

juce::String desktopName()
{
    const auto names = juce::SystemStats::getEnvironmentVariable ("XDG_CURRENT_DESKTOP", {});
    const auto first = names.upToFirstOccurrenceOf (":", false, false).trim();
    return first.isNotEmpty() ? first : juce::String ("the desktop");
}
}
