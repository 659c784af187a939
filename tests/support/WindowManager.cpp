/*
 * Tells whether a window manager has announced itself on a display, by looking for the client list
 * property on the root window.
 */
#include "tests/support/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace studio::test
{
bool windowManagerReady (const char* displayName)
{
    auto* display = XOpenDisplay (displayName);

    if (display == nullptr)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Zero length asks for the type alone. The call succeeds even when the property is absent, so
    // the type must be checked too.
    const bool listed = XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_CLIENT_LIST", False),
                                            0, 0, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
                     && type == XA_WINDOW;

    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);
    return listed;
}
}
