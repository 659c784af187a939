// The window functions on a real X server (no window manager needed).

#include "app/WindowFunctions.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace studio
{
namespace
{
struct WindowFunctions : ::testing::Test
{
    Display* display = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;

    void SetUp() override
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            GTEST_SKIP() << "needs an X display";

        // The framework installs its lenient X error handler only inside an
        // application; a test installs one of its own, as the app has it
        // (on a bare server the framework asks for atoms no one has named).
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        window = std::make_unique<juce::DocumentWindow> ("Functions", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setSize (400, 300);
    }

    void TearDown() override
    {
        window.reset();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    ::Window native() const
    {
        return (::Window) reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle());
    }

    int shapeRectangles()
    {
        XSync (display, False);
        int count = 0, ordering = 0;

        if (auto* rects = XShapeGetRectangles (display, native(), ShapeBounding, &count, &ordering))
            XFree (rects);

        return count;
    }

    bool sticky()
    {
        XSync (display, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;

        if (XGetWindowProperty (display, native(), XInternAtom (display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                                &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<Atom*> (data)[i] == XInternAtom (display, "_NET_WM_STATE_STICKY", False);

            XFree (data);
        }

        return found;
    }
};

TEST_F (WindowFunctions, NothingHappensWithoutANativeWindow)
{
    juce::Component loose;
    loose.setBounds (5, 6, 100, 100);

    positionBrowserWindow (loose);
    roundBrowserWindow (loose);
    setBrowserAllDesktops (loose, true);
    activateBrowserWindow (loose);
    focusBrowserWebView (loose);

    EXPECT_EQ (loose.getPosition(), juce::Point<int> (5, 6));
    EXPECT_FALSE (browserWindowHasFocus (loose));
}

TEST_F (WindowFunctions, RoundedCornersExceptInWheelMode)
{
    roundBrowserWindow (*window);
    EXPECT_GT (shapeRectangles(), 2);

    window->getProperties().set ("kxqWindowMode", "wheel");
    roundBrowserWindow (*window);
    EXPECT_EQ (shapeRectangles(), 1);
}

TEST_F (WindowFunctions, AllDesktopsIsTheStickyStateAndRoundingResetsIt)
{
    setBrowserAllDesktops (*window, true);
    EXPECT_TRUE (sticky());

    roundBrowserWindow (*window);
    EXPECT_FALSE (sticky());

    setBrowserAllDesktops (*window, true);
    setBrowserAllDesktops (*window, false);
    EXPECT_FALSE (sticky());
}

TEST_F (WindowFunctions, PlacementKeepsTheSizeAndStaysOnTheDisplay)
{
    window->setSize (300, 200);
    positionBrowserWindow (*window);

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ (window->getWidth(), 300);
    EXPECT_EQ (window->getHeight(), 200);
    EXPECT_TRUE (area.contains (window->getBounds()));

    const auto size = browserFullWindowSize();
    EXPECT_EQ (size, windowrules::fullWindowSize (area));
}
}
}
