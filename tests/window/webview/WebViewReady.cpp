// Under a real X server: our WebKitGTK host shows the embedded page through
// the page bridge, and the page's "ready" reaches the native side; the page
// tells that it has drawn only once its first catalog came (the window
// waits for that word to show itself), and then it does. Exit code 0 when
// all holds within the time limits.

#include "window/StudioResources.h"
#include "window/bridge/WebView.h"
#include "tests/support/MessageLoop.h"

#include <cstring>
#include <iostream>


int main()
{
    studio::WebBrowserComponent::setHostExecutableForTesting (juce::File (KXQ_TEST_WEBVIEW_HOST));

    // The framework installs its X error handlers (which log instead of
    // ending the program) only for a standalone application, as the
    // program is: an X server without a window manager answers some of the
    // framework's own requests with errors.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    bool ready = false, painted = false, paintedEarly = false;

    {
        const auto options = studio::WebBrowserComponent::Options()
                                 .withNativeIntegrationEnabled()
                                 .withKeepPageLoadedWhenBrowserIsHidden()
                                 .withResourceProvider ([] (const juce::String& path) { return studio::studioResource (path); })
                                 .withEventListener ("studioAction", [&] (const juce::var& payload)
                                 {
                                     // The page may send its action as JSON text.
                                     const auto action = payload.isString() ? juce::JSON::parse (payload.toString()) : payload;

                                     if (action["action"].toString() == "ready")
                                         ready = true;
                                 });

        if (! studio::WebBrowserComponent::areOptionsSupported (options))
        {
            std::cerr << "The web view library is missing.\n";
            return 1;
        }

        juce::DocumentWindow window ("web view", juce::Colours::black, 0, true);
        auto* view = new studio::WebBrowserComponent (options);
        view->setSize (800, 600);
        window.setContentOwned (view, true);
        window.setVisible (true);
        view->callWhenPagePainted ([&] { painted = true; });
        view->goToURL (view->getResourceProviderRoot() + "?build=" + juce::String (studio::studioWebArchiveSize()));

        studio::test::runMessagesUntil ([&] { return ready; });

        if (ready)
        {
            // Without its catalog the page has nothing to be seen with yet.
            studio::test::runMessagesUntil ([&] { return painted; }, 1500);
            paintedEarly = painted;

            view->emitEventIfBrowserIsVisible ("studioCatalog", juce::var (juce::Array<juce::var>()));
            studio::test::runMessagesUntil ([&] { return painted; });
        }
    }

    std::cout << (ready ? "The page said ready.\n" : "No ready from the page.\n");

    if (paintedEarly)
        std::cout << "The page said it was drawn before its catalog came.\n";
    else if (ready)
        std::cout << (painted ? "The page said it was drawn once its catalog came.\n" : "The page never said it was drawn.\n");

    return ready && painted && ! paintedEarly ? 0 : 1;
}
