// System-wide keys: the X11 registrar with real presses (xdotool) and a real
// grab by another X client, and the fake registrar the shortcut tests use,
// both through the same steps with the same answers.

#include "platform/HotKeys.h"
#include "platform/testing/FakeHotKeys.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace studio::platform
{
namespace
{
constexpr int cmd = 256, shift = 512, opt = 2048, ctrl = 4096;
constexpr int altGr = 1 << 16;   // the third level's key held too: no shortcut names it

/** How a test presses keys and lets "another program" take one. */
struct Desktop
{
    virtual ~Desktop() = default;
    virtual HotKeyRegistrar& keys() = 0;
    virtual void takeElsewhere (const char* name, int modifiers) = 0;
    /** Presses keys as xdotool names them ("ctrl+alt+s"), with the web name and modifiers too. */
    virtual void press (const char* xdotoolKeys, const char* name, int modifiers) = 0;
    /** Puts a keyboard layout in force and waits until the keys know it. */
    virtual void useLayout (const char* layout) = 0;
    /** Presses the key at a name's place with modifiers, whatever the layout types with it. */
    virtual void pressAt (const char* name, int modifiers) = 0;
};

struct FakeDesktop final : Desktop
{
    FakeHotKeys fake;
    HotKeyRegistrar& keys() override { return fake; }
    void takeElsewhere (const char* name, int modifiers) override { fake.taken.insert ({ name, modifiers }); }
    void press (const char*, const char* name, int modifiers) override { fake.press (name, modifiers); }
    void useLayout (const char* layout) override { fake.useLayout (layout); }
    void pressAt (const char* name, int modifiers) override { fake.press (name, modifiers); }
};

struct X11Desktop final : Desktop
{
    test::PrivateDisplay server;
    std::unique_ptr<HotKeyRegistrar> registrar = makeHotKeyRegistrar (server.name);
    ::Display* other = test::openTestDisplay (server.name.toRawUTF8());   // another X client

    ~X11Desktop() override
    {
        if (other != nullptr)
            XCloseDisplay (other);
    }

    HotKeyRegistrar& keys() override { return *registrar; }

    void takeElsewhere (const char* name, int modifiers) override
    {
        unsigned int mask = 0;
        if (modifiers & ctrl) mask |= ControlMask;
        if (modifiers & opt)  mask |= Mod1Mask;
        if (modifiers & shift) mask |= ShiftMask;
        if (modifiers & cmd)  mask |= Mod4Mask;

        XGrabKey (other, XKeysymToKeycode (other, (KeySym) keySymbolForKeyName (name)), mask,
                  DefaultRootWindow (other), False, GrabModeAsync, GrabModeAsync);
        XSync (other, False);
    }

    void press (const char* xdotoolKeys, const char*, int) override
    {
        EXPECT_TRUE (server.pressKeys (xdotoolKeys));
        test::runMessagesFor (300);
    }

    void useLayout (const char* layout) override
    {
        // A key whose text tells each of the layouts apart.
        const auto before = registrar->keyLabel ("KeyQ") + registrar->keyLabel ("KeyZ");
        juce::ChildProcess setxkbmap;
        ASSERT_TRUE (setxkbmap.start (juce::StringArray { "setxkbmap", "-display", server.name, layout }));
        ASSERT_TRUE (setxkbmap.waitForProcessToFinish (20000));
        ASSERT_EQ (setxkbmap.getExitCode(), 0u);

        const std::map<juce::String, juce::String> expected { { "us", "QZ" }, { "de", "QY" }, { "fr", "AW" } };
        EXPECT_TRUE (test::runMessagesUntil ([&] { return registrar->keyLabel ("KeyQ") + registrar->keyLabel ("KeyZ") == expected.at (layout); },
                                             20000)) << layout << ": still " << before;
    }

    /** Presses through XTest by keycode: the keyboard's evdev codes + 8, as Xvfb's keymap has them. */
    void pressAt (const char* name, int modifiers) override
    {
        std::vector<unsigned int> keycodes;
        if (modifiers & ctrl)  keycodes.push_back (37);    // Control_L
        if (modifiers & opt)   keycodes.push_back (64);    // Alt_L
        if (modifiers & shift) keycodes.push_back (50);    // Shift_L
        if (modifiers & cmd)   keycodes.push_back (133);   // Super_L
        if (modifiers & altGr) keycodes.push_back (108);   // the right Alt key: AltGr on a German layout
        keycodes.push_back ((unsigned int) keyPlaceForKeyName (name).evdevCode + 8);

        for (auto k : keycodes)
            XTestFakeKeyEvent (other, k, True, 0);

        for (auto k = keycodes.rbegin(); k != keycodes.rend(); ++k)
            XTestFakeKeyEvent (other, *k, False, 0);

        XSync (other, False);
    }
};

void runSteps (Desktop& desktop)
{
    juce::Array<int> pressed;
    desktop.keys().onPressed = [&] (int id) { pressed.add (id); };

    EXPECT_TRUE (desktop.keys().add (1, "KeyS", ctrl | opt));
    EXPECT_FALSE (desktop.keys().add (2, "KeyS", ctrl | opt)) << "held by another id";
    EXPECT_TRUE (desktop.keys().add (2, "KeyS", ctrl | opt | shift));
    EXPECT_FALSE (desktop.keys().add (3, "Enter", ctrl)) << "no such name";

    desktop.takeElsewhere ("KeyK", ctrl | opt);
    EXPECT_FALSE (desktop.keys().add (3, "KeyK", ctrl | opt)) << "held by another program";
    EXPECT_TRUE (desktop.keys().add (3, "KeyK", ctrl | shift));
    EXPECT_TRUE (desktop.keys().add (4, "F5", cmd));
    EXPECT_TRUE (desktop.keys().add (5, "Comma", opt));

    desktop.press ("ctrl+alt+s", "KeyS", ctrl | opt);
    desktop.press ("ctrl+alt+shift+s", "KeyS", ctrl | opt | shift);
    desktop.press ("super+F5", "F5", cmd);
    desktop.press ("alt+comma", "Comma", opt);
    desktop.press ("ctrl+s", "KeyS", ctrl);   // nobody's
    EXPECT_EQ (pressed, juce::Array<int> ({ 1, 2, 4, 5 }));

    // Taking a key again for the same id moves it; a removed key is free and silent.
    EXPECT_TRUE (desktop.keys().add (1, "KeyJ", ctrl | opt));
    EXPECT_TRUE (desktop.keys().add (6, "KeyS", ctrl | opt));
    desktop.keys().remove (6);
    desktop.keys().remove (6);
    desktop.press ("ctrl+alt+s", "KeyS", ctrl | opt);
    desktop.press ("ctrl+alt+j", "KeyJ", ctrl | opt);
    EXPECT_EQ (pressed, juce::Array<int> ({ 1, 2, 4, 5, 1 }));
}

/** Keys by place: on a German and a French layout the key right of T is
    still "KeyY", grabbed where it is and labelled with what it types. Each
    press is told apart: after it comes a press of a marker key (Space, the
    same on every layout; Control+Alt+F5 would switch consoles), and once the
    marker is heard, what the key set off has been heard too, so a key that
    fires nothing is seen to fire nothing. */
void runLayoutSteps (Desktop& desktop)
{
    constexpr int marker = 9;
    juce::Array<int> pressed;
    desktop.keys().onPressed = [&] (int id) { pressed.add (id); };

    // The ids a press at a key's place set off.
    auto firedBy = [&] (const char* name, int more = 0) -> std::vector<int>
    {
        const auto before = pressed.size();
        desktop.pressAt (name, ctrl | opt | more);
        desktop.pressAt ("Space", ctrl | opt);
        const bool heard = test::runMessagesUntil ([&] { return pressed.size() > before && pressed.getLast() == marker; }, 10000);
        EXPECT_TRUE (heard) << "the marker after " << name << " was not heard";

        std::vector<int> fired;

        for (int i = before; i < pressed.size() - (heard ? 1 : 0); ++i)
            fired.push_back (pressed[i]);

        return fired;
    };

    const std::vector<int> nothing, one { 1 }, two { 2 };

    desktop.useLayout ("us");
    ASSERT_TRUE (desktop.keys().add (marker, "Space", ctrl | opt));
    ASSERT_TRUE (desktop.keys().add (1, "KeyY", ctrl | opt));
    EXPECT_EQ (desktop.keys().keyLabel ("KeyY"), "Y");
    EXPECT_EQ (firedBy ("KeyY"), one) << "us KeyY";
    EXPECT_EQ (firedBy ("KeyZ"), nothing) << "us KeyZ";

    desktop.useLayout ("de");
    const std::pair<const char*, const char*> german[] {
        { "KeyY", "Z" }, { "KeyZ", "Y" }, { "KeyS", "S" }, { "BracketLeft", "\xc3\x9c" }, { "Semicolon", "\xc3\x96" },
        { "Quote", "\xc3\x84" }, { "Slash", "-" }, { "Backquote", "^" }, { "Equal", "\xc2\xb4" }, { "Digit2", "2" },
        { "Minus", "\xc3\x9f" },
        { "F5", "F5" }, { "Space", "Space" }, { "Enter", "" }, { "F13", "" },
    };

    for (auto& [name, text] : german)
        EXPECT_EQ (desktop.keys().keyLabel (name), juce::String::fromUTF8 (text)) << "de " << name;

    // The key that types Y here is not the one held; the one right of T is.
    EXPECT_EQ (firedBy ("KeyZ"), nothing) << "de KeyZ, which types Y";
    EXPECT_EQ (firedBy ("KeyY"), one) << "de KeyY, which types Z";
    EXPECT_EQ (firedBy ("KeyY", altGr), nothing) << "de AltGr with the shortcut's keys";

    // A key taken under this layout is grabbed at its place too: "\xc3\x9c" is
    // where "[" is on a US keyboard, not on AltGr+8.
    ASSERT_TRUE (desktop.keys().add (2, "BracketLeft", ctrl | opt));
    EXPECT_EQ (firedBy ("BracketLeft"), two) << "de BracketLeft";
    EXPECT_EQ (firedBy ("Digit8"), nothing) << "de Digit8, which types [ with AltGr";

    desktop.useLayout ("fr");
    const std::pair<const char*, const char*> french[] {
        { "KeyQ", "A" }, { "KeyA", "Q" }, { "KeyW", "Z" }, { "KeyZ", "W" }, { "KeyY", "Y" }, { "Semicolon", "M" },
        { "KeyM", "," }, { "Comma", ";" }, { "Period", ":" }, { "Slash", "!" }, { "BracketLeft", "^" },
        { "Digit1", "1" }, { "Digit2", "2" }, { "Digit0", "0" },
    };

    for (auto& [name, text] : french)
        EXPECT_EQ (desktop.keys().keyLabel (name), juce::String::fromUTF8 (text)) << "fr " << name;

    EXPECT_EQ (firedBy ("KeyY"), one) << "fr KeyY";
    EXPECT_EQ (firedBy ("BracketLeft"), two) << "fr BracketLeft, which types ^";
    EXPECT_EQ (firedBy ("Digit5"), nothing) << "fr Digit5, which types [ with AltGr";

    // Given back under one layout, the key is free under the next.
    desktop.keys().remove (2);
    desktop.useLayout ("us");
    EXPECT_EQ (firedBy ("BracketLeft"), nothing) << "us BracketLeft, given back";
    EXPECT_EQ (firedBy ("KeyY"), one) << "us KeyY";
    EXPECT_EQ (desktop.keys().keyLabel ("KeyZ"), "Z");
}

TEST (HotKeys, TheFakeAnswersAsTheDesktop)
{
    FakeDesktop fake;
    runSteps (fake);

    FakeDesktop other;
    runLayoutSteps (other);
}

TEST (HotKeys, X11GrabsKeysByPlaceInOtherLayouts)
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/setxkbmap").existsAsFile())
        GTEST_SKIP() << "needs Xvfb and setxkbmap";

    X11Desktop desktop;
    ASSERT_TRUE (desktop.server.name.isNotEmpty());
    ASSERT_NE (desktop.other, nullptr);
    runLayoutSteps (desktop);
}

TEST (HotKeys, X11GrabsWithRealPresses)
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/xdotool").existsAsFile())
        GTEST_SKIP() << "needs Xvfb and xdotool";

    X11Desktop desktop;
    ASSERT_TRUE (desktop.server.name.isNotEmpty());
    ASSERT_NE (desktop.other, nullptr);
    runSteps (desktop);

    // Caps Lock and Num Lock on do not stop a press.
    juce::Array<int> pressed;
    desktop.keys().onPressed = [&] (int id) { pressed.add (id); };
    desktop.press ("Caps_Lock", "", 0);
    desktop.press ("Num_Lock", "", 0);
    desktop.press ("ctrl+alt+j", "KeyJ", ctrl | opt);
    desktop.press ("Caps_Lock", "", 0);
    desktop.press ("Num_Lock", "", 0);
    EXPECT_EQ (pressed, juce::Array<int> ({ 1 }));
}

TEST (HotKeys, KeySymbolsOfTheWebNames)
{
    const std::pair<const char*, unsigned long> rows[] { { "KeyA", XK_a }, { "KeyZ", XK_z }, { "Digit0", XK_0 },
                                                         { "Digit9", XK_9 }, { "F1", XK_F1 }, { "F12", XK_F12 },
                                                         { "Quote", XK_apostrophe }, { "Backquote", XK_grave },
                                                         { "BracketLeft", XK_bracketleft }, { "Space", XK_space },
                                                         { "F13", 0 }, { "keyA", 0 }, { "", 0 } };

    for (auto& [name, symbol] : rows)
        EXPECT_EQ (keySymbolForKeyName (name), symbol) << name;

    // Places: XKB key names and Linux input codes of the keyboard's rows.
    const std::tuple<const char*, const char*, int> places[] {
        { "KeyQ", "AD01", 16 }, { "KeyY", "AD06", 21 }, { "KeyP", "AD10", 25 }, { "KeyA", "AC01", 30 }, { "KeyL", "AC09", 38 },
        { "KeyZ", "AB01", 44 }, { "KeyM", "AB07", 50 }, { "Digit1", "AE01", 2 }, { "Digit0", "AE10", 11 },
        { "Minus", "AE11", 12 }, { "Equal", "AE12", 13 }, { "BracketLeft", "AD11", 26 }, { "BracketRight", "AD12", 27 },
        { "Semicolon", "AC10", 39 }, { "Quote", "AC11", 40 }, { "Backquote", "TLDE", 41 }, { "Backslash", "BKSL", 43 },
        { "Comma", "AB08", 51 }, { "Period", "AB09", 52 }, { "Slash", "AB10", 53 }, { "Space", "SPCE", 57 },
        { "F1", "FK01", 59 }, { "F10", "FK10", 68 }, { "F11", "FK11", 87 }, { "F12", "FK12", 88 }, { "F13", "", 0 },
    };

    for (auto& [name, xkb, evdev] : places)
    {
        EXPECT_EQ (keyPlaceForKeyName (name).xkbName, xkb) << name;
        EXPECT_EQ (keyPlaceForKeyName (name).evdevCode, evdev) << name;
    }
}

TEST (HotKeys, TheDesktopName)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_CURRENT_DESKTOP", {});
    ::setenv ("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    EXPECT_EQ (desktopName(), "ubuntu");
    ::setenv ("XDG_CURRENT_DESKTOP", "", 1);
    EXPECT_EQ (desktopName(), "the desktop");
    ::setenv ("XDG_CURRENT_DESKTOP", saved.toRawUTF8(), 1);
}
}
}
