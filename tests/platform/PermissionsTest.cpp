// The desktop's permissions checked for real: posting events needs the XTest
// extension on the display, reading other applications needs the
// accessibility bus, reachable and switched on for the session. Each is
// tried on servers and buses of the test's own, with and without.

#include "platform/Permissions.h"
#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
/** Sets an environment variable (or unsets it, for an empty value) until the end of the scope. */
struct ScopedVariable
{
    ScopedVariable (const char* n, const juce::String& value) : name (n), had (std::getenv (n) != nullptr), old (std::getenv (n))
    {
        set (value, value.isNotEmpty());
    }

    ~ScopedVariable() { set (old, had); }

    void set (const juce::String& value, bool present)
    {
        if (present)
            ::setenv (name, value.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    bool had;
    juce::String old;
};

TEST (Permissions, PostingEventsNeedsXTestOnTheDisplay)
{
    std::unique_ptr<Child> with, without;
    // -noreset: each check's connection is the server's only client, and a
    // server that resets when its last client leaves refuses the next
    // connection for a moment (a user's display always has clients).
    const auto withName = startXvfb (with, { "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset" });
    const auto withoutName = startXvfb (without, { "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset", "-extension", "XTEST" });
    ASSERT_FALSE (withName.empty());
    ASSERT_FALSE (withoutName.empty());

    struct Row { const char* label; juce::String display; bool allowed; };
    const Row rows[] = {
        { "XTest present", withName, true },
        { "XTest left out of the server", withoutName, false },
        { "no display", "", false },
        { "a display that is not there", ":4077", false },
    };

    // one object for all: an answer is kept for one display only
    const auto permissions = platform::makePermissions();

    for (const auto& row : rows)
    {
        const ScopedVariable display ("DISPLAY", row.display);
        EXPECT_EQ (permissions->canPostEvents(), row.allowed) << row.label;
        EXPECT_EQ (platform::makePermissions()->canPostEvents(), row.allowed) << row.label << " (new object)";
    }
}

/** A session bus of the test's own; with services, it starts the
    accessibility bus when asked, as the user's session does. */
struct SessionBus
{
    std::unique_ptr<Child> daemon;
    juce::String address;

    explicit SessionBus (bool withServices)
    {
        const auto folder = home().getChildFile ("bus-" + juce::String (withServices ? "services" : "bare"));
        folder.createDirectory();
        const auto socket = folder.getChildFile ("bus");
        socket.deleteFile();
        address = "unix:path=" + socket.getFullPathName();
        std::vector<std::string> args { "dbus-daemon", "--nofork", "--address=" + address.toStdString() };

        if (withServices)
        {
            args.push_back ("--session");
        }
        else
        {
            // no service directory: nothing can be started on it
            const auto config = folder.getChildFile ("bare.conf");
            config.replaceWithText ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
            args.push_back ("--config-file=" + config.getFullPathName().toStdString());
        }

        daemon = std::make_unique<Child> (args);
        eventually ([&] { return socket.exists(); }, 20000);
    }
};

TEST (Permissions, AccessibilityNeedsTheBusReachableAndSwitchedOn)
{
    const ScopedVariable given ("AT_SPI_BUS_ADDRESS", {});

    {
        // no session bus at all
        const ScopedVariable session ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kxq-bus");
        EXPECT_FALSE (platform::makePermissions()->accessibilityTrusted());
        EXPECT_FALSE (platform::makePermissions()->promptForAccessibility()) << "nothing to switch on";
    }

    {
        // a session without the accessibility bus
        SessionBus bare (false);
        const ScopedVariable session ("DBUS_SESSION_BUS_ADDRESS", bare.address);
        EXPECT_FALSE (platform::makePermissions()->accessibilityTrusted());
        EXPECT_FALSE (platform::makePermissions()->promptForAccessibility());
    }

    {
        // a session that has one, switched off until the user asks for it
        SessionBus full (true);
        const ScopedVariable session ("DBUS_SESSION_BUS_ADDRESS", full.address);
        const auto permissions = platform::makePermissions();
        EXPECT_FALSE (permissions->accessibilityTrusted()) << "off by default";
        EXPECT_TRUE (permissions->promptForAccessibility());
        EXPECT_TRUE (permissions->accessibilityTrusted());
        EXPECT_TRUE (platform::makePermissions()->accessibilityTrusted()) << "the switch is the session's";

        // an address given by hand counts when something answers there
        {
            const ScopedVariable noSession ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kxq-bus");
            const ScopedVariable address ("AT_SPI_BUS_ADDRESS", full.address);
            EXPECT_TRUE (platform::makePermissions()->accessibilityTrusted());
        }

        {
            const ScopedVariable address ("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/kxq-a11y");
            EXPECT_FALSE (platform::makePermissions()->accessibilityTrusted()) << "not reachable";
        }
    }
}
}
}
