// The tray on X11. A tray announces itself with a MANAGER client message on
// the root window once it owns the selection, and goes away with its owner
// window. An icon asks to dock with a _NET_SYSTEM_TRAY_OPCODE message; the
// tray then reparents the icon window into one of its own and, as the
// window's _XEMBED_INFO asks, maps it there.

#include "platform/TrayHost.h"

#include <juce_events/juce_events.h>

#include <atomic>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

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

constexpr long dockRequest = 0;
constexpr long xembedVersion = 0, xembedMapped = 1;

/** A colour from a TrueColor pixel of 8 bits a channel. */
juce::Colour colourOfPixel (unsigned long pixel, const Visual& visual)
{
    auto channel = [pixel] (unsigned long mask) -> juce::uint8
    {
        if (mask == 0)
            return 0;

        int shift = 0;

        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto max = mask >> shift;
        return (juce::uint8) (((pixel & mask) >> shift) * 255 / max);
    };

    return juce::Colour (channel (visual.red_mask), channel (visual.green_mask), channel (visual.blue_mask));
}
}

struct TrayHost::Impl
{
    ::Display* display = nullptr;
    ::Window root = 0;
    ::Atom selection = 0, manager = 0, colours = 0, trayVisual = 0, opcode = 0, xembedInfo = 0, netWmName = 0, utf8 = 0, wakeAtom = 0;
    ::Window owner = 0;
    std::function<void (bool)>* onChange = nullptr;
    std::function<void()>* onPressed = nullptr;
    std::function<void (bool, juce::Rectangle<int>)>* onHover = nullptr;

    // The icon.
    ::Window icon = 0;
    ::Window iconParent = 0;
    Visual* iconVisual = nullptr;
    int iconDepth = 0;
    ::Colormap iconColormap = 0;
    bool ownColormap = false;
    int iconWidth = 0, iconHeight = 0, requestedSide = 0;
    unsigned int pressedButton = 0;
    Painter painter;
    std::function<void (juce::Rectangle<int>)> clicked;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    /** Any call on this connection outside readEvents (a round trip, or a
        flush, which also reads what has come in) may take the server's
        events off the socket into Xlib's queue. The message loop, which
        wakes only when the socket has data, would then leave them there
        until some other event comes: a click on the icon would wait while
        the pointer rests. So what such a call left queued is read soon. */
    void readQueuedSoon()
    {
        if (display == nullptr || XEventsQueued (display, QueuedAlready) == 0)
            return;

        juce::MessageManager::callAsync ([this, weak = std::weak_ptr<bool> (alive)]
        {
            if (weak.lock() != nullptr)
                readEvents();
        });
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

    /** The visual the tray asks its icons to use, if it names one. */
    bool findTrayVisual (XVisualInfo& found)
    {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        VisualID id = 0;

        if (XGetWindowProperty (display, owner, trayVisual, 0, 1, False, XA_VISUALID, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            if (format == 32 && count == 1)
                id = (VisualID) *reinterpret_cast<const unsigned long*> (data);

            XFree (data);
        }

        if (id == 0)
            return false;

        XVisualInfo wanted {};
        wanted.visualid = id;
        int n = 0;
        auto* infos = XGetVisualInfo (display, VisualIDMask, &wanted, &n);

        if (infos == nullptr)
            return false;

        const bool ok = n > 0 && infos[0].c_class == TrueColor;

        if (ok)
            found = infos[0];

        XFree (infos);
        return ok;
    }

    void setSizeHints (int width, int height)
    {
        if (auto* hints = XAllocSizeHints())
        {
            hints->flags = PMinSize | PBaseSize;
            hints->min_width = hints->base_width = width;
            hints->min_height = hints->base_height = height;
            XSetWMNormalHints (display, icon, hints);
            XFree (hints);
        }
    }

    bool createIcon (int size)
    {
        XVisualInfo info {};
        const int screen = DefaultScreen (display);
        XSetWindowAttributes attributes {};
        unsigned long mask = CWEventMask | CWBorderPixel | CWColormap;

        if (findTrayVisual (info) && info.depth != DefaultDepth (display, screen))
        {
            // The tray's own visual (an ARGB one on a composited tray): clear
            // pixels let its background through.
            iconVisual = info.visual;
            iconDepth = info.depth;
            iconColormap = XCreateColormap (display, root, iconVisual, AllocNone);
            ownColormap = true;
            attributes.background_pixel = 0;
            mask |= CWBackPixel;
        }
        else
        {
            // The screen's visual, and the background of whatever window
            // holds the icon, drawn by the server.
            iconVisual = DefaultVisual (display, screen);
            iconDepth = DefaultDepth (display, screen);
            iconColormap = DefaultColormap (display, screen);
            ownColormap = false;
            attributes.background_pixmap = ParentRelative;
            mask |= CWBackPixmap;
        }

        attributes.border_pixel = 0;
        attributes.colormap = iconColormap;
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
                              | EnterWindowMask | LeaveWindowMask;

        icon = XCreateWindow (display, root, 0, 0, (unsigned) size, (unsigned) size, 0, iconDepth, InputOutput, iconVisual,
                              mask, &attributes);

        if (icon == 0)
            return false;

        iconParent = root;
        iconWidth = iconHeight = requestedSide = size;
        setSizeHints (size, size);

        const juce::String title ("KXQ Studio");
        XStoreName (display, icon, title.toRawUTF8());
        XChangeProperty (display, icon, netWmName, utf8, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (title.toRawUTF8()), (int) title.getNumBytesAsUTF8());

        if (auto* classHint = XAllocClassHint())
        {
            classHint->res_name = const_cast<char*> ("kxq-studio-tray");
            classHint->res_class = const_cast<char*> ("KXQ Studio");
            XSetClassHint (display, icon, classHint);
            XFree (classHint);
        }

        const long embedInfo[] = { xembedVersion, xembedMapped };
        XChangeProperty (display, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (embedInfo), 2);

        // Everything the tray reads is on the server before it is asked.
        XSync (display, False);

        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = owner;
        ev.xclient.message_type = opcode;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = dockRequest;
        ev.xclient.data.l[2] = (long) icon;
        XSendEvent (display, owner, False, NoEventMask, &ev);
        XSync (display, False);
        return true;
    }

    void destroyIcon()
    {
        if (icon != 0)
        {
            XDestroyWindow (display, icon);

            if (ownColormap)
                XFreeColormap (display, iconColormap);

            XSync (display, False);
        }

        icon = iconParent = 0;
        iconVisual = nullptr;
        ownColormap = false;
        iconWidth = iconHeight = 0;
    }

    bool embedded() const
    {
        return icon != 0 && iconParent != 0 && iconParent != root;
    }

    /** The background the server drew where the icon is, as one colour. */
    juce::Colour backgroundColour()
    {
        if (iconDepth != DefaultDepth (display, DefaultScreen (display)))
            return juce::Colours::transparentBlack;

        auto* image = XGetImage (display, icon, 0, 0, (unsigned) iconWidth, (unsigned) iconHeight, AllPlanes, ZPixmap);

        if (image == nullptr)
            return juce::Colours::transparentBlack;

        juce::uint64 r = 0, g = 0, b = 0, n = 0;

        for (int y = 0; y < iconHeight; ++y)
            for (int x = 0; x < iconWidth; ++x)
            {
                const auto c = colourOfPixel (XGetPixel (image, x, y), *iconVisual);
                r += c.getRed();
                g += c.getGreen();
                b += c.getBlue();
                ++n;
            }

        XDestroyImage (image);

        if (n == 0)
            return juce::Colours::transparentBlack;

        return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
    }

    /** Clears the icon to the tray's background and lays the picture over it. */
    void paint()
    {
        if (! embedded() || iconWidth <= 0 || iconHeight <= 0 || ! painter)
            return;

        XClearWindow (display, icon);
        const auto picture = painter (iconWidth, iconHeight, backgroundColour());

        if (! picture.isValid())
            return;

        const int w = juce::jmin (iconWidth, picture.getWidth()), h = juce::jmin (iconHeight, picture.getHeight());
        const juce::Image argb = picture.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData pixels (argb, juce::Image::BitmapData::readOnly);

        // Premultiplied ARGB, one 32-bit word a pixel: Render's ARGB32.
        std::vector<juce::uint32> words ((size_t) (w * h));

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                words[(size_t) (y * w + x)] = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getNativeARGB();

        XImage image {};
        image.width = w;
        image.height = h;
        image.format = ZPixmap;
        image.data = reinterpret_cast<char*> (words.data());
        image.byte_order = juce::ByteOrder::isBigEndian() ? MSBFirst : LSBFirst;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = image.byte_order;
        image.bitmap_pad = 32;
        image.depth = 32;
        image.bytes_per_line = w * 4;
        image.bits_per_pixel = 32;
        image.red_mask = 0xff0000;
        image.green_mask = 0x00ff00;
        image.blue_mask = 0x0000ff;

        if (XInitImage (&image) == 0)
            return;

        auto* sourceFormat = XRenderFindStandardFormat (display, PictStandardARGB32);
        auto* targetFormat = XRenderFindVisualFormat (display, iconVisual);

        if (sourceFormat == nullptr || targetFormat == nullptr)
            return;

        const auto pixmap = XCreatePixmap (display, icon, (unsigned) w, (unsigned) h, 32);
        auto gc = XCreateGC (display, pixmap, 0, nullptr);
        XPutImage (display, pixmap, gc, &image, 0, 0, 0, 0, (unsigned) w, (unsigned) h);

        const auto source = XRenderCreatePicture (display, pixmap, sourceFormat, 0, nullptr);
        const auto target = XRenderCreatePicture (display, icon, targetFormat, 0, nullptr);
        XRenderComposite (display, PictOpOver, source, 0, target, 0, 0, 0, 0,
                          (iconWidth - w) / 2, (iconHeight - h) / 2, (unsigned) w, (unsigned) h);

        XRenderFreePicture (display, target);
        XRenderFreePicture (display, source);
        XFreeGC (display, gc);
        XFreePixmap (display, pixmap);
        XFlush (display);
    }

    /** A tray lays its icons in a row as high as itself (or a column as
        wide) and takes their other side from their size hints: the icon
        asks for a square of the side the tray gave it. */
    void keepSquare()
    {
        if (! embedded() || iconWidth == iconHeight)
            return;

        const int side = juce::jmax (iconWidth, iconHeight);

        if (side != requestedSide)
        {
            requestedSide = side;
            setSizeHints (side, side);
            XFlush (display);
        }
    }

    juce::Rectangle<int> iconOnScreen()
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, icon, root, 0, 0, &x, &y, &child);
        return { x, y, iconWidth, iconHeight };
    }

    /** Events about the icon window; false for any other. */
    bool iconEvent (const XEvent& event)
    {
        if (icon == 0 || event.xany.window != icon)
            return false;

        switch (event.type)
        {
            case Expose:
                if (event.xexpose.count == 0)
                    paint();
                break;

            case ConfigureNotify:
                iconWidth = event.xconfigure.width;
                iconHeight = event.xconfigure.height;
                keepSquare();
                break;

            case ReparentNotify:
                iconParent = event.xreparent.parent;
                keepSquare();
                break;

            case ButtonPress:
                // The wheel's buttons (4 to 7) scroll; any other clicks.
                if (event.xbutton.button < 4 || event.xbutton.button > 7)
                {
                    pressedButton = event.xbutton.button;

                    if (onPressed != nullptr && *onPressed)
                        (*onPressed)();
                }
                break;

            case EnterNotify:
            case LeaveNotify:
                // Crossings into or out of windows inside the icon (none) do not count.
                if (event.xcrossing.detail != NotifyInferior && onHover != nullptr && *onHover)
                    (*onHover) (event.type == EnterNotify, iconOnScreen());
                break;

            case ButtonRelease:
                // A click ends when the button comes up over the icon. Acting
                // on the press would open a menu while the button is still
                // down, and the framework would take the press as its own
                // and miss the next click in the menu.
                if (event.xbutton.button == pressedButton)
                {
                    pressedButton = 0;

                    if (event.xbutton.x >= 0 && event.xbutton.y >= 0 && event.xbutton.x < iconWidth
                        && event.xbutton.y < iconHeight && clicked)
                        clicked (iconOnScreen());
                }
                break;

            case DestroyNotify:
                icon = iconParent = 0;
                break;

            default:
                break;
        }

        return true;
    }

    void readEvents()
    {
        while (display != nullptr && XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (iconEvent (event))
                continue;

            const bool had = owner != 0;

            if (event.type == ClientMessage && event.xclient.message_type == manager
                && (::Atom) event.xclient.data.l[1] == selection)
                findOwner();
            else if (event.type == DestroyNotify && event.xdestroywindow.window == owner && owner != 0)
                findOwner();
            else
                continue;

            if (had != (owner != 0) || event.type == ClientMessage)
                if (onChange != nullptr && *onChange)
                    (*onChange) (owner != 0);
        }
    }
};

TrayHost::TrayHost() : impl (std::make_unique<Impl>())
{
    impl->onChange = &onChange;
    impl->onPressed = &onPressed;
    impl->onHover = &onHover;
    impl->display = XOpenDisplay (nullptr);

    if (impl->display == nullptr)
        return;

    auto* d = impl->display;
    ownDisplay = d;

    if (auto* old = XSetErrorHandler (ignoreOwnErrors); old != ignoreOwnErrors)
        previousHandler = old;

    impl->root = DefaultRootWindow (d);
    const auto name = "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (d));
    impl->selection = XInternAtom (d, name.toRawUTF8(), False);
    impl->manager = XInternAtom (d, "MANAGER", False);
    impl->colours = XInternAtom (d, "_NET_SYSTEM_TRAY_COLORS", False);
    impl->trayVisual = XInternAtom (d, "_NET_SYSTEM_TRAY_VISUAL", False);
    impl->opcode = XInternAtom (d, "_NET_SYSTEM_TRAY_OPCODE", False);
    impl->xembedInfo = XInternAtom (d, "_XEMBED_INFO", False);
    impl->netWmName = XInternAtom (d, "_NET_WM_NAME", False);
    impl->utf8 = XInternAtom (d, "UTF8_STRING", False);
    impl->wakeAtom = XInternAtom (d, "_KXQ_STUDIO_WAKE", False);

    XSelectInput (d, impl->root, StructureNotifyMask);
    impl->findOwner();

    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (d), [i = impl.get()] (int) { i->readEvents(); });
    impl->readQueuedSoon();
}

TrayHost::~TrayHost()
{
    if (impl->display == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (impl->display));
    impl->alive.reset();
    impl->destroyIcon();
    XCloseDisplay (impl->display);
    ownDisplay = nullptr;
}

bool TrayHost::present() const
{
    return impl->owner != 0;
}

std::optional<juce::Colour> TrayHost::iconColour() const
{
    if (impl->display == nullptr || impl->owner == 0)
        return std::nullopt;

    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<juce::Colour> colour;

    // Twelve cardinals: foreground, error, warning, success, as red, green, blue of 16 bits each.
    if (XGetWindowProperty (impl->display, impl->owner, impl->colours, 0, 12, False, XA_CARDINAL,
                            &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        if (format == 32 && count >= 3)
        {
            const auto* v = reinterpret_cast<const unsigned long*> (data);
            colour = juce::Colour ((juce::uint8) ((v[0] >> 8) & 0xff), (juce::uint8) ((v[1] >> 8) & 0xff),
                                   (juce::uint8) ((v[2] >> 8) & 0xff));
        }

        XFree (data);
    }

    impl->readQueuedSoon();
    return colour;
}

bool TrayHost::showIcon (int size, Painter painter, std::function<void (juce::Rectangle<int>)> clicked)
{
    removeIcon();

    if (impl->display == nullptr || impl->owner == 0)
        return false;

    impl->painter = std::move (painter);
    impl->clicked = std::move (clicked);
    const bool made = impl->createIcon (size);
    impl->readQueuedSoon();
    return made;
}

void TrayHost::removeIcon()
{
    if (impl->display != nullptr)
    {
        impl->destroyIcon();
        impl->readQueuedSoon();
    }

    impl->painter = nullptr;
    impl->clicked = nullptr;
}

void TrayHost::wake (unsigned long window)
{
    if (impl->display == nullptr || window == 0)
        return;

    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = (::Window) window;
    ev.xclient.message_type = impl->wakeAtom;
    ev.xclient.format = 32;
    XSendEvent (impl->display, (::Window) window, False, NoEventMask, &ev);
    XFlush (impl->display);
    impl->readQueuedSoon();
}

bool TrayHost::iconEmbedded() const
{
    return impl->embedded();
}
}
