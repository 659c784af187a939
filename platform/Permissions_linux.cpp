/*
 * Answers permission questions by probing D-Bus and the X server. The probes block, so the
 * accessibility and XTest answers are each kept for a second, while screen capture is answered
 * with a constant. The accessibility check goes from the session bus to the address of the
 * accessibility bus, then to a connection there and one round trip over it. One mutex guards the
 * kept answers and both connections; sessionBus and checkAccessibility do not take it themselves
 * and rely on the caller holding it.
 */
#include "platform/Permissions.h"

#include <juce_core/juce_core.h>

#include <gio/gio.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

namespace studio::platform
{
namespace
{
/** How long an answer is kept: the DAW state asks ten times a second. */
constexpr double keepMs = 1000.0;

/** A short call on a bus; the reply (owned by the caller) or null. */
GVariant* callBus (GDBusConnection* connection, const char* name, const char* path, const char* interface,
                   const char* method, GVariant* args, const char* replyType)
{
    // Blocks for up to 2000 ms. An error, a timeout and a reply of a type other than replyType all
    // end as null. The call consumes a floating args, so callers pass the result of g_variant_new
    // without releasing it.
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (connection, name, path, interface, method, args, G_VARIANT_TYPE (replyType),
                                               G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_clear_error (&error);
    return reply;
}

class LinuxPermissions final : public Permissions
{
public:
    ~LinuxPermissions() override
    {
        // connect leaves one reference in each of these pointers, and it is given back here.
        if (session != nullptr)
            g_object_unref (session);

        if (a11yBus != nullptr)
            g_object_unref (a11yBus);
    }

    bool accessibilityTrusted() override
    {
        // Held across the bus calls too, so a second thread waits for the first one's answer
        // instead of probing as well.
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Zero means there is no answer to reuse. With a check made at 5000 ms, a call at 5999
        // returns the kept answer and one at 6000 checks again.
        if (now - accessibilityCheckedMs >= keepMs || accessibilityCheckedMs == 0)
        {
            trusted = checkAccessibility();
            accessibilityCheckedMs = now;
        }

        return trusted;
    }

    bool promptForAccessibility() override
    {
        {
            // The inner scope must end before accessibilityTrusted is called below: it takes the
            // same mutex, which is not recursive, and would otherwise deadlock.
            const std::lock_guard<std::mutex> guard (lock);

            // The desktop has no prompt: the user's request turns the
            // session's assistive-technology switch on, where there is a bus.
            if (auto* bus = sessionBus(); bus != nullptr && ! checkAccessibility())
                if (auto* reply = callBus (bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                           g_variant_new ("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean (TRUE)),
                                           "()"))
                    g_variant_unref (reply);

            // Drops the kept answer, so the value returned below comes from a new check made after
            // the switch was set.
            accessibilityCheckedMs = 0;
        }

        return accessibilityTrusted();
    }

    bool canPostEvents() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const juce::String display (std::getenv ("DISPLAY"));
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // The answer belongs to one display, so a changed $DISPLAY asks again at once, whatever
        // the age of the kept answer.
        if (display != checkedDisplay || now - eventsCheckedMs >= keepMs || eventsCheckedMs == 0)
        {
            xtest = hasXTest();
            checkedDisplay = display;
            eventsCheckedMs = now;
        }

        return xtest;
    }

    // X11 lets every client read the screen (XComposite, XGetImage).
    bool screenCaptureAllowed() override { return true; }
    bool requestScreenCapture() override { return true; }

private:
    // Guards all the fields below.
    std::mutex lock;
    bool trusted = false, xtest = false;
    double accessibilityCheckedMs = 0, eventsCheckedMs = 0;
    juce::String checkedDisplay;

    GDBusConnection* session = nullptr;
    // The address last passed to connect for this bus; a different one makes connect drop the old
    // connection.
    juce::String sessionAddress;
    GDBusConnection* a11yBus = nullptr;
    juce::String a11yAddress;

    /** A connection to the session bus named now by the environment, kept
        while that name stays and the connection is open; null when there is
        none. */
    GDBusConnection* sessionBus()
    {
        // The address is looked up at each call, which is how a changed environment is noticed.
        // The result is borrowed: the session member holds the reference.
        GError* error = nullptr;
        auto* raw = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error (&error);
        const juce::String address (raw != nullptr ? juce::CharPointer_UTF8 (raw) : juce::CharPointer_UTF8 (""));
        g_free (raw);
        return connect (session, sessionAddress, address, true);
    }

    // Serves both buses: kept and keptAddress refer to the member pair of one of them. Callers
    // must not release the result.
    static GDBusConnection* connect (GDBusConnection*& kept, juce::String& keptAddress, const juce::String& address, bool messageBus)
    {
        if (kept != nullptr && (keptAddress != address || g_dbus_connection_is_closed (kept)))
        {
            g_object_unref (kept);
            kept = nullptr;
        }

        // With an empty address nothing is opened, and a connection kept for an earlier address
        // has already been dropped above, so the result is null.
        if (kept == nullptr && address.isNotEmpty())
        {
            GError* error = nullptr;
            // The message-bus flag makes GIO send the Hello greeting, which a bus daemon requires
            // before it passes on other calls.
            kept = g_dbus_connection_new_for_address_sync (address.toRawUTF8(),
                                                           (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                   | (messageBus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : 0)),
                                                           nullptr, nullptr, &error);
            g_clear_error (&error);

            // Losing the bus must not end the process; the closed connection is replaced at the
            // next call.
            if (kept != nullptr)
                g_dbus_connection_set_exit_on_close (kept, FALSE);
        }

        // Stored even when connecting failed; as kept is then null, the next call tries again.
        keptAddress = address;
        return kept;
    }

    /** The accessibility bus can be reached and the session has assistive
        technologies switched on (org.a11y.Status IsEnabled). An address set
        in $AT_SPI_BUS_ADDRESS needs no switch: it was set for this purpose. */
    bool checkAccessibility()
    {
        juce::String address (std::getenv ("AT_SPI_BUS_ADDRESS"));
        const bool given = address.isNotEmpty();
        bool enabled = given;

        if (auto* bus = sessionBus())
        {
            if (! given)
            {
                if (auto* reply = callBus (bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)"))
                {
                    const gchar* text = nullptr;
                    // The & makes text point into the reply, so it has to be copied before the
                    // reply is released.
                    g_variant_get (reply, "(&s)", &text);
                    address = juce::String (juce::CharPointer_UTF8 (text));
                    g_variant_unref (reply);
                }
            }

            if (auto* reply = callBus (bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new ("(ss)", "org.a11y.Status", "IsEnabled"), "(v)"))
            {
                GVariant* value = nullptr;
                // Unpacking v hands over a new reference to the inner value, so value and reply
                // are both released. A value that is not a boolean counts as switched off.
                g_variant_get (reply, "(v)", &value);
                enabled = g_variant_is_of_type (value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean (value);
                g_variant_unref (value);
                g_variant_unref (reply);
            }
        }

        if (! enabled || address.isEmpty())
            return false;

        // reachable: a connection to it is open, and answers
        auto* a11y = connect (a11yBus, a11yAddress, address, true);

        if (a11y == nullptr)
            return false;

        // GetId is answered by the bus daemon itself, so a reply shows that the connection still
        // works; its content is not used.
        auto* reply = callBus (a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, "(s)");

        if (reply == nullptr)
            return false;

        g_variant_unref (reply);
        return true;
    }

    /** The display in $DISPLAY offers the XTest extension. */
    static bool hasXTest()
    {
        // A connection opened just for this question follows the present $DISPLAY and shares no
        // Xlib state with other code.
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        int event = 0, error = 0, major = 0, minor = 0;
        const bool present = XTestQueryExtension (display, &event, &error, &major, &minor) == True;
        XCloseDisplay (display);
        return present;
    }
};
}

std::unique_ptr<Permissions> makePermissions()
{
    return std::make_unique<LinuxPermissions>();
}
}
