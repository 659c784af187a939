// The studio window on a real engine with the real bridge, for a browser
// driven from outside (the end-to-end test). Its web view is headless: the
// outside browser is the page. Prints "PAGE <address>" once listening and
// "READY" once the page has said ready; ends when standard input closes.
// Lines on standard input: "hidden" and "shown" tell the window it was
// hidden or shown, "focus" asks it to focus the page's search.
//
// Run it with HOME and XDG_CONFIG_HOME set to a scratch folder: it writes a
// small plugins.xml there.

#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "window/StudioEditor.h"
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
    std::atomic<studio::StudioEditor*> current { nullptr };
    std::thread watcher ([&]
    {
        std::string line;

        while (std::getline (std::cin, line))
        {
            juce::MessageManager::callAsync ([&current, command = juce::String (line)]
            {
                if (auto* editor = current.load())
                {
                    if (command == "hidden" || command == "shown")
                        editor->browserVisibilityChanged (command == "shown");
                    else if (command == "focus")
                        editor->focusSearch();
                }
            });
        }

        inputClosed = true;
    });

    studio::WebBrowserComponent::setHeadlessForTesting (true);

    {
        studio::StudioProcessor engine;
        juce::DocumentWindow window ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, true);
        auto* editor = dynamic_cast<studio::StudioEditor*> (engine.createEditor());
        window.setContentOwned (editor, true);
        window.setVisible (true);
        current = editor;

        if (editor->browser == nullptr)
        {
            std::cout << "NO BRIDGE" << std::endl;
            inputClosed = true;
        }
        else
        {
            std::cout << "PAGE " << editor->pageAddress() << std::endl;
        }

        bool reported = false;

        while (! inputClosed)
        {
            if (! reported && editor->pageReady)
            {
                reported = true;
                std::cout << "READY" << std::endl;
            }

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        }

        current = nullptr;
    }

    watcher.join();
    return 0;
}
