#pragma once

#include "window/bridge/PageBridge.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace studio
{
/** A web view with a resource provider, page events and named calls.

    It has the shape of the framework's newer web view: options built with
    `with...` calls, a resource provider answering every page request, page
    events delivered to listeners and native events sent to the page. The
    page is served by a loopback PageBridge and shown by our WebKitGTK host
    program (KXQStudioWebView in Contents/Resources), whose view sits in a
    window of ours inside this component's native window (XEmbed) and may
    navigate only under the bridge's root address. The host takes its
    orders over one socket that the message loop watches: nothing polls and
    the message thread never waits for the host. The host and its page live
    as long as this component, whatever happens to the window around it.
    Instead of evaluating script text, the native side runs the page shim's
    fixed handlers by name (callPageFunction).
*/
class WebBrowserComponent : public juce::Component
{
public:
    using Resource = WebResource;
    using ResourceProvider = WebResourceProvider;
    using NativeEventListener = std::function<void (const juce::var&)>;
    using CallResult = PageBridge::CallResult;
    using CallCallback = PageBridge::CallCallback;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        /** allowedOrigin is accepted for shape only: the bridge serves one origin. */
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        /** The loopback port to try first (next free port when taken; 0: any). */
        [[nodiscard]] Options withPreferredPort (int port) const;
        /** The folders for the page's stored data (local storage) and for
            WebKit's caches; both are made private (0700) before use. */
        [[nodiscard]] Options withDataFolders (const juce::File& data, const juce::File& cache) const;
        /** How page events wait for the message thread (PageBridge::WaitingRule). */
        [[nodiscard]] Options withWaitingRule (PageBridge::WaitingRule rule) const;
        /** Which request paths the resource provider answers from files
            that may be slow to read: those are read apart from the rest,
            so the page's own files never wait behind them (without it,
            every path counts as one). */
        [[nodiscard]] Options withFileReads (std::function<bool (const juce::String& path)> readsFile) const;

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const ResourceProvider& getResourceProvider() const noexcept { return provider; }
        int getPreferredPort() const noexcept { return preferredPort; }
        const juce::File& getDataFolder() const noexcept { return dataFolder; }
        const juce::File& getCacheFolder() const noexcept { return cacheFolder; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const noexcept { return listeners; }
        const PageBridge::WaitingRule& getWaitingRule() const noexcept { return waitingRule; }
        const std::function<bool (const juce::String&)>& getFileReads() const noexcept { return fileReads; }

    private:
        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        ResourceProvider provider;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
        int preferredPort = 0;
        juce::File dataFolder, cacheFolder;
        PageBridge::WaitingRule waitingRule;
        std::function<bool (const juce::String&)> fileReads;
    };

    /** Starts the bridge and, unless views are headless, the native view. */
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** True when native integration and a resource provider are asked for,
        the host program is there and the WebKitGTK library it needs
        (libwebkit2gtk-4.0) is installed (always, for headless views). */
    static bool areOptionsSupported (const Options& options);

    /** The host program: KXQStudioWebView in the Resources folder beside
        the running program's folder, unless a test set another one. */
    static juce::File getHostExecutable();

    /** Test seam: the host program to start (an empty file: the default). */
    static void setHostExecutableForTesting (const juce::File& program);

    /** Test seam: when set, new views start the bridge but no native view,
        so a test can drive the page from a browser of its own. */
    static void setHeadlessForTesting (bool headless);

    /** The root address of the page, "http://127.0.0.1:<port>/<token>/". */
    juce::String getResourceProviderRoot() const;

    /** Shows this address in the native view (nothing when headless). */
    void goToURL (const juce::String& url);

    /** The view's own background under the page (transparent black: none,
        so the page's clear parts show what lies behind the window). */
    void setViewBackground (juce::Colour colour);

    /** Whether the page has clear parts that show what lies behind the
        window (the wheel). WebKit's compositing draws those; until the page
        first has some it is drawn by WebKit's own painter, which without
        graphics hardware draws a frame in a fraction of the time. */
    void setPageHasClearParts (bool clear);

    /** Gives the keyboard to the page (this component takes the focus and
        the embedded view the native input focus). */
    void focusView();

    /** True while this component and every parent up to a window on the
        desktop are visible. Unlike isShowing() it asks the X server
        nothing (the framework's asks it whether the window is minimised,
        a round trip that waits while the server is busy drawing), so
        timers can call it often; a minimised window counts as on screen. */
    bool isOnScreen() const;

    /** The host program's process id (0 while none runs). */
    int getHostProcessId() const;

    /** The native window the page is shown in (0 until the host made it). */
    unsigned long getViewWindow() const;

    /** Sends an event to the page while this component's own visible flag is
        set; otherwise, or when no page is connected, it is lost. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    /** Runs a handler of the page shim by name (see PageBridge::callPage). */
    void callPageFunction (const juce::String& name, const juce::var& args, CallCallback done = nullptr);

    /** True when the bridge listens. */
    bool isBridgeRunning() const;

    /** True while a page socket is open. */
    bool isPageConnected() const;

    /** How many messages the page has sent over the bridge so far (see
        PageBridge::messagesArrived). */
    int pageMessagesArrived() const;

    /** Called on the message thread when the page socket opens or closes. */
    void setPageConnectionListener (std::function<void (bool connected)> listener);

    /** Calls `painted` once on the message thread when the page has drawn
        the frame it wants to be seen with (the page's own word, through
        the view), or when nothing will draw it: a load that failed (its
        error page shows), a view that could not start or ended, a headless
        view. A later call replaces an earlier one not yet made. */
    void callWhenPagePainted (std::function<void()> painted);

    /** True once the page has drawn the frame it wants to be seen with, or
        once nothing will draw it (see callWhenPagePainted). */
    bool hasPagePainted() const { return paintedOnce; }

    /** Keeps the page's view off screen from now on, until
        releaseViewAfterNextFrame: for a change after which the view would
        show a frame of what the page leaves (stretched to a new size) for
        as long as WebKit takes to draw the new one. */
    void holdView();

    /** Shows a held view again once the page has drawn four more frames and
        the view has shown them, twice over (at
        once when no host runs, or the host ends meanwhile). */
    void releaseViewAfterNextFrame();

    /** Shows a held view again now, whatever the page drew. */
    void releaseViewNow();

    /** True while holdView keeps the view off screen. */
    bool isViewHeld() const { return viewHeld; }

    /** True while the page's view may be on screen: it has painted and is
        not held. Until then this component draws paintWhileViewHidden in
        its place, so the window never shows an empty (clear) frame. */
    bool isViewShown() const { return paintedOnce && ! viewHeld; }

    /** Draws this component's area while the view is not shown. */
    std::function<void (juce::Graphics&)> paintWhileViewHidden;

    void paint (juce::Graphics& g) override;

    /** A navigation inside the page failed; return false to show no error page. */
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    /** True for an address under the root address (the only ones the view may load). */
    bool isAllowedAddress (const juce::String& url) const;

    /** True for a request path the bridge reads apart from the page's own
        files, as a file read (Options::withFileReads). */
    bool isFileRead (const juce::String& path) const;

    void resized() override;
    void parentHierarchyChanged() override;

private:
    class NativeView;

    void scheduleViewCheck();
    void checkView();
    void pagePainted();
    /** The view's frame drawn after a release: the held view shows. */
    void frameDrawn();
    /** Places the view (shown or not) and repaints what stands in for it. */
    void viewShownChanged();

    /** The bridge's own address, "http://127.0.0.1:<port>/". */
    juce::String bridgeBase() const;
    /** What our host loads for an address under the root: the same place at
        the page's own origin (BridgeServer::pageOrigin), with the bridge's
        port for the page's socket. */
    juce::String hostAddressFor (const juce::String& url) const;

    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<NativeView> view;
    bool keepPageLoaded = false;
    bool viewCheckPending = false;
    bool paintedOnce = false;
    bool viewHeld = false;
    bool releaseAsked = false;
    int framesToWait = 0;
    std::function<void()> whenPainted;
    juce::String address;
    juce::Colour background { juce::Colours::transparentBlack };
    bool clearParts = false;
    juce::File dataFolder, cacheFolder;
    std::function<bool (const juce::String&)> fileReads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
}
