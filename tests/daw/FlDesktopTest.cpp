// FL's automation on a real desktop: an FL-shaped GTK window on a private X
// server with a window manager, a dock and another user's window, read
// through the session's accessibility bus (AT-SPI), the window manager's
// stacking order and the compositing extension, and driven with XTest.
// Runs inside its own D-Bus session (dbus-run-session).

#include "daw/FlAutomation.h"
#include "platform/testing/FakeServices.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include "tests/daw/EndToEndDesktop.h"

#include <X11/Xatom.h>
#include <set>

namespace studio::test
{
namespace
{
/** The names of the windows in the window manager's stacking list, bottom to top. */
juce::StringArray stackingNames()
{
    juce::StringArray names;
    auto* display = openTestDisplay();

    // Without a display the list stays empty, so a caller that polls sees the windows as not there
    // yet and asks again.
    if (display == nullptr)
        return names;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;

    // The window manager keeps this list on the root window. The length of 1024 counts 32-bit
    // items, so at most 1024 windows are read.
    if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_CLIENT_LIST_STACKING", False), 0,
                            1024, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        for (unsigned long i = 0; i < count; ++i)
        {
            char* name = nullptr;
            // Xlib hands back items of format 32 as an array of longs, which is the size of a
            // Window, so the data can be indexed as windows directly.
            XFetchName (display, reinterpret_cast<Window*> (data)[i], &name);
            // A window without a title still adds an entry, an empty one, so positions in the
            // result match the stacking order.
            names.add (name != nullptr ? name : "");

            if (name != nullptr)
                XFree (name);
        }

        XFree (data);
    }

    XCloseDisplay (display);
    return names;
}

// The desktop, the dock and FL's window are started once and shared by the tests, while each test
// builds its own set of services. What FL's window has written down therefore carries over from
// one test to the next, and tests that look at keys count from where the list stood when they
// began.
class FlDesktop : public ::testing::Test
{
protected:
    static inline std::unique_ptr<Desktop> desktop;
    static inline std::unique_ptr<Child> dock, flWindow;
    static inline juce::File stateFile;
    static inline bool ready = false;
    static inline std::string problem = "no D-Bus session";

    // The home the suite's programs were set up in: each test is given a
    // fresh one, but FL's window and the session's settings live in this one.
    static inline std::string suiteHome, suiteConfig;

    static void SetUpTestSuite()
    {
        suiteHome = juce::String (std::getenv ("HOME")).toStdString();
        suiteConfig = juce::String (std::getenv ("XDG_CONFIG_HOME")).toStdString();

        if (juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            return;

        desktop = std::make_unique<Desktop>();

        // The message is kept and ready stays false, so the SetUp of each test fails with this
        // text instead of running against a missing desktop.
        if (! desktop->start())
            return (void) (problem = "no X server with a window manager came up");

        // a dock along the top of the screen, as a desktop's panel is
        dock = std::make_unique<Child> (std::vector<std::string> { python, "-c",
            "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')\n"
            "from gi.repository import Gdk, Gtk\n"
            "w = Gtk.Window(title='Panel'); w.set_type_hint(Gdk.WindowTypeHint.DOCK); w.set_default_size(1280, 24)\n"
            "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()" });

        stateFile = home().getChildFile ("fake-fl-window-state.json");
        // A state file left by an earlier run could hold a window number and make the new window
        // look ready too early.
        stateFile.deleteFile();
        const auto config = home().getChildFile ("fake-fl-window.json");
        writeBytes (config, "{\"state\": \"" + stateFile.getFullPathName() + "\"}");
        flWindow = std::make_unique<Child> (std::vector<std::string> { python, KXQ_TEST_DAW_DIR "/fake_fl_window.py",
                                                                       config.getFullPathName().toStdString() });

        // The programs start in their own time, so all three titles are looked for in one reading
        // of the stacking list, and FL's window must also have written its own window number,
        // which reads as 0 until then.
        ready = eventually ([]
        {
            const auto names = stackingNames();
            return names.contains ("Notes") && names.contains ("Panel") && names.contains ("FL Studio 21 - Untitled")
                && (juce::int64) state()["window"] != 0;
        }, 60000);

        // the accessibility bus may start only now, and FL's window register on it later
        ready = ready && eventually ([] { return platform::makeAccessibility()->application (flWindow->pid) != nullptr; }, 60000);

        // The message is put together at the moment of failure, to show which windows had come up
        // and what FL's window had written by then.
        if (! ready)
            problem = "the windows did not all show (or FL's is not on the accessibility bus): " + stackingNames().joinIntoString (", ").toStdString()
                    + "; FL's state: " + stateFile.loadFileAsString().toStdString();
    }

    static void TearDownTestSuite()
    {
        // The two windows are clients of the desktop's X server, so they end before it does.
        flWindow.reset();
        dock.reset();
        desktop.reset();
    }

    void SetUp() override
    {
        // Set back before anything else, because the services made below and the running window
        // must agree on the same home.
        setenv ("HOME", suiteHome.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", suiteConfig.c_str(), 1);

        if (juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            GTEST_SKIP() << "needs its own D-Bus session (run under dbus-run-session)";

        // A failed assertion in SetUp keeps the test's body from running, so the bodies can use
        // flWindow and desktop without checking them.
        ASSERT_TRUE (ready) << problem;
        automation.accessibility = platform::makeAccessibility();
        automation.events = platform::makeInputEvents();
        automation.workspace = platform::makeWorkspace();
        // Permissions are the one fake here; the other services are the platform's own.
        automation.permissions = std::make_shared<platform::FakePermissions>();
        automation.windows = platform::makeWindowList();
        automation.makeRecogniser = [] { return platform::makeTextRecogniser(); };
    }

    // Read afresh on each call, since another process writes the file. A missing or half-written
    // file parses to an empty value, whose size and numbers are 0, so polling callers simply try
    // again.
    static juce::var state() { return juce::JSON::parse (stateFile.loadFileAsString()); }

    /** Brings FL's window to the front and waits until its main window has the focus. */
    bool flInFront()
    {
        // The request only starts the change; the poll below decides whether FL's main window
        // really got the focus.
        automation.events->bringToFront (flWindow->pid);
        return eventually ([this] { return fl::flMainWindowFocused (automation, flWindow->pid); }, 30000);
    }

    fl::Services automation;
};

TEST_F (FlDesktop, AddsASamplerThroughFlsMenuBar)
{
    ASSERT_TRUE (flInFront());

    const auto bridgeState = home().getChildFile ("bridge-state.json");
    // The token and the channel count are the same in the bridge's state and in the request below.
    writeBytes (bridgeState, R"({"addChannel":{"token":"c1","before":{"channels":1}}})");
    const auto request = juce::JSON::parse (R"({"token":"c1","before":{"channels":1}})");

    EXPECT_EQ (fl::createFlSamplerChannel (automation, flWindow->pid, bridgeState, request), "");
    // An empty answer above means no error; the choice itself is written by FL's process and may
    // show a little later. Exactly one is expected over the whole suite, as this is the test that
    // uses the menu.
    EXPECT_TRUE (eventually ([] { return state()["chosen"].size() == 1; }, 10000)) << stateFile.loadFileAsString();
    EXPECT_EQ (state()["chosen"][0].toString(), "Add/Sampler");

    // another window in front: FL's focused window is no longer its main one
    automation.events->bringToFront (desktop->userWindow->pid);
    EXPECT_TRUE (eventually ([this] { return ! fl::flMainWindowFocused (automation, flWindow->pid); }, 10000));
}

TEST_F (FlDesktop, TheRefreshKeysArriveAsControlR)
{
    ASSERT_TRUE (flInFront());
    const auto before = state()["keys"].size();
    auto& events = *automation.events;
    const int pid = flWindow->pid, r = platform::keys::keyCodeForCharacter ('r');
    namespace mods = platform::modifiers;

    const platform::InputEvents::Target flMain { pid, fl::flName };
    using Delivery = platform::InputEvents::Delivery;

    // as the pending-load tick posts them, one per tick
    EXPECT_EQ (events.postKeyTo (flMain, platform::keys::command, true, mods::command), Delivery::taken);
    EXPECT_EQ (events.postKeyTo (flMain, r, true, mods::command), Delivery::taken);
    EXPECT_EQ (events.postKeyTo (flMain, r, false, mods::command), Delivery::taken);
    EXPECT_EQ (events.postKeyTo (flMain, platform::keys::command, false, mods::none), Delivery::taken);

    // then a plain key: no modifier was left down
    EXPECT_EQ (events.strokeKeyTo (flMain, platform::keys::keyCodeForCharacter ('k'), mods::none), Delivery::taken);
    // Four posted events and one stroke give three entries, since only presses are written down:
    // with 2 keys before, the list must reach 5.
    ASSERT_TRUE (eventually ([&] { return state()["keys"].size() >= before + 3; }, 10000)) << stateFile.loadFileAsString();

    juce::StringArray keys;

    for (int i = before; i < state()["keys"].size(); ++i)
        keys.add (state()["keys"][i].toString());

    // The command modifier arrives as Control here. A bare "k" shows that Control was up again,
    // and any extra key would break the equality.
    EXPECT_EQ (keys, juce::StringArray ({ "Control_L", "ctrl+r", "k" }));
}

TEST_F (FlDesktop, WindowListFrontToBackWithoutTheDock)
{
    // The dock must be in the window manager's own list, or its absence from onScreen() below
    // would prove nothing.
    ASSERT_TRUE (stackingNames().contains ("Panel")) << "the window manager lists the dock";
    ASSERT_TRUE (flInFront());

    auto& list = *automation.windows;
    // The raise takes effect later, so the order is polled; the empty check guards front().
    ASSERT_TRUE (eventually ([&] { auto w = list.onScreen(); return ! w.empty() && w.front().pid == flWindow->pid; }, 10000));

    const auto windows = list.onScreen();
    const auto& fl = windows.front();
    EXPECT_EQ (fl.name, "FL Studio 21 - Untitled");
    EXPECT_EQ (fl.owner, "python3");
    EXPECT_EQ (fl.id, (juce::uint64) (juce::int64) state()["window"]);
    EXPECT_EQ (fl.bounds.getWidth(), 700);
    EXPECT_EQ (fl.bounds.getHeight(), 480);

    juce::StringArray names;

    for (const auto& w : windows)
        names.add (w.name);

    // Front to back, the reverse of stackingNames(), and without "Panel".
    EXPECT_EQ (names, juce::StringArray ({ "FL Studio 21 - Untitled", "Notes" }));

    // the picture of FL's window alone, at its size, with its menu bar drawn
    const auto picture = list.capture (fl);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (700, 480));
    // The top left 200 by 40 pixels are gathered as distinct colours. A blank picture would give a
    // single one, while drawn text with its smoothed edges gives more than 4.
    std::set<juce::uint32> colours;

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 4u) << "the menu bar's texts are in the picture";

    automation.events->bringToFront (desktop->userWindow->pid);
    EXPECT_TRUE (eventually ([&] { auto w = list.onScreen(); return ! w.empty() && w.front().name == "Notes"; }, 10000));
}
TEST_F (FlDesktop, MovesAnEffectUpByReadingFlsWindow)
{
    ASSERT_TRUE (flInFront());
    const auto before = state()["keys"].size();

    const auto bridgeState = home().getChildFile ("bridge-state.json");
    // Slots count from 0: slot 1 of the ten is ZamComp, below Fruity Limiter in slot 0. The
    // expected list in the request matches the slots given here.
    writeBytes (bridgeState, R"({"reorder":{"token":"m1"},"insert":1,"slots":["Fruity Limiter","ZamComp","","","","","","","",""]})");
    const auto request = juce::JSON::parse (
        R"({"token":"m1","slot":1,"track":1,"expected":["Fruity Limiter","ZamComp","","","","","","","",""]})");

    EXPECT_EQ (fl::moveFlEffectUp (automation, flWindow->pid, bridgeState, request), "");
    ASSERT_TRUE (eventually ([&] { return state()["keys"].size() > before; }, 10000)) << stateFile.loadFileAsString();
    // One click, on the effect to be moved, and then "u" as the first key after those of earlier
    // tests.
    EXPECT_EQ (juce::JSON::toString (state()["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (state()["keys"][before].toString(), "u");
}
}
}
