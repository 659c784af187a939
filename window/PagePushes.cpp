// What the native side tells the page: the state push, the catalog job,
// the recent plug-ins, the rack promotion record and the two probes.

#include "app/BrowserHotkeys.h"
#include "app/WindowFunctions.h"
#include "assistant/PluginKnowledge.h"
#include "engine/StateKey.h"
#include "engine/StudioProcessor.h"
#include "library/FaceGrabber.h"
#include "parse/StoredFiles.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "window/SameJson.h"
#include "window/StudioEditor.h"


#include <map>

namespace studio
{
namespace
{
juce::File supportFile (const juce::String& name)
{
    return StoragePaths::support().getChildFile (name);
}

juce::var stringList (const juce::StringArray& items)
{
    juce::Array<juce::var> list;

    for (auto& item : items)
        list.add (item);

    return list;
}

/** The catalog job's work on its own copies; see StudioEditor::pushCatalog. */
struct CatalogResult
{
    juce::var list;
    juce::var installDates;
    bool installDatesKnown = false;
    double elapsedMs = 0;
    bool completed = false;
};

CatalogResult buildCatalog (StudioProcessor& engine, juce::var dates, bool known, const std::atomic<bool>& alive)
{
    CatalogResult result;

    if (! alive)
        return result;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    result.list = engine.catalogVar();

    std::map<juce::String, juce::int64> modified;

    if (! known)
        for (auto& entry : engine.catalog.snapshot())
            modified[entry.id] = entry.description.lastFileModTime.toMilliseconds();

    auto* dateObject = dates.getDynamicObject();
    bool added = false;
    std::map<juce::String, juce::NamedValueSet> described;

    if (auto* entries = result.list.getArray())
    {
        for (auto& item : *entries)
        {
            if (! alive)
                return result;

            auto* entry = item.getDynamicObject();

            if (entry == nullptr)
                continue;

            const auto id = entry->getProperty ("id").toString();

            if (! dateObject->hasProperty (id))
            {
                const auto scanFile = entry->getProperty ("scanFile").toString();
                juce::int64 t = 0;

                if (juce::File::isAbsolutePath (scanFile) && juce::File (scanFile).existsAsFile()
                    && juce::File (scanFile).getCreationTime().toMilliseconds() > 0)
                    t = juce::File (scanFile).getCreationTime().toMilliseconds();
                else if (known)
                    t = juce::Time::currentTimeMillis();
                else if (auto found = modified.find (id); found != modified.end())
                    t = found->second;

                dateObject->setProperty (id, t);
                added = true;
            }

            entry->setProperty ("installedAt", dateObject->getProperty (id));

            const auto face = entry->getProperty ("face").toString();

            if (face.isNotEmpty())
            {
                auto cached = described.find (face);

                if (cached == described.end())
                {
                    juce::DynamicObject keys;
                    GalleryPreviews::describe (keys, face);
                    cached = described.emplace (face, keys.getProperties()).first;
                }

                for (auto& property : cached->second)
                    entry->setProperty (property.name, property.value);
            }
        }
    }

    if (added)
    {
        replaceStoredJson (supportFile ("plugin-install-dates.json"), guarded::Shape::object, dates);
        known = true;
    }

    replaceFileJson (supportFile ("library.json"), result.list);

    result.installDates = dates;
    result.installDatesKnown = known;
    result.elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    result.completed = true;
    return result;
}

juce::File performanceReportFile()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("KXQ_STUDIO_PERF_REPORT", {});
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
}

//==============================================================================
juce::var StudioEditor::pageState()
{
    auto state = engine.stateVar();
    auto* o = state.getDynamicObject();

    o->setProperty (STATE_KEY ("editorLive"), hostedEditor != nullptr && editorOpen && ! faceCovered);
    o->setProperty (STATE_KEY ("daw"), connection.state());

    o->setProperty (STATE_KEY ("rackPromo"), rackPromo());
    o->setProperty (STATE_KEY ("browserPresets"), presets.list());
    o->setProperty (STATE_KEY ("chainPreview"), chainPreview);
    o->setProperty (STATE_KEY ("voiceConfirmation"), ! pendingConfirmation.isEmpty());
    o->setProperty (STATE_KEY ("hideAfterPluginSelected"), hideAfterPluginSelected);
    o->setProperty (STATE_KEY ("autoVoiceSearch"), autoVoiceSearch);
    o->setProperty (STATE_KEY ("showAllDesktops"), showAllDesktops);
    o->setProperty (STATE_KEY ("windowMode"), windowMode);
    o->setProperty (STATE_KEY ("recentPluginIds"), stringList (recentPluginIds));

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (! isJsonObject (loginState) || now - loginStateMs > 30000)
    {
        loginState = browserLoginState();
        loginStateMs = now;
    }

    o->setProperty (STATE_KEY ("login"), loginState);
    o->setProperty (STATE_KEY ("failedScans"), failedScanList());

    o->setProperty (STATE_KEY ("keyBindings"), browserHotkeysState());
    o->setProperty (STATE_KEY ("pluginShortcutModifier"), browserShortcutModifier());
    o->setProperty (STATE_KEY ("audio"), engine.voiceAudioState());
    o->setProperty (STATE_KEY ("localAI"), model.state());

    auto* locations = new juce::DynamicObject();
    // Where the program lies does not change while it runs.
    static const auto applicationPath = StoragePaths::application().getFullPathName();
    locations->setProperty (STATE_KEY ("application"), applicationPath);
    locations->setProperty (STATE_KEY ("screenshots"), StoragePaths::screenshotFolder().getFullPathName());
    const auto support = StoragePaths::support();
    locations->setProperty (STATE_KEY ("library"), support.getFullPathName());
    locations->setProperty (STATE_KEY ("presets"), support.getChildFile ("BrowserPresets").getFullPathName());
    o->setProperty (STATE_KEY ("locations"), juce::var (locations));
    // After the keys the page has always had: what of the shortcuts is not
    // in force, and each key's text in the keyboard layout in force.
    o->setProperty (STATE_KEY ("shortcutStatus"), browserHotkeysStatus());
    o->setProperty (STATE_KEY ("keyLabels"), browserKeyLabels());
    return state;
}

juce::var StudioEditor::rackPromo()
{
    // Read again only when the file changed: the state is built ten times a
    // second while the window shows.
    const auto file = supportFile ("rack-promo.json");
    const auto version = platform::fileVersion (file);

    if (version != rackPromoVersion || ! isJsonObject (rackPromoCache))
    {
        // What can be read of a damaged file goes to the page, which sends it back whole.
        const auto promo = guarded::readStored (file, guarded::Shape::object).value;
        rackPromoCache = isJsonObject (promo) ? promo : juce::var (new juce::DynamicObject());
        rackPromoVersion = version;
    }

    return rackPromoCache.clone();
}

juce::var StudioEditor::failedScanList()
{
    const auto file = supportFile ("ScanCrashes.txt");
    const auto version = platform::fileVersion (file);

    if (version == scanCrashesVersion && ! failedScans.isVoid())
        return failedScans;

    scanCrashesVersion = version;

    juce::String text;
    guarded::readFileText (file, text, guarded::maxBytes);

    juce::StringArray lines;
    lines.addLines (text);
    lines.removeEmptyStrings (false);
    lines.removeDuplicates (false);

    juce::Array<juce::var> list;

    for (auto& line : lines)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", line);
        entry->setProperty ("name", line.startsWith ("/") ? juce::File (line).getFileNameWithoutExtension() : line);
        entry->setProperty ("format", line.endsWithIgnoreCase (".vst3") ? "VST3" : "AudioUnit");
        entry->setProperty ("reason", "The scanner crashed, timed out, or returned no usable plugins. "
                                      "This entry is a plugin file; a WaveShell can contain multiple plugins.");
        list.add (juce::var (entry));
    }

    failedScans = list;
    return failedScans;
}

void StudioEditor::pushState()
{
    if (browser == nullptr)
        return;

    if (! pageReady || ! browser->isOnScreen())
    {
        lastState = juce::var();
        return;
    }

    // Built every tick, so what follows the clock (scan progress, levels, the
    // DAW's connection) stays current; compared as it stands, without
    // writing its text, and sent only when it differs from the last one sent.
    const auto state = pageState();

    if (waitForScanCatalog (state))
        return;

    if (lastState.isVoid() || ! sameJson (state, lastState))
    {
        // A copy of its own: parts of the state are the caches' objects.
        lastState = state.clone();
        scanCatalogWait = {};
        emit ("studioState", state);
    }
}

bool StudioEditor::waitForScanCatalog (const juce::var& state)
{
    // The page heard that a scan runs and would now hear that it ended,
    // with the library from before the scan still in its hands.
    const bool ended = (bool) lastState["scanning"] && ! (bool) state["scanning"];

    if (! ended)
        return false;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (! scanCatalogWait.on)
    {
        scanCatalogWait = { true, false, catalogJobsStarted + 1, now };
        // A scan too short for the timer to see still gets its catalog.
        catalogPending = true;
    }

    return ! scanCatalogWait.arrived && now - scanCatalogWait.sinceMs < scanCatalogWaitMs;
}

//==============================================================================
void StudioEditor::pushCatalog()
{
    if (browser == nullptr)
        return;

    if (catalogInFlight)
    {
        catalogPending = true;
        return;
    }

    catalogPending = false;
    catalogInFlight = true;
    const auto job = ++catalogJobsStarted;

    pool.addJob ([dates = installDates.clone(), known = installDatesKnown, &processor = engine, flag = alive,
                  safe = juce::Component::SafePointer<StudioEditor> (this), job]
    {
        auto result = std::make_shared<CatalogResult> (buildCatalog (processor, dates, known, *flag));

        if (! result->completed || ! *flag)
            return;

        juce::MessageManager::callAsync ([safe, flag, result, job]
        {
            if (! *flag || safe == nullptr)
                return;

            auto& editor = *safe;
            editor.installDates = result->installDates;
            editor.installDatesKnown = result->installDatesKnown;
            editor.lastCatalog = result->list;
            editor.catalogInFlight = false;
            editor.emit ("studioCatalog", result->list);

            // The state that says a scan ended follows the scan's catalog at once.
            if (editor.scanCatalogWait.on && job >= editor.scanCatalogWait.fromJob)
            {
                editor.scanCatalogWait.arrived = true;
                editor.pushState();
            }

            const auto report = performanceReportFile();

            if (report != juce::File())
            {
                auto json = guarded::parseJsonFile (report);

                if (auto* o = json.getDynamicObject())
                {
                    o->setProperty ("backgroundCatalogMs", result->elapsedMs);
                    replaceFileJson (report, json);
                }
            }
        });

        // What the plug-in knowledge reads of each entry is worked out now,
        // off the message thread, and not by the first request after the
        // change. Done after the push is handed over, so the page waits for
        // none of it.
        if (*flag)
            prepareForCatalog (processor.catalog.snapshot());
    });
}

void StudioEditor::rememberPlugin (const juce::String& name, const juce::String& format, bool instrument)
{
    for (auto& entry : engine.catalog.snapshot())
    {
        if (entry.name == name && entry.format == format && entry.description.isInstrument == instrument)
        {
            auto next = recentPluginIds;
            next.removeString (entry.id);
            next.insert (0, entry.id);

            while (next.size() > 64)
                next.remove (next.size() - 1);

            // A damaged list is kept aside, never written over. The page
            // shows the list as stored: one that could not be written stays
            // as it was.
            const auto file = supportFile ("recent-plugins.json");
            juce::var unused;

            if (guarded::readForChange (file, guarded::Shape::array, unused) && replaceFileJson (file, stringList (next)))
                recentPluginIds = next;
            else
                emit ("studioNotice", "The recent plugins list could not be saved.");

            return;
        }
    }
}

juce::var StudioEditor::chatEntries() const
{
    return juce::var (engine.history.entries);
}

//==============================================================================
bool StudioEditor::saveRackPromo (const juce::var& record)
{
    auto number = [&] (const char* key) -> juce::var
    {
        const auto value = record[key];
        return value.isInt() || value.isInt64() || value.isDouble() ? value : juce::var();
    };

    auto* o = new juce::DynamicObject();
    o->setProperty ("lastImpressionAt", number ("lastImpressionAt"));
    o->setProperty ("dueAt", number ("dueAt"));
    return replaceStoredJson (supportFile ("rack-promo.json"), guarded::Shape::object, juce::var (o));
}

void StudioEditor::recordPerformanceSnapshot (const juce::var& payload)
{
    const auto report = performanceReportFile();

    if (report == juce::File())
        return;

    auto json = guarded::parseJsonFile (report);

    if (! isJsonObject (json))
        json = juce::var (new juce::DynamicObject());

    const auto data = payload["data"];

    if (isJsonObject (data))
    {
        json.getDynamicObject()->setProperty ("web", data);
        json.getDynamicObject()->setProperty (data["stage"].toString() == "settled" ? "webSettled" : "webStartup", data);
    }

    replaceFileJson (report, json);
}

void StudioEditor::runAvatarProbe()
{
    if (browser == nullptr)
        return;

    browser->callPageFunction ("avatarProbe", {}, [] (const WebBrowserComponent::CallResult& result)
    {
        if (result.ok)
            replaceFileText (supportFile ("avatar-diagnostic.json"), result.value.toString());
    });
}
}
