/*
 * Starts a plug-in load in the DAW the user has open and follows it to its outcome. load()
 * refreshes the connection through state(), refuses what cannot work, and builds one request. FL
 * Studio gets it as a JSON file beside a preset staged in its database, Live as a UDP datagram,
 * Logic through the LogicConnection. A running timer is what marks a load as pending, and
 * timerCallback() polls until an answer carries the same requestId or 30 seconds pass. Work on
 * files in FL's folders runs in BoundedWork with a limited wait, so a drive that hangs cannot
 * freeze the message thread.
 */
#include "daw/DawConnection.h"

#include "parse/BoundedWork.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"
#include "parse/TemporaryName.h"

#include "daw/DawPaths.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <mutex>

namespace studio
{
namespace
{
// These are compared with host and loadHost to choose a path, so they must equal the names
// hostFor() gives.
const juce::String flHost ("FL Studio"), liveHost ("Ableton Live"), logicHost ("Logic Pro");

// The fallback stands in only for a non-object or an absent key. A key that is present with a void
// value comes back as void.
juce::var property (const juce::var& object, const char* key, const juce::var& fallback)
{
    return object.isObject() && object.hasProperty (key) ? object[key] : fallback;
}

// Reads the whole file, so call it inside bounded work, as the staging step does.
juce::String sha256Of (const juce::File& file)
{
    return juce::SHA256 (file).toHexString();
}

juce::File stagingFolder()
{
    return dawpaths::flPluginDatabase().getChildFile ("_KXQ Studio");
}

/** Every look and copy in FL's plug-in database (in ~/Documents): while one hangs, none starts. */
guarded::BoundedWork& databaseWork()
{
    // One instance is shared by the look and the staging below, so a hang in either holds back
    // both.
    static guarded::BoundedWork work;
    return work;
}

// Also given when an earlier piece of database work still hangs, since the new one is then not
// started.
const juce::String databaseSilent ("FL's plugin database did not answer (its drive may be offline). Nothing was loaded.");
}

guarded::PlaceKind lookAtFlPluginPreset (const juce::String& name, const juce::String& format, bool instrument,
                                         int timeoutMs)
{
    const auto kind = databaseWork().within<guarded::PlaceKind> (timeoutMs, [name, format, instrument]
    {
        const auto file = flPluginPreset (name, format, instrument);

        // An empty file means that no effect matched, which a silent folder would produce as well.
        // The folder is looked at once more to tell the two apart, so that a drive that is offline
        // is not reported as a missing preset.
        if (file == juce::File())
            return format == "FL Studio" && guarded::lookAt (dawpaths::flPluginDatabase().getChildFile ("Effects"))
                                                == guarded::PlaceKind::notAnswering
                       ? guarded::PlaceKind::notAnswering
                       : guarded::PlaceKind::missing;

        return guarded::lookAt (file);
    });

    // No value means that the look overran timeoutMs or could not start.
    return kind.value_or (guarded::PlaceKind::notAnswering);
}

juce::File flPluginPreset (const juce::String& name, const juce::String& format, bool instrument)
{
    const auto database = dawpaths::flPluginDatabase();

    if (format == "FL Studio")
    {
        // The match ignores case but needs the whole name: "my effect" finds "My Effect.fst", not
        // "My Effect 2.fst".
        for (const auto& file : guarded::filesIn (database.getChildFile ("Effects"), "*.fst", guarded::folderAnswerMs, 8))
            if (file.getFileNameWithoutExtension().equalsIgnoreCase (name))
                return file;

        return {};
    }

    // A slash in the name would otherwise act as a folder separator, so "A/B" is looked for as
    // "A-B.fst". Formats other than "AudioUnit" go to the VST3 folder.
    return database.getChildFile ("Installed")
        .getChildFile (instrument ? "Generators" : "Effects")
        .getChildFile (format == "AudioUnit" ? "AudioUnit" : "VST3")
        .getChildFile (name.replace ("/", "-") + ".fst");
}

void DawConnection::activate (int pid)
{
    services.workspace->activate (pid, true);
}

// Does not stop the timer; callers do that themselves. With pendingName already cleared, a second
// call for the same load reports nothing to remember.
void DawConnection::finishPending (bool ok)
{
    if (ok && pendingName.isNotEmpty() && remember != nullptr)
        remember (pendingName, pendingFormat, pendingInstrument);

    pendingName = {};
    pendingFormat = {};
}

// Copies the preset into the staging folder and adds its browser path to the request. Returns an
// empty string on success, otherwise the sentence to show, with the request left unchanged.
juce::String DawConnection::stageFlPreset (const juce::String& name, const juce::String& format, bool instrument,
                                           const juce::File& presetFile, juce::DynamicObject& request)
{
    const auto fileName = name.replace ("/", "-") + ".fst";

    // The preset and the staging folder are in ~/Documents (or a file the
    // user chose): they are looked at, copied and hashed beside the window.
    struct Staged
    {
        juce::String refusal;
        bool silent = false;
    };

    // The lambda captures by value because it may still be running after the wait here has ended.
    const auto staged = databaseWork().within<Staged> (guarded::windowWaitMs, [name, format, instrument, presetFile, fileName]
    {
        const auto source = presetFile != juce::File() ? presetFile : flPluginPreset (name, format, instrument);
        // Anything without the .fst extension, an empty file included, counts as missing and is
        // not looked at on disk.
        const auto sourceKind = source.hasFileExtension ("fst") ? guarded::lookAt (source) : guarded::PlaceKind::missing;

        if (sourceKind == guarded::PlaceKind::notAnswering)
            return Staged { {}, true };

        if (sourceKind != guarded::PlaceKind::file)
            return Staged { "FL has no installed plugin database entry for " + name + ". Run FL's plugin scan first." };

        const auto folder = stagingFolder();
        const auto dest = folder.getChildFile (fileName);
        // The record holds the name and hash of the last staged preset. It is kept in the
        // application's support folder and outlives the process, so a later run can still tidy up
        // that file.
        const auto record = StoragePaths::support().getChildFile ("fl-current-preset.json");
        const auto previous = guarded::parseJsonFile (record);
        const auto previousName = property (previous, "name", {}).toString();

        if (previousName.isNotEmpty())
        {
            // The name comes from a file on disk, so the parent check stops one such as "../x.fst"
            // from leading to a deletion elsewhere. The hash check keeps a file whose content
            // changed after staging.
            const auto prev = folder.getChildFile (previousName);

            // Only the file this connection staged, inside the folder, as it was staged.
            if (prev.getParentDirectory() == folder && prev.existsAsFile()
                && sha256Of (prev) == property (previous, "hash", {}).toString())
                prev.deleteFile();
        }

        if (dest.getParentDirectory().createDirectory().failed())
            return Staged { "Could not prepare FL's KXQ loading entry." };

        if (! guarded::copyRegularFile (source, dest, (juce::int64) guarded::maxBytes, guarded::Existing::replace).ok())
            return Staged { "Could not prepare the requested FL plugin preset." };

        // Written after the copy, so the hash describes the file as it lies in the folder. The
        // next staging compares against it.
        auto* stagedFile = new juce::DynamicObject();
        stagedFile->setProperty ("name", fileName);
        stagedFile->setProperty ("hash", sha256Of (dest));
        replaceFileJson (record, juce::var (stagedFile));
        return Staged {};
    });

    // The worker may still finish its copy later. That is harmless to this load, because no
    // request has been sent for it.
    if (! staged.has_value() || staged->silent)
        return databaseSilent;

    if (staged->refusal.isNotEmpty())
        return staged->refusal;

    request.setProperty ("browserPath", juce::Array<juce::var> { "Plugin database", "_KXQ Studio", fileName });
    return {};
}

// Writes the request for the adapter and, once it is on disk, resets the automation state and
// starts the timer. Any early return leaves the timer stopped, so no load counts as pending.
juce::String DawConnection::deliverFl (const juce::String& name, const juce::String& format, bool instrument,
                                       const juce::String& where, juce::DynamicObject& request)
{
    // The user can switch DAWs during the load, so the timer follows loadHost and not host.
    loadHost = host;
    requestId = juce::Uuid().toString();
    request.setProperty ("requestId", requestId);

    // The adapter's folder is in ~/Documents: the request is written beside
    // the window. One that lands after the window stopped waiting is taken
    // back, so FL never acts on a load given up here.
    struct Late
    {
        std::mutex lock;
        bool abandoned = false, written = false;
    };

    const auto command = dawpaths::flAdapterFolder().getChildFile ("bridge-command.json");
    // Shared ownership, because the worker can outlive this call.
    const auto late = std::make_shared<Late>();
    const auto takeBack = [command, id = requestId]
    {
        // Compares the id first, so a newer request written to the same file is not deleted.
        if (guarded::parseJsonFile (command).getProperty ("requestId", {}).toString() == id)
            command.deleteFile();
    };

    const auto sent = adapterFiles.within<bool> (guarded::windowWaitMs, [command, late, takeBack, text = juce::var (request.clone().get())]
    {
        const auto written = replaceFileJson (command, text);
        // The lock settles the race with the time-out below. If the write is noted first, the
        // waiting side sees written and removes the file; if the load is given up first, the
        // worker sees abandoned and removes it.
        const std::lock_guard<std::mutex> held (late->lock);
        late->written = written;

        if (written && late->abandoned)
            takeBack();

        return written;
    });

    if (! sent.has_value())
    {
        const std::lock_guard<std::mutex> held (late->lock);
        late->abandoned = true;

        if (late->written)
            takeBack();

        return "FL Studio's adapter folder did not answer (its drive may be offline). Nothing was loaded.";
    }

    if (! *sent)
        return "Could not send the plugin request to FL Studio.";

    // FL comes forward only once there is a request for it to act on.
    activate (hostPid);
    services.workspace->raiseWindows (hostPid, "FL Studio");

    // Everything the automation steps remember is cleared before the timer starts, so no token or
    // wait from the previous load carries over. refreshHeldSinceMs uses -1 for none, where the
    // other times use 0.
    pendingName = name;
    pendingFormat = format;
    pendingInstrument = instrument;
    pendingStartMs = services.clock->millisecondCounter();
    lastReorderToken = {};
    lastAddChannelToken = {};
    reorderRaiseMs = 0;
    reorderAskedToken = {};
    reorderAskedMs = 0;
    refreshAskedMs = 0;
    refreshRaiseMs = 0;
    refreshHeldSinceMs = -1;
    refreshRefused = false;
    refreshDoneMs = 0;
    refreshStage = 0;
    lastDiagnosticStage = -1;
    pendingPid = hostPid;
    startTimer (20);
    return "Loading " + name + " on " + where + "...";
}

juce::String DawConnection::load (const juce::String& name, const juce::String& format, bool instrument,
                                  const juce::File& presetFile, int targetInsert, bool requireEmpty,
                                  bool nextEmpty, const juce::StringArray& beforeNames)
{
    // Comes first because the checks below rely on the host, process and target it refreshes.
    const auto s = state();

    if (isLoadPending() && s["requestId"].toString() == requestId && ! (bool) s["busy"])
    {
        // The adapter answered before the tick saw it: the outcome is told
        // here, as the tick would have told it.
        const auto result = s["error"].toString();
        // Stopping the timer makes isLoadPending() false, so the new load can go on in this same
        // call.
        finishPending (result.startsWith ("Loaded "));
        releaseRefreshModifier();
        stopTimer();

        if (status != nullptr)
            status (result);
    }

    auto& permissions = *services.permissions;

    if (hostPid == 0)
        return "Open FL Studio, Ableton Live or Logic Pro and select a track.";

    if (isLoadPending())
        return "The previous plugin load is still being confirmed.";

    // Checked before connected, so the user reads what to turn on and not a general connection
    // error.
    if (host == logicHost && ! permissions.accessibilityTrusted())
        return "KXQ Studio inserts Logic Audio Units through the desktop's accessibility bus (AT-SPI). Turn on assistive technologies in your desktop's settings, then try again.";

    if (! (bool) s["connected"])
        return s["error"].toString();

    if (host == flHost && ! (permissions.accessibilityTrusted() && permissions.canPostEvents()))
        return "KXQ Studio loads plugins into FL Studio through the desktop's accessibility bus (AT-SPI). Turn on assistive technologies in your desktop's settings, then try again.";

    if ((bool) s["busy"])
        return host + " is finishing the current plugin load. Wait for it to finish before loading another plugin.";

    // The FL features need different adapter versions: 3 for targeted inserts, 4 for beforeNames,
    // 7 for instruments. An effect with both nextEmpty and beforeNames on version 3 passes the
    // first check and stops at the second.
    const int protocol = (int) s["protocol"];
    const bool fl = host == flHost;

    if (instrument && fl)
    {
        if (protocol < 7)
            return "Reload FL's updated KXQ Studio adapter to create instrument channels automatically.";

        if (targetInsert >= 0 || requireEmpty || nextEmpty || ! beforeNames.isEmpty())
            return "Instruments load into new Channel Rack channels. Mixer placement applies to effects.";
    }

    const juce::String where = instrument ? (fl ? "a new Channel Rack channel" : "a new instrument track") : target;

    juce::Array<juce::var> before;

    for (const auto& beforeName : beforeNames)
        before.add (beforeName);

    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("action", "load");
    request->setProperty ("name", name);
    request->setProperty ("format", format);
    request->setProperty ("target", target);
    request->setProperty ("instrument", instrument);
    request->setProperty ("targetInsert", targetInsert);
    request->setProperty ("requireEmpty", requireEmpty);
    request->setProperty ("nextEmpty", nextEmpty);
    request->setProperty ("beforeNames", before);

    if (nextEmpty && ! fl)
        return "Select an empty track in " + host + " before loading this chain.";

    if (fl && (requireEmpty || nextEmpty || targetInsert >= 0) && protocol < 3)
        return "The FL adapter needs its update reloaded before targeted chains can load.";

    if (fl && ! beforeNames.isEmpty() && protocol < 4)
        return "Reload the updated FL adapter before placing effects in the chain.";

    // The user is asked for permission only when it is not yet granted, and only after the version
    // checks have passed.
    if (fl && ! beforeNames.isEmpty() && ! permissions.screenCaptureAllowed() && ! permissions.requestScreenCapture())
        return "Allow Screen Recording for KXQ Studio to locate FL effect slots.";

    if (presetFile != juce::File() && ! fl)
        return "This preset requires FL Studio.";

    if (fl)
    {
        // Staging comes before delivery because the request must already name the staged file when
        // the adapter reads it.
        if (const auto refused = stageFlPreset (name, format, instrument, presetFile, *request); refused.isNotEmpty())
            return refused;

        return deliverFl (name, format, instrument, where, *request);
    }

    if (host == logicHost && ! (permissions.accessibilityTrusted() && permissions.canPostEvents()))
        return "KXQ Studio inserts Logic Audio Units through the desktop's accessibility bus (AT-SPI). Turn on assistive technologies in your desktop's settings, then try again.";

    if (host == logicHost)
        activate (hostPid);

    requestId = juce::Uuid().toString();
    loadHost = host;
    pendingPid = hostPid;
    request->setProperty ("requestId", requestId);
    request->setProperty ("targetId", s["targetId"].toString());
    request->setProperty ("bridgeSession", s["bridgeSession"].toString());

    if (host == logicHost)
    {
        if (! logic.submit (juce::var (request.get()), hostPid))
            return "Logic's selected channel strip is not ready. Show the Inspector and retry.";
    }
    else
    {
        const auto text = juce::JSON::toString (juce::var (request.get()), true);
        // The length is in UTF-8 bytes, not characters, so names with accents are sent whole.
        const auto bytes = (int) text.getNumBytesAsUTF8();

        // A full write shows only that the datagram left. Whether Live took it is learned from the
        // answer the timer waits for.
        if (socket.write ("127.0.0.1", livePort, text.toRawUTF8(), bytes) != bytes)
            return "Could not reach Live's controller connection.";

        // Live comes forward only once it has the request.
        activate (hostPid);
    }

    pendingName = name;
    pendingFormat = format;
    pendingInstrument = instrument;
    pendingStartMs = services.clock->millisecondCounter();
    startTimer (40);
    return "Loading " + name + " on " + where + "...";
}

// With the counter at 50000 and an instant 1500 ms old on the wall clock, the result is 48500. A
// negative age, or one over 30000 ms, gives now.
double DawConnection::counterAtAdapterTime (const juce::var& wallMs, double now)
{
    if (! (wallMs.isInt() || wallMs.isInt64() || wallMs.isDouble()))
        return now;

    const auto age = (double) services.clock->now().toMilliseconds() - (double) wallMs;
    return age >= 0.0 && age <= 30000.0 ? now - age : now;
}

void DawConnection::timerCallback()
{
    const auto now = services.clock->millisecondCounter();

    // Tested before polling, so a DAW that stopped answering cannot keep the load pending. The
    // plug-in is not passed to remember.
    if (now - pendingStartMs > 30000.0)
    {
        pendingName = {};
        pendingFormat = {};

        if (status != nullptr)
            status ("The DAW did not confirm the plugin load. Check the track before retrying.");

        releaseRefreshModifier();
        stopTimer();
        return;
    }

    // Refreshes the adapter states read below; nothing else polls them while the page is idle.
    state();

    if (loadHost != flHost)
    {
        // Logic is asked by pendingPid, the process that got the request, even if another DAW is
        // current by now.
        const auto adapter = loadHost == logicHost ? logic.state (pendingPid)
                           : (hostStates.contains (loadHost) ? hostStates[loadHost] : juce::var());

        // The id must match, or the answer to an earlier load would end this one.
        if (property (adapter, "requestId", {}).toString() == requestId && ! (bool) property (adapter, "busy", false))
        {
            // The error field carries success too: "Loaded X" counts as confirmed, any other text
            // as a failure to show.
            const auto result = property (adapter, "error", {}).toString();
            finishPending (result.startsWith ("Loaded "));
            stopTimer();

            if (status != nullptr)
                status (result);
        }

        return;
    }

    // On false the tick ends here, and FL's answer is left for a later one.
    if (! flAutomationStep (now))
        return;

    const auto fl = hostStates.contains (flHost) ? hostStates[flHost] : juce::var();
    const bool answered = property (fl, "requestId", {}).toString() == requestId && ! (bool) property (fl, "busy", false);

    if (answered || now - pendingStartMs > 30000.0)
    {
        const auto result = answered ? property (fl, "error", {}).toString() : juce::String();
        finishPending (result.startsWith ("Loaded "));
        releaseRefreshModifier();
        stopTimer();

        // The outcome is told when the load ends: a sentence the page showed
        // meanwhile (a second load refused while this one ran) would
        // otherwise stand in its place.
        if (answered && status != nullptr)
            status (result);
    }
}
}
