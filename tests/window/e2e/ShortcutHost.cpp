// The studio window on a real engine with the real bridge and the real
// shortcut manager (its system-wide keys held by a fake registrar), for a
// browser driven from outside (the shortcut end-to-end test). Prints
// "PAGE <address>" once listening, "READY" once the page has said ready, and
// "RECORDING on" / "RECORDING off" whenever the manager starts or stops
// swallowing its keys for the page; ends when standard input closes.
//
// Run it with HOME and XDG_CONFIG_HOME set to a scratch folder: it writes a
// small plugins.xml there, and the manager keeps its files beside it.

#include "app/BrowserHotkeys.h"
#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "window/StudioEditor.h"
#include "platform/testing/FakeHotKeys.h"
#include "tests/support/MessageLoop.h"
#include "tests/window/e2e/HostSupport.h"

#include <atomic>
#include <iostream>
#include <thread>


int main()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    studio::test::writeHostCatalog();

    std::atomic<bool> inputClosed { false };
    auto watcher = studio::test::watchStandardInput (inputClosed);

    studio::WebBrowserComponent::setHeadlessForTesting (true);

    {
        // The one live manager that the page's shortcut actions reach.
        studio::BrowserHotkeys hotkeys ([] (juce::String) {}, std::make_unique<studio::platform::FakeHotKeys>());
        studio::StudioProcessor engine;
        juce::DocumentWindow window ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, true);
        auto* editor = dynamic_cast<studio::StudioEditor*> (engine.createEditor());
        window.setContentOwned (editor, true);
        window.setVisible (true);

        if (editor->browser == nullptr)
        {
            std::cout << "NO BRIDGE" << std::endl;
            inputClosed = true;
        }
        else
        {
            std::cout << "PAGE " << editor->pageAddress() << std::endl;
        }

        bool reported = false, recording = false;

        while (! inputClosed)
        {
            if (! reported && editor->pageReady)
            {
                reported = true;
                std::cout << "READY" << std::endl;
            }

            if (hotkeys.recording != recording)
            {
                recording = hotkeys.recording;
                std::cout << "RECORDING " << (recording ? "on" : "off") << std::endl;
            }

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        }
    }

    watcher.join();
    return 0;
}
