// System-wide keys: the X11 registrar with real presses (xdotool) and a real
// grab by another X client, and the fake registrar the shortcut tests use,
// both through the same steps with the same answers.

#include "platform/HotKeys.h"
#include "platform/testing/FakeHotKeys.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PrivateDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace studio::platform
{
namespace
{
constexpr int cmd = 256, shift = 512, opt = 2048, ctrl = 4096;

/** How a test presses keys and lets "another program" take one. */
struct Desktop
{
    virtual ~Desktop() = default;
    virtual HotKeyRegistrar& keys() = 0;
    virtual void takeElsewhere (const char* name, int modifiers) = 0;
    /** Presses keys as xdotool names them ("ctrl+alt+s"), with the web name and modifiers too. */
    virtual void press (const char* xdotoolKeys, const char* name, int modifiers) = 0;
};

struct FakeDesktop final : Desktop
{
    FakeHotKeys fake;
    HotKeyRegistrar& keys() override { return fake; }
    void takeElsewhere (const char* name, int modifiers) override { fake.taken.insert ({ name, modifiers }); }
    void press (const char*, const char* name, int modifiers) override { fake.press (name, modifiers); }
};

struct X11Desktop final : Desktop
{
    test::PrivateDisplay server;
    std::unique_ptr<HotKeyRegistrar> registrar = makeHotKeyRegistrar (server.name);
    ::Display* other = XOpenDisplay (server.name.toRawUTF8());   // another X client

    ~X11Desktop() override { XCloseDisplay (other); }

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

TEST (HotKeys, TheFakeAnswersAsTheDesktop)
{
    FakeDesktop fake;
    runSteps (fake);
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
