// The window functions on a real X server (no window manager needed).

#include "app/WindowFunctions.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace studio
{
namespace
{
// Gives each test a framework window and a separate connection to the X server. The functions
// under test act on the window, and the helpers then read its shape and properties back from the
// server, so the checks rest on what the server holds and not on what the framework remembers.
struct WindowFunctions : ::testing::Test
{
    Display* display = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;

    void SetUp() override
    {
        display = test::openTestDisplay();

        // GTEST_FAIL returns from SetUp at once, so no window is created. The framework then skips
        // the test body but still runs TearDown, which therefore has to cope with both members
        // being null.
        if (display == nullptr)
            GTEST_FAIL() << "needs an X display";

        // The framework installs its lenient X error handler only inside an
        // application; a test installs one of its own, as the app has it
        // (on a bare server the framework asks for atoms no one has named).
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        // The last argument puts the window on the desktop straight away, so it has a peer and an
        // X window before any test starts. No test makes it visible.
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
        // Asks the peer afresh on every call, so the id stays right if the framework replaces the
        // peer. The window must have one, as there is no null check. The handle is an X id carried
        // in a pointer, hence the cast through an integer.
        return (::Window) reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle());
    }

    // Counts the rectangles that make up the window's outline. An unshaped window counts as 1, its
    // own full rectangle, and a failed query gives 0.
    int shapeRectangles()
    {
        XSync (display, False);
        int count = 0, ordering = 0;

        if (auto* rects = XShapeGetRectangles (display, native(), ShapeBounding, &count, &ordering))
            XFree (rects);

        return count;
    }

    // Reads at most 64 32-bit items. A missing property, one of another type or one of another
    // format all come back as an empty list, so callers can't tell these apart.
    std::vector<long> property (::Window w, const char* name, Atom type)
    {
        XSync (display, False);
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;

        if (XGetWindowProperty (display, w, XInternAtom (display, name, False), 0, 64, False, type,
                                &actual, &format, &count, &after, &data) == Success && data != nullptr)
        {
            // Xlib delivers format 32 data as an array of C longs, even where a long has 64 bits,
            // so the buffer is read as longs and not as 32-bit integers.
            if (format == 32)
                values.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);

            XFree (data);
        }

        return values;
    }

    bool sticky()
    {
        const auto states = property (native(), "_NET_WM_STATE", XA_ATOM);
        return std::find (states.begin(), states.end(), (long) XInternAtom (display, "_NET_WM_STATE_STICKY", False)) != states.end();
    }

    /** The window's desktops as the 32-bit numbers they are (Xlib hands them out sign-extended). */
    std::vector<long> desktop()
    {
        auto values = property (native(), "_NET_WM_DESKTOP", XA_CARDINAL);

        // Where a long has 64 bits, the stored 0xFFFFFFFF arrives as -1. The mask turns it back
        // into 4294967295, the value the tests compare with.
        for (auto& value : values)
            value &= 0xFFFFFFFFl;

        return values;
    }

    /** Stands in for a window manager's list of the hints it knows. */
    void listSupported (std::vector<const char*> names)
    {
        std::vector<Atom> atoms;

        for (auto* name : names)
            atoms.push_back (XInternAtom (display, name, False));

        // An Atom is as wide as a long, which is what Xlib expects for format 32, so the vector
        // goes in unconverted. The new list replaces an earlier one instead of adding to it.
        XChangeProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                         PropModeReplace, reinterpret_cast<unsigned char*> (atoms.data()), (int) atoms.size());
        // The framework asks over its own connection, so the list must have reached the server
        // before the next function call looks for it.
        XSync (display, False);
    }

    // The region that takes the mouse, in native pixels relative to the window. With no input
    // shape set it is one rectangle covering the window.
    std::vector<XRectangle> inputShape()
    {
        XSync (display, False);
        int count = 0, ordering = 0;
        std::vector<XRectangle> rects;

        if (auto* found = XShapeGetRectangles (display, native(), ShapeInput, &count, &ordering))
        {
            rects.assign (found, found + count);
            XFree (found);
        }

        return rects;
    }
};

TEST_F (WindowFunctions, NothingHappensWithoutANativeWindow)
{
    // Never added to the desktop, so it has no peer. Each call has to return without touching the
    // component.
    juce::Component loose;
    loose.setBounds (5, 6, 100, 100);

    positionBrowserWindow (loose);
    roundBrowserWindow (loose);
    setBrowserAllDesktops (loose, true);
    setBrowserInputShape (loose, std::vector<InputShape> { { { 0, 0, 10, 10 }, true } });
    activateBrowserWindow (loose);
    focusBrowserWebView (loose);

    EXPECT_EQ (loose.getPosition(), juce::Point<int> (5, 6));
    EXPECT_FALSE (browserWindowHasFocus (loose));
}

TEST_F (WindowFunctions, RoundedCornersExceptInWheelMode)
{
    roundBrowserWindow (*window);
    EXPECT_GT (shapeRectangles(), 2);

    // The same window is already rounded here, so the second call has to remove the earlier shape,
    // not merely skip adding one.
    window->getProperties().set ("kxqWindowMode", "wheel");
    roundBrowserWindow (*window);
    EXPECT_EQ (shapeRectangles(), 1);
}

TEST_F (WindowFunctions, AllDesktopsBeforeMappingIsEveryDesktopAndRoundingResetsIt)
{
    // Without a window manager that lists the sticky state, only the desktop number.
    listSupported ({ "_NET_WM_DESKTOP" });
    setBrowserAllDesktops (*window, true);
    EXPECT_EQ (desktop(), std::vector<long> { 0xFFFFFFFF });
    EXPECT_FALSE (sticky());

    roundBrowserWindow (*window);
    EXPECT_TRUE (desktop().empty());

    // With one that lists it, the state too; off takes both away and keeps
    // the window's other states.
    listSupported ({ "_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_STICKY" });
    // Taken before the switch goes on and compared as a whole list afterwards, so a lost or
    // reordered state would show as well.
    const auto statesBefore = property (native(), "_NET_WM_STATE", XA_ATOM);
    setBrowserAllDesktops (*window, true);
    EXPECT_EQ (desktop(), std::vector<long> { 0xFFFFFFFF });
    EXPECT_TRUE (sticky());

    setBrowserAllDesktops (*window, false);
    EXPECT_TRUE (desktop().empty());
    EXPECT_FALSE (sticky());
    EXPECT_EQ (property (native(), "_NET_WM_STATE", XA_ATOM), statesBefore);

    // The root window outlives this test's window, and a list left there would change what later
    // tests see.
    XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_SUPPORTED", False));
}

TEST_F (WindowFunctions, OnlyTheNamedShapesTakeTheMouse)
{
    window->setSize (650, 650);
    // Shapes are given in the window's logical units while the server answers in native pixels, so
    // every expected coordinate is multiplied by this.
    const auto scale = window->getPeer()->getPlatformScaleFactor();
    const auto whole = [&]
    {
        const auto rects = inputShape();
        return rects.size() == 1 && rects[0].x == 0 && rects[0].y == 0
            && rects[0].width == juce::roundToInt (650 * scale) && rects[0].height == juce::roundToInt (650 * scale);
    };

    EXPECT_TRUE (whole());

    // The circle has its centre at (325, 300) and a radius of 280; the rectangle spans x 155 to
    // 495 and y 65 to 585.
    setBrowserInputShape (*window, std::vector<InputShape> { { { 45, 20, 560, 560 }, true }, { { 155, 65, 340, 520 }, false } });
    const auto rects = inputShape();
    EXPECT_GT (rects.size(), 100u);

    // The server's region: the circle's middle row and the rectangle are
    // in, the corners out.
    const auto contains = [&] (int x, int y)
    {
        for (const auto& r : rects)
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
                return true;

        return false;
    };

    const auto at = [scale] (int v) { return juce::roundToInt (v * scale); };
    EXPECT_TRUE (contains (at (46), at (300)));
    EXPECT_TRUE (contains (at (325), at (300)));
    // Only the rectangle covers this point: it lies about 282 from the circle's centre, just
    // beyond the radius of 280.
    EXPECT_TRUE (contains (at (160), at (70)));
    EXPECT_FALSE (contains (at (5), at (5)));
    EXPECT_FALSE (contains (at (640), at (640)));
    // Inside the circle's bounding square but outside the circle, so this fails if the square were
    // used instead.
    EXPECT_FALSE (contains (at (60), at (40)));

    // No shapes, or none with an area: the whole window again.
    setBrowserInputShape (*window, std::nullopt);
    EXPECT_TRUE (whole());

    // Narrows the region first; otherwise the next check would pass even if the empty shape were
    // ignored.
    setBrowserInputShape (*window, std::vector<InputShape> { { { 45, 20, 560, 560 }, true } });
    setBrowserInputShape (*window, std::vector<InputShape> { { { 45, 20, 0, 0 }, true } });
    EXPECT_TRUE (whole());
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
