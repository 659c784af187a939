#pragma once

// A suite of end-to-end tests sharing one private desktop.

#include "platform/Permissions.h"

#include <gtest/gtest.h>

// Xlib last: its macros clash with the framework's names
#include "tests/daw/EndToEndDesktop.h"

namespace studio::test
{
/** Tests on one desktop shared by the suite, inside a D-Bus session of
    their own (dbus-run-session), which starts the accessibility bus. A
    suite's own SetUp calls this one's first and stops when it skipped or
    failed. */
class DesktopSuite : public ::testing::Test
{
protected:
    static inline std::unique_ptr<Desktop> desktop;
    static inline bool desktopReady = false;

    static bool hasOwnSession() { return juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isNotEmpty(); }

    /** The home the suite's desktop was set up in: each test is given a
        fresh one, but this suite's programs and settings live in this one. */
    static inline std::string suiteHome, suiteConfig;

    static void keepSuiteHome()
    {
        if (! suiteHome.empty())
        {
            setenv ("HOME", suiteHome.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", suiteConfig.c_str(), 1);
        }
    }

    static void SetUpTestSuite()
    {
        suiteHome = juce::String (std::getenv ("HOME")).toStdString();
        suiteConfig = juce::String (std::getenv ("XDG_CONFIG_HOME")).toStdString();

        if (! hasOwnSession())
            return;

        desktop = std::make_unique<Desktop>();
        desktopReady = desktop->start();

        // the user has allowed DAW control: the session's accessibility is on
        if (desktopReady)
            desktopReady = platform::makePermissions()->promptForAccessibility();
    }

    static void TearDownTestSuite()
    {
        desktop.reset();
    }

    void SetUp() override
    {
        keepSuiteHome();

        if (! hasOwnSession())
            GTEST_SKIP() << "needs its own D-Bus session (run under dbus-run-session)";

        ASSERT_TRUE (desktopReady) << "no X server with a window manager";
    }

    /** Whether the suite's SetUp may go on after this one's. */
    static bool ready() { return ! IsSkipped() && ! HasFatalFailure(); }
};
}
