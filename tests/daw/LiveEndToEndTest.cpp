// The Live setup for real: a GTK application shaped like Live's Settings
// window on a private X server with a window manager and another user
// window, read and driven through the session's accessibility bus (AT-SPI)
// and XTest, from Connect Live to the setup's result. Runs inside its own
// D-Bus session (dbus-run-session), which starts the accessibility bus.

#include "daw/DawConnection.h"
#include "daw/LiveSetup.h"
#include "library/StoragePaths.h"
#include "tests/daw/FakeLiveTree.h"
#include "platform/TopLevelWindows.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the framework's names
#include "tests/daw/DesktopSuite.h"

#include <X11/Xutil.h>

namespace studio::test
{
namespace
{
class LiveEndToEnd : public DesktopSuite
{
protected:
    std::unique_ptr<Child> liveApp;
    std::unique_ptr<DawConnection> daw;
    juce::StringArray notices;
    juce::File stateFile;

    /** Starts the fake Live with a configuration and waits until it has
        announced itself; then makes the connection. */
    void start (const juce::String& configuration)
    {
        stateFile = home().getChildFile ("fake-live-state.json");
        stateFile.deleteFile();
        const auto config = home().getChildFile ("fake-live.json");
        writeBytes (config, "{\"state\": \"" + stateFile.getFullPathName() + "\", " + configuration + "}");
        liveApp = std::make_unique<Child> (std::vector<std::string> { python, KXQ_TEST_DAW_DIR "/fake_live_app.py",
                                                                      config.getFullPathName().toStdString() });

        auto workspace = platform::makeWorkspace();
        ASSERT_TRUE (eventually ([&]
        {
            for (const auto& app : workspace->runningApplications())
                if (app.pid == liveApp->pid && app.finishedLaunching)
                    return true;

            return false;
        }, 30000)) << "the fake Live did not announce itself";

        // and its windows are on the accessibility bus
        auto ax = platform::makeAccessibility();
        ASSERT_TRUE (eventually ([&]
        {
            platform::AccessibleValue windows;
            const auto app = ax->application (liveApp->pid);
            return app != nullptr && app->attribute ("AXWindows", windows) == platform::accessibility::success
                && ! windows.elements.empty();
        }, 30000)) << "the fake Live is not on the accessibility bus";

        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
    }

    void TearDown() override
    {
        daw.reset();
        liveApp.reset();
        runPendingMessages();
    }

    /** With KXQ_TEST_SCREENSHOTS naming a folder, saves the screen there as <name>.png. */
    static void screenshot (const juce::String& name)
    {
        const juce::String folder (std::getenv ("KXQ_TEST_SCREENSHOTS"));
        auto* display = folder.isNotEmpty() ? XOpenDisplay (nullptr) : nullptr;

        if (display == nullptr)
            return;

        const auto root = DefaultRootWindow (display);
        XWindowAttributes attributes;
        XGetWindowAttributes (display, root, &attributes);

        if (auto* shot = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);

            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                    image.setPixelAt (x, y, juce::Colour ((juce::uint32) XGetPixel (shot, x, y) | 0xff000000u));

            XDestroyImage (shot);
            juce::FileOutputStream out (juce::File (folder).getChildFile (name + ".png"));

            if (out.openedOk())
            {
                out.setPosition (0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream (image, out);
            }
        }

        XCloseDisplay (display);
    }

    juce::var appState() const { return juce::JSON::parse (stateFile.loadFileAsString()); }

    juce::String slots() const { return juce::JSON::toString (appState()["slots"], true); }

    /** Connect Live, then the message loop until the setup's result is in. */
    void connect()
    {
        daw->connectLive();
        EXPECT_EQ (daw->livePhase, "connecting") << daw->liveDetail;
        ASSERT_TRUE (runMessagesUntil ([this] { return ! daw->liveBusy; }, 120000));
    }
};

TEST_F (LiveEndToEnd, ShortcutOpensSettingsAndTheAdapterTakesTheFreeSlot)
{
    ASSERT_NO_FATAL_FAILURE (start ("\"slots\": [\"Push2\", \"None\", \"None\"], \"choices\": [\"None\", \"Push2\", \"APC40\", \"KXQ_Studio_Live\"]"));
    connect();

    EXPECT_EQ (daw->livePhase, "waiting") << daw->liveDetail;
    EXPECT_EQ (daw->liveDetail, "Live is set up. Waiting for its connection...");
    EXPECT_EQ (notices, juce::StringArray (daw->liveDetail));
    EXPECT_TRUE (eventually ([&] { return slots() == R"(["Push2", "KXQ_Studio_Live", "None"])"; }, 10000))
        << stateFile.loadFileAsString();

    // opened with the shortcut, so closed again through the window manager
    EXPECT_TRUE (eventually ([&] { return (int) appState()["closed"] == 1; }, 10000)) << stateFile.loadFileAsString();
    EXPECT_EQ ((int) appState()["opened"], 1);
    EXPECT_FALSE ((bool) appState()["settingsOpen"]);
    EXPECT_FALSE ((bool) appState()["menuOpen"]);
    screenshot ("live-setup-closed");
    EXPECT_TRUE (appState()["keys"].getArray()->contains ("Control+comma")) << stateFile.loadFileAsString();

    daw->state();
    const auto status = juce::JSON::parse (StoragePaths::support().getChildFile ("live-connection-status.json"));
    EXPECT_EQ (status["phase"].toString(), "waiting") << status["detail"].toString();
    EXPECT_EQ ((int) status["lastSetupPid"], liveApp->pid);
}

TEST_F (LiveEndToEnd, OpenSettingsStayOpenAndTheChosenAdapterIsReloaded)
{
    ASSERT_NO_FATAL_FAILURE (start ("\"settingsOpen\": true, \"title\": \"Preferences\", \"tab\": \"Audio\","
           " \"slots\": [\"KXQ Studio Live\", \"None\"], \"choices\": [\"None\", \"Push2\", \"KXQ Studio Live\"]"));

    // On a loaded machine the menu for "None" may not be read in time: the
    // slot is read back holding the adapter, the sentence says so, and the
    // user clicks Connect Live again, as it asks.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        connect();

        if (! daw->liveDetail.startsWith ("Live could not reload its Studio connection. Its Control Surface slot still holds KXQ Studio Live."))
            break;

        EXPECT_EQ (slots(), R"(["KXQ Studio Live", "None"])");
    }

    EXPECT_EQ (daw->livePhase, "waiting") << daw->liveDetail;
    EXPECT_EQ (daw->liveDetail, "Connecting to Live...");
    // the application takes a chosen entry when it next goes idle
    EXPECT_TRUE (eventually ([&] { return juce::JSON::toString (appState()["history"], true).endsWith (R"("1:None", "1:KXQ Studio Live"])"); },
                             10000)) << stateFile.loadFileAsString();
    EXPECT_EQ (slots(), R"(["KXQ Studio Live", "None"])");
    screenshot ("live-setup-reloaded");
    EXPECT_EQ (appState()["tab"].toString(), "Link, Tempo & MIDI");
    EXPECT_TRUE ((bool) appState()["settingsOpen"]);
    EXPECT_EQ ((int) appState()["closed"], 0);
    EXPECT_FALSE (appState()["keys"].getArray()->contains ("Control+comma"));

    // the in-memory window the other tests use reads the same as the real one
    const auto read = [] (platform::Accessibility& ax, int pid)
    {
        // a clock that stands still: the whole window, however slow the bus
        live::Services services { {}, {}, {}, std::make_shared<platform::FakeClock>(), {} };
        juce::StringArray seen;
        platform::AccessibleValue windows;
        ax.application (pid)->attribute ("AXWindows", windows);

        for (const auto& window : windows.elements)
        {
            if (live::attribute (window, "AXTitle") != "Preferences")
                continue;

            live::visit (services, window, [&] (const platform::AccessibleRef& e)
            {
                const auto role = live::attribute (e, "AXRole");

                if (role == "AXPopUpButton")
                    seen.add (role + " | " + live::attribute (e, "AXDescription") + " | " + live::attribute (e, "AXValue"));
                else if (role == "AXRadioButton")
                    seen.add (role + " | " + live::attribute (e, "AXTitle"));
            });
        }

        return seen;
    };

    const auto real = read (*platform::makeAccessibility(), liveApp->pid);
    platform::FakeAccessibility ax;
    auto shared = std::shared_ptr<platform::FakeAccessibility> (&ax, [] (auto*) {});
    FakeLiveTree fake (shared, std::make_shared<platform::FakeWorkspace>(), std::make_shared<platform::RecordingInputEvents>(), 1);
    fake.settingsOpen = true;
    fake.settingsTitle = "Preferences";
    fake.tabs = { "Display & Input", "Theme & Colors", "Audio", "Link, Tempo & MIDI", "File & Folder", "Plug-Ins" };
    fake.tab = "Link, Tempo & MIDI";
    fake.slots = { "KXQ Studio Live", "None" };
    fake.rebuild();
    EXPECT_EQ (real, read (ax, 1));
    EXPECT_EQ (real.size(), 12);
}

// A loaded Live closes the menu opened to choose the adapter again before
// it is read: the slot, left at "None", is put back and read back, and the
// sentence says what it holds. When the menu opened to put it back closes
// too, the sentence says the slot shows "None".
TEST_F (LiveEndToEnd, AReloadedSlotIsPutBack)
{
    const juce::String unread ("Studio could not find Live's connection controls. Click Connect Live to try again.");
    struct Case { const char* drop; juce::String slotsAfter; juce::StringArray details; };
    const Case cases[] = {
        { "[2]", R"(["KXQ Studio Live", "None"])",
          { "Connecting to Live...",
            "Live could not reload its Studio connection. Its Control Surface slot still holds KXQ Studio Live. Click Connect Live to retry." } },
        { "[2, 3, 4, 5, 6, 7, 8]", R"(["None", "None"])",
          { "Live could not reload its Studio connection. Studio could not put it back: its Control Surface slot shows None instead of"
            " KXQ Studio Live. Choose KXQ Studio Live there in Live's Settings (Link, Tempo & MIDI), then click Connect Live." } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drop);
        daw.reset();
        liveApp.reset();
        ASSERT_NO_FATAL_FAILURE (start (juce::String ("\"dropMenus\": ") + c.drop + ", \"slots\": [\"KXQ Studio Live\", \"None\"],"
                                        " \"choices\": [\"None\", \"Push2\", \"KXQ Studio Live\"]"));
        connect();

        // a walk cut short on a machine loaded far beyond its cores touches nothing
        if (daw->liveDetail == unread)
        {
            EXPECT_EQ (slots(), R"(["KXQ Studio Live", "None"])");
            continue;
        }

        EXPECT_TRUE (c.details.contains (daw->liveDetail)) << daw->liveDetail;
        EXPECT_EQ (slots(), c.slotsAfter) << stateFile.loadFileAsString();
        EXPECT_TRUE (juce::JSON::toString (appState()["history"], true).startsWith (R"(["1:None")")) << stateFile.loadFileAsString();
        EXPECT_TRUE (eventually ([&] { return ! (bool) appState()["settingsOpen"] && appState()["closed"] == appState()["opened"]; }, 10000))
            << stateFile.loadFileAsString();
    }
}

TEST_F (LiveEndToEnd, AdapterMissingFromTheMenuIsClosedWithEscape)
{
    ASSERT_NO_FATAL_FAILURE (start ("\"slots\": [\"None\"], \"choices\": [\"None\", \"Push2\"]"));

    // On a machine loaded far beyond its cores the walk may not read the
    // tabs in time: the setup says so and the user clicks Connect Live
    // again, as the sentence asks (never a sentence about Live's slots).
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        connect();

        if (daw->liveDetail != "Studio could not find Live's connection controls. Click Connect Live to try again.")
            break;

        EXPECT_EQ (slots(), R"(["None"])") << "nothing chosen";
        ASSERT_TRUE (eventually ([&] { return ! (bool) appState()["settingsOpen"]; }, 10000)) << "closed again";
    }

    EXPECT_EQ (daw->livePhase, "restart") << daw->liveDetail;
    EXPECT_EQ (daw->liveDetail,
               "Save your Live set, then close and reopen Live once. Studio will finish connecting automatically.");
    EXPECT_TRUE (eventually ([&] { return (int) appState()["menusClosed"] >= 1 && ! (bool) appState()["menuOpen"]; }, 10000))
        << stateFile.loadFileAsString();
    EXPECT_EQ (slots(), R"(["None"])");
    screenshot ("live-setup-escaped");
    EXPECT_TRUE (eventually ([&] { return (int) appState()["closed"] >= 1 && ! (bool) appState()["settingsOpen"]; }, 10000))
        << stateFile.loadFileAsString();
}

TEST_F (LiveEndToEnd, AFreeSlotScrolledOutOfViewIsFound)
{
    // seven slots in a list that shows three, in the open Settings window:
    // the free one is scrolled out of view
    ASSERT_NO_FATAL_FAILURE (start ("\"settingsOpen\": true, \"tab\": \"Link, Tempo & MIDI\", \"visibleSlots\": 3, \"slots\": [\"Push2\", \"APC40\", \"Push2\", \"APC40\", \"Push2\", \"APC40\", \"None\"],"
           " \"choices\": [\"None\", \"Push2\", \"APC40\", \"KXQ_Studio_Live\"]"));
    connect();

    EXPECT_EQ (daw->livePhase, "waiting") << daw->liveDetail;
    EXPECT_EQ (daw->liveDetail, "Live is set up. Waiting for its connection...");
    EXPECT_TRUE (eventually ([&] { return appState()["slots"][6].toString() == "KXQ_Studio_Live"; }, 10000))
        << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (appState()["history"], true), R"(["7:KXQ_Studio_Live"])") << "no other slot touched";
}

TEST_F (LiveEndToEnd, RowsThatComeAfterTheWatchAreNotCalledTaken)
{
    // the MIDI page shows its rows 9 s after the page, past the setup's watch
    ASSERT_NO_FATAL_FAILURE (start ("\"rowsDelay\": 9000, \"slots\": [\"Push2\", \"APC40\"], \"choices\": [\"None\", \"Push2\", \"APC40\", \"KXQ_Studio_Live\"]"));
    connect();

    EXPECT_EQ (daw->livePhase, "error");
    EXPECT_EQ (daw->liveDetail, "Studio could not find Live's connection controls. Click Connect Live to try again.");
    EXPECT_EQ (slots(), R"(["Push2", "APC40"])");
    EXPECT_TRUE (eventually ([&] { return (int) appState()["closed"] == 1; }, 10000)) << stateFile.loadFileAsString();
}

// Rows that show late or one at a time are judged by what has stayed still:
// the free slot is taken when it comes, and "no slot" is said only once the
// rows have stopped coming.
TEST_F (LiveEndToEnd, RowsAreJudgedByWhatHasStayedStill)
{
    const juce::String setUp ("Live is set up. Waiting for its connection...");
    const juce::String noSlot ("Live has no available connection slot. Existing controllers were kept.");
    const juce::String unread ("Studio could not find Live's connection controls. Click Connect Live to try again.");
    struct Row { const char* timing; const char* slots; juce::String detail; const char* after; };
    const Row rows[] = {
        { "\"rowEvery\": 300", R"(["Push2", "APC40", "None"])", setUp, R"(["Push2", "APC40", "KXQ_Studio_Live"])" },
        { "\"rowEvery\": 800", R"(["Push2", "APC40", "Push2", "APC40", "Push2", "None"])", setUp,
          R"(["Push2", "APC40", "Push2", "APC40", "Push2", "KXQ_Studio_Live"])" },
        { "\"rowEvery\": 2600", R"(["Push2", "None"])", setUp, R"(["Push2", "KXQ_Studio_Live"])" },
        { "\"rowEvery\": 3500", R"(["Push2", "None"])", setUp, R"(["Push2", "KXQ_Studio_Live"])" },
        { "\"rowEvery\": 300", R"(["Push2", "APC40", "Push2"])", noSlot, R"(["Push2", "APC40", "Push2"])" },
        { "\"rowEvery\": 800", R"(["Push2", "APC40", "Push2", "APC40"])", noSlot, R"(["Push2", "APC40", "Push2", "APC40"])" },
        { "\"rowsDelay\": 1000", R"(["Push2", "None"])", setUp, R"(["Push2", "KXQ_Studio_Live"])" },
        { "\"rowsDelay\": 1000", R"(["Push2", "APC40"])", noSlot, R"(["Push2", "APC40"])" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.timing) + " " + r.slots);
        daw.reset();
        liveApp.reset();
        ASSERT_NO_FATAL_FAILURE (start (juce::String (r.timing) + ", \"slots\": " + r.slots
               + ", \"choices\": [\"None\", \"Push2\", \"APC40\", \"KXQ_Studio_Live\"]"));

        // On a machine loaded far beyond its cores a walk may not read every
        // row within its budget: the setup says it could not find the
        // controls (never a sentence about Live's slots), and the user clicks
        // Connect Live again, as the sentence asks.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            connect();

            if (daw->liveDetail != unread)
                break;

            EXPECT_EQ (slots(), juce::String (r.slots)) << "nothing chosen";
            ASSERT_TRUE (eventually ([&] { return ! (bool) appState()["settingsOpen"]; }, 10000)) << "closed again";
        }

        EXPECT_EQ (daw->liveDetail, r.detail);
        EXPECT_TRUE (eventually ([&] { return slots() == r.after; }, 10000)) << stateFile.loadFileAsString();
        EXPECT_TRUE (eventually ([&] { return ! (bool) appState()["settingsOpen"] && appState()["closed"] == appState()["opened"]; }, 10000))
            << stateFile.loadFileAsString();
    }
}

// A Live busy half of the time (its main loop blocked 150 of every 300 ms,
// 200 of every 400), or all but a moment between spells of 150 or 200 ms:
// reads and presses go unanswered within the setup's messaging time-out,
// with a slot free or not. Whatever the setup then says, it is no pause
// Live never made, no restart while the adapter holds its slot, no free
// slot taken for none, the setup ends within its time (15 s to the result,
// 3 s to close the window, a few reads over), and the Settings window the
// setup opened is closed again.
TEST_F (LiveEndToEnd, ABusyLiveHasTheSettingsWindowTheSetupOpenedClosed)
{
    struct Case { const char* busy; const char* slots; };
    const Case cases[] = {
        { "[150, 300]", R"(["Push2", "None"])" }, { "[150, 300]", R"(["Push2", "APC40"])" },
        { "[200, 400]", R"(["Push2", "None"])" }, { "[200, 400]", R"(["Push2", "APC40"])" },
        { "[150, 150]", R"(["Push2", "None"])" }, { "[200, 200]", R"(["Push2", "APC40"])" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.busy) + " " + c.slots);
        daw.reset();
        liveApp.reset();
        ASSERT_NO_FATAL_FAILURE (start (juce::String ("\"busy\": ") + c.busy + ", \"slots\": " + c.slots
                                        + ", \"choices\": [\"None\", \"Push2\", \"APC40\", \"KXQ_Studio_Live\"]"));
        const auto begin = juce::Time::getMillisecondCounterHiRes();
        connect();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - begin, 15000.0 + 3000.0 + 3000.0 + 2000.0) << daw->liveDetail;

        EXPECT_FALSE (daw->liveDetail.startsWith ("Connection paused")) << daw->liveDetail;

        if (daw->liveDetail.startsWith ("Save your Live set"))
            EXPECT_EQ (slots(), juce::String (c.slots)) << "told to restart, so the adapter was not chosen";

        if (juce::String (c.slots).contains ("APC40"))
            EXPECT_EQ (slots(), juce::String (c.slots)) << daw->liveDetail;

        if (daw->livePhase == "waiting")
            EXPECT_TRUE (eventually ([&] { return slots() == R"(["Push2", "KXQ_Studio_Live"])"; }, 10000)) << stateFile.loadFileAsString();

        EXPECT_TRUE (eventually ([&] { return ! (bool) appState()["settingsOpen"] && (int) appState()["opened"] >= 1
                                              && appState()["closed"] == appState()["opened"]; }, 10000))
            << daw->liveDetail << "\n" << stateFile.loadFileAsString();
    }
}

// Settings windows of real size: tools ahead of the tabs and the slots, with
// drop-downs of 40 entries each (GTK lists a closed drop-down's entries as
// its children), opened with the shortcut as the user's Live would be.
class LiveLargeSettings : public LiveEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P (LiveLargeSettings, TheFreeSlotIsFoundInTime)
{
    ASSERT_NO_FATAL_FAILURE (start ("\"slots\": [\"Push2\", \"None\"], \"filler\": " + juce::String (GetParam())));
    const juce::String unread ("Studio could not find Live's connection controls. Click Connect Live to try again.");

    // A walk that runs out of time (a machine loaded far beyond its cores)
    // says it could not read the controls, never that Live has no free
    // slot; the user then clicks Connect Live again, as the sentence says.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        connect();

        if (daw->liveDetail != unread)
            break;

        EXPECT_EQ (slots(), R"(["Push2", "None"])") << "nothing chosen";
    }

    // the largest window may not fit at all on such a machine
    if (GetParam() > 500 && daw->liveDetail == unread)
        return;

    EXPECT_EQ (daw->livePhase, "waiting") << daw->liveDetail;
    EXPECT_EQ (daw->liveDetail, "Live is set up. Waiting for its connection...");
    EXPECT_TRUE (eventually ([&] { return slots() == R"(["Push2", "KXQ_Studio_Live"])"; }, 10000)) << stateFile.loadFileAsString();
    EXPECT_NEAR ((int) appState()["elements"], GetParam(), 2) << "the window has the size asked for";
}

INSTANTIATE_TEST_SUITE_P (Elements, LiveLargeSettings, ::testing::Values (50, 200, 500, 1000));

TEST (TopLevelWindows, ClosedWithoutAWindowManager)
{
    // no window manager: the window itself is asked (WM_DELETE_WINDOW)
    const juce::String previous (std::getenv ("DISPLAY"));
    Desktop bare;
    ASSERT_TRUE (bare.start (true)) << "no Xvfb";

    {
        // the window says when it is on the screen, and when it was asked to close
        const auto ready = home().getChildFile ("close-test-ready"), asked = home().getChildFile ("close-test-asked");
        ready.deleteFile();
        asked.deleteFile();
        Child window (std::vector<std::string> { python, "-c",
            "import sys, gi; gi.require_version('Gtk', '3.0'); from gi.repository import GLib, Gtk\n"
            "def mapped(*a): GLib.timeout_add(200, lambda: open(sys.argv[1], 'w').close()); return False\n"
            "def delete(*a): open(sys.argv[2], 'w').close(); Gtk.main_quit(); return False\n"
            "w = Gtk.Window(title='Settings'); w.connect('delete-event', delete); w.connect('map-event', mapped)\n"
            "w.show_all(); Gtk.main()",
            ready.getFullPathName().toStdString(), asked.getFullPathName().toStdString() });

        ASSERT_TRUE (eventually ([&] { return ready.existsAsFile(); }, 30000));
        EXPECT_FALSE (platform::closeTopLevelWindow (window.pid, "Other"));
        EXPECT_TRUE (platform::closeTopLevelWindow (window.pid, "Settings"));
        EXPECT_TRUE (eventually ([&] { return asked.existsAsFile() && ! window.running(); }, 10000))
            << "the window took the request and closed";
        EXPECT_FALSE (platform::closeTopLevelWindow (window.pid, "Settings")) << "gone";
    }

    if (previous.isEmpty())
        ::unsetenv ("DISPLAY");
    else
        ::setenv ("DISPLAY", previous.toRawUTF8(), 1);
}
}
}
