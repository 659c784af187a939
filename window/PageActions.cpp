// The page's actions (studioAction). This file holds the page's start
// sequence and the actions of the state and catalog pushes; the rest of the
// action table, the load queue and the chain conversation belong to the page
// actions' own files and replace the placeholders at the end.

#include "engine/StudioProcessor.h"
#include "window/PageActions.h"
#include "window/StudioEditor.h"

#include <cstring>

namespace studio
{
bool isAssistantAction (const char* action)
{
    if (action == nullptr)
        return false;

    for (auto* name : { "microphone", "voiceSearch", "assistant", "textCommand", "beginTyping", "closeVoice",
                        "chatHistory", "setAssistant", "setupLocalAI", "cancelLocalAI", "testAssistant",
                        "setAudioDevice", "setVoiceMuted", "setAutoVoiceSearch" })
        if (std::strcmp (action, name) == 0)
            return true;

    return false;
}

void StudioEditor::receive (const juce::var& payloadIn)
{
    auto payload = payloadIn;

    if (payload.isString())
        payload = juce::JSON::parse (payload.toString());

    if (! isJsonObject (payload))
        return;

    const auto action = payload["action"].toString();

    if (isAssistantAction (action.toRawUTF8()))
        return;

    if (action == "performanceSnapshot")
    {
        recordPerformanceSnapshot (payload);
        return;
    }

    if (action == "saveRackPromo")
    {
        if (isJsonObject (payload["record"]))
            saveRackPromo (payload["record"]);

        return;
    }

    if (action == "preparePictures")
    {
        juce::StringArray sources;

        if (auto* list = payload["sources"].getArray())
            for (auto& item : *list)
                if (sources.size() < 160)
                    sources.addIfNotAlreadyThere (item.toString());

        if (previews != nullptr)
            previews->prepare (sources);

        return;
    }

    if (action == "ready")
    {
        lastStateJson.clear();
        pageReady = true;

        if (cursorFeed != nullptr)
            cursorFeed->setActive (isShowing());

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_STUDIO_PERF_REPORT", {}).isNotEmpty() && browser != nullptr)
            browser->callPageFunction ("frameProbe", {});

        if (focusWhenReady)
            juce::Timer::callAfterDelay (60, [safe = juce::Component::SafePointer<StudioEditor> (this)]
            {
                if (safe != nullptr && safe->isShowing())
                    safe->focusSearch();
            });

        pushCatalog();
        catalogPushedOnce = true;
        engine.scanPlugins();

        if (pendingTrayAction.isNotEmpty())
        {
            const auto tray = pendingTrayAction;
            pendingTrayAction.clear();
            performTrayAction (tray);
        }

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_AVATAR_DIAGNOSTIC", {}) == "1")
            juce::Timer::callAfterDelay (4000, [safe = juce::Component::SafePointer<StudioEditor> (this)]
            {
                if (safe != nullptr)
                    safe->runAvatarProbe();
            });
    }

    if (action == "setEditorOpen" && ! editorOpen)
        destroyHostedEditor();

    pushState();
}

// Placeholders until the load queue and the chain conversation land.
void StudioEditor::pumpBrowserPreset() {}

juce::String StudioEditor::handleBrowserCommand (const juce::String&)
{
    return {};
}
}
