#pragma once

// A suite of end-to-end tests of the DAW connection sharing one private desktop.

#include "daw/DawConnection.h"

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

    std::unique_ptr<DawConnection> daw;
    juce::StringArray notices;   // what the connection told the user

    static bool hasOwnSession() { return juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isNotEmpty(); }

    static void SetUpTestSuite()
    {
        if (! hasOwnSession())
            return;

        desktop = std::make_unique<Desktop>();
        desktopReady = desktop->start();
    }

    static void TearDownTestSuite()
    {
        desktop.reset();
    }

    void SetUp() override
    {
        if (! hasOwnSession())
            GTEST_SKIP() << "needs its own D-Bus session (run under dbus-run-session)";

        ASSERT_TRUE (desktopReady) << "no X server with a window manager";
    }

    /** Makes the DAW connection, with the adapters of this tree. */
    void connect()
    {
        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
    }

    /** Whether the suite's SetUp may go on after this one's. */
    static bool ready() { return ! IsSkipped() && ! HasFatalFailure(); }
};
}
