#include "window/bridge/WebView.h"

#include "platform/Subprocess.h"
#include "window/bridge/BridgeServer.h"
#include "window/bridge/XEmbed.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace studio
{
namespace
{
std::atomic<bool> headlessViews { false };

juce::File& hostOverride()
{
    static juce::File program;
    return program;
}

/** Whether the loader can find libwebkit2gtk-4.0 (without loading it here). */
bool webKitInstalled()
{
    static const bool installed = []
    {
        const juce::String name ("libwebkit2gtk-4.0.so.37");

        // The loader's cache names every library of the system's folders.
        juce::MemoryBlock cache;

        if (juce::File ("/etc/ld.so.cache").loadFileAsData (cache)
            && memmem (cache.getData(), cache.getSize(), name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8()) != nullptr)
            return true;

        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("LD_LIBRARY_PATH", {}), ":", {}))
            if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile (name).existsAsFile())
                return true;

        for (const auto* folder : { "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib" })
            if (juce::File (folder).getChildFile (name).existsAsFile())
                return true;

        return false;
    }();

    return installed;
}
}

//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider newProvider,
                                                                                 std::optional<juce::String>) const
{
    auto copy = *this;
    copy.provider = std::move (newProvider);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    copy.listeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withPreferredPort (int port) const
{
    auto copy = *this;
    copy.preferredPort = port;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withWaitingRule (PageBridge::WaitingRule rule) const
{
    auto copy = *this;
    copy.waitingRule = std::move (rule);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withFileReads (std::function<bool (const juce::String&)> readsFile) const
{
    auto copy = *this;
    copy.fileReads = std::move (readsFile);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withDataFolders (const juce::File& data, const juce::File& cache) const
{
    auto copy = *this;
    copy.dataFolder = data;
    copy.cacheFolder = cache;
    return copy;
}

//==============================================================================
/** The host program and the window it shows the page in.

    The host draws into a plug that it makes inside `frame`, a window of
    ours (on a display connection of our own) inside the peer's native
    window, kept at this component's place, under every other child window
    of the peer (the drag handles' input windows lie above it). Its visual
    is the peer's, so on an ARGB window the page's clear parts stay clear.

    Both connections (the control socket and our display) are watched by
    the message loop; reading them never blocks, and nothing here ever
    waits for the host while it runs.
*/
class WebBrowserComponent::NativeView : private juce::ComponentMovementWatcher
{
public:
    explicit NativeView (WebBrowserComponent& ownerIn)
        : juce::ComponentMovementWatcher (&ownerIn), owner (ownerIn)
    {
    }

    ~NativeView() override
    {
        stop();

        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

            if (frame != 0)
                XDestroyWindow (display, frame);

            if (colormap != 0)
                XFreeColormap (display, colormap);

            XCloseDisplay (display);
        }
    }

    /** Makes the frame in the peer's window and starts the host; false when either fails. */
    bool start()
    {
        auto* peer = owner.getPeer();

        if (peer == nullptr)
            return false;

        peerWindow = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());

        if (display == nullptr)
        {
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return false;

            fcntl (ConnectionNumber (display), F_SETFD, FD_CLOEXEC);
            embedAtom = XInternAtom (display, "_XEMBED", False);
            juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readDisplay(); });
        }

        if (! makeFrame())
            return false;

        // The page's focus follows our window's: watch the peer's focus.
        XSelectInput (display, peerWindow, FocusChangeMask);
        XSync (display, False);

        if (! spawnHost())
            return false;

        startedMs = juce::Time::getMillisecondCounterHiRes();
        sendPage();
        place();
        return true;
    }

    void send (const juce::String& line)
    {
        if (control < 0)
            return;

        auto text = line.replaceCharacters ("\r\n", "  ").toStdString() + "\n";
        const char* data = text.data();
        size_t left = text.size();

        // The socket's buffer holds far more than these short lines; a host
        // that stopped reading loses them rather than stalling us.
        while (left > 0)
        {
            const auto n = ::send (control, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return;

            data += n;
            left -= (size_t) n;
        }
    }

    /** The page's addresses for a new host: it shows the page at its own
        origin and answers that address from the bridge; the storage kept
        under the bridge's addresses of old (whatever port it had) comes
        along, each once. */
    void sendPage()
    {
        send ("bridge " + owner.bridgeBase());
        send ("root " + juce::String (BridgeServer::pageOrigin) + "/"
              + owner.getResourceProviderRoot().substring (owner.bridgeBase().length()));

        send ("carry");

        sendBackground();
        sendClearParts();

        if (owner.address.isNotEmpty())
            send ("navigate " + owner.hostAddressFor (owner.address));
    }

    void sendClearParts()
    {
        send (owner.clearParts ? "clear 1" : "clear 0");
    }

    void sendBackground()
    {
        const auto c = owner.background;
        send ("background " + juce::String (c.getRed()) + " " + juce::String (c.getGreen()) + " "
              + juce::String (c.getBlue()) + " " + juce::String (c.getAlpha()));
    }

    /** Gives the native input focus to the page. */
    void focus()
    {
        wantsFocus = true;
        send ("focus");
        focusPlug();
    }

    void place()
    {
        auto* peer = owner.getPeer();

        if (display == nullptr || frame == 0 || peer == nullptr)
            return;

        const auto scale = peer->getPlatformScaleFactor();
        const auto area = (peer->getComponent().getLocalArea (&owner, owner.getLocalBounds()).toDouble() * scale)
                              .getSmallestIntegerContainer();
        const auto size = area.withWidth (juce::jmax (1, area.getWidth())).withHeight (juce::jmax (1, area.getHeight()));

        // Until the page has drawn (and while it is held), the view's window
        // lies beside the window's area, out of sight (an empty view is
        // clear on an ARGB window) but mapped, so the view keeps taking
        // the page's frames and shows the latest at once when it comes
        // back; this component draws what stands in for the page meanwhile.
        const auto bounds = owner.isViewShown() ? size : size.withX (-size.getWidth() - 64);

        if (bounds != frameBounds)
        {
            const bool cameBack = bounds.getX() >= 0 && frameBounds.getX() < 0;
            frameBounds = bounds;
            XMoveResizeWindow (display, frame, bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());

            if (plug != 0)
                XMoveResizeWindow (display, plug, 0, 0, (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());

            // What the view drew while it lay aside is kept in the frame's
            // backing store, and the server puts it back in place without
            // a drawing of anybody's: a compositing manager, which redraws
            // only what it is told was drawn, goes on showing what stood
            // there before (the stand-in) until the page next draws, which
            // a page at rest does only when the pointer moves over it. The
            // frame's pixels are copied onto themselves once it is back,
            // after the move on the same connection: nothing changes but
            // the server's word that the area was drawn.
            if (cameBack)
            {
                XGCValues values {};
                values.subwindow_mode = IncludeInferiors;
                values.graphics_exposures = False;

                if (auto gc = XCreateGC (display, frame, GCSubwindowMode | GCGraphicsExposures, &values))
                {
                    XCopyArea (display, frame, frame, gc, 0, 0, (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight(), 0, 0);
                    XFreeGC (display, gc);
                }
            }
        }

        const bool show = owner.isVisible();

        if (show != frameMapped)
        {
            frameMapped = show;

            if (show)
                XMapWindow (display, frame);
            else
                XUnmapWindow (display, frame);
        }

        XFlush (display);
    }

    /** Asks the host to tell when the page has drawn four more frames;
        false when no host runs to tell it. */
    bool askForFrame()
    {
        if (control < 0 || pid <= 0)
            return false;

        send ("frame");
        return true;
    }

    int processId() const { return pid; }
    ::Window viewWindow() const { return plug; }

private:
    WebBrowserComponent& owner;
    ::Display* display = nullptr;
    ::Window peerWindow = 0, frame = 0, plug = 0;
    Colormap colormap = 0;
    ::Atom embedAtom = 0;
    juce::Rectangle<int> frameBounds;
    bool frameMapped = false, wantsFocus = false, active = false;
    int control = -1;
    pid_t pid = 0;
    double startedMs = 0;
    std::string inbox;

    bool makeFrame()
    {
        XWindowAttributes peerAttributes {};

        if (! XGetWindowAttributes (display, peerWindow, &peerAttributes))
            return false;

        const bool argb = peerAttributes.depth == 32;

        if (colormap == 0)
            colormap = XCreateColormap (display, DefaultRootWindow (display), peerAttributes.visual, AllocNone);

        XSetWindowAttributes attributes {};
        attributes.colormap = colormap;
        attributes.border_pixel = 0;
        // Clear on an ARGB window; the window's dark colour otherwise.
        attributes.background_pixel = argb ? 0 : 0x0b0b0c;
        attributes.event_mask = SubstructureNotifyMask;
        // The server keeps what the view drew while it lies aside (its
        // frames keep coming meanwhile): when it comes back it shows that
        // at once, not a clear area until the host has drawn it again.
        attributes.backing_store = Always;

        frame = XCreateWindow (display, peerWindow, 0, 0, 1, 1, 0, peerAttributes.depth, InputOutput, peerAttributes.visual,
                               CWColormap | CWBorderPixel | CWBackPixel | CWEventMask | CWBackingStore, &attributes);

        if (frame == 0)
            return false;

        XLowerWindow (display, frame);
        frameBounds = {};
        frameMapped = false;
        return true;
    }

    bool spawnHost()
    {
        const auto program = getHostExecutable();

        if (! program.existsAsFile())
            return false;

        int ends[2];

        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;

        int childEnd = ends[1];

        // dup2 onto the same number would keep close-on-exec set.
        if (childEnd == 3)
        {
            childEnd = fcntl (ends[1], F_DUPFD_CLOEXEC, 10);
            ::close (ends[1]);
        }

        // The page is drawn at the window's scale: one page pixel to one of this component's.
        auto* peer = owner.getPeer();
        const auto scale = peer != nullptr ? peer->getPlatformScaleFactor() : 1.0;
        juce::StringArray arguments { program.getFullPathName(), "--control-fd", "3",
                                      "--parent", juce::String ((juce::uint64) frame),
                                      "--data-dir", owner.dataFolder.getFullPathName(),
                                      "--cache-dir", owner.cacheFolder.getFullPathName(),
                                      "--scale", juce::String (scale, 4) };
        // The host gets the control socket as descriptor 3 and nothing else of ours.
        const auto spawned = platform::spawnProgram (arguments, { { childEnd, 3 } }, false);
        ::close (childEnd);

        if (spawned <= 0)
        {
            pid = 0;
            ::close (ends[0]);
            return false;
        }

        pid = spawned;
        control = ends[0];
        juce::LinuxEventLoop::registerFdCallback (control, [this] (int) { readControl(); });
        return true;
    }

    /** Ends the host: it sees its socket close; then it is made sure of. */
    void stop()
    {
        if (control >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (control);
            send ("quit");
            ::close (control);
            control = -1;
        }

        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            pid = 0;
        }

        plug = 0;
    }

    void readControl()
    {
        char buffer[4096];
        bool ended = false;

        for (;;)
        {
            const auto n = ::recv (control, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n > 0)
            {
                inbox.append (buffer, (size_t) n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }

        for (auto end = inbox.find ('\n'); end != std::string::npos; end = inbox.find ('\n'))
        {
            const auto line = juce::String::fromUTF8 (inbox.data(), (int) end);
            inbox.erase (0, end + 1);
            handle (line);
        }

        if (ended)
            hostEnded();
    }

    void handle (const juce::String& line)
    {
        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        const auto args = line.fromFirstOccurrenceOf (" ", false, false);

        if (command == "plug")
        {
            plug = (::Window) args.getLargeIntValue();
            embedPlug();
        }
        else if (command == "painted")
        {
            owner.pagePainted();
        }
        else if (command == "framed")
        {
            owner.frameDrawn();
        }
        else if (command == "loaderror")
        {
            if (owner.pageLoadHadNetworkError (args))
                send ("errorpage " + args);

            // What shows now is the error page: nothing better will come.
            owner.pagePainted();
        }
    }

    void embedPlug()
    {
        if (plug == 0 || display == nullptr)
            return;

        XSelectInput (display, plug, StructureNotifyMask);
        frameBounds = {};
        place();
        XMapWindow (display, plug);
        sendEmbed (xembed::embeddedNotify, 0, (long) frame, 0);

        if (wantsFocus || hasNativeFocus())
            focusPlug();

        XFlush (display);
    }

    /** The host went away without being asked: start a new one, unless it
        cannot even start (it ended within seconds). */
    void hostEnded()
    {
        const bool ranLong = juce::Time::getMillisecondCounterHiRes() - startedMs > 10000.0;
        stop();
        DBG ("The web view host ended.");

        if (ranLong && display != nullptr && frame != 0 && spawnHost())
        {
            startedMs = juce::Time::getMillisecondCounterHiRes();
            sendPage();
            // A frame asked of the host that ended will not be told.
            owner.frameDrawn();
            return;
        }

        // No page will draw: whoever waits for it waits no longer.
        owner.pagePainted();
        owner.frameDrawn();
    }

    bool hasNativeFocus() const
    {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus (display, &focused, &revert);
        return focused == peerWindow || (focused != 0 && focused == plug);
    }

    bool plugViewable() const
    {
        XWindowAttributes attributes {};
        return plug != 0 && XGetWindowAttributes (display, plug, &attributes) && attributes.map_state == IsViewable;
    }

    void focusPlug()
    {
        if (display == nullptr || ! plugViewable())
            return;

        XSetInputFocus (display, plug, RevertToParent, CurrentTime);
        active = true;
        sendEmbed (xembed::windowActivate);
        sendEmbed (xembed::focusIn, xembed::focusCurrent);
        XFlush (display);
    }

    void deactivatePlug()
    {
        if (! active || plug == 0)
            return;

        active = false;
        sendEmbed (xembed::focusOut);
        sendEmbed (xembed::windowDeactivate);
        XFlush (display);
    }

    void sendEmbed (long message, long detail = 0, long data1 = 0, long data2 = 0)
    {
        xembed::send (display, plug, embedAtom, message, detail, data1, data2);
    }

    void readDisplay()
    {
        while (display != nullptr && XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == ClientMessage && event.xclient.window == frame && event.xclient.message_type == embedAtom)
            {
                // The page was clicked or wants the keyboard.
                if (event.xclient.data.l[1] == xembed::requestFocus)
                {
                    owner.grabKeyboardFocus();
                    focusPlug();
                }
            }
            else if (event.type == FocusIn && event.xfocus.window == peerWindow && event.xfocus.detail != NotifyPointer)
            {
                // Our window got the focus (from the window manager or from
                // the framework): the page takes it, as the window holds
                // nothing else to type into.
                if (hasNativeFocus())
                    focusPlug();
            }
            else if (event.type == FocusOut && event.xfocus.window == peerWindow
                     && event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer)
            {
                deactivatePlug();
            }
            else if (event.type == DestroyNotify && event.xdestroywindow.window == plug)
            {
                plug = 0;
            }
        }
    }

    // The view follows this component around the peer's window.
    void componentMovedOrResized (bool, bool) override { place(); }
    void componentVisibilityChanged() override         { place(); }

    void componentPeerChanged() override
    {
        // The window is made once and kept; should a new native window still
        // replace it, the old one took the frame and the page with it.
        auto* peer = owner.getPeer();
        const auto newWindow = peer != nullptr ? (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) : 0;

        if (newWindow == peerWindow)
            return;

        stop();
        frame = 0;
        peerWindow = 0;

        if (peer != nullptr)
            start();
    }
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    bridge = std::make_unique<PageBridge> (options.getResourceProvider(), options.getPreferredPort(), options.getWaitingRule(),
                                           options.getFileReads());

    for (auto& [eventId, listener] : options.getEventListeners())
        bridge->addEventListener (eventId, listener);

    keepPageLoaded = options.keepsPageLoadedWhenBrowserIsHidden();
    fileReads = options.getFileReads();
    dataFolder = options.getDataFolder();
    cacheFolder = options.getCacheFolder();

    // Without folders of the caller's: WebKit's usual places for the
    // program, where the page's local storage has always been kept.
    const auto xdgFolder = [] (const char* variable, const char* fallback)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
        return (juce::File::isAbsolutePath (value) ? juce::File (value)
                                                   : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallback))
                   .getChildFile ("KXQ Studio");
    };

    if (dataFolder == juce::File())
        dataFolder = xdgFolder ("XDG_DATA_HOME", ".local/share");

    if (cacheFolder == juce::File())
        cacheFolder = xdgFolder ("XDG_CACHE_HOME", ".cache");

    setWantsKeyboardFocus (true);
}

WebBrowserComponent::~WebBrowserComponent()
{
    view.reset();
    bridge.reset();
}

bool WebBrowserComponent::areOptionsSupported (const Options& options)
{
    if (! options.isNativeIntegrationEnabled() || ! options.getResourceProvider())
        return false;

    if (headlessViews)
        return true;

    return getHostExecutable().existsAsFile() && webKitInstalled();
}

juce::File WebBrowserComponent::getHostExecutable()
{
    if (hostOverride() != juce::File())
        return hostOverride();

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("Resources/KXQStudioWebView");
}

void WebBrowserComponent::setHostExecutableForTesting (const juce::File& program)
{
    hostOverride() = program;
}

void WebBrowserComponent::setHeadlessForTesting (bool headless)
{
    headlessViews = headless;
}

juce::String WebBrowserComponent::getResourceProviderRoot() const
{
    return bridge->getRootAddress();
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    if (! isAllowedAddress (url))
        return;

    address = url;

    if (view != nullptr)
        view->send ("navigate " + hostAddressFor (url));
    else
        scheduleViewCheck();
}

void WebBrowserComponent::setPageHasClearParts (bool clear)
{
    if (clear == clearParts)
        return;

    clearParts = clear;

    if (view != nullptr)
        view->sendClearParts();
}

void WebBrowserComponent::setViewBackground (juce::Colour colour)
{
    if (colour == background)
        return;

    background = colour;

    if (view != nullptr)
        view->sendBackground();
}

void WebBrowserComponent::focusView()
{
    grabKeyboardFocus();

    if (view != nullptr)
        view->focus();
}

bool WebBrowserComponent::isOnScreen() const
{
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return getPeer() != nullptr;
}

int WebBrowserComponent::getHostProcessId() const
{
    return view != nullptr ? view->processId() : 0;
}

unsigned long WebBrowserComponent::getViewWindow() const
{
    return view != nullptr ? (unsigned long) view->viewWindow() : 0;
}

void WebBrowserComponent::parentHierarchyChanged()
{
    scheduleViewCheck();
}

void WebBrowserComponent::scheduleViewCheck()
{
    if (viewCheckPending || headlessViews || view != nullptr)
        return;

    viewCheckPending = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebBrowserComponent> (this)]
    {
        if (safe != nullptr)
            safe->checkView();
    });
}

void WebBrowserComponent::checkView()
{
    viewCheckPending = false;

    // The view starts once there is a native window and an address; from
    // then on it follows the window by itself.
    if (view != nullptr || getPeer() == nullptr || address.isEmpty())
        return;

    view = std::make_unique<NativeView> (*this);

    if (! view->start())
    {
        DBG ("The web view could not start.");
        view.reset();
        pagePainted();
    }
}

void WebBrowserComponent::callWhenPagePainted (std::function<void()> painted)
{
    whenPainted = std::move (painted);

    // Nothing draws a headless page; a page drawn already needs no wait.
    if (headlessViews || paintedOnce)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebBrowserComponent> (this)]
        {
            if (safe != nullptr)
                safe->pagePainted();
        });
}

void WebBrowserComponent::pagePainted()
{
    const bool first = ! paintedOnce;
    paintedOnce = true;

    if (first)
        viewShownChanged();

    if (auto call = std::exchange (whenPainted, nullptr))
        call();
}

void WebBrowserComponent::holdView()
{
    releaseAsked = false;

    if (std::exchange (viewHeld, true))
        return;

    viewShownChanged();
}

void WebBrowserComponent::releaseViewAfterNextFrame()
{
    if (! viewHeld || releaseAsked)
        return;

    releaseAsked = true;
    framesToWait = 2;

    if (view == nullptr || ! view->askForFrame())
        frameDrawn();
}

void WebBrowserComponent::frameDrawn()
{
    if (! releaseAsked)
        return;

    // Twice over: with compositing the view may still draw an earlier
    // frame after the page's first frames (on a busy machine most of all).
    if (--framesToWait > 0 && view != nullptr && view->askForFrame())
        return;

    releaseViewNow();
}

void WebBrowserComponent::releaseViewNow()
{
    if (! viewHeld)
        return;

    viewHeld = false;
    releaseAsked = false;
    viewShownChanged();
}

void WebBrowserComponent::viewShownChanged()
{
    if (view != nullptr)
        view->place();

    repaint();
}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    if (! isViewShown() && paintWhileViewHidden)
        paintWhileViewHidden (g);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible())
        bridge->emitEvent (eventId, payload);
}

void WebBrowserComponent::callPageFunction (const juce::String& name, const juce::var& args, CallCallback done)
{
    bridge->callPage (name, args, std::move (done));
}

bool WebBrowserComponent::isBridgeRunning() const
{
    return bridge->isRunning();
}

bool WebBrowserComponent::isPageConnected() const
{
    return bridge->isPageConnected();
}

int WebBrowserComponent::pageMessagesArrived() const
{
    return bridge->messagesArrived();
}

void WebBrowserComponent::setPageConnectionListener (std::function<void (bool)> listener)
{
    bridge->onConnectionChanged = std::move (listener);
}

bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)
{
    return true;
}

juce::String WebBrowserComponent::bridgeBase() const
{
    // "http://127.0.0.1:<port>/" of "http://127.0.0.1:<port>/<token>/".
    const auto root = getResourceProviderRoot();
    const auto scheme = juce::String ("http://");
    return root.substring (0, root.indexOfChar (scheme.length(), '/') + 1);
}

juce::String WebBrowserComponent::hostAddressFor (const juce::String& url) const
{
    const auto base = bridgeBase();

    if (base.isEmpty() || ! url.startsWith (base))
        return {};

    // The page's end of the bridge finds the socket by the port it is given.
    const auto rest = url.substring (base.length());
    const auto port = base.fromLastOccurrenceOf (":", false, false).trimCharactersAtEnd ("/");
    return juce::String (BridgeServer::pageOrigin) + "/" + rest + (rest.containsChar ('?') ? "&" : "?") + "bridge=" + port;
}

bool WebBrowserComponent::isAllowedAddress (const juce::String& url) const
{
    return bridge->isRunning() && url.startsWith (bridge->getRootAddress());
}

bool WebBrowserComponent::isFileRead (const juce::String& path) const
{
    return ! fileReads || fileReads (path);
}

void WebBrowserComponent::resized()
{
    if (view != nullptr)
        view->place();
}
}
