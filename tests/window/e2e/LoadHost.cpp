// The studio window on a real engine with the real bridge, and the fake FL
// Studio of the DAW tests running the installed FL adapter, for a browser
// driven from outside (the load end-to-end test). Its web view is headless:
// the outside browser is the page. Prints "PAGE <address>" once listening
// and FL is started, "READY" once the page has said ready, and "FL <output>"
// when FL ended early; ends when standard input closes.
//
// Run it with HOME and XDG_CONFIG_HOME set to a scratch folder: it writes a
// plugins.xml with ZamComp there, and ZamComp's FL plug-in database preset.

#include "daw/DawPaths.h"
#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "platform/testing/FakeServices.h"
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

    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = "ZamComp";
        d.manufacturerName = "Damien Zammit";
        d.pluginFormatName = "VST3";
        d.category = "Fx|Dynamics";
        d.version = "4.0";
        d.fileOrIdentifier = "/usr/lib/vst3/ZamComp.vst3";
        d.uniqueId = d.deprecatedUid = d.name.hashCode();

        juce::KnownPluginList list;
        list.addType (d);
        studio::StoragePaths::support().createDirectory();
        studio::StoragePaths::support().getChildFile ("plugins.xml").replaceWithText (list.createXml()->toString());

        const auto preset = studio::flPluginPreset ("ZamComp", "VST3", false);
        preset.getParentDirectory().createDirectory();
        preset.replaceWithText ("kind=effect\nplugin=ZamComp\n");
    }

    std::atomic<bool> inputClosed { false };
    auto watcher = studio::test::watchStandardInput (inputClosed);

    studio::WebBrowserComponent::setHeadlessForTesting (true);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto stopFile = home.getChildFile ("fake-fl.stop");
    juce::ChildProcess fl;

    {
        studio::StudioProcessor engine;
        juce::DocumentWindow window ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, true);

        auto services = studio::DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        // the fake FL has no window to read or drive: the desktop's permissions do not matter to it
        services.permissions = std::make_shared<studio::platform::FakePermissions>();
        auto* editor = new studio::StudioEditor (engine, std::move (services));
        window.setContentOwned (editor, true);
        window.setVisible (true);

        // FL starts once the window has installed its adapter.
        const auto config = home.getChildFile ("fake-fl.json");
        config.replaceWithText ("{\"stopFile\": " + juce::JSON::toString (stopFile.getFullPathName()) + "}");
        const bool started = fl.start (juce::StringArray { KXQ_TEST_PYTHON, juce::String (KXQ_TEST_DAW_DIR) + "/fake_fl_host.py",
                                                           studio::dawpaths::flAdapterFolder().getFullPathName(),
                                                           config.getFullPathName() });

        if (editor->browser == nullptr || ! started)
        {
            std::cout << (started ? "NO BRIDGE" : "NO FL") << std::endl;
            inputClosed = true;
        }
        else
        {
            std::cout << "PAGE " << editor->pageAddress() << std::endl;
        }

        bool reported = false, flEnded = false;

        while (! inputClosed)
        {
            if (! reported && editor->pageReady)
            {
                reported = true;
                std::cout << "READY" << std::endl;
            }

            if (! flEnded && started && ! fl.isRunning())
            {
                flEnded = true;
                std::cout << "FL " << fl.readAllProcessOutput().replace ("\n", " | ") << std::endl;
            }

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        }
    }

    stopFile.create();

    if (fl.isRunning() && ! fl.waitForProcessToFinish (10000))
        fl.kill();

    watcher.join();
    return 0;
}
