// The window functions on X11: EWMH messages to the window manager for
// activation and desktops, the shape extension for rounded corners, and
// input-only windows for areas that must get the mouse above the page.
// Requests are flushed, not synced: a round trip would hold the message
// thread while the server is busy drawing the page.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/WindowFunctions.h"
#include "window/bridge/WebView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <functional>
#include <cstdlib>

namespace studio
{
namespace
{
constexpr int cornerRadius = 28;

/** A connection of our own to the display the framework uses. */
::Display* display()
{
    static ::Display* d = XOpenDisplay (nullptr);
    return d;
}

::Window nativeWindow (juce::Component& c)
{
    if (auto* peer = c.getPeer())
        return (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());

    return 0;
}

::Atom atom (const char* name)
{
    return XInternAtom (display(), name, False);
}

void sendToRoot (::Window w, const char* type, long a0, long a1, long a2 = 0, long a3 = 0)
{
    auto* d = display();
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom (type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a0;
    ev.xclient.data.l[1] = a1;
    ev.xclient.data.l[2] = a2;
    ev.xclient.data.l[3] = a3;
    XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush (d);
}

/** Sends on what the framework asked of the server so far (a window it
    has just mapped), so that our requests about that window come after it. */
void flushFramework()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();

    if (system != nullptr && symbols != nullptr && system->getDisplay() != nullptr)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        symbols->xFlush (system->getDisplay());
    }
}

/** Runs `send` on the framework's own connection, under its lock, so what
    it asks of the server goes out in order with the framework's requests
    (a resize that follows): the server takes two connections' requests in
    no set order. Where the framework has no connection, on ours, waited
    for. */
void inOrderWithFramework (const std::function<void (::Display*)>& send)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();

    if (system != nullptr && system->getDisplay() != nullptr)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        send (system->getDisplay());
        XFlush (system->getDisplay());
        return;
    }

    if (auto* d = display())
    {
        send (d);
        XSync (d, False);
    }
}

/** The 32-bit items of a window property (empty when it is missing). */
std::vector<long> longsOf (::Window w, ::Atom property, ::Atom wantedType)
{
    auto* d = display();
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;

    if (XGetWindowProperty (d, w, property, 0, 1024, False, wantedType, &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        if (format == 32 && type == wantedType)
            values.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);

        XFree (data);
    }

    return values;
}

/** Whether the window manager lists this hint in _NET_SUPPORTED. */
bool windowManagerSupports (::Atom hint)
{
    const auto supported = longsOf (DefaultRootWindow (display()), atom ("_NET_SUPPORTED"), XA_ATOM);
    return std::find (supported.begin(), supported.end(), (long) hint) != supported.end();
}

::Window activeWindow()
{
    auto* d = display();
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window result = 0;

    if (XGetWindowProperty (d, DefaultRootWindow (d), atom ("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                            &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        if (count == 1 && format == 32)
            result = *reinterpret_cast<::Window*> (data);

        XFree (data);
        return result;
    }

    int revert = 0;
    XGetInputFocus (d, &result, &revert);
    return result;
}

/** Every web view in the component's tree, depth-first, each before its children. */
void findWebViews (juce::Component& c, std::vector<WebBrowserComponent*>& found)
{
    if (auto* web = dynamic_cast<WebBrowserComponent*> (&c))
        found.push_back (web);

    for (auto* child : c.getChildren())
        findWebViews (*child, found);
}
}

void focusBrowserWebView (juce::Component& window)
{
    if (window.getPeer() == nullptr)
        return;

    std::vector<WebBrowserComponent*> views;
    findWebViews (window, views);

    if (! views.empty())
        views.front()->focusView();
}

void activateBrowserWindow (juce::Component& window)
{
    const auto w = nativeWindow (window);

    if (w == 0 || display() == nullptr)
        return;

    // Source 2 (a pager): the window manager's focus-stealing rules do not apply.
    sendToRoot (w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    XRaiseWindow (display(), w);
    XFlush (display());
    window.toFront (true);
}

bool browserWindowHasFocus (juce::Component& window)
{
    const auto w = nativeWindow (window);

    if (w == 0 || display() == nullptr)
        return false;

    return activeWindow() == w;
}

juce::Point<int> browserFullWindowSize()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto mouse = juce::Desktop::getMousePosition();

    if (auto* d = displays.getDisplayForPoint (mouse))
        return windowrules::fullWindowSize (d->userArea);

    return windowrules::fullWindowSize (std::nullopt);
}

std::optional<juce::Point<int>> browserWindowPlace (juce::Component& window, juce::Point<int> size, const juce::String& mode)
{
    if (window.getPeer() == nullptr)
        return std::nullopt;

    const auto mouse = juce::Desktop::getMousePosition();
    const auto* d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (mouse);

    if (d == nullptr)
        return std::nullopt;

    return windowrules::placement (d->userArea.toFloat(), mouse, size, mode);
}

void positionBrowserWindow (juce::Component& window)
{
    if (const auto place = browserWindowPlace (window, { window.getWidth(), window.getHeight() }, windowrules::windowMode (window)))
        window.setTopLeftPosition (*place);
}

void shapeBrowserWindow (juce::Component& window)
{
    const auto w = nativeWindow (window);
    auto* d = display();

    if (w == 0 || d == nullptr)
        return;

    int eventBase = 0, errorBase = 0;

    if (! XShapeQueryExtension (d, &eventBase, &errorBase))
        return;

    const auto scale = window.getPeer()->getPlatformScaleFactor();
    const int width = juce::roundToInt (window.getWidth() * scale);
    const int height = juce::roundToInt (window.getHeight() * scale);
    const int r = windowrules::windowMode (window) == "wheel" ? 0 : juce::roundToInt (cornerRadius * scale);

    if (r == 0 || width <= 2 * r || height <= 2 * r)
    {
        XShapeCombineMask (d, w, ShapeBounding, 0, 0, None, ShapeSet);
        XFlush (d);
        return;
    }

    // One rectangle per row where the corners cut in, and one for the middle.
    std::vector<XRectangle> rows;

    for (int y = 0; y < r; ++y)
    {
        const auto dy = r - y - 0.5;
        const auto inset = (short) juce::roundToInt (r - std::sqrt (juce::jmax (0.0, (double) r * r - dy * dy)));
        const auto span = (unsigned short) juce::jmax (0, width - 2 * inset);
        rows.push_back ({ inset, (short) y, span, 1 });
        rows.push_back ({ inset, (short) (height - 1 - y), span, 1 });
    }

    rows.push_back ({ 0, (short) r, (unsigned short) width, (unsigned short) (height - 2 * r) });
    XShapeCombineRectangles (d, w, ShapeBounding, 0, 0, rows.data(), (int) rows.size(), ShapeSet, Unsorted);
    XFlush (d);
}

void setBrowserInputShape (juce::Component& window, const std::optional<std::vector<InputShape>>& shapes)
{
    const auto w = nativeWindow (window);
    auto* d = display();

    if (w == 0 || d == nullptr)
        return;

    // Input shapes came with version 1.1 of the extension (asked once).
    static const bool inputShapes = [d]
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return XShapeQueryExtension (d, &eventBase, &errorBase) && XShapeQueryVersion (d, &major, &minor)
            && (major > 1 || (major == 1 && minor >= 1));
    }();

    if (! inputShapes)
        return;

    const auto scale = window.getPeer()->getPlatformScaleFactor();
    std::vector<XRectangle> rects;

    if (shapes.has_value())
        for (const auto& row : windowrules::inputRows (*shapes, scale, { juce::roundToInt (window.getWidth() * scale),
                                                                         juce::roundToInt (window.getHeight() * scale) }))
            rects.push_back ({ (short) row.getX(), (short) row.getY(), (unsigned short) row.getWidth(), (unsigned short) row.getHeight() });

    // Nothing that takes the mouse would leave a window no one can reach:
    // the whole window takes it then.
    if (rects.empty())
        XShapeCombineMask (d, w, ShapeInput, 0, 0, None, ShapeSet);
    else
        XShapeCombineRectangles (d, w, ShapeInput, 0, 0, rects.data(), (int) rects.size(), ShapeSet, Unsorted);

    XFlush (d);
}

void roundBrowserWindow (juce::Component& window)
{
    if (nativeWindow (window) == 0)
        return;

    // The window itself is made once with an ARGB visual where the server
    // has one (see the application's window); the corners are cut here.
    shapeBrowserWindow (window);

    // No web view draws a background of its own: the page's shapes show.
    std::vector<WebBrowserComponent*> views;
    findWebViews (window, views);

    for (auto* view : views)
        view->setViewBackground (juce::Colours::transparentBlack);

    setBrowserAllDesktops (window, false);
}

void setBrowserAllDesktops (juce::Component& window, bool on)
{
    const auto w = nativeWindow (window);
    auto* d = display();

    if (w == 0 || d == nullptr)
        return;

    // All desktops is the desktop number 0xFFFFFFFF; the sticky state is
    // added only where the window manager lists it (some keep a window on
    // every desktop by the number alone and do not know the state).
    constexpr long everyDesktop = 0xFFFFFFFF;
    constexpr long fromPager = 2;
    const auto desktopAtom = atom ("_NET_WM_DESKTOP");
    const auto stateAtom = atom ("_NET_WM_STATE");
    const auto sticky = atom ("_NET_WM_STATE_STICKY");
    const bool stickyListed = on && windowManagerSupports (sticky);

    // The framework maps the native window while the component is visible
    // (asked without a round trip to the server, which may be busy drawing).
    if (window.isVisible())
    {
        // The window manager ignores requests about a window before it has
        // seen the window mapped.
        flushFramework();

        if (on)
        {
            // The property as well: a window whose map the window manager
            // has not handled yet takes its desktop from there, as the
            // manager ignores requests for windows it does not manage yet.
            const long value = everyDesktop;
            XChangeProperty (d, w, desktopAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&value), 1);
            sendToRoot (w, "_NET_WM_DESKTOP", everyDesktop, fromPager);

            if (stickyListed)
                sendToRoot (w, "_NET_WM_STATE", 1, (long) sticky, 0, fromPager);

            return;
        }

        // Off: the window stays on the desktop in front (1 = add, 0 = remove).
        sendToRoot (w, "_NET_WM_STATE", 0, (long) sticky, 0, fromPager);
        const auto current = longsOf (DefaultRootWindow (d), atom ("_NET_CURRENT_DESKTOP"), XA_CARDINAL);

        if (! current.empty())
            sendToRoot (w, "_NET_WM_DESKTOP", current.front(), fromPager);

        return;
    }

    // An unmapped window carries its desktop and state in its own
    // properties, read when it is mapped (the window manager removes both
    // when the window is hidden). Without a desktop it is put on the one
    // in front.
    if (on)
    {
        const long value = everyDesktop;
        XChangeProperty (d, w, desktopAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&value), 1);
    }
    else
    {
        XDeleteProperty (d, w, desktopAtom);
    }

    std::vector<::Atom> states;

    for (auto state : longsOf (w, stateAtom, XA_ATOM))
        if ((::Atom) state != sticky)
            states.push_back ((::Atom) state);

    if (stickyListed)
        states.push_back (sticky);

    XChangeProperty (d, w, stateAtom, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (states.data()), (int) states.size());

    // Wait until the server has it: another client (the window manager, a
    // panel) reading the property right after this returns must see it.
    XSync (d, False);
}

void setBrowserWindowFill (juce::Component& window, juce::Colour colour)
{
    const auto w = nativeWindow (window);

    if (w == 0)
        return;

    // Without it (the framework gives the window none) the server leaves
    // what a resize adds undrawn: on a compositing desktop clear or white
    // until the window paints, a frame later or several. In force before
    // the framework's resize: a resize taken first fills the grown window
    // with the fill of the mode it leaves (on a busy machine, for a few
    // frames).
    inOrderWithFramework ([&] (::Display* d)
    {
        XWindowAttributes attributes {};

        if (! XGetWindowAttributes (d, w, &attributes))
            return;

        const auto p = colour.getPixelARGB(); // premultiplied, as an ARGB visual takes it
        const auto pixel = attributes.depth == 32 ? (unsigned long) p.getNativeARGB()
                                                  : ((unsigned long) colour.getRed() << 16) | ((unsigned long) colour.getGreen() << 8) | colour.getBlue();
        XSetWindowBackground (d, w, pixel);
    });
}

void setBrowserWindowFill (juce::Component& window, const juce::Image& picture)
{
    const auto w = nativeWindow (window);

    if (w == 0 || ! picture.isValid())
        return;

    bool argb = true;

    inOrderWithFramework ([&] (::Display* d)
    {
        XWindowAttributes attributes {};

        if (! XGetWindowAttributes (d, w, &attributes))
            return;

        argb = attributes.depth == 32;

        if (! argb)
            return;

        const int width = picture.getWidth(), height = picture.getHeight();
        auto* image = XCreateImage (d, attributes.visual, 32, ZPixmap, 0, nullptr, (unsigned) width, (unsigned) height, 32, 0);

        if (image == nullptr)
            return;

        image->data = static_cast<char*> (std::malloc ((size_t) image->bytes_per_line * (size_t) height));

        if (image->data == nullptr)
        {
            XDestroyImage (image);
            return;
        }

        const juce::Image::BitmapData bits (picture, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                XPutPixel (image, x, y, (unsigned long) bits.getPixelColour (x, y).getPixelARGB().getNativeARGB());

        const auto pixmap = XCreatePixmap (d, w, (unsigned) width, (unsigned) height, 32);
        auto* gc = XCreateGC (d, pixmap, 0, nullptr);
        XPutImage (d, pixmap, gc, image, 0, 0, 0, 0, (unsigned) width, (unsigned) height);
        XFreeGC (d, gc);
        XDestroyImage (image);
        XSetWindowBackgroundPixmap (d, w, pixmap);
        // The window holds on to it.
        XFreePixmap (d, pixmap);
    });

    if (! argb)
        setBrowserWindowFill (window, juce::Colour (0xff0b0b0c));
}

namespace
{
/** States the window manager sets and clears by itself, or that another
    setting of ours owns (the desktops'). */
bool ownStateOfWindowManager (const juce::String& name)
{
    return name == "_NET_WM_STATE_STICKY" || name == "_NET_WM_STATE_HIDDEN" || name == "_NET_WM_STATE_FOCUSED";
}
}

void keepBrowserWindowStates (juce::Component& window)
{
    const auto w = nativeWindow (window);
    auto* d = display();

    if (w == 0 || d == nullptr)
        return;

    // What the framework wrote when it made the native window.
    flushFramework();
    XSync (d, False);
    juce::StringArray kept;

    for (auto state : longsOf (w, atom ("_NET_WM_STATE"), XA_ATOM))
    {
        if (char* name = XGetAtomName (d, (::Atom) state))
        {
            const juce::String text (name);
            XFree (name);

            if (! ownStateOfWindowManager (text))
                kept.addIfNotAlreadyThere (text);
        }
    }

    window.getProperties().set ("kxqWindowStates", kept.joinIntoString (" "));
}

void restoreBrowserWindowStates (juce::Component& window)
{
    const auto w = nativeWindow (window);
    auto* d = display();
    const auto kept = juce::StringArray::fromTokens (window.getProperties()["kxqWindowStates"].toString(), " ", {});

    if (w == 0 || d == nullptr || kept.isEmpty())
        return;

    const auto stateAtom = atom ("_NET_WM_STATE");
    auto states = longsOf (w, stateAtom, XA_ATOM);
    bool changed = false;

    for (const auto& name : kept)
    {
        const auto state = (long) atom (name.toRawUTF8());

        if (std::find (states.begin(), states.end(), state) == states.end())
        {
            states.push_back (state);
            changed = true;
        }
    }

    if (! changed)
        return;

    std::vector<::Atom> list (states.begin(), states.end());
    XChangeProperty (d, w, stateAtom, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*> (list.data()), (int) list.size());
    // The framework maps the window on its own connection: the property
    // must be on the server before that.
    XSync (d, False);
}

//==============================================================================
struct InputArea::Impl : private juce::ComponentMovementWatcher
{
    explicit Impl (juce::Component& c) : juce::ComponentMovementWatcher (&c), component (c) {}

    ~Impl() override
    {
        destroy();
    }

    void destroy()
    {
        if (window != 0 && display() != nullptr)
        {
            XDestroyWindow (display(), window);
            XFlush (display());
        }

        window = 0;
        parent = 0;
    }

    void update()
    {
        auto* d = display();
        auto* peer = component.getPeer();

        if (d == nullptr)
            return;

        const auto peerWindow = peer != nullptr ? nativeWindow (peer->getComponent()) : 0;

        if (peerWindow != parent)
            destroy();

        if (peerWindow == 0)
            return;

        const auto scale = peer->getPlatformScaleFactor();
        const auto area = (peer->getComponent().getLocalArea (&component, component.getLocalBounds()).toDouble() * scale)
                              .getSmallestIntegerContainer();
        const bool show = component.isVisible() && ! area.isEmpty();

        if (window == 0)
        {
            if (! show)
                return;

            // No events of its own: a press here goes on to the peer's
            // window, at this place, and so to the component.
            XSetWindowAttributes attributes {};
            window = XCreateWindow (d, peerWindow, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(),
                                    0, 0, InputOnly, CopyFromParent, 0, &attributes);
            parent = peerWindow;
            shown = false;
        }

        if (! show)
        {
            if (shown)
                XUnmapWindow (d, window);

            shown = false;
            XFlush (d);
            return;
        }

        XMoveResizeWindow (d, window, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight());
        XMapRaised (d, window);
        shown = true;
        XFlush (d);
    }

    void componentMovedOrResized (bool, bool) override { update(); }
    void componentPeerChanged() override               { update(); }
    void componentVisibilityChanged() override         { update(); }

    juce::Component& component;
    ::Window window = 0, parent = 0;
    bool shown = false;
};

InputArea::InputArea (juce::Component& component) : impl (std::make_unique<Impl> (component)) {}
InputArea::~InputArea() = default;
void InputArea::update() { impl->update(); }

juce::var browserLoginState()
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("available", true);
    obj->setProperty ("enabled", windowrules::readAutostart (windowrules::autostartFile()).active);
    obj->setProperty ("needsApproval", false);
    return juce::var (obj);
}

juce::Result setBrowserOpenAtLogin (bool on)
{
    return windowrules::setOpenAtLogin (on, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}
}
