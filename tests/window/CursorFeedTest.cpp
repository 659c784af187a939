// The page's cursor feed asks the X server for the pointer only while
// something moves: on an X server of the test's own, the pointer moved
// through the XTest extension as a user's mouse would move it.

#include "window/StudioEditor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/FrameworkDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace studio
{
namespace
{
void movePointer (::Display* d, int x, int y)
{
    XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
    XSync (d, False);
}

TEST (CursorFeed, RestsWhileNothingMovesAndFollowsThePointerAndTheView)
{
    ASSERT_TRUE (test::useOwnDisplay()) << "needs Xvfb";
    ::Display* d = test::openTestDisplay();
    ASSERT_NE (d, nullptr);

    if (! PointerMotion ([] {}).isAvailable())
        GTEST_SKIP() << "the server has no XInput 2";

    WebBrowserComponent::setHeadlessForTesting (true);
    const auto options = WebBrowserComponent::Options()
                             .withNativeIntegrationEnabled()
                             .withResourceProvider ([] (const juce::String&) { return std::optional<WebResource>(); });
    StudioEditor::Browser browser (options);
    juce::Component window;
    window.setBounds (100, 100, 400, 300);
    window.addAndMakeVisible (browser);
    browser.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);

    StudioEditor::CursorFeed feed (browser);
    movePointer (d, 150, 150);
    feed.setActive (true);
    ASSERT_TRUE (test::runMessagesUntil ([&] { return feed.hasLast && feed.lastPosition[0] == 150.0f && feed.lastPosition[1] == 150.0f; }, 10000));

    // Nothing moves: it stops asking.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! feed.isTicking(); }, 10000)) << "the feed never rests";

    // The pointer moves, anywhere on the screen: it follows, then rests.
    for (const auto& [x, y] : { std::pair { 300, 200 }, std::pair { 900, 700 }, std::pair { 120, 110 } })
    {
        movePointer (d, x, y);
        EXPECT_TRUE (test::runMessagesUntil ([&, x = x, y = y]
                                             { return feed.lastPosition[0] == (float) x && feed.lastPosition[1] == (float) y; }, 10000))
            << "not followed to " << x << ", " << y;
        EXPECT_TRUE (test::runMessagesUntil ([&] { return ! feed.isTicking(); }, 10000));
    }

    // The view moves under a still pointer: its new place is fed too.
    window.setTopLeftPosition (60, 70);
    EXPECT_TRUE (test::runMessagesUntil ([&] { return feed.lastBounds[0] == 60.0f && feed.lastBounds[1] == 70.0f; }, 10000));
    EXPECT_TRUE (test::runMessagesUntil ([&] { return ! feed.isTicking(); }, 10000));

    // Stopped: motion no longer starts it.
    feed.setActive (false);
    movePointer (d, 500, 400);
    test::runMessagesFor (300);
    EXPECT_FALSE (feed.isTicking());
    EXPECT_EQ (feed.lastPosition[0], 120.0f);

    window.removeFromDesktop();
    XCloseDisplay (d);
}
}
}
