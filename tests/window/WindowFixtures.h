#pragma once

// A studio window on a real engine, in a real window under the test's X
// server, with the page played by a socket client on the real bridge.

#include "engine/StudioProcessor.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BridgeClient.h"
#include "window/StudioEditor.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace studio::test
{
inline juce::PluginDescription pluginAt (const juce::String& name, const juce::String& location,
                                         const juce::String& format = "VST3", const juce::String& maker = "Maker")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.category = "Fx";
    d.version = "1.0";
    d.fileOrIdentifier = location;
    d.uniqueId = (name + format).hashCode();
    d.deprecatedUid = (name + format).hashCode();
    return d;
}


/** The event names of a batch of page messages. */
inline juce::StringArray eventNames (const std::vector<juce::var>& messages)
{
    juce::StringArray names;

    for (auto& m : messages)
        names.add (m["event"].toString());

    return names;
}

struct WindowFixture : ::testing::Test
{
    std::unique_ptr<StudioProcessor> engine;
    std::unique_ptr<juce::DocumentWindow> window;
    StudioEditor* editor = nullptr;
    std::unique_ptr<SocketClient> page;

    void SetUp() override
    {
        // Run the windows as the application does: as a standalone program,
        // whose X errors the framework handles instead of ending the process.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        WebBrowserComponent::setHeadlessForTesting (true);
        prepareFiles();
        engine = std::make_unique<StudioProcessor>();
        window = std::make_unique<juce::DocumentWindow> ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, true);
        editor = new StudioEditor (*engine);
        window->setContentOwned (editor, true);
        window->setVisible (true);
        ASSERT_NE (editor->browser, nullptr);
    }

    void TearDown() override
    {
        page.reset();
        window.reset();
        engine.reset();
    }

    /** Files to write before the engine starts. */
    virtual void prepareFiles() {}

    int port() const { return editor->browser->getResourceProviderRoot().fromLastOccurrenceOf (":", false, false).getIntValue(); }

    std::string token() const
    {
        return editor->browser->getResourceProviderRoot().fromLastOccurrenceOf (":", false, false)
            .fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false).toStdString();
    }

    /** Connects the page's socket. */
    void connectPage()
    {
        page = std::make_unique<SocketClient> (port(), "/" + token() + "/socket");
        ASSERT_TRUE (page->open);
        ASSERT_TRUE (runMessagesUntil ([&] { return editor->browser->isPageConnected(); }));
    }

    void sendAction (const juce::String& action)
    {
        page->send (("{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":{\"action\":\"" + action + "\"}}").toStdString());
    }

    /** Connects, says ready and waits until the window took it and its first catalog job ended. */
    void pageReady()
    {
        connectPage();
        sendAction ("ready");
        ASSERT_TRUE (runMessagesUntil ([&] { return editor->pageReady && ! editor->catalogInFlight; }));
    }

    /** Every page message that arrives within the time given, pumping the message loop meanwhile. */
    std::vector<juce::var> drain (int ms = 300)
    {
        runMessagesFor (ms);
        std::vector<juce::var> messages;

        while (auto text = page->receive (100))
            messages.push_back (juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size())));

        return messages;
    }
};
}
