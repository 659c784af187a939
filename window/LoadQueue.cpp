// The plug-in load queue: one load request at a time to the DAW, each
// confirmed through the adapter's state before the next is sent.

#include "window/LoadQueue.h"

#include "daw/DawConnection.h"

namespace studio
{
namespace
{
const juce::String busyQueue { "A plugin sequence is already loading. Wait for it to finish." };
const juce::String tooMany { "Queue up to ten plugins at a time. No plugins were loaded." };

// Returns a pointer into the caller's vector, or null when no id matches. The pointer lasts only
// as long as that vector is alive and unchanged, so callers that use the entry first keep the
// catalog snapshot in a local variable.
const CatalogEntry* findEntry (const std::vector<CatalogEntry>& catalog, const juce::String& id)
{
    for (auto& entry : catalog)
        if (entry.id == id)
            return &entry;

    return nullptr;
}

// The fallback stands in only for a missing key, and also when the var is no object at all. A key
// that is present but holds a void value converts to 0. Callers pass -1 for inserts, so "unknown"
// stays distinct from insert 0.
int intOr (const juce::var& object, const char* key, int fallback)
{
    return object.hasProperty (key) ? (int) object[key] : fallback;
}

/** The number of empty slots of an FL insert: its "slots" must be an array of exactly 10. */
int emptySlots (const juce::var& state)
{
    auto* slots = state["slots"].getArray();

    // A missing or odd-sized list counts as no room, so a queue is refused rather than sent to an
    // insert whose slots are unknown. With ten entries of which seven hold names, the result is 3
    // and a queue of four is turned down.
    if (slots == nullptr || slots->size() != 10)
        return 0;

    int empty = 0;

    for (auto& slot : *slots)
        if (slot.toString().isEmpty())
            ++empty;

    return empty;
}

// Tells an unreadable slot list apart from a full insert. emptySlots() gives 0 for both, so
// callers that want a different notice for each ask this first.
bool isTenSlots (const juce::var& state)
{
    auto* slots = state["slots"].getArray();
    return slots != nullptr && slots->size() == 10;
}

juce::var makeStep (const CatalogEntry& entry, int insert)
{
    // The var takes shared ownership of the object through its reference count, so nothing deletes
    // it by hand. Copies of the step refer to this same object.
    auto* step = new juce::DynamicObject();
    step->setProperty ("name", entry.name);
    step->setProperty ("format", entry.format);
    step->setProperty ("instrument", entry.description.isInstrument);
    step->setProperty ("targetInsert", insert);
    return juce::var (step);
}
}

//==============================================================================
ShortcutBatchPlan planShortcutBatch (const juce::StringArray& ids,
                                     const std::vector<CatalogEntry>& catalog,
                                     const juce::var& dawState)
{
    ShortcutBatchPlan plan;

    if (ids.isEmpty())
        return plan;

    // Steps gathered before the failing check are dropped, so a caller never receives half a batch
    // along with an error.
    auto fail = [&plan] (const juce::String& error)
    {
        plan.steps.clear();
        plan.error = error;
        return plan;
    };

    if (ids.size() > 10)
        return fail (tooMany);

    const auto insert = intOr (dawState, "insert", -1);

    for (auto& id : ids)
    {
        auto* entry = findEntry (catalog, id);

        if (entry == nullptr)
            return fail ("A queued plugin is no longer installed. No plugins were loaded.");

        // An instrument is accepted only as the sole id of a batch. One among several fails the
        // whole batch, whatever its position.
        if (ids.size() > 1 && entry->description.isInstrument)
            return fail ("Queue effects together; load instruments separately. No plugins were loaded.");

        plan.steps.add (makeStep (*entry, insert));
    }

    // A single id leaves here without any look at the DAW's connection, slots or insert. Callers
    // that need those checks for one plug-in must make them themselves, as loadChainSelection()
    // does.
    if (ids.size() == 1)
        return plan;

    if (! (bool) dawState["connected"] || ! (bool) dawState["canLoad"])
        return fail ("Connect a DAW and wait for the current load to finish before loading the queue.");

    // Outside FL Studio the state gives a ready count in "freeSlots", and a missing count is taken
    // as 0. For FL Studio the room is counted from the slot names further down.
    if (dawState["host"].toString() != "FL Studio")
    {
        if (! (bool) dawState["slotsVerified"])
            return fail ("Wait for Studio to verify the selected track.");

        if (intOr (dawState, "freeSlots", 0) < ids.size())
            return fail ("This track does not have enough free effect slots. Existing plugins were kept.");

        return plan;
    }

    if (insert < 0 || ! (bool) dawState["slotsVerified"])
        return fail ("Wait for Studio to verify the selected insert before loading the queue.");

    if (emptySlots (dawState) < ids.size())
        return fail ("The selected insert does not have enough empty slots for this queue. Existing plugins were kept.");

    return plan;
}

//==============================================================================
LoadQueue::LoadQueue (Host& h, std::shared_ptr<platform::Clock> c)
    : host (h), clock (std::move (c))
{
}

// Goes straight to the DAW without filling queueSteps, so pumpBrowserPreset() does not follow its
// outcome. It must not run beside a queue, whose own request could still be waiting for
// confirmation.
void LoadQueue::loadBrowserPlugin (const juce::String& id, bool keepWindowOpen)
{
    if (! queueSteps.isEmpty())
    {
        host.notice (busyQueue);
        return;
    }

    const auto catalog = host.catalog();
    auto* entry = findEntry (catalog, id);

    if (entry == nullptr)
    {
        host.notice ("The plugin assigned to this shortcut is no longer installed.");
        return;
    }

    // An answer that begins with "Loading " is the sign that the request was accepted. Other text
    // is a reason for refusal, and the window is then shown again so the user can act on it.
    const auto answer = host.dawLoad (entry->name, entry->format, entry->description.isInstrument, {}, -1, false, false, {});
    host.notice (answer);

    // A window kept open stays as it is while the DAW must be in front to
    // load: taking the focus back would stop the DAW's steps.
    if (! keepWindowOpen && host.hideAfterPluginSelected() && answer.startsWith ("Loading "))
        hideBrowser();
    else
        showBrowserAfterDaw();
}

void LoadQueue::showBrowserAfterDaw()
{
    // While a load is pending the wish is only stored, and a later pumpBrowserPreset() call shows
    // the window once the load has ended.
    showWhenDawDone = host.dawLoadPending();

    if (! showWhenDawDone)
        host.showBrowser();
}

void LoadQueue::hideBrowser()
{
    // Cancels a stored wish to show the window. Left set, it would make the next pump after the
    // load bring back the window just hidden.
    showWhenDawDone = false;
    host.hideBrowser();
}

void LoadQueue::loadBrowserPlugins (const juce::StringArray& ids)
{
    if (ids.isEmpty())
        return;

    if (ids.size() > 10)
    {
        host.notice (tooMany);
        return;
    }

    if (! queueSteps.isEmpty())
    {
        host.notice (busyQueue);
        return;
    }

    // The catalog temporary lives until this statement ends. That is enough, because the plan
    // holds copied strings and no pointers to entries.
    const auto plan = planShortcutBatch (ids, host.catalog(), host.dawState());

    if (plan.error.isNotEmpty())
    {
        host.notice (plan.error);
        return;
    }

    if (ids.size() == 1)
    {
        loadBrowserPlugin (ids[0], false);
        return;
    }

    // Must be set before startVoiceQueue(), which compares the planned insert with the current one
    // only for shortcut queues. It also keeps finish() from sending the outcome to the chat.
    shortcutQueue = true;
    const auto answer = startVoiceQueue (plan.steps, false, false, false);
    host.notice (answer);

    if (answer.startsWith ("Loading "))
    {
        if (host.hideAfterPluginSelected())
            hideBrowser();
    }
    else
    {
        // A refusal made before the queue is armed never reaches finish(), so the flag is cleared
        // here. Otherwise the next chat-started queue would be treated as a shortcut one.
        shortcutQueue = false;
    }
}

// Refuses without touching the armed state, or stores what the DAW looks like now and sends the
// first step at once. Callers tell the two apart by whether the returned sentence begins with
// "Loading ".
juce::String LoadQueue::startVoiceQueue (const juce::Array<juce::var>& steps, bool chain, bool nextEmptyArg, bool keepOpenArg)
{
    if (! queueSteps.isEmpty())
        return "I'm finishing the current load. Try again in a moment.";

    const auto state = host.dawState();

    // The plan was made from an earlier state reading. If it was built for insert 4 and insert 5
    // is now selected, the batch is refused before anything is sent.
    if (shortcutQueue && ! steps.isEmpty() && intOr (steps.getReference (0), "targetInsert", -1) != intOr (state, "insert", -1))
        return "The selected insert changed. Queue the plugins again.";

    const bool isFL = state["host"].toString() == "FL Studio";

    if (! (bool) state["canLoad"])
        return "Wait for the current DAW load to finish.";

    if (nextEmptyArg && ! isFL)
        return "Select an empty track before loading this chain.";

    // Every step is looked up before the first is sent, so a plug-in without a database preset
    // stops the whole queue instead of leaving a chain half loaded.
    if (isFL)
        for (auto& step : steps)
        {
            const auto look = lookAtFlPluginPreset (step["name"].toString(), step["format"].toString(), (bool) step["instrument"]);

            if (look == guarded::PlaceKind::notAnswering)
                return "FL's plugin database did not answer (its drive may be offline). No plugins were loaded.";

            if (look != guarded::PlaceKind::file)
                return "FL needs a plugin scan before it can load " + step["name"].toString() + ".";
        }

    // A lone instrument outside FL Studio is sent directly and the queue stays unarmed. The
    // shortcut flag is cleared here because finish() will not run for it.
    if (! isFL && steps.size() == 1 && (bool) steps.getReference (0)["instrument"])
    {
        shortcutQueue = false;
        const auto& step = steps.getReference (0);
        return host.dawLoad (step["name"].toString(), step["format"].toString(), true, {}, -1, false, false, {});
    }

    // These values are the baseline that each later pump compares with the live state, so a change
    // of DAW or track ends the queue instead of loading into the wrong place.
    queueHost = state["host"].toString();
    queueTargetId = state["targetId"].toString();
    keepOpen = keepOpenArg;
    queueSteps = steps;
    queuePresetFile = juce::File();
    voiceQueue = true;
    requireEmpty = chain;
    nextEmpty = nextEmptyArg;
    queueInsert = intOr (state, "insert", -1);
    queueTarget = state["target"].toString();
    pendingRequestId.clear();
    queueLabel = chain ? "your vocal chain" : "your plugins";
    queueProgressMs = clock->millisecondCounter();
    startMessage.clear();

    // While this flag is set, finish() stores its sentence in startMessage and sends no chat
    // reply. The caller gets the reason as the return value instead.
    queueStarting = true;
    pumpBrowserPreset();
    queueStarting = false;

    // Steps still present mean that the first request went out and has an id. An empty queue means
    // finish() has already run and left its reason in startMessage.
    return ! queueSteps.isEmpty() ? "Loading " + queueLabel + "..." : startMessage;
}

// The checks run in a fixed order: stall, connection, DAW, track, then target. Each failure ends
// the queue through finish(), so a confirmation is read only while the DAW is still the one the
// queue was started for.
void LoadQueue::pumpBrowserPreset()
{
    // Placed before the empty-queue return because a direct load from loadBrowserPlugin() can
    // leave this wish behind with no queue running.
    if (showWhenDawDone && ! host.dawLoadPending())
    {
        showWhenDawDone = false;
        host.showBrowser();
    }

    if (queueSteps.isEmpty())
        return;

    const auto state = host.dawState();
    const auto now = clock->millisecondCounter();

    // The time is renewed when a queue is armed and after each accepted send, so the limit applies
    // to each step. A step sent at 10000 ms times out once the counter passes 45000.
    if (now - queueProgressMs > stallLimitMs)
        return finish ("Loading timed out. Check the effects already loaded before retrying.");

    if (! (bool) state["connected"])
        return finish ("Loading stopped because the DAW disconnected.");

    if (queueHost.isNotEmpty() && state["host"].toString() != queueHost)
        return finish ("Loading stopped because the active DAW changed.");

    // An empty id turns this check off. startBrowserPreset() clears it for FL Studio recipes,
    // which rely on the target comparison below instead.
    if (queueTargetId.isNotEmpty() && state["targetId"].toString() != queueTargetId)
        return finish ("Loading stopped because the selected track changed.");

    // A voice queue with a request under way skips the target comparison, and its insert is
    // compared after the confirmation instead. Recipe queues in FL Studio have voiceQueue off, so
    // their target must stay the same on every pump.
    if (! (voiceQueue && pendingRequestId.isNotEmpty()))
    {
        if (state["target"].toString() != queueTarget)
            return finish ("Loading stopped because the selected insert changed.");

        if (pendingRequestId.isEmpty())
            return send (now);
    }

    // Waiting for the adapter to report this request, done, and for the
    // DAW connection to have ended it: the connection tells the step's own
    // outcome, which must come before what the queue says next.
    if (state["requestId"].toString() != pendingRequestId || (bool) state["busy"] || host.dawLoadPending())
        return;

    // The "error" property carries the outcome of a success as well, so the text decides: only a
    // sentence that begins with "Loaded " lets the queue go on.
    const auto result = state["error"].toString();

    if (! result.startsWith ("Loaded "))
        return finish ("Loading stopped: " + result);

    const auto insert = intOr (state, "insert", -1);
    const auto stepInsert = intOr (queueSteps.getReference (0), "targetInsert", queueInsert);

    if (voiceQueue && ! nextEmpty && stepInsert != insert)
        return finish ("Loading stopped because the selected insert changed.");

    // With nextEmpty the insert is known only once the first load is confirmed. If the state then
    // reports insert 12, the remaining steps are pointed at 12 and later confirmations are checked
    // against it.
    if (nextEmpty)
    {
        for (auto& step : queueSteps)
            if (auto* o = step.getDynamicObject())
                o->setProperty ("targetInsert", insert);

        nextEmpty = false;
    }

    // The baseline moves to the confirmed target before the next send, since send() compares the
    // next step's insert with queueInsert.
    queueTarget = state["target"].toString();
    queueInsert = insert;
    // Only the first step may ask for an empty target. After it has loaded, the target holds a
    // plug-in, and the same demand would refuse the rest of the chain.
    requireEmpty = false;
    queueSteps.remove (0);
    pendingRequestId.clear();

    if (! queueSteps.isEmpty())
        return send (now);

    // Keeps the part before the middle dot, so a target reading "A · B" is reported as "A". A
    // target without the separator is used whole.
    const auto where = queueTarget.upToFirstOccurrenceOf (juce::String::fromUTF8 (" \xc2\xb7 "), false, false);
    finish ("Loaded " + queueLabel + " on " + where + ".");

    if (host.hideAfterPluginSelected() && ! keepOpen)
        hideBrowser();
}

// Ends in one of two ways: a request id is stored and the stall limit starts afresh, or finish()
// empties the queue. A running queue is therefore not left between steps.
void LoadQueue::send (double now)
{
    const auto step = queueSteps.getFirst();
    juce::StringArray names;

    if (auto* before = step["beforeNames"].getArray())
        for (auto& name : *before)
            names.add (name.toString());

    const auto stepInsert = intOr (step, "targetInsert", -1);
    // An insert is named only when it adds something. With queueInsert 3, a step for insert 3
    // passes -1 and a step for insert 5 passes 5. When an empty target is required, insert 3 is
    // passed as well. Recipe queues pass -1.
    const auto targetInsert = voiceQueue && (stepInsert != queueInsert || requireEmpty) ? stepInsert : -1;

    const auto answer = host.dawLoad (step["name"].toString(), step["format"].toString(), (bool) step["instrument"],
                                      queuePresetFile, targetInsert, requireEmpty, nextEmpty, names);

    if (! answer.startsWith ("Loading "))
        return finish (answer);

    // A step that carries names hides the window even when the user's preference is to keep it,
    // and reshowAfterLoad makes finish() bring it back.
    if (! names.isEmpty())
    {
        reshowAfterLoad = true;
        hideBrowser();
    }

    pendingRequestId = host.dawRequestId();
    queueProgressMs = now;

    // An empty id means "not sent yet" to pumpBrowserPreset(), which would send the same plug-in
    // again on its next run. Ending the queue prevents that repeat.
    if (pendingRequestId.isEmpty())
        finish ("The load request could not be verified.");
}

// The single exit of an armed queue, for success and failure alike. The flags are read for the
// window and the replies first and cleared last, so the order of these blocks matters.
void LoadQueue::finish (const juce::String& message)
{
    if (reshowAfterLoad)
    {
        // The window stays hidden only after a success with the hide preference on. After a
        // failure it returns, so that the notice can be seen.
        if (! (message.startsWith ("Loaded ") && host.hideAfterPluginSelected()))
            showBrowserAfterDaw();

        reshowAfterLoad = false;
    }

    queueSteps.clear();
    pendingRequestId.clear();
    host.notice (message);

    // A failure during the start is returned by startVoiceQueue(), and shortcut queues were not
    // started from the chat, so neither gets a reply here.
    if (voiceQueue && ! queueStarting && ! shortcutQueue)
        host.replyToBrowser (message);

    if (queueStarting)
        startMessage = message;

    voiceQueue = false;
    shortcutQueue = false;
}

//==============================================================================
void LoadQueue::startBrowserPreset (const juce::String& recipeId)
{
    const auto recipe = host.presets().find (recipeId);
    const auto state = host.dawState();

    if (! queueSteps.isEmpty())
    {
        host.notice ("A preset is already loading.");
        return;
    }

    if (recipe.getDynamicObject() == nullptr)
        return;

    if (! (bool) state["canLoad"])
    {
        host.notice ("Connect a DAW and select a track to load this preset.");
        return;
    }

    const bool pluginPreset = recipe["type"].toString() == "Plugin preset";
    auto* plugins = recipe["plugins"].getArray();

    // Other DAWs take the recipe's plug-in objects as queue steps through startVoiceQueue(). The
    // slot and VST3 checks below apply to FL Studio alone.
    if (state["host"].toString() != "FL Studio")
    {
        if (pluginPreset)
            host.notice ("This saved .fst preset requires FL Studio.");
        else if (plugins != nullptr && ! plugins->isEmpty())
            host.notice (startVoiceQueue (*plugins, false, false, false));

        return;
    }

    queueHost = "FL Studio";
    queueTargetId.clear();

    if (plugins == nullptr || plugins->isEmpty())
        return;

    if (! (bool) state["slotsVerified"])
    {
        host.notice ("Wait for Studio to verify the selected insert before loading a preset.");
        return;
    }

    // Asked before counting, because an unreadable list would count as 0 and be reported as a full
    // insert.
    if (! isTenSlots (state))
    {
        host.notice ("Wait for the selected insert's effect slots to be verified.");
        return;
    }

    if (emptySlots (state) < plugins->size())
    {
        host.notice ("There are not enough empty effect slots. Existing effects were kept.");
        return;
    }

    const auto catalog = host.catalog();

    // The whole recipe is checked before arming. One plug-in that is missing, in another format or
    // an instrument stops it with nothing loaded.
    for (auto& plugin : *plugins)
    {
        auto* entry = findEntry (catalog, plugin["id"].toString());

        if (entry == nullptr || entry->format != "VST3" || entry->description.isInstrument)
        {
            host.notice ("A required VST3 effect is missing. The preset was not loaded.");
            return;
        }
    }

    // With voiceQueue off, the steps go to the selected insert without naming it, the target is
    // compared on each pump, and finish() sends no chat reply.
    voiceQueue = false;
    requireEmpty = false;
    keepOpen = false;
    nextEmpty = false;
    queueProgressMs = clock->millisecondCounter();
    queueSteps = *plugins;
    queueTarget = state["target"].toString();
    pendingRequestId.clear();
    queueLabel = recipe["name"].toString();
    queuePresetFile = pluginPreset ? host.presets().payload (recipeId) : juce::File();

    // The steps are already in place at this point, so they must be cleared before leaving.
    // Otherwise the next timer tick would start sending them.
    if (pluginPreset && ! queuePresetFile.existsAsFile())
    {
        queueSteps.clear();
        host.notice ("The saved plugin preset file is missing. Import it again before loading.");
        return;
    }

    pumpBrowserPreset();
}

void LoadQueue::loadChainSelection (const juce::var& payload)
{
    const auto preview = host.chainPreview();

    // The page may still show an older preview. Its key must match the current one before the card
    // keys in the payload can be looked up.
    if (preview.getDynamicObject() == nullptr || payload["chainKey"].toString() != preview["key"].toString())
        return host.notice ("This chain has changed. Select the plugins again.");

    const auto state = host.dawState();

    // The page sends host and target joined by a bar, as in "FL Studio|A". A change in either part
    // since the cards were picked refuses the selection.
    if (payload["target"].toString() != state["host"].toString() + "|" + state["target"].toString())
        return host.notice ("The selected insert changed. Select the plugins again.");

    if (! queueSteps.isEmpty())
        return host.notice (busyQueue);

    auto* keys = payload["keys"].getArray();
    auto* items = preview["items"].getArray();

    if (keys == nullptr || keys->isEmpty() || keys->size() > 10 || items == nullptr)
        return host.notice ("Choose up to ten chain plugins.");

    juce::StringArray seen, ids;

    for (auto& keyVar : *keys)
    {
        const auto key = keyVar.toString();

        // Repeats are judged by card key and not by plug-in id, so two different cards may name
        // the same plug-in and both are loaded.
        if (seen.contains (key))
            return host.notice ("The chain selection contains a repeated card.");

        seen.add (key);
        // Points into the items array of the preview, which the local var keeps alive for the
        // whole method.
        const juce::var* item = nullptr;

        for (auto& candidate : *items)
            if (candidate["key"].toString() == key)
            {
                item = &candidate;
                break;
            }

        if (item == nullptr)
            return host.notice ("A chain card is no longer available.");

        ids.add ((*item)["id"].toString());
    }

    // This catalog includes FL's own effects, so their cards can be found too. The same copy goes
    // to the planner below, and the two lookups cannot disagree.
    const auto catalog = browserCommandCatalog();

    for (auto& id : ids)
    {
        auto* entry = findEntry (catalog, id);

        if (entry == nullptr || entry->description.isInstrument)
            return host.notice ("A required effect is no longer installed. No plugins were loaded.");
    }

    // Needed even though the planner checks slots, because it skips that for a single id. One card
    // on a full insert is refused here.
    if (state["host"].toString() == "FL Studio")
    {
        if (! (bool) state["slotsVerified"] || ! isTenSlots (state))
            return host.notice ("Wait for the selected insert's slots to be verified.");

        if (emptySlots (state) < ids.size())
            return host.notice ("Not enough empty slots on this insert. Existing plugins were kept.");
    }

    if (! (bool) state["connected"] || ! (bool) state["canLoad"])
        return host.notice ("Connect a DAW and wait for the current load to finish.");

    const auto plan = planShortcutBatch (ids, catalog, state);

    if (plan.error.isNotEmpty())
        return host.notice (plan.error);

    const bool keepWindowOpen = payload.getProperty ("keepOpen", false);
    // Unlike loadBrowserPlugins(), a single card also goes through the queue, so its confirmation
    // is followed and its insert is compared.
    shortcutQueue = true;
    const auto answer = startVoiceQueue (plan.steps, false, false, keepWindowOpen);
    host.notice (answer);

    if (answer.startsWith ("Loading "))
    {
        if (host.hideAfterPluginSelected() && ! keepWindowOpen)
            hideBrowser();
    }
    else
    {
        shortcutQueue = false;
    }
}

//==============================================================================
std::vector<CatalogEntry> LoadQueue::flNativeEffects()
{
    struct Native { const char* name; Role role; };
    static const Native natives[] { { "Pitcher", Role::tune },
                                    { "Fruity Limiter", Role::noise },
                                    { "Fruity Parametric EQ 2", Role::eq },
                                    { "Fruity Compressor", Role::comp },
                                    { "Fruity Blood Overdrive", Role::custom },
                                    { "Fruity Reeverb 2", Role::reverb },
                                    { "Fruity Delay 3", Role::delay },
                                    { "Fruity Chorus", Role::mod } };

    std::vector<CatalogEntry> entries;

    for (auto& native : natives)
    {
        CatalogEntry entry;
        // The prefix sets these ids apart, as in "fl-native:Pitcher". The description keeps its
        // defaults, since there is no scan result to fill it from.
        entry.id = "fl-native:" + juce::String (native.name);
        entry.name = native.name;
        entry.maker = "Image-Line";
        entry.format = "FL Studio";
        entry.role = native.role;
        entries.push_back (entry);
    }

    return entries;
}

std::vector<CatalogEntry> LoadQueue::browserCommandCatalog()
{
    auto catalog = host.catalog();

    if (host.dawState()["host"].toString() == "FL Studio")
        for (auto& native : flNativeEffects())
            if (lookAtFlPluginPreset (native.name, native.format, false) == guarded::PlaceKind::file)
                catalog.push_back (native);

    return catalog;
}
}
