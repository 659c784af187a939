// The program's windows paint when something in them changes, while the
// framework's own tick runs once a second: on an X server of the test's own.

#include "app/PaintOnDemand.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/FrameworkDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace studio
{
namespace
{
struct Painted final : juce::Component
{
    juce::Colour colour { juce::Colours::red };
    int paints = 0;

    Painted() { setOpaque (true); }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (colour);
    }
};

juce::uint32 pixel (::Display* d, juce::Component& window, int x, int y)
{
    const auto w = (::Window) reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle());
    auto* image = XGetImage (d, w, x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    const auto value = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffff;
    XDestroyImage (image);
    return value;
}

TEST (PaintOnDemand, WindowsPaintWhenTheyChangeWhileTheFrameworkTicksOnceASecond)
{
    ASSERT_TRUE (test::useOwnDisplay()) << "needs Xvfb";
    ::Display* d = test::openTestDisplay();
    ASSERT_NE (d, nullptr);

    PaintOnDemand::install();
    ASSERT_TRUE (PaintOnDemand::isActive());

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        EXPECT_EQ (display.verticalFrequencyHz.value_or (0.0), PaintOnDemand::safetyRateHz);

    // The application's way: the window is made, then followed at once.
    Painted window;
    window.setBounds (100, 100, 240, 160);
    window.addToDesktop (0);
    window.setVisible (true);
    PaintOnDemand::install();
    EXPECT_TRUE (PaintOnDemand::follows (window));
    ASSERT_TRUE (test::runMessagesUntil ([&] { return window.paints > 0; }, 20000));

    // A change starts the pump at once (not the framework's next tick), it
    // is painted, and the pump rests again afterwards.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (test::runMessagesUntil ([] { return ! PaintOnDemand::isPumping(); }, 10000)) << "the pump never rests";
        const auto before = window.paints;
        window.colour = round % 2 == 0 ? juce::Colours::blue : juce::Colours::lime;
        window.repaint();
        EXPECT_TRUE (PaintOnDemand::isPumping());
        ASSERT_TRUE (test::runMessagesUntil ([&] { return window.paints > before; }, 10000)) << "a change was never painted";
    }

    // What was painted last is what the screen shows.
    EXPECT_TRUE (test::runMessagesUntil ([&] { return pixel (d, window, 20, 20) == 0x0000ff; }, 10000))
        << std::hex << pixel (d, window, 20, 20);

    // A window made later (a menu, a dialog) is found through the server.
    Painted menu;
    menu.setBounds (400, 300, 120, 80);
    menu.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    menu.setVisible (true);
    EXPECT_TRUE (test::runMessagesUntil ([&] { return PaintOnDemand::follows (menu); }, 20000));
    menu.colour = juce::Colours::yellow;
    menu.repaint();
    EXPECT_TRUE (test::runMessagesUntil ([&] { return pixel (d, menu, 10, 10) == 0xffff00; }, 10000))
        << std::hex << pixel (d, menu, 10, 10);

    // Uncovered parts are painted again: the menu over the window goes away.
    menu.setBounds (120, 120, 120, 80);
    ASSERT_TRUE (test::runMessagesUntil ([&] { return pixel (d, menu, 10, 10) == 0xffff00; }, 10000));
    const auto paintsBefore = window.paints;
    menu.removeFromDesktop();
    EXPECT_TRUE (test::runMessagesUntil ([&] { return window.paints > paintsBefore && pixel (d, window, 40, 40) == 0x0000ff; }, 10000));

    window.removeFromDesktop();
    XCloseDisplay (d);
}
}
}
