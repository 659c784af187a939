// The tray selection on X11: a tray announces itself with a MANAGER client
// message on the root window once it owns the selection, and goes away with
// its owner window.

#include "platform/TrayHost.h"

#include <juce_events/juce_events.h>

#include <atomic>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace studio::platform
{
namespace
{
// The tray's windows belong to another program and can vanish between any two
// requests; an error about them on our own connection is expected and must not
// end the program (Xlib's default handler exits). Errors of other connections
// go to the handler that was there before.
std::atomic<::Display*> ownDisplay { nullptr };
XErrorHandler previousHandler = nullptr;

int ignoreOwnErrors (::Display* display, XErrorEvent* event)
{
    if (display == ownDisplay.load())
        return 0;

    return previousHandler != nullptr ? previousHandler (display, event) : 0;
}
}

struct TrayHost::Impl
{
    ::Display* display = nullptr;
    ::Atom selection = 0, manager = 0, colours = 0;
    ::Window owner = 0;
    std::function<void (bool)>* onChange = nullptr;
    ::Window icon = 0;
    int iconWidth = 0, iconHeight = 0;

    /** Puts the icon's minimum size back into its size hints whenever
        they lack it: the framework rewrites them as it places the window. */
    void keepIconSize()
    {
        XSizeHints current {};
        long supplied = 0;
        const bool read = XGetWMNormalHints (display, icon, &current, &supplied) != 0;

        if (read && (current.flags & PMinSize) != 0 && current.min_width == iconWidth && current.min_height == iconHeight)
            return;

        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize | PBaseSize;
            hints->min_width = hints->base_width = iconWidth;
            hints->min_height = hints->base_height = iconHeight;
            XSetWMNormalHints (display, icon, hints);
            XFree (hints);
            XFlush (display);
        }
    }

    /** Reads the selection's owner and watches it for its end. */
    void findOwner()
    {
        XGrabServer (display);
        owner = XGetSelectionOwner (display, selection);

        if (owner != 0)
            XSelectInput (display, owner, StructureNotifyMask);

        XUngrabServer (display);
        XSync (display, False);
    }

    void readEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);
            const bool had = owner != 0;

            if (event.type == ClientMessage && event.xclient.message_type == manager
                && (::Atom) event.xclient.data.l[1] == selection)
                findOwner();
            else if (event.type == DestroyNotify && event.xdestroywindow.window == owner && owner != 0)
                findOwner();
            else
            {
                if (event.type == PropertyNotify && event.xproperty.window == icon && icon != 0
                    && event.xproperty.atom == XA_WM_NORMAL_HINTS && event.xproperty.state == PropertyNewValue)
                    keepIconSize();

                continue;
            }

            if (had != (owner != 0) || event.type == ClientMessage)
                if (onChange != nullptr && *onChange)
                    (*onChange) (owner != 0);
        }
    }
};

TrayHost::TrayHost() : impl (std::make_unique<Impl>())
{
    impl->onChange = &onChange;
    impl->display = XOpenDisplay (nullptr);

    if (impl->display == nullptr)
        return;

    auto* d = impl->display;
    ownDisplay = d;

    if (auto* old = XSetErrorHandler (ignoreOwnErrors); old != ignoreOwnErrors)
        previousHandler = old;

    const auto name = "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (d));
    impl->selection = XInternAtom (d, name.toRawUTF8(), False);
    impl->manager = XInternAtom (d, "MANAGER", False);
    impl->colours = XInternAtom (d, "_NET_SYSTEM_TRAY_COLORS", False);

    XSelectInput (d, DefaultRootWindow (d), StructureNotifyMask);
    impl->findOwner();

    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (d), [i = impl.get()] (int) { i->readEvents(); });
}

TrayHost::~TrayHost()
{
    if (impl->display == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (impl->display));
    XCloseDisplay (impl->display);
    ownDisplay = nullptr;
}

bool TrayHost::present() const
{
    return impl->owner != 0;
}

juce::uint32 TrayHost::iconColour (juce::uint32 fallback) const
{
    if (impl->display == nullptr || impl->owner == 0)
        return fallback;

    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    auto colour = fallback;

    // Twelve cardinals: foreground, error, warning, success, as red, green, blue of 16 bits each.
    if (XGetWindowProperty (impl->display, impl->owner, impl->colours, 0, 12, False, XA_CARDINAL,
                            &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        if (format == 32 && count >= 3)
        {
            const auto* v = reinterpret_cast<const unsigned long*> (data);
            colour = 0xff000000u | (juce::uint32) ((v[0] >> 8) & 0xff) << 16
                   | (juce::uint32) ((v[1] >> 8) & 0xff) << 8 | (juce::uint32) ((v[2] >> 8) & 0xff);
        }

        XFree (data);
    }

    return colour;
}
}

namespace studio::platform
{
void TrayHost::requestIconSize (void* nativeWindow, int width, int height)
{
    if (impl->display == nullptr || nativeWindow == nullptr)
        return;

    impl->icon = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    impl->iconWidth = width;
    impl->iconHeight = height;
    XSelectInput (impl->display, impl->icon, PropertyChangeMask);
    impl->keepIconSize();
    XSync (impl->display, False);
}
}
