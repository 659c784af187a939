#include "window/bridge/WebView.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

namespace juce
{
int juce_gtkWebkitMain (int argc, const char* argv[]);
}

namespace studio
{
namespace
{
std::atomic<bool> headlessViews { false };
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

//==============================================================================
/** The framework's WebKitGTK view, kept under the bridge's root address. */
class WebBrowserComponent::NativeView : public juce::WebBrowserComponent
{
public:
    NativeView (studio::WebBrowserComponent& ownerIn, bool keepLoaded)
        : juce::WebBrowserComponent (keepLoaded ? Options().withKeepPageLoadedWhenBrowserIsHidden() : Options()),
          owner (ownerIn)
    {
    }

    bool pageAboutToLoad (const juce::String& newURL) override
    {
        // The framework shows a load error as a plain-text data address.
        return owner.isAllowedAddress (newURL) || newURL.startsWith ("data:text/plain,");
    }

    void newWindowAttemptingToLoad (const juce::String&) override
    {
        // The page opens no windows of its own.
    }

    bool pageLoadHadNetworkError (const juce::String& errorInfo) override
    {
        return owner.pageLoadHadNetworkError (errorInfo);
    }

private:
    studio::WebBrowserComponent& owner;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    bridge = std::make_unique<PageBridge> (options.getResourceProvider(), options.getPreferredPort());

    for (auto& [eventId, listener] : options.getEventListeners())
        bridge->addEventListener (eventId, listener);

    keepPageLoaded = options.keepsPageLoadedWhenBrowserIsHidden();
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

    // The framework opens this unversioned name, which Debian ships only in
    // the development package. It stays loaded (the framework loads it into
    // this process too): unloading it while its threads run would crash.
    static const bool available = dlopen ("libwebkit2gtk-4.0.so", RTLD_LAZY) != nullptr;
    return available;
}

bool WebBrowserComponent::isHelperProcess (int argc, const char* const argv[])
{
    return argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;
}

int WebBrowserComponent::runHelperProcess (int argc, const char* argv[])
{
    // The helper only notices a closed pipe by spinning on it: end it with
    // the program that started it instead (also when that one is killed).
    const auto starter = getppid();
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (getppid() != starter)
        return 0;

    // The framework ends a slow helper with SIGTERM and then waits until it
    // has *exited*, which a process killed by a signal never reports: exit.
    std::signal (SIGTERM, [] (int) { _exit (0); });

    return juce::juce_gtkWebkitMain (argc, argv);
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
        view->goToURL (url);
    else
        scheduleViewCheck();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    scheduleViewCheck();
}

void WebBrowserComponent::scheduleViewCheck()
{
    if (viewCheckPending || headlessViews)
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

    // The view's helper embeds its window in the native window of our peer.
    // A window whose peer is made again (as changing its opacity or keeping
    // it on top does) takes the embedded window down with the old peer, so
    // the view starts afresh on the new one. It starts only once there is a
    // peer, after the changes made in the same turn of the message loop.
    auto* peer = getPeer();

    if (peer == nullptr || address.isEmpty() || (view != nullptr && peer->getUniqueID() == viewPeerId))
        return;

    view.reset();
    view = std::make_unique<NativeView> (*this, keepPageLoaded);
    viewPeerId = peer->getUniqueID();
    addAndMakeVisible (*view);
    resized();
    view->goToURL (address);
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

void WebBrowserComponent::setPageConnectionListener (std::function<void (bool)> listener)
{
    bridge->onConnectionChanged = std::move (listener);
}

bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)
{
    return true;
}

bool WebBrowserComponent::isAllowedAddress (const juce::String& url) const
{
    return bridge->isRunning() && url.startsWith (bridge->getRootAddress());
}

void WebBrowserComponent::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}
}
