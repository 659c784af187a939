// The framework's minimised and pointer questions reach the X server once
// per stretch of message-thread work, and the answers stay true: on an X
// server of the test's own, changed from a second connection as a window
// manager or a user's mouse would change it.

#include "app/FrameworkXAnswers.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/FrameworkDisplay.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace studio
{
namespace
{
/** Sets a window's WM_STATE as a window manager does (1 normal, 3 iconic). */
void setWmState (::Display* d, ::Window w, long state)
{
    const auto atom = XInternAtom (d, "WM_STATE", False);
    const long data[2] { state, None };
    XChangeProperty (d, w, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
    XSync (d, False);
}

void movePointer (::Display* d, int x, int y)
{
    XWarpPointer (d, None, DefaultRootWindow (d), 0, 0, 0, 0, x, y);
    XSync (d, False);
}

TEST (FrameworkXAnswers, AsksOncePerStretchOfWorkAndFollowsTheServer)
{
    ASSERT_TRUE (test::useOwnDisplay()) << "needs Xvfb";
    ::Display* d = test::openTestDisplay();
    ASSERT_NE (d, nullptr);

    // The framework looks the state's name up once, when it opens its
    // display, and only where a window manager made it before.
    XInternAtom (d, "WM_STATE", False);
    XSync (d, False);

    juce::Component window;
    window.setBounds (100, 100, 300, 200);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    FrameworkXAnswers::install();
    ASSERT_TRUE (FrameworkXAnswers::isActive());

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto w = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    setWmState (d, w, 1);
    movePointer (d, 300, 200);
    test::runMessagesFor (200);
    test::runPendingMessages();

    // Many questions in one stretch: one goes to the server.
    const auto asked = FrameworkXAnswers::serverQuestions();
    const auto shared = FrameworkXAnswers::sharedAnswers();

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_FALSE (peer->isMinimised());
        EXPECT_TRUE (window.isShowing());
        EXPECT_EQ (juce::Desktop::getMousePosition(), juce::Point<int> (300, 200));
    }

    EXPECT_EQ (FrameworkXAnswers::serverQuestions() - asked, 2) << "one minimised question and one pointer question";
    EXPECT_EQ (FrameworkXAnswers::sharedAnswers() - shared, 58);

    // The pointer moves: within the stretch the answer stays; after it,
    // the next question sees the new place.
    movePointer (d, 500, 400);
    EXPECT_EQ (juce::Desktop::getMousePosition(), juce::Point<int> (300, 200));
    test::runPendingMessages();
    EXPECT_EQ (juce::Desktop::getMousePosition(), juce::Point<int> (500, 400));

    // A window manager minimises the window, then shows it again: the
    // framework sees both, as it would without the shared answers.
    setWmState (d, w, 3);
    EXPECT_TRUE (test::runMessagesUntil ([&] { return peer->isMinimised(); }, 5000)) << "the minimised state was not seen";
    EXPECT_FALSE (window.isShowing());
    setWmState (d, w, 1);
    EXPECT_TRUE (test::runMessagesUntil ([&] { return ! peer->isMinimised(); }, 5000)) << "the normal state was not seen";
    EXPECT_TRUE (window.isShowing());

    // A window without the property answers as before: not minimised.
    XDeleteProperty (d, w, XInternAtom (d, "WM_STATE", False));
    XSync (d, False);
    test::runPendingMessages();
    EXPECT_FALSE (peer->isMinimised());

    window.removeFromDesktop();
    XCloseDisplay (d);
}
}
}
