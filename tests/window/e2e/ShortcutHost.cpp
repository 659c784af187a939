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

#include <atomic>
#include <iostream>
#include <thread>


namespace
{
juce::PluginDescription plugin (const juce::String& name, const juce::String& maker, bool instrument)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.isInstrument = instrument;
    d.version = "1.0.0";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = name.hashCode();
    return d;
}
}

int main()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    {
        juce::KnownPluginList list;
        list.addType (plugin ("Echo Box", "Maker One", false));
        list.addType (plugin ("Plate Verb", "Maker Two", false));
        list.addType (plugin ("Soft Synth", "Maker One", true));
        studio::StoragePaths::support().getChildFile ("plugins.xml").replaceWithText (list.createXml()->toString());
    }

    std::atomic<bool> inputClosed { false };
    std::thread watcher ([&]
    {
        std::string line;
        while (std::getline (std::cin, line)) {}
        inputClosed = true;
    });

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
