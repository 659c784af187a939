/*
 * Opens a private X connection, selects raw pointer motion on its root window and lets JUCE's
 * Linux event loop call back when the descriptor has data. select() sets what the server sends;
 * read() turns what arrives into at most one callback. A null display marks the object as
 * unavailable, and select() then does nothing.
 */
#include "window/PointerMotion.h"

#include <fcntl.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace studio
{
struct PointerMotion::Impl
{
    std::function<void()> moved;
    ::Display* display = nullptr;
    // Assigned by the server at run time; read() matches it to tell XInput's generic events from
    // other extensions'.
    int opcode = 0;
    bool watching = false;

    explicit Impl (std::function<void()> callback) : moved (std::move (callback))
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        int event = 0, error = 0, major = 2, minor = 2;

        if (! XQueryExtension (display, "XInputExtension", &opcode, &event, &error)
            || XIQueryVersion (display, &major, &minor) != Success || major < 2)
        {
            // Nulling the pointer as well keeps select() and the destructor off the closed
            // connection.
            XCloseDisplay (display);
            display = nullptr;
            return;
        }

        fcntl (ConnectionNumber (display), F_SETFD, FD_CLOEXEC);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { read(); });
    }

    ~Impl()
    {
        if (display != nullptr)
        {
            // Must precede the close: the callback captures this, and a closed descriptor's number
            // can be reused.
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
            XCloseDisplay (display);
        }
    }

    void select (bool on)
    {
        if (display == nullptr || on == watching)
            return;

        watching = on;
        // Stays all zero when turning off: each selection replaces the previous one for these
        // devices, so an empty mask ends it.
        unsigned char bits[XIMaskLen (XI_LASTEVENT)] {};

        if (on)
            XISetMask (bits, XI_RawMotion);

        XIEventMask mask {};
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = (int) sizeof (bits);
        mask.mask = bits;
        XISelectEvents (display, DefaultRootWindow (display), &mask, 1);

        // Once watching, every later motion is sure to be told: the server
        // has taken the selection when this returns (one round trip, as the
        // pointer comes to rest; a look at the pointer after it sees any
        // motion before).
        if (on)
            XSync (display, False);
        else
            XFlush (display);
    }

    void read()
    {
        bool any = false;

        // Drains fully because Xlib may have moved several events into its own queue, for which
        // the descriptor would not signal again.
        while (display != nullptr && XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode
                && XGetEventData (display, &event.xcookie))
            {
                any = any || event.xcookie.evtype == XI_RawMotion;
                XFreeEventData (display, &event.xcookie);
            }
        }

        // Events still on their way after the watch ended are not news.
        if (any && watching && moved != nullptr)
            moved();
    }
};

PointerMotion::PointerMotion (std::function<void()> moved) : impl (std::make_unique<Impl> (std::move (moved))) {}

PointerMotion::~PointerMotion() = default;

bool PointerMotion::isAvailable() const
{
    return impl->display != nullptr;
}

void PointerMotion::setWatching (bool watching)
{
    impl->select (watching);
}
}
