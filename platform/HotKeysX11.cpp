// System-wide keys on X11: passive key grabs on the root window. A key is
// grabbed at its place on the keyboard (its XKB key name, else its Linux
// input code + 8), whatever the layout types with it, and grabbed again when
// the keymap changes. Each combination is grabbed four times, with and
// without Caps Lock and Num Lock, so those locks never stop a press. Another client's grab of the same
// combination answers BadAccess, caught by an error handler around the grabs
// and a round trip to the server.

#include "platform/HotKeys.h"

#include <juce_events/juce_events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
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

/** The text a key symbol types, for a key's label; empty for none. */
juce::String textOfSymbol (KeySym symbol)
{
    // Dead keys type nothing by themselves; their label is the accent.
    static const std::map<KeySym, juce::juce_wchar> dead {
        { XK_dead_grave, 0x60 }, { XK_dead_acute, 0xB4 }, { XK_dead_circumflex, 0x5E }, { XK_dead_tilde, 0x7E },
        { XK_dead_macron, 0xAF }, { XK_dead_breve, 0x2D8 }, { XK_dead_abovedot, 0x2D9 }, { XK_dead_diaeresis, 0xA8 },
        { XK_dead_abovering, 0xB0 }, { XK_dead_doubleacute, 0x2DD }, { XK_dead_caron, 0x2C7 }, { XK_dead_cedilla, 0xB8 },
        { XK_dead_ogonek, 0x2DB },
    };

    if (symbol == NoSymbol)
        return {};

    if (const auto found = dead.find (symbol); found != dead.end())
        return juce::String::charToString (found->second);

    const auto c = xkb_keysym_to_utf32 ((xkb_keysym_t) symbol);

    if (c < 0x20 || c == 0x7F)
        return {};

    return juce::String::charToString ((juce::juce_wchar) c);
}

bool isDigit (const juce::String& text)
{
    return text.length() == 1 && juce::CharacterFunctions::isDigit (text[0]);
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

        int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        hasXkb = XkbQueryExtension (display, &opcode, &xkbEventBase, &errorBase, &major, &minor) != False;

        if (hasXkb)
        {
            // A new keyboard or layout moves keys and changes their labels;
            // a group switch changes the labels only.
            XkbSelectEvents (display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask,
                             XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask);
            XkbSelectEventDetails (display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbGroupStateMask);
        }

        loadKeymap();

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

        freeKeymap();
        XCloseDisplay (display);
    }

    bool add (int id, const juce::String& keyName, int modifiers) override
    {
        remove (id);

        if (display == nullptr)
            return false;

        Grab wanted { keyName, modifiers, keycodeFor (keyName), maskFor (modifiers) };

        if (wanted.keycode == 0)
            return false;

        for (auto& [otherId, held] : grabs)
            if (held.keycode == wanted.keycode && held.mask == wanted.mask)
                return false;

        if (! grab (wanted))
            return false;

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

    juce::String keyLabel (const juce::String& keyName) const override
    {
        if (keyName.startsWith ("F") || keyName == "Space")
            return keyLabelOnUsLayout (keyName);

        const auto keycode = keycodeFor (keyName);

        if (keycode == 0)
            return {};

        if (keymap == nullptr || keymap->map == nullptr)
            return keyLabelOnUsLayout (keyName);

        const int groups = XkbKeyNumGroups (keymap, keycode);

        if (groups <= 0)
            return {};

        const int g = group % groups;
        const int width = XkbKeyGroupWidth (keymap, keycode, g);
        // Upper case as the key's cap shows it, whatever the locale. A letter
        // whose upper case the library gives as no valid symbol (ß, whose
        // capital it answers with a bare code point) shows itself.
        const auto symbol = XkbKeySymEntry (keymap, keycode, 0, g);
        auto text = textOfSymbol ((KeySym) xkb_keysym_to_upper ((xkb_keysym_t) symbol));

        if (text.isEmpty())
            text = textOfSymbol (symbol);

        const auto shifted = width > 1 ? textOfSymbol (XkbKeySymEntry (keymap, keycode, 1, g)) : juce::String();

        // The number row of a French layout types "&" or "é" and gives
        // "1" or "2" with Shift: the key is known by its number.
        if (keyName.startsWith ("Digit") && ! isDigit (text) && isDigit (shifted))
            return shifted;

        return text;
    }

private:
    struct Grab
    {
        juce::String name;
        int modifiers = 0;
        unsigned int keycode = 0;   // 0 while the key has no place in the keymap in force
        unsigned int mask = 0;
    };

    ::Display* display = nullptr;
    ::Window root = 0;
    bool hasXkb = false;
    int xkbEventBase = 0;
    XkbDescPtr keymap = nullptr;
    mutable std::map<juce::String, unsigned int> keycodes;   // found in the keymap in force
    int group = 0;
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

    void freeKeymap()
    {
        if (keymap != nullptr)
            XkbFreeKeyboard (keymap, XkbAllComponentsMask, True);

        keymap = nullptr;
    }

    /** Reads the keymap in force: its key names, symbols and modifier map, and the group in use. */
    void loadKeymap()
    {
        freeKeymap();
        keycodes.clear();

        if (! hasXkb)
            return;

        keymap = XkbGetMap (display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);

        if (keymap != nullptr)
            XkbGetNames (display, XkbKeyNamesMask | XkbKeyAliasesMask, keymap);

        XkbStateRec state {};

        if (XkbGetState (display, XkbUseCoreKbd, &state) == Success)
            group = state.group;

        numLockMask = findNumLockMask();
    }

    /** The keycode at a name's place: the key of that XKB name (or alias)
        in the keymap in force, else the Linux input code + 8 (the X
        server's keycodes on the evdev driver). 0 when there is no such key. */
    unsigned int keycodeFor (const juce::String& keyName) const
    {
        // The page's state asks for every binding's label ten times a second.
        if (const auto known = keycodes.find (keyName); known != keycodes.end())
            return known->second;

        return keycodes[keyName] = findKeycode (keyName);
    }

    unsigned int findKeycode (const juce::String& keyName) const
    {
        const auto place = keyPlaceForKeyName (keyName);

        if (place.evdevCode == 0)
            return 0;

        if (keymap != nullptr && keymap->names != nullptr && keymap->names->keys != nullptr)
        {
            auto named = [&] (const char* name, const juce::String& wanted)
            {
                return juce::String (name, (size_t) strnlen (name, XkbKeyNameLength)) == wanted;
            };

            auto real = place.xkbName;

            for (int i = 0; i < keymap->names->num_key_aliases && keymap->names->key_aliases != nullptr; ++i)
                if (named (keymap->names->key_aliases[i].alias, real))
                    real = juce::String (keymap->names->key_aliases[i].real,
                                         (size_t) strnlen (keymap->names->key_aliases[i].real, XkbKeyNameLength));

            for (int k = keymap->min_key_code; k <= keymap->max_key_code; ++k)
                if (named (keymap->names->keys[k].name, real))
                    return (unsigned int) k;
        }

        const int keycode = place.evdevCode + 8;
        int minKey = 8, maxKey = 255;

        if (display != nullptr)
            XDisplayKeycodes (display, &minKey, &maxKey);

        return keycode >= minKey && keycode <= maxKey ? (unsigned int) keycode : 0;
    }

    unsigned int findNumLockMask() const
    {
        if (keymap != nullptr && keymap->map != nullptr && keymap->map->modmap != nullptr)
            for (int k = keymap->min_key_code; k <= keymap->max_key_code; ++k)
                for (int level = 0; level < XkbKeyNumSyms (keymap, k); ++level)
                    if (XkbKeySymsPtr (keymap, k)[level] == XK_Num_Lock && keymap->map->modmap[k] != 0)
                        return keymap->map->modmap[k];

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

    /** Grabs a key with every lock variant; false, with nothing left grabbed, when another client holds it. */
    bool grab (const Grab& wanted)
    {
        XSync (display, False);
        grabRefused = false;
        auto* previous = XSetErrorHandler (noteRefusal);

        for (auto locks : lockVariants())
            XGrabKey (display, (int) wanted.keycode, wanted.mask | locks, root, False, GrabModeAsync, GrabModeAsync);

        XSync (display, False);
        XSetErrorHandler (previous);

        if (grabRefused)
        {
            // The variants that were granted go back too.
            ungrab (wanted);
            XSync (display, False);
            return false;
        }

        return true;
    }

    void ungrab (const Grab& held)
    {
        if (display == nullptr || held.keycode == 0)
            return;

        for (auto locks : lockVariants())
            XUngrabKey (display, (int) held.keycode, held.mask | locks, root);
    }

    /** The keymap changed: every key is grabbed again at its place in the new one. */
    void grabAgain()
    {
        for (auto& [id, held] : grabs)
            ungrab (held);

        loadKeymap();
        down.clear();

        for (auto& [id, held] : grabs)
        {
            held.keycode = keycodeFor (held.name);

            // A key another program took meanwhile stays ours on paper and
            // is tried again at the next change.
            if (held.keycode != 0 && ! grab (held))
                held.keycode = 0;
        }

        XSync (display, False);
    }

    void readEvents()
    {
        bool keymapChanged = false;

        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (hasXkb && event.type == xkbEventBase)
            {
                const auto& xkb = reinterpret_cast<const XkbEvent&> (event);

                if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify)
                    keymapChanged = true;
                else if (xkb.any.xkb_type == XkbStateNotify)
                    group = xkb.state.group;

                continue;
            }

            if (event.type == MappingNotify)
            {
                XRefreshKeyboardMapping (&event.xmapping);
                keymapChanged = keymapChanged || event.xmapping.request != MappingPointer;
                continue;
            }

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

        if (keymapChanged)
            grabAgain();
    }
};

}

KeyPlace keyPlaceForKeyName (const juce::String& name)
{
    static const std::map<juce::String, KeyPlace> table = []
    {
        std::map<juce::String, KeyPlace> t;
        auto row = [&t] (const char* letters, const char* prefix, int firstColumn, int firstCode)
        {
            for (int i = 0; letters[i] != 0; ++i)
                t[juce::String ("Key") + letters[i]] = { prefix + juce::String (firstColumn + i).paddedLeft ('0', 2), firstCode + i };
        };

        row ("QWERTYUIOP", "AD", 1, 16);
        row ("ASDFGHJKL", "AC", 1, 30);
        row ("ZXCVBNM", "AB", 1, 44);

        for (int i = 1; i <= 10; ++i)
            t["Digit" + juce::String (i % 10)] = { "AE" + juce::String (i).paddedLeft ('0', 2), 1 + i };

        for (int i = 1; i <= 12; ++i)
            t["F" + juce::String (i)] = { "FK" + juce::String (i).paddedLeft ('0', 2), i <= 10 ? 58 + i : 76 + i };

        t["Minus"] = { "AE11", 12 };
        t["Equal"] = { "AE12", 13 };
        t["BracketLeft"] = { "AD11", 26 };
        t["BracketRight"] = { "AD12", 27 };
        t["Semicolon"] = { "AC10", 39 };
        t["Quote"] = { "AC11", 40 };
        t["Backquote"] = { "TLDE", 41 };
        t["Backslash"] = { "BKSL", 43 };
        t["Comma"] = { "AB08", 51 };
        t["Period"] = { "AB09", 52 };
        t["Slash"] = { "AB10", 53 };
        t["Space"] = { "SPCE", 57 };
        return t;
    }();

    const auto found = table.find (name);
    return found != table.end() ? found->second : KeyPlace {};
}

juce::String keyLabelOnUsLayout (const juce::String& name)
{
    if (name.startsWith ("F") || name == "Space")
        return keySymbolForKeyName (name) != 0 ? name : juce::String();

    const auto symbol = keySymbolForKeyName (name);
    return symbol != 0 ? juce::String::charToString ((juce::juce_wchar) symbol).toUpperCase() : juce::String();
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
