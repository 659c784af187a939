#include "app/PaintOnDemand.h"

#include <fcntl.h>

#include <X11/Xlib.h>

namespace studio
{
namespace
{
/** How long the pump keeps going after the last paint request: long enough
    for the server to finish the previous picture (the framework paints
    nothing new while one is still on its way). */
constexpr double pumpAfterRequestMs = 250.0;
}

class PaintOnDemand::Impl final : private juce::Timer,
                                  private juce::AsyncUpdater,
                                  public juce::DeletedAtShutdown
{
public:
    /** Stands in a followed window's component: every repaint of the
        window or of anything in it passes here first. It never draws in
        place of the window (a window's own peer paints it directly); should
        the component ever become a child, it paints as usual. */
    class Hook final : public juce::CachedComponentImage
    {
    public:
        explicit Hook (juce::Component& c) : component (c) {}

        void paint (juce::Graphics& g) override       { component.paintEntireComponent (g, false); }
        bool invalidateAll() override                 { requested(); return true; }
        bool invalidate (const juce::Rectangle<int>&) override { requested(); return true; }
        void releaseResources() override              {}

    private:
        juce::Component& component;

        static void requested()
        {
            if (instance != nullptr)
                instance->paintSoon();
        }
    };

    static Impl* instance;

    Impl()
    {
        // The framework's own X set-up (its error handlers among it) first.
        juce::Desktop::getInstance().getDisplays();
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        fcntl (ConnectionNumber (display), F_SETFD, FD_CLOEXEC);

        // A window of the program may go away while a request of ours about
        // it is on its way: such an error on this connection is no news.
        // Errors on any other connection go where they went before.
        previousErrorHandler = XSetErrorHandler (ignoreOwnErrors);
        nudgeAtom = XInternAtom (display, "_KXQ_PAINT", False);

        // New windows anywhere on the screen: one of them may be ours.
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XFlush (display);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readDisplay(); });
        slowFrameworkTick();
    }

    ~Impl() override
    {
        instance = nullptr;
        stopTimer();
        cancelPendingUpdate();

        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
            XCloseDisplay (display);

            // Whoever set a handler after us keeps it.
            if (const auto current = XSetErrorHandler (previousErrorHandler); current != ignoreOwnErrors)
                XSetErrorHandler (current);
        }

        clearSingletonInstance();
    }

    bool active() const { return display != nullptr; }
    bool pumping() const { return isTimerRunning(); }

    /** Follows every window of the program that is not followed yet. */
    void followNewWindows()
    {
        if (display == nullptr)
            return;

        slowFrameworkTick();
        bool added = false;

        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        {
            auto* peer = juce::ComponentPeer::getPeer (i);

            if (peer == nullptr)
                continue;

            auto& component = peer->getComponent();
            const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());

            if (window == 0 || component.getCachedComponentImage() != nullptr)
                continue;

            // Exposures reach the framework on its own connection; they
            // reach us too, so that the exposed part is painted now.
            XSelectInput (display, window, ExposureMask);
            component.setCachedComponentImage (new Hook (component)); // asks for a paint of the whole window
            added = true;
        }

        if (added)
            XFlush (display);
    }

    static bool follows (juce::Component& c)
    {
        return dynamic_cast<Hook*> (c.getCachedComponentImage()) != nullptr;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Impl)

private:
    ::Display* display = nullptr;
    ::Atom nudgeAtom = 0;
    static inline XErrorHandler previousErrorHandler = nullptr;

    static int ignoreOwnErrors (::Display* d, XErrorEvent* error)
    {
        if (instance != nullptr && d == instance->display)
            return 0;

        return previousErrorHandler != nullptr ? previousErrorHandler (d, error) : 0;
    }

    double lastRequestMs = 0;
    int pumpRateHz = 60;

    /** Lowers the refresh rate the framework reads when it sets a window's
        tick (when the window is made and whenever it is configured). The
        display list is the framework's own; a display change rebuilds it,
        and the next call here lowers it again. */
    void slowFrameworkTick()
    {
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

        for (auto& d : displays.displays)
        {
            if (d.verticalFrequencyHz.has_value() && *d.verticalFrequencyHz == safetyRateHz)
                continue;

            const auto rate = juce::roundToInt (d.verticalFrequencyHz.value_or (0.0));

            if (rate > 1)
                pumpRateHz = juce::jlimit (30, 240, rate);

            d.verticalFrequencyHz = safetyRateHz;
        }
    }

    void paintSoon()
    {
        lastRequestMs = juce::Time::getMillisecondCounterHiRes();

        if (! isTimerRunning())
        {
            triggerAsyncUpdate();
            startTimerHz (pumpRateHz);
        }
    }

    void paintNow()
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        {
            auto* peer = juce::ComponentPeer::getPeer (i);

            if (peer == nullptr || ! follows (peer->getComponent()))
                continue;

            peer->performAnyPendingRepaintsNow();
            nudge ((::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
        }

        if (display != nullptr)
            XFlush (display);
    }

    /** The framework paints nothing new while the server has not reported
        its previous picture done, and it reads that report only when more
        arrives on its connection (or at its own tick): the report may have
        been read into its queue while it waited for something else. A
        message of no meaning to the window makes it read its queue. */
    void nudge (::Window window)
    {
        if (display == nullptr || window == 0)
            return;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = nudgeAtom;
        event.xclient.format = 32;
        XSendEvent (display, window, False, NoEventMask, &event);
    }

    void handleAsyncUpdate() override { paintNow(); }

    void timerCallback() override
    {
        paintNow();

        if (juce::Time::getMillisecondCounterHiRes() - lastRequestMs > pumpAfterRequestMs)
            stopTimer();
    }

    void readDisplay()
    {
        bool newWindows = false, exposed = false;

        while (display != nullptr && XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == CreateNotify || event.type == MapNotify || event.type == ReparentNotify)
                newWindows = true;
            else if (event.type == Expose)
                exposed = true;
        }

        if (newWindows)
            followNewWindows();

        if (exposed)
            paintSoon();
    }
};

PaintOnDemand::Impl* PaintOnDemand::Impl::instance = nullptr;
JUCE_IMPLEMENT_SINGLETON (PaintOnDemand::Impl)

void PaintOnDemand::install()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    auto* impl = Impl::getInstance();
    Impl::instance = impl;
    impl->followNewWindows();
}

bool PaintOnDemand::isActive()
{
    return Impl::instance != nullptr && Impl::instance->active();
}

bool PaintOnDemand::isPumping()
{
    return Impl::instance != nullptr && Impl::instance->pumping();
}

bool PaintOnDemand::follows (juce::Component& window)
{
    return Impl::follows (window);
}
}
