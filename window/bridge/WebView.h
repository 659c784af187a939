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
    page is served by a loopback PageBridge and shown in the framework's
    WebKitGTK view, which may navigate only under the bridge's root
    address. Instead of evaluating script text, the native side runs the
    page shim's fixed handlers by name (callPageFunction).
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

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const ResourceProvider& getResourceProvider() const noexcept { return provider; }
        int getPreferredPort() const noexcept { return preferredPort; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const noexcept { return listeners; }

    private:
        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        ResourceProvider provider;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
        int preferredPort = 0;
    };

    /** Starts the bridge and, unless views are headless, the native view. */
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** True when native integration and a resource provider are asked for and
        the WebKitGTK library the framework loads (libwebkit2gtk-4.0.so) can
        be opened (always, for headless views). */
    static bool areOptionsSupported (const Options& options);

    /** The entry of the view's helper process: the framework runs this
        program again with "--juce-gtkwebkitfork-child" first among its
        arguments. The helper ends when the program that started it ends,
        however that ends. Returns the helper's exit code. */
    static int runHelperProcess (int argc, const char* argv[]);

    /** True when these are the arguments of the view's helper process. */
    static bool isHelperProcess (int argc, const char* const argv[]);

    /** Test seam: when set, new views start the bridge but no native view,
        so a test can drive the page from a browser of its own. */
    static void setHeadlessForTesting (bool headless);

    /** The root address of the page, "http://127.0.0.1:<port>/<token>/". */
    juce::String getResourceProviderRoot() const;

    /** Shows this address in the native view (nothing when headless). */
    void goToURL (const juce::String& url);

    /** Sends an event to the page while this component's own visible flag is
        set; otherwise, or when no page is connected, it is lost. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    /** Runs a handler of the page shim by name (see PageBridge::callPage). */
    void callPageFunction (const juce::String& name, const juce::var& args, CallCallback done = nullptr);

    /** True when the bridge listens. */
    bool isBridgeRunning() const;

    /** True while a page socket is open. */
    bool isPageConnected() const;

    /** Called on the message thread when the page socket opens or closes. */
    void setPageConnectionListener (std::function<void (bool connected)> listener);

    /** A navigation inside the page failed; return false to show no error page. */
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    /** True for an address under the root address (the only ones the view may load). */
    bool isAllowedAddress (const juce::String& url) const;

    void resized() override;
    void parentHierarchyChanged() override;

private:
    class NativeView;

    void scheduleViewCheck();
    void checkView();

    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<NativeView> view;
    bool keepPageLoaded = false;
    bool viewCheckPending = false;
    juce::uint32 viewPeerId = 0;
    juce::String address;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
}
