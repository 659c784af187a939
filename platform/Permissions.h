#pragma once

#include <memory>

namespace studio::platform
{
/** The permissions the system grants the application for controlling other
    applications: Accessibility trust, posting input events and screen capture.

    X11 has no per-application gate for any of them: every client may read
    other windows, capture the screen and post input through XTest. The Linux
    implementation therefore reports each permission as granted; tests use a
    fake to take them away.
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

/** The Linux permissions (all granted, see above). */
std::unique_ptr<Permissions> makePermissions();
}
