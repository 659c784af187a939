// The Logic path for real: a Logic-shaped GTK application on a private X
// server with a window manager and another user window, read and driven
// through the session's accessibility bus (AT-SPI) and XTest, from
// DawConnection::load to the confirmation. Runs inside its own D-Bus
// session (dbus-run-session), which starts the accessibility bus.

#include "daw/AccessibleReads.h"
#include "daw/DawConnection.h"
#include "daw/LogicAccess.h"
#include "library/StoragePaths.h"
#include "platform/TopLevelWindows.h"
#include "platform/Workspace.h"
#include "tests/daw/FakeLogicTree.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <map>

// Xlib last: its macros clash with the framework's names
#include "tests/daw/DesktopSuite.h"

namespace studio::test
{
namespace
{
class LogicEndToEnd : public DesktopSuite
{
protected:
    std::unique_ptr<Child> logicApp;
    std::unique_ptr<DawConnection> daw;
    juce::StringArray notices;
    juce::File stateFile;

    void SetUp() override
    {
        DesktopSuite::SetUp();

        if (! ready())
            return;


        stateFile = home().getChildFile ("fake-logic-state.json");
        stateFile.deleteFile();
        const auto config = home().getChildFile ("fake-logic.json");
        writeBytes (config, "{\"state\": \"" + stateFile.getFullPathName() + "\","
                            " \"plugins\": " + plugins() + "," + settings() +
                            " \"tracks\": " + tracks() + "}");
        logicApp = std::make_unique<Child> (std::vector<std::string> { python, KXQ_TEST_DAW_DIR "/fake_logic_app.py",
                                                                       config.getFullPathName().toStdString() });

        writeBytes (StoragePaths::support().getChildFile ("library.json"),
                    "[{\"name\": \"ZamComp\", \"manufacturer\": \"Zam\", \"format\": \"AudioUnit\"},"
                    " {\"name\": \"ZamComp\", \"manufacturer\": \"Zam\", \"format\": \"VST3\"},"
                    " {\"name\": \"ZamGate\", \"manufacturer\": \"Zam\", \"format\": \"AudioUnit\"}]");

        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
    }

    void TearDown() override
    {
        daw.reset();
        logicApp.reset();
    }

    /** The plug-ins in Logic's menu (JSON). */
    virtual juce::String plugins() const
    {
        return "[{\"maker\": \"Zam\", \"name\": \"ZamComp\", \"layouts\": [\"Mono\", \"Stereo\"]},"
               " {\"maker\": \"Zam\", \"name\": \"ZamEQ2\"}]";
    }

    /** The tracks in Logic's window (JSON). */
    virtual juce::String tracks() const
    {
        return "[{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]},"
               " {\"name\": \"Audio 2\", \"kind\": \"audio\", \"format\": \"Mono\", \"effects\": []}]";
    }

    /** More of the stand-in's settings, each followed by a comma. */
    virtual juce::String settings() const { return {}; }

    juce::var appState() const { return juce::JSON::parse (stateFile.loadFileAsString()); }

    /** Polls the connection until Logic's selected strip can load and reads
        the same twice in a row (at most 30 s). */
    juce::var waitForStrip()
    {
        juce::var s;
        juce::String last;
        eventually ([&]
        {
            s = daw->state();
            const auto key = juce::JSON::toString (s, true);
            const bool steady = key == last;
            last = key;

            if ((bool) s["canLoad"] && ! steady)
                juce::Thread::sleep (400);

            return (bool) s["canLoad"] && steady;
        }, 30000);
        return s;
    }

    void waitForConfirmation()
    {
        for (int i = 0; i < 2000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            daw->timerCallback();
        }
    }
};

TEST_F (LogicEndToEnd, LoadsACatalogEffectIntoTheEmptySlot)
{
    const auto s = waitForStrip();
    ASSERT_TRUE ((bool) s["canLoad"]) << juce::JSON::toString (s);
    EXPECT_EQ (s["host"].toString(), "Logic Pro");
    EXPECT_EQ (s["target"].toString(), "Audio 1");
    EXPECT_EQ (juce::JSON::toString (s["slots"], true), R"(["Channel EQ", ""])");
    EXPECT_EQ ((int) s["freeSlots"], 14);
    EXPECT_TRUE ((bool) s["slotsVerified"]);

    // the in-memory tree the other tests use reads the same as the real application
    {
        auto ax = std::make_shared<platform::FakeAccessibility>();
        auto workspace = std::make_shared<platform::FakeWorkspace>();
        FakeLogicTree fake (ax, workspace, std::make_shared<platform::RecordingInputEvents>(), 77);
        fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } }, { "Audio 2", false, "Mono" } };
        fake.rebuild();
        logic::Services services { ax, {}, workspace, std::make_shared<platform::FakePermissions>(),
                                   std::make_shared<platform::FakeClock>(), {} };
        logic::Session session { services, [] (int, bool) { return true; } };
        const auto expected = logic::snapshot (logic::inspect (session, 77), {}, {});

        for (const auto* key : { "host", "connected", "target", "slots", "slotsVerified", "freeSlots", "canLoad", "error" })
            EXPECT_EQ (juce::JSON::toString (s[key], true), juce::JSON::toString (expected[key], true)) << key;
    }

    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Loaded ZamComp on Audio 1." });
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ", "ZamComp"])");
    EXPECT_FALSE ((bool) appState()["menuOpen"]);

    const auto status = juce::JSON::parse (StoragePaths::support().getChildFile ("logic-load-status.json"));
    EXPECT_EQ (status["result"].toString(), "Loaded ZamComp on Audio 1.");
    EXPECT_EQ (status["plugin"].toString(), "ZamComp");
    EXPECT_EQ (status["afterSlots"].size(), 3);
    EXPECT_TRUE (status["actions"].toString().contains ("AXMenuItem [Stereo] / AXPress / result 0")) << status["actions"].toString();

    EXPECT_EQ (juce::JSON::toString (waitForStrip()["slots"], true), R"(["Channel EQ", "ZamComp", ""])");
}

TEST_F (LogicEndToEnd, MissingMenuEntryClosesTheMenuWithEscape)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);

    EXPECT_EQ (daw->load ("ZamGate", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamGate on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Logic did not expose Zam / ZamGate in its Audio Units menu." });
    ASSERT_TRUE (eventually ([&] { return (int) appState()["menusClosed"] == 1; }, 5000)) << stateFile.loadFileAsString();
    EXPECT_FALSE ((bool) appState()["menuOpen"]);
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
}

/** The plug-in's maker is missing from Logic's menu, so the menu walk goes
    on for stages while the user switches to another window. */
class LogicLosingFocus : public LogicEndToEnd
{
protected:
    juce::String plugins() const override { return "[]"; }
};

TEST_F (LogicLosingFocus, AnotherWindowActivatedMidLoadEndsWithLostFocus)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    const int pid = logicApp->pid;
    ASSERT_TRUE (eventually ([&] { return platform::activeWindowPid() == pid; }, 10000)) << "Logic is in front";

    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");

    bool switched = false;

    for (int i = 0; i < 2000 && daw->isLoadPending(); ++i)
    {
        if (! switched && (bool) appState()["menuOpen"])
            switched = platform::activateTopLevelWindows (desktop->userWindow->pid) != 0;

        juce::Thread::sleep (20);
        daw->timerCallback();
    }

    EXPECT_TRUE (switched) << "the slot's menu never opened";
    EXPECT_EQ (platform::activeWindowPid(), (int) desktop->userWindow->pid);
    ASSERT_EQ (notices, juce::StringArray { "Logic lost focus before its Audio Unit was selected." });
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
    EXPECT_TRUE (eventually ([&] { return ! (bool) appState()["menuOpen"]; }, 10000))
        << "the menus the load opened are closed: " << stateFile.loadFileAsString();
    EXPECT_EQ (platform::activeWindowPid(), (int) desktop->userWindow->pid) << "and the user's window stays in front";
}

/** A slot whose press opens no plug-in menu. */
class LogicMenuNeverOpens : public LogicEndToEnd
{
protected:
    juce::String settings() const override { return " \"menuDelayMs\": -1,"; }
};

TEST_F (LogicMenuNeverOpens, SaysTheMenuDidNotOpen)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Logic's plugin menu did not show after the slot was pressed. Existing plugins were kept." });
    EXPECT_EQ ((int) appState()["menusOpened"], 0);
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
}

/** A slot whose plug-in menu opens 4 s after its press, after the load has
    given up looking for it: a menu with its grab on the user's mouse and
    keyboard. */
class LogicMenuOpensLate : public LogicEndToEnd
{
protected:
    juce::String settings() const override { return " \"menuDelayMs\": 4000,"; }
};

TEST_F (LogicMenuOpensLate, TheLateMenuIsClosedAndSaidToBeLate)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ ((int) appState()["menusOpened"], 1);

    // A machine slow enough for the load's menu stages to outlast the 4 s
    // sees the menu in time, and loads: right too, but not this test's case.
    if (notices[0] == "Loaded ZamComp on Audio 1.")
    {
        EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ", "ZamComp"])");
        GTEST_SKIP() << "the menu came before the load gave up";
    }

    EXPECT_EQ (notices[0], "Logic's plugin menu opened too late, so Studio closed it. Existing plugins were kept.");
    EXPECT_TRUE (eventually ([&] { return ! (bool) appState()["menuOpen"] && (int) appState()["menusClosed"] == 1; }, 5000))
        << "the late menu is closed: " << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
    EXPECT_EQ (platform::activeWindowPid(), logicApp->pid) << "Logic stays in front";
}

/** The load's press opens no menu; the user opens the plug-in menu of
    slot 1 (holding Channel EQ) a while later: before the menu stages end,
    after them, or while the load watches for a late menu. */
class LogicUsersOwnMenu : public LogicEndToEnd, public ::testing::WithParamInterface<int>
{
protected:
    juce::String settings() const override
    {
        return " \"menuDelayMs\": -1, \"userMenu\": {\"slot\": 0, \"afterPressMs\": " + juce::String (GetParam()) + "},";
    }
};

TEST_P (LogicUsersOwnMenu, IsLeftOpenAndTheLoadSaysSo)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Another Logic slot's plugin menu was opened, so Studio stopped and left that menu to you. Existing plugins were kept." });
    const auto state = appState();
    EXPECT_EQ ((int) state["menusOpened"], 1);
    EXPECT_TRUE ((bool) state["menuOpen"]) << "the user's menu is left open: " << stateFile.loadFileAsString();
    EXPECT_EQ ((int) state["menuSlot"], 0);
    EXPECT_EQ ((int) state["menusClosed"], 0);
    EXPECT_EQ (juce::JSON::toString (state["tracks"][0]["effects"], true), R"(["Channel EQ"])");
}

INSTANTIATE_TEST_SUITE_P (AfterPress, LogicUsersOwnMenu, ::testing::Values (800, 1500, 2500));

/** The slot's menu opens late, 2.5 or 3.5 s after the press, and another
    window takes the focus 1.2 s into the load. */
class LogicLateMenuAfterFocusLoss : public LogicEndToEnd, public ::testing::WithParamInterface<int>
{
protected:
    juce::String settings() const override { return " \"menuDelayMs\": " + juce::String (GetParam()) + ","; }
};

TEST_P (LogicLateMenuAfterFocusLoss, IsClosedWithoutTakingTheFrontBack)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    const int pid = logicApp->pid;
    ASSERT_TRUE (eventually ([&] { return platform::activeWindowPid() == pid; }, 10000)) << "Logic is in front";

    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool switched = false;

    for (int i = 0; i < 2000 && daw->isLoadPending(); ++i)
    {
        if (! switched && juce::Time::getMillisecondCounterHiRes() - start >= 1200)
            switched = platform::activateTopLevelWindows (desktop->userWindow->pid) != 0;

        juce::Thread::sleep (20);
        daw->timerCallback();
    }

    ASSERT_TRUE (switched) << notices.joinIntoString ("; ");
    ASSERT_EQ (notices, juce::StringArray { "Logic lost focus before its Audio Unit was selected." });
    EXPECT_TRUE (eventually ([&] { return (int) appState()["menusOpened"] == 1 && ! (bool) appState()["menuOpen"]
                                          && (int) appState()["menusClosed"] == 1; }, 8000))
        << "the late menu is closed: " << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
    EXPECT_EQ (platform::activeWindowPid(), (int) desktop->userWindow->pid) << "the user's window stays in front";
}

INSTANTIATE_TEST_SUITE_P (MenuAfter, LogicLateMenuAfterFocusLoss, ::testing::Values (2500, 3500));

/** The user closes the slot's menu as soon as it shows. */
class LogicMenuClosedAtFirstSight : public LogicEndToEnd, public ::testing::WithParamInterface<int>
{
protected:
    juce::String settings() const override { return " \"escapeOnShowMs\": " + juce::String (GetParam()) + ","; }
};

TEST_P (LogicMenuClosedAtFirstSight, IsSaidToBeClosed)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Logic's plugin menu was closed before its Audio Unit was selected. Existing plugins were kept." });
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 4000.0) << "no watch for a late menu";
    EXPECT_EQ ((int) appState()["menusOpened"], 1);
    EXPECT_FALSE ((bool) appState()["menuOpen"]);
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ"])");
}

INSTANTIATE_TEST_SUITE_P (EscapeAfter, LogicMenuClosedAtFirstSight, ::testing::Values (65));

/** The user moves the selection through three tracks, each with its own
    plug-ins, every 150 or 400 ms while the Studio reads Logic. */
class LogicSelectionMoving : public LogicEndToEnd, public ::testing::WithParamInterface<int>
{
protected:
    juce::String settings() const override { return " \"switchEveryMs\": " + juce::String (GetParam()) + ","; }

    juce::String tracks() const override
    {
        return "[{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]},"
               " {\"name\": \"Audio 2\", \"kind\": \"audio\", \"format\": \"Mono\", \"effects\": [\"ZamComp\", \"ZamEQ2\"]},"
               " {\"name\": \"Audio 3\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": []}]";
    }
};

TEST_P (LogicSelectionMoving, NoReadingPairsOneTrackWithAnothersSlots)
{
    const std::map<juce::String, juce::String> strips { { "Audio 1", R"(["Channel EQ", ""])" },
                                                        { "Audio 2", R"(["ZamComp", "ZamEQ2", ""])" },
                                                        { "Audio 3", R"([""])" } };
    logic::Services services { platform::makeAccessibility(), {}, {}, std::make_shared<platform::FakePermissions>(),
                               platform::makeClock(), {} };
    logic::Session session { services, [] (int, bool) { return true; } };
    ASSERT_TRUE (eventually ([&] { return (services.accessibility->application (logicApp->pid)) != nullptr; }, 30000));

    int valid = 0, mixed = 0, changing = 0;
    juce::StringArray seen;

    for (int i = 0; i < 25; ++i)
    {
        const auto reading = logic::inspect (session, logicApp->pid);
        juce::Thread::sleep (100);

        if (reading.changing)
            ++changing;

        if (! reading.valid)
            continue;

        ++valid;
        const auto slots = juce::JSON::toString (logic::snapshot (reading, {}, {})["slots"], true);
        const auto it = strips.find (reading.target);

        if (it == strips.end() || it->second != slots)
        {
            ++mixed;
            seen.add (reading.target + " " + slots);
        }
    }

    EXPECT_EQ (mixed, 0) << seen.joinIntoString ("; ");
    RecordProperty ("valid", valid);
    RecordProperty ("changing", changing);
    std::cout << "switch every " << GetParam() << " ms: " << valid << " of 25 readings valid, " << changing << " changing" << std::endl;

    if (GetParam() >= 400)
    {
        EXPECT_GE (valid, 5) << "a selection that stays 400 ms is read";
    }
}

INSTANTIATE_TEST_SUITE_P (SwitchEvery, LogicSelectionMoving, ::testing::Values (150, 400));

/** Logic with 42 tracks in its track list, loaded into; with
    KXQ_TEST_LOGIC_LOAD=1 beside stress-ng with twice the cores' workers (a
    machine busy beyond its cores, which would slow every test beside it
    in the whole suite, so only when asked). */
class LogicManyTracks : public LogicEndToEnd
{
protected:
    std::unique_ptr<Child> stress;

    void SetUp() override
    {
        if (juce::String (std::getenv ("KXQ_TEST_LOGIC_LOAD")) == "1")
            stress = std::make_unique<Child> (std::vector<std::string> { "stress-ng", "--cpu",
                                                                         std::to_string (2 * juce::SystemStats::getNumCpus()),
                                                                         "--timeout", "240s", "--quiet" },
                                              Child::Options().killedAtEnd());

        LogicEndToEnd::SetUp();
    }

    void TearDown() override
    {
        LogicEndToEnd::TearDown();
        stress.reset();
    }

    juce::String tracks() const override
    {
        juce::String list ("[{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]}");

        for (int i = 2; i <= 42; ++i)
            list << ", {\"name\": \"Audio " << i << "\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": []}";

        return list + "]";
    }
};

TEST_F (LogicManyTracks, IsInspectedAndLoadedInto)
{
    if (stress != nullptr)
    {
        ASSERT_TRUE (stress->running()) << "stress-ng did not start (./setup.sh)";
    }

    const auto s = waitForStrip();
    ASSERT_TRUE ((bool) s["canLoad"]) << juce::JSON::toString (s);
    EXPECT_EQ (s["target"].toString(), "Audio 1");

    EXPECT_EQ (daw->load ("ZamComp", "AudioUnit", false, {}, -1, false, false, {}), "Loading ZamComp on Audio 1...");
    waitForConfirmation();

    ASSERT_EQ (notices, juce::StringArray { "Loaded ZamComp on Audio 1." });
    EXPECT_EQ (juce::JSON::toString (appState()["tracks"][0]["effects"], true), R"(["Channel EQ", "ZamComp"])");
}

/** A Logic stand-in whose window counts about `size` elements: tools with
    drop-downs of 40 entries each ahead of the Inspector and the track list. */
struct LargeLogic
{
    juce::File state = home().getChildFile ("large-logic-state.json");
    std::unique_ptr<Child> app;

    explicit LargeLogic (int size)
    {
        state.deleteFile();
        const auto config = home().getChildFile ("large-logic.json");
        writeBytes (config, "{\"state\": \"" + state.getFullPathName() + "\", \"filler\": " + juce::String (size) + ","
                            " \"tracks\": [{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]},"
                            "              {\"name\": \"Audio 2\", \"kind\": \"audio\", \"format\": \"Mono\", \"effects\": []}]}");
        app = std::make_unique<Child> (std::vector<std::string> { python, KXQ_TEST_DAW_DIR "/fake_logic_app.py",
                                                                  config.getFullPathName().toStdString() });
    }

    int elements() const { return (int) juce::JSON::parse (state.loadFileAsString())["elements"]; }
};

class LogicLargeWindows : public LogicEndToEnd, public ::testing::WithParamInterface<int> {};

// Inspections of a window of real size find the selected track and its
// strip inside the first pass's budget, as the worker runs them.
TEST_P (LogicLargeWindows, TheSelectedStripIsReadInTime)
{
    LargeLogic logic (GetParam());
    ASSERT_TRUE (eventually ([&] { return logic.elements() > 0; }, 60000)) << "the stand-in did not come up";
    EXPECT_NEAR (logic.elements(), GetParam(), 2);

    logic::Services services { platform::makeAccessibility(), {}, {}, std::make_shared<platform::FakePermissions>(),
                               platform::makeClock(), {} };
    logic::Session session { services, [] (int, bool) { return true; } };
    ASSERT_TRUE (eventually ([&] { return logic::inspect (session, logic.app->pid).valid; }, 30000))
        << "the stand-in is not on the accessibility bus";

    int valid = 0;

    for (int i = 0; i < 6; ++i)
    {
        const auto seen = logic::inspect (session, logic.app->pid);

        // An inspection that runs out of time (a machine loaded far beyond
        // its cores) says so, and nothing else; the worker reads again
        // 1.5 s later.
        if (! seen.valid)
        {
            EXPECT_TRUE (seen.unread);
            EXPECT_EQ (logic::snapshot (seen, {}, {})["error"].toString(), logic::unreadSentence);
            continue;
        }

        ++valid;
        EXPECT_EQ (seen.target, "Audio 1");
        EXPECT_EQ (seen.trackFormat, "Stereo");
        EXPECT_EQ (juce::JSON::toString (logic::snapshot (seen, {}, {})["slots"], true), R"(["Channel EQ", ""])");
    }

    // up to 500 elements most readings fit; the largest window may not fit at all on such a machine
    if (GetParam() <= 500)
    {
        EXPECT_GE (valid, 4);
    }
}

INSTANTIATE_TEST_SUITE_P (Elements, LogicLargeWindows, ::testing::Values (50, 200, 500, 1000));

// A walk's snapshot reads the same window as the element-by-element reads,
// less a closed drop-down's entries, and with every read once.
TEST_F (LogicEndToEnd, SnapshotReadsWhatTheElementsRead)
{
    LargeLogic logic (200);
    ASSERT_TRUE (eventually ([&] { return logic.elements() > 0; }, 60000));
    auto ax = platform::makeAccessibility();
    platform::AccessibleRef app;
    ASSERT_TRUE (eventually ([&] { return (app = ax->application (logic.app->pid)) != nullptr; }, 30000));

    // role, title, description and value of each element, in tree order
    const auto read = [] (const platform::AccessibleRef& root, bool intoDropDowns, int& dropDownsEntered)
    {
        juce::StringArray lines;
        std::function<void (const platform::AccessibleRef&, int)> walk = [&] (const platform::AccessibleRef& e, int depth)
        {
            juce::String line (juce::String::repeatedString (" ", depth));

            for (const auto* name : { "AXRole", "AXTitle", "AXDescription", "AXValue" })
            {
                platform::AccessibleValue v;
                e->attribute (name, v);
                line << v.text << " | ";
            }

            lines.add (line);
            platform::AccessibleValue kids;
            e->attribute ("AXChildren", kids);
            const bool dropDown = lines[lines.size() - 1].trim().startsWith ("AXPopUpButton");

            if (dropDown && ! kids.elements.empty())
                ++dropDownsEntered;

            if (dropDown && ! intoDropDowns)
                return;

            for (const auto& k : kids.elements)
                walk (k, depth + 1);
        };
        walk (root, 0);
        return lines;
    };

    platform::AccessibleValue windows;
    ASSERT_EQ (app->attribute ("AXWindows", windows), platform::accessibility::success);
    ASSERT_EQ (windows.elements.size(), 1u);

    int liveDropDowns = 0, snapshotDropDowns = 0;
    const auto live = read (windows.elements.front(), false, liveDropDowns);
    const auto view = app->snapshot();
    ASSERT_NE (view, nullptr);
    platform::AccessibleValue viewWindows;
    ASSERT_EQ (view->attribute ("AXWindows", viewWindows), platform::accessibility::success);
    ASSERT_EQ (viewWindows.elements.size(), 1u);
    const auto seen = read (viewWindows.elements.front(), true, snapshotDropDowns);

    EXPECT_EQ (seen.joinIntoString ("\n"), live.joinIntoString ("\n"));
    EXPECT_GT (live.size(), 100);
    EXPECT_GT (liveDropDowns, 0) << "element by element, a closed drop-down lists its entries";
    EXPECT_EQ (snapshotDropDowns, 0) << "the snapshot leaves them out";
    EXPECT_TRUE (seen.joinIntoString ("\n").contains ("AXMenuItem | New Software Instrument Track"))
        << "a menu bar's closed menus keep their items";

    // a kept answer: the window's elements are the same objects the next read finds
    platform::AccessibleValue again;
    view->attribute ("AXWindows", again);
    EXPECT_EQ (again.elements.front().get(), viewWindows.elements.front().get());
    EXPECT_TRUE (again.elements.front()->isSameElement (*windows.elements.front()));
}

// Logic's track list manages its descendants, so the bridge's object list
// stops at it; its rows are read a level at a time, every call of a level
// sent together. Forty tracks then cost about as many round trips as two,
// where rows read one at a time would cost several each.
TEST_F (LogicEndToEnd, TrackRowsAreReadALevelAtATime)
{
    constexpr int trackCount = 40;
    juce::String tracks ("[{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]}");

    for (int i = 2; i <= trackCount; ++i)
        tracks << ", {\"name\": \"Audio " << i << "\", \"kind\": \"audio\", \"format\": \"Mono\", \"effects\": []}";

    tracks << "]";
    const auto config = home().getChildFile ("many-tracks.json");
    writeBytes (config, "{\"state\": \"" + home().getChildFile ("many-tracks-state.json").getFullPathName() + "\","
                        " \"tracks\": " + tracks + "}");
    Child many ({ python, KXQ_TEST_DAW_DIR "/fake_logic_app.py", config.getFullPathName().toStdString() });

    // a still clock: no walk is cut short by time, whatever the load
    logic::Services services { platform::makeAccessibility(), {}, {}, std::make_shared<platform::FakePermissions>(),
                               std::make_shared<platform::FakeClock>(), {} };
    logic::Session session { services, [] (int, bool) { return true; } };

    const auto inspect = [&] (int pid, logic::Selection& seen)
    {
        const auto before = platform::accessibility::roundTrips();
        seen = logic::inspect (session, pid);
        return platform::accessibility::roundTrips() - before;
    };

    // the fixture's stand-in with two tracks beside this one with forty, each
    // read whole (a read left unanswered on a loaded machine is tried again);
    // a level whose answers came too late on such a machine is read singly,
    // so up to five whole readings are taken and one of them is enough
    logic::Selection two, forty;
    long long twoTrips = 0, fortyTrips = 0;
    int wholeReadings = 0;
    ASSERT_TRUE (eventually ([&]
    {
        twoTrips = inspect (logicApp->pid, two);
        fortyTrips = inspect (many.pid, forty);

        if (! (two.valid && two.complete && forty.valid && forty.complete))
            return false;

        ++wholeReadings;
        return fortyTrips - twoTrips < trackCount - 2 || wholeReadings == 5;
    }, 60000, 300)) << "the stand-ins were not read whole";

    EXPECT_EQ (forty.target, "Audio 1");
    EXPECT_EQ (juce::JSON::toString (logic::snapshot (forty, {}, {})["slots"], true), R"(["Channel EQ", ""])");
    EXPECT_LT (fortyTrips - twoTrips, trackCount - 2)
        << "forty tracks took " << fortyTrips << " round trips, two took " << twoTrips;

    // A walk's deadline bounds those level reads too: with its time gone, the
    // list's rows are not asked for a level at a time (only its own children,
    // once, for the walk to find out that its time is up).
    const auto trackList = [&] (const platform::AccessibleRef& view)
    {
        platform::AccessibleRef found;
        std::function<void (const platform::AccessibleRef&)> search = [&] (const platform::AccessibleRef& e)
        {
            if (found != nullptr)
                return;

            if (accessible::text (e, "AXRole") == "AXList" && accessible::text (e, "AXDescription") == "Tracks")
            {
                found = e;
                return;
            }

            for (const auto& k : accessible::elements (e, "AXChildren", 1600))
                search (k);
        };

        for (const auto& w : accessible::elements (view, "AXWindows", 8))
            search (w);

        return found;
    };

    auto app = platform::makeAccessibility()->application (many.pid);
    ASSERT_NE (app, nullptr);
    long long levelsTrips = 0;

    for (const bool timeLeft : { true, false })
    {
        auto view = app->snapshot();
        ASSERT_NE (view, nullptr);
        const auto list = trackList (view);
        ASSERT_NE (list, nullptr);
        list->setDeadline (juce::Time::getMillisecondCounterHiRes() + (timeLeft ? 60000.0 : -1.0));
        const auto before = platform::accessibility::roundTrips();
        platform::AccessibleValue rows;
        list->attribute ("AXChildren", rows);
        const auto trips = platform::accessibility::roundTrips() - before;

        if (timeLeft)
        {
            levelsTrips = trips;
            EXPECT_GE (trips, 2) << "the rows and their labels, a level at a time";
        }
        else
        {
            EXPECT_LE (trips, 1) << "no level read once the walk's time is up (with time: " << levelsTrips << ")";
        }
    }
}

// Keys go to Logic only while one of its windows holds the focus: with
// another window in front, nothing is posted and the front stays where the
// user put it.
TEST_F (LogicEndToEnd, KeysGoToLogicOnlyWhileItHoldsTheFocus)
{
    ASSERT_TRUE ((bool) waitForStrip()["canLoad"]);
    const int pid = logicApp->pid, userPid = desktop->userWindow->pid;
    const platform::InputEvents::Target logic { pid, {}, true };
    const auto k = platform::keys::keyCodeForCharacter ('k');
    using Delivery = platform::InputEvents::Delivery;
    auto events = platform::makeInputEvents();

    ASSERT_NE (platform::activateTopLevelWindows (userPid), 0u);
    ASSERT_TRUE (eventually ([&] { return platform::activeWindowPid() == userPid; }, 10000));
    EXPECT_EQ (events->strokeKeyTo (logic, k, platform::modifiers::none), Delivery::notPosted);
    EXPECT_EQ (events->postKeyTo (logic, k, true, platform::modifiers::none), Delivery::notPosted);
    juce::Thread::sleep (300);
    EXPECT_EQ (platform::activeWindowPid(), userPid) << "the front is not taken back";
    EXPECT_EQ (appState()["keys"].size(), 0) << stateFile.loadFileAsString();

    ASSERT_NE (platform::activateTopLevelWindows (pid), 0u);
    ASSERT_TRUE (eventually ([&] { return platform::activeWindowPid() == pid; }, 10000));
    EXPECT_TRUE (eventually ([&] { return events->strokeKeyTo (logic, k, platform::modifiers::none) == Delivery::taken; }, 5000));
    EXPECT_TRUE (eventually ([&] { return appState()["keys"].size() > 0; }, 5000)) << stateFile.loadFileAsString();
    EXPECT_EQ (appState()["keys"][0].toString(), "k");
    EXPECT_EQ (events->strokeKeyTo ({ 999999, {}, true }, platform::keys::escape, platform::modifiers::none), Delivery::notPosted)
        << "no window, nothing posted";
}
}
}
