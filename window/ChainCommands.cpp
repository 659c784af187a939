// The chain conversation: one typed or spoken request and its reply. The
// window installs it as the engine's browserCommand hook; nothing in the
// application calls that hook, since the page bridge drops typed and spoken
// requests.

#include "assistant/PluginKnowledge.h"
#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "window/StudioEditor.h"

namespace studio
{
namespace
{
// Trims, lowercases and strips the closing marks one at a time, so "Stop!!" becomes "stop". Marks
// inside the text stay.
juce::String normalRequest (const juce::String& text)
{
    auto t = text.trim().toLowerCase();

    while (t.endsWithChar ('.') || t.endsWithChar ('!') || t.endsWithChar ('?'))
        t = t.dropLastCharacters (1);

    return t;
}

// Compares whole phrases, so the "no" inside "another insert" does not count as a refusal. The
// match is case-sensitive and needs text from normalRequest.
bool isOneOf (const juce::String& t, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (t == word)
            return true;

    return false;
}
}

// Works through the request in a fixed order: stopping a running queue, answering an open
// question, suggesting a chain, then resolving a direct load. The first stage that applies gives
// the reply; an empty string means the text was not a load request. The matchers for suggestions
// and loads get the raw text, while the short answers are compared with the normalised t.
juce::String StudioEditor::handleBrowserCommand (const juce::String& text)
{
    const auto t = normalRequest (text);

    // Applies only while a voice queue still has steps. Otherwise "cancel" falls through and can
    // answer the open question below.
    if ((t == "cancel" || t == "stop") && queue.voiceQueue && ! queue.queueSteps.isEmpty())
    {
        queue.queueSteps.clear();
        queue.pendingRequestId.clear();
        queue.voiceQueue = false;
        queue.shortcutQueue = false;
        return "Stopped the remaining loads. Already loaded effects were kept.";
    }

    if (! pendingConfirmation.isEmpty())
    {
        // Free wording counts as consent too: "use the next empty one" matches through "next
        // empty".
        const bool yes = isOneOf (t, { "yes", "yes please", "sure", "okay", "ok" })
                      || t.contains ("another insert") || t.contains ("next empty") || t.contains ("move to another");

        if (isOneOf (t, { "no", "cancel", "never mind", "nevermind" }))
        {
            pendingConfirmation.clear();
            return "Cancelled. Your effects were kept.";
        }

        if (yes)
        {
            // The stored steps were worked out for the insert selected when the question was
            // asked, so a changed target makes them void.
            if (connection.state()["target"].toString() != confirmTarget)
            {
                pendingConfirmation.clear();
                return "The selected insert changed. Ask me to build the chain again.";
            }

            // Copied before the clear, since the queue needs the steps and a second "yes" must not
            // start them again.
            const auto steps = pendingConfirmation;
            pendingConfirmation.clear();
            return queue.startVoiceQueue (steps, true, true, false);
        }

        // Any other reply drops the question, and the same text is then handled as a new request.
        pendingConfirmation.clear();
    }

    const auto state = connection.state();
    const auto catalog = queue.browserCommandCatalog();
    const juce::String format = state["host"].toString() == "Logic Pro" ? "AudioUnit" : "VST3";

    const auto suggestion = recommendPluginChain (text, catalog, format, &chainEffectHistory);

    if (suggestion.handled)
    {
        // Leaves before the history is stored or the preview replaced, so an earlier preview
        // survives.
        if (suggestion.steps.empty())
            return "I couldn't find installed effects for that chain. Scan your plugins first.";

        if (! chainEffectHistory.isObject())
            chainEffectHistory = juce::var (new juce::DynamicObject());

        replaceStoredJson (StoragePaths::support().getChildFile ("chain-effect-history.json"), guarded::Shape::object,
                           chainEffectHistory);

        juce::Array<juce::var> missing;

        for (auto& purpose : suggestion.missing)
            missing.add (purpose);

        juce::Array<juce::var> items;

        for (size_t i = 0; i < suggestion.steps.size(); ++i)
        {
            const auto& step = suggestion.steps[i];
            auto* item = new juce::DynamicObject();
            // The position serves as key ("0", "1"), which keeps items apart even if one plugin
            // fills two steps.
            item->setProperty ("key", juce::String ((int) i));
            item->setProperty ("id", step.plugin.id);
            item->setProperty ("name", step.plugin.name);
            item->setProperty ("manufacturer", step.plugin.maker);
            item->setProperty ("format", step.plugin.format);
            item->setProperty ("role", roleId ((Role) step.plugin.role));
            item->setProperty ("purpose", step.purpose);

            // Without a matching id in lastCatalog the item simply has no "face".
            if (auto* sent = lastCatalog.getArray())
                for (auto& entry : *sent)
                    if (entry["id"].toString() == step.plugin.id)
                        item->setProperty ("face", entry["face"]);

            items.add (juce::var (item));
        }

        auto* preview = new juce::DynamicObject();
        preview->setProperty ("key", juce::Uuid().toString());
        preview->setProperty ("title", suggestion.title);
        preview->setProperty ("summary", suggestion.summary);
        preview->setProperty ("missing", missing);
        preview->setProperty ("items", items);
        // The var takes shared ownership of the raw object. It must be in place before pushState
        // below; nothing is queued for loading on this path.
        chainPreview = juce::var (preview);

        setBrowserWindowMode ("full");
        pushState();
        // The engine's refineBrowserChain (text, chainPreview) goes here: an
        // empty operation of the assistant.

        return "Here's " + suggestion.title + ". Choose a plugin, or hold Control to select several.";
    }

    const auto plan = resolvePluginCommand (text, catalog, format);

    if (! plan.isLoad)
        return {};

    if (plan.message.isNotEmpty())
        return plan.message;

    if (plan.steps.empty())
        return "I couldn't find the required plugins in your library.";

    // Checked only now, so previews and the plan's own messages also work without a DAW.
    if (! (bool) state["connected"])
        return "Connect a DAW and select an insert first.";

    const int selected = state.getProperty ("insert", -1);
    int target = selected;
    juce::Array<juce::var> beforeNames;

    for (auto& name : plan.beforeNames)
        beforeNames.add (name);

    juce::Array<juce::var> steps;

    for (auto& planStep : plan.steps)
    {
        // The target carries over from step to step. With insert 4 selected, a plain step, a
        // nextInsert step, an explicit 9 and another nextInsert give 4, 5, 9 and 10.
        target = planStep.insert >= 0 ? planStep.insert : planStep.nextInsert ? target + 1 : target;

        auto* step = new juce::DynamicObject();
        step->setProperty ("id", planStep.plugin.id);
        step->setProperty ("name", planStep.plugin.name);
        step->setProperty ("format", planStep.plugin.format);
        step->setProperty ("instrument", planStep.plugin.description.isInstrument);
        step->setProperty ("targetInsert", target);
        step->setProperty ("beforeNames", beforeNames);
        steps.add (juce::var (step));
    }

    // Only a chain whose last step lands on the selected insert is checked for emptiness; other
    // loads go straight to the queue.
    if (plan.isChain && target == selected)
    {
        const bool isFL = state["host"].toString() == "FL Studio";
        auto* slots = state["slots"].getArray();

        if (! (bool) state["slotsVerified"])
            return "I cannot verify this insert is empty yet.";

        // For FL Studio, a list of 8 blank names is refused, because only exactly 10 entries count
        // as a full answer. Other hosts may report any number, even none.
        if (slots == nullptr || (isFL && slots->size() != 10))
            return "I can't verify whether this track is empty yet.";

        for (auto& slotName : *slots)
        {
            if (slotName.toString().isNotEmpty())
            {
                if (! isFL)
                    return "This track has effects. Select an empty track, then ask for the chain again.";

                // Nothing loads yet: the steps wait here with their target until the next request
                // answers the question.
                pendingConfirmation = steps;
                confirmTarget = state["target"].toString();
                return "This insert has plugins. Would you like to move to another empty insert?";
            }
        }
    }

    return queue.startVoiceQueue (steps, plan.isChain, false, false);
}
}
