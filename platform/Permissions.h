#pragma once

#include <memory>

namespace studio::platform
{
/** The permissions the system grants the application for controlling other
    applications: Accessibility trust, posting input events and screen capture.

    On the Linux desktop: reading other applications needs the accessibility
    bus (AT-SPI), reachable and switched on for the session (org.a11y.Status
    IsEnabled; an address given in $AT_SPI_BUS_ADDRESS counts as switched
    on); asking for it switches it on. Posting events needs the XTest
    extension on the display. X11 lets every client capture the screen.
    Tests use a fake to take them away.
*/
class Permissions
{
public:
    virtual ~Permissions() = default;

    /** True when the application may inspect and drive other applications. */
    virtual bool accessibilityTrusted() = 0;

    /** Asks the user for that trust with the system's prompt; returns the
        trust afterwards. */
    virtual bool promptForAccessibility() = 0;

    /** True when the application may post synthetic input events. */
    virtual bool canPostEvents() = 0;

    /** True when the application may capture the screen. */
    virtual bool screenCaptureAllowed() = 0;

    /** Asks for screen capture; returns whether it is allowed afterwards. */
    virtual bool requestScreenCapture() = 0;
};

/** The Linux permissions (see above). */
std::unique_ptr<Permissions> makePermissions();
}
