// The tray icon on an X server of the test's own, docked in a real tray
// (trayer), clicked with real button events (XTest).

#include "platform/TrayHost.h"
#include "tests/support/Child.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace studio::platform
{
namespace
{
/** DISPLAY names the test's server while it lives (the tray host connects to it). */
struct DisplayVariable
{
    explicit DisplayVariable (const juce::String& name) : saved (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}))
    {
        ::setenv ("DISPLAY", name.toRawUTF8(), 1);
    }

    ~DisplayVariable() { ::setenv ("DISPLAY", saved.toRawUTF8(), 1); }

    juce::String saved;
};

TEST (TrayHost, AClickThatAnotherCallReadIntoTheQueueStillArrives)
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/trayer").existsAsFile())
        GTEST_SKIP() << "needs Xvfb and trayer";

    test::PrivateDisplay server;
    ASSERT_TRUE (server.name.isNotEmpty());
    DisplayVariable variable (server.name);
    ::Display* other = test::openTestDisplay (server.name.toRawUTF8());
    ASSERT_NE (other, nullptr);

    test::Child tray ({ "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                        "--height", "32", "--transparent", "false" },
                      test::Child::Options().with ({ { "DISPLAY", server.name.toStdString() } }));

    {
        TrayHost host;
        ASSERT_TRUE (test::runMessagesUntil ([&] { return host.present(); }, 20000)) << "the tray never started";

        int clicks = 0;
        juce::Rectangle<int> place;
        host.onHover = [&] (bool over, juce::Rectangle<int> onScreen) { if (over) place = onScreen; };
        ASSERT_TRUE (host.showIcon (22, [] (int w, int h, juce::Colour) { return juce::Image (juce::Image::ARGB, w, h, true); },
                                    [&] (juce::Rectangle<int>) { ++clicks; }));
        ASSERT_TRUE (test::runMessagesUntil ([&] { return host.iconEmbedded(); }, 20000)) << "the tray never took the icon";

        // Where the icon is: the pointer sweeps the tray's row until it comes over it.
        const int width = DisplayWidth (other, DefaultScreen (other));

        for (int x = width - 2; x > width - 130 && place.isEmpty(); x -= 3)
        {
            XTestFakeMotionEvent (other, DefaultScreen (other), x, 16, 0);
            XSync (other, False);
            test::runMessagesUntil ([&] { return ! place.isEmpty(); }, 100);
        }

        ASSERT_FALSE (place.isEmpty()) << "the pointer never came over the icon";
        XTestFakeMotionEvent (other, DefaultScreen (other), place.getCentreX(), place.getCentreY(), 0);
        XSync (other, False);
        test::runMessagesFor (300);

        // A click, and before the message loop hears of it, a call on the
        // tray's connection (the menu's wake-up): its flush reads the click
        // off the socket into the connection's queue.
        XTestFakeButtonEvent (other, 1, True, 0);
        XTestFakeButtonEvent (other, 1, False, 0);
        XSync (other, False);
        host.wake ((unsigned long) DefaultRootWindow (other));

        EXPECT_TRUE (test::runMessagesUntil ([&] { return clicks == 1; }, 10000)) << "the click waited in the queue";
        host.removeIcon();
    }

    XCloseDisplay (other);
}
}
}
