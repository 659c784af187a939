// The tray menu: key equivalents, the menu model, the icon and the way a
// choice reaches the application.

#include "app/BrowserHotkeys.h"
#include "app/BrowserTray.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace studio
{
namespace
{
// Checks the tray menu from single key names up to a live icon on an X display. The first tests
// turn key bindings into menu items and compare them as flattened text, and others probe the
// icon's outline, its colour and its rendered pixels. A menu choice is delivered through the
// message loop, so messages must be run before its effect can be seen. The last test starts a real
// tray program on a private server and looks for the icon from outside, by walking the window
// tree.
juce::var bindings (std::initializer_list<std::tuple<const char*, const char*, int>> list)
{
    juce::Array<juce::var> out;

    for (auto& [id, code, modifiers] : list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("code", code);
        o->setProperty ("modifiers", modifiers);
        // The var takes a counted reference to the object, so the raw pointer needs no delete.
        out.add (juce::var (o));
    }

    return out;
}

// Flattens a menu to one line an item, so that a whole model compares as one string. An item
// without a key keeps its last bar, as in "Quit KXQ Studio|quit|".
juce::String describe (const std::vector<TrayMenuItem>& items)
{
    juce::StringArray lines;

    for (auto& i : items)
        lines.add (i.separator ? juce::String ("--") : i.title + "|" + i.action + "|" + i.keyText);

    return lines.joinIntoString ("\n");
}

TEST (TrayMenu, MenuKeys)
{
    // Function keys run on from 0xF704 for F1: F5 is four further, 0xF708, and F12 eleven further,
    // 0xF70F. Names outside F1 to F12 give an empty string, and case matters: "Space" is a key,
    // "space" is not.
    const std::pair<const char*, juce::String> rows[] {
        { "KeyS", "s" }, { "KeyZ", "z" }, { "Digit7", "7" }, { "Digit0", "0" },
        { "F1", juce::String::charToString (0xF704) }, { "F5", juce::String::charToString (0xF708) },
        { "F12", juce::String::charToString (0xF70F) }, { "F13", "" }, { "F0", "" }, { "F1x", "" },
        { "Space", " " }, { "Period", "." }, { "Comma", "," }, { "Slash", "/" }, { "Backslash", "\\" },
        { "Semicolon", ";" }, { "Quote", "'" }, { "BracketLeft", "[" }, { "BracketRight", "]" },
        { "Minus", "-" }, { "Equal", "=" }, { "Backquote", "`" },
        { "space", "" }, { "Enter", "" }, { "", "" },
    };

    for (auto& [code, key] : rows)
        EXPECT_EQ (menuKey (code), key) << code;
}

TEST (TrayMenu, KeyEquivalentsAsText)
{
    // The modifiers are bits added together: 6144 is 4096 (Ctrl) plus 2048 (Alt). The text keeps
    // the order Ctrl, Alt, Shift, Super whatever the bits' values, so Super comes last though its
    // 256 is the lowest of the four.
    const std::tuple<const char*, int, const char*> rows[] {
        { "KeyS", 6144, "Ctrl+Alt+S" },
        { "F5", 256, "Super+F5" },
        { "F12", 4096 | 512, "Ctrl+Shift+F12" },
        { "Space", 2048, "Alt+Space" },
        { "Slash", 256 | 512 | 2048 | 4096, "Ctrl+Alt+Shift+Super+/" },
        { "Digit1", 4096 | 1, "Ctrl+1" },        // other bits are ignored
        { "F13", 256, "" },                      // no key, no text
        { "Enter", 4096, "" },
    };

    for (auto& [code, modifiers, text] : rows)
        EXPECT_EQ (menuKeyText (code, modifiers), text) << code << " " << modifiers;

    // The prefix ends in a plus so that the key's name can follow it directly. No modifiers must
    // give an empty string, not a lone plus.
    EXPECT_EQ (modifierText (0), "");
    EXPECT_EQ (modifierText (6144), "Ctrl+Alt+");
}

TEST (TrayMenu, ModelWithAndWithoutHide)
{
    // The ellipsis is three UTF-8 bytes, so the literal has to go through fromUTF8 to become one
    // character.
    const auto settings = juce::String::fromUTF8 ("Settings\xe2\x80\xa6|General|");
    const auto tail = "--\nCheck for new plugins|scan|\nGrab missing screenshots|screenshots|\n" + settings
                    + "\n--\nQuit KXQ Studio|quit|";

    // Only the "toggle" binding supplies the Open item's key: "p1" stands first in the list and
    // must not be picked up. The flag alone decides whether the Hide line appears.
    EXPECT_EQ (describe (browserTrayMenu (bindings ({ { "p1", "KeyP", 0 }, { "toggle", "KeyS", 6144 } }), true)),
               "Open KXQ Studio|open|Ctrl+Alt+S\nHide KXQ Studio|hide|\n" + tail);
    EXPECT_EQ (describe (browserTrayMenu (bindings ({ { "toggle", "F5", 256 } }), false)),
               "Open KXQ Studio|open|Super+F5\n" + tail);
    EXPECT_EQ (describe (browserTrayMenu (bindings ({ { "toggle", "Enter", 256 } }), false)),
               "Open KXQ Studio|open|\n" + tail);
    // A void var, with no list at all, must still give the full menu, just without a key.
    EXPECT_EQ (describe (browserTrayMenu ({}, false)), "Open KXQ Studio|open|\n" + tail);
}

TEST (TrayMenu, TheIconFillsItsGrid)
{
    // Heights are written as 18 minus a distance up from the bottom, because y grows downwards
    // here: 17.8 up is y = 0.2, and 0.8 up is y = 17.2.
    const auto box = browserTrayIcon().getBounds();
    EXPECT_NEAR (box.getX(), 1.0f, 0.01f);            // left ear
    EXPECT_NEAR (box.getRight(), 21.0f, 0.01f);       // right ear
    EXPECT_NEAR (box.getY(), 18.0f - 17.8f, 0.01f);   // antenna ball on top
    EXPECT_NEAR (box.getBottom(), 18.0f - 0.8f, 0.01f);   // head's outline below
    EXPECT_TRUE (browserTrayIcon().contains (8.1f, 18.0f - 9.2f));      // an eye
    EXPECT_FALSE (browserTrayIcon().contains (11.0f, 18.0f - 10.0f));   // the face between the eyes
}

TEST (TrayMenu, AChoiceArrivesLaterAndNeverAfterTheTrayIsGone)
{
    juce::StringArray chosen;
    auto tray = std::make_unique<BrowserTray> ([&] (juce::String a) { chosen.add (a); }, [] { return true; });

    tray->choose ("scan");
    EXPECT_TRUE (chosen.isEmpty());
    test::runPendingMessages();
    EXPECT_EQ (chosen, juce::StringArray ("scan"));

    // The tray is destroyed while "quit" is still waiting. Running the messages afterwards must
    // deliver nothing, so the list still holds just "scan".
    tray->choose ("quit");
    tray.reset();
    test::runPendingMessages();
    EXPECT_EQ (chosen, juce::StringArray ("scan"));
}

/** The tray icon windows on a display (their class name marks them), with their sizes. */
std::vector<juce::Rectangle<int>> trayIconsOn (::Display* d)
{
    std::vector<juce::Rectangle<int>> found;

    // The walk goes through all levels because a docked icon sits inside the tray's own window,
    // not directly under the root. A std::function is used so that the lambda can call itself.
    std::function<void (::Window)> visit = [&] (::Window w)
    {
        XClassHint hint {};

        if (XGetClassHint (d, w, &hint))
        {
            XWindowAttributes a {};

            // IsViewable means that the window and all its ancestors are mapped, so an icon that
            // exists but is hidden is not counted. The x and y are relative to the parent window.
            if (hint.res_name != nullptr && std::string (hint.res_name) == "kxq-studio-tray"
                && XGetWindowAttributes (d, w, &a) && a.map_state == IsViewable)
                found.push_back ({ a.x, a.y, a.width, a.height });

            XFree (hint.res_name);
            XFree (hint.res_class);
        }

        ::Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;

        if (XQueryTree (d, w, &root, &up, &children, &n))
        {
            for (unsigned int i = 0; i < n; ++i)
                visit (children[i]);

            if (children != nullptr)
                XFree (children);
        }
    };

    XSync (d, False);
    visit (DefaultRootWindow (d));
    return found;
}

TEST (TrayMenu, TheRobotsColourSuitsTheTray)
{
    // The last row has to look at alpha: transparentBlack has black's colour values, so brightness
    // alone would take it for a dark tray and choose white.
    const struct { std::optional<juce::Colour> named; juce::Colour background; juce::Colour expected; } cases[] = {
        { juce::Colour (0xff3366aa), juce::Colours::white, juce::Colour (0xff3366aa) },   // the tray's own colour wins
        { juce::Colour (0xff3366aa), juce::Colours::black, juce::Colour (0xff3366aa) },
        { std::nullopt, juce::Colour (0xffdcdad5), juce::Colours::black },                // a light tray
        { std::nullopt, juce::Colour (0xff303030), juce::Colours::white },                // a dark tray
        { std::nullopt, juce::Colours::transparentBlack, juce::Colours::black },          // unknown
    };

    for (const auto& c : cases)
        EXPECT_EQ (browserTrayIconColour (c.named, c.background), c.expected) << c.background.toDisplayString (true);
}

TEST (TrayMenu, ThePictureIsTheRobotCentredWithClearEdges)
{
    // Square, tall and wide sizes, so that either side can be the one that limits the robot.
    for (const auto& [w, h] : { std::pair { 30, 30 }, std::pair { 22, 22 }, std::pair { 22, 30 }, std::pair { 40, 24 } })
    {
        const auto picture = browserTrayPicture (w, h, juce::Colours::black);
        ASSERT_EQ (picture.getWidth(), w);
        ASSERT_EQ (picture.getHeight(), h);

        int drawn = 0, onEdge = 0;
        juce::Rectangle<int> inked;

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (picture.getPixelAt (x, y).getAlpha() > 128)
                {
                    ++drawn;
                    onEdge += (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 1 : 0;
                    inked = inked.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : inked.getUnion ({ x, y, 1, 1 });
                }

        EXPECT_EQ (onEdge, 0) << w << "x" << h;
        // For 30 by 30 the robot must cover more than 75 and fewer than 450 of the 900 pixels,
        // which rules out both a blank picture and a solid block.
        EXPECT_GT (drawn, w * h / 12) << w << "x" << h;
        EXPECT_LT (drawn, w * h / 2) << w << "x" << h;
        EXPECT_NEAR (inked.getCentreX(), w / 2, 1) << w << "x" << h;
        EXPECT_NEAR (inked.getCentreY(), h / 2, 1) << w << "x" << h;
        // The limit follows the icon's 22 to 18 shape. For 40 by 24 the height allows 24 * 22 / 18
        // = 29 pixels of width, and six tenths of that, rounded down, is 17.
        EXPECT_GE (inked.getWidth(), juce::jmin (w, h * 22 / 18) * 6 / 10) << "the robot fills its icon";
    }
}

TEST (TrayIcon, DocksWhenATrayStartsAndLeavesWithIt)
{
    if (! juce::File ("/usr/bin/trayer").existsAsFile())
        GTEST_SKIP() << "needs trayer";

    // The framework opens its display on first use: this test's own server,
    // which lives until the program ends (after the framework lets go of it).
    static test::PrivateDisplay server;
    ASSERT_TRUE (server.name.isNotEmpty());
    ::setenv ("DISPLAY", server.name.toRawUTF8(), 1);
    ::Display* d = test::openTestDisplay();
    ASSERT_NE (d, nullptr);

    BrowserTray tray ([] (juce::String) {}, [] { return true; });
    test::runMessagesFor (300);
    EXPECT_FALSE (tray.isDocked());
    EXPECT_TRUE (trayIconsOn (d).empty()) << "no tray: no icon window either";

    juce::ChildProcess trayer;
    ASSERT_TRUE (trayer.start (juce::StringArray { "trayer", "--edge", "top", "--widthtype", "pixel", "--width", "100",
                                                   "--height", "32" }, 0));
    // Docking and showing are awaited separately, as the window may become viewable some time
    // after the tray reports itself docked.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return tray.isDocked(); }, 20000));
    EXPECT_TRUE (test::runMessagesUntil ([&] { return trayIconsOn (d).size() == 1; }, 10000)) << "the icon is not shown";

    // The tray gives the icon a square as high as its row (a pixel of border above and below).
    EXPECT_TRUE (test::runMessagesUntil ([&]
    {
        // The windows are read afresh on each turn, since the tray may resize the icon after
        // showing it. The expected 30 is the row's 32 less the two border pixels.
        const auto icons = trayIconsOn (d);
        return icons.size() == 1 && icons[0].getWidth() == 30 && icons[0].getHeight() == 30;
    }, 10000)) << (trayIconsOn (d).empty() ? juce::String ("no icon") : trayIconsOn (d)[0].toString());

    trayer.kill();
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! tray.isDocked(); }, 20000));
    test::runMessagesFor (300);
    EXPECT_TRUE (trayIconsOn (d).empty()) << "the icon outlived its tray";

    XCloseDisplay (d);
}
}
}
