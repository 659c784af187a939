// The engine's half of the page state and the catalog list for the page.

#include "engine/StateKey.h"
#include "engine/StudioProcessor.h"
#include "parse/StoredFiles.h"
#include "library/ScreenshotReview.h"

#include <cmath>
#include <map>
#include <set>

namespace studio
{
namespace
{
double levelDb (float level)
{
    if (level > 0.0f)
        return (double) std::max (-60.0f, 20.0f * std::log10 (level));

    return -60.0;
}

// Entries with equal keys count as the same plug-in in different formats. Trimming and lower case
// match the comparison the capture workers use to find a VST3 twin. The line break keeps name and
// maker apart, so "A B" by "C" differs from "A" by "B C".
juce::String twinKey (const CatalogEntry& entry)
{
    return entry.name.trim().toLowerCase() + "\n" + entry.maker.trim().toLowerCase();
}

/** A capture's failure sentence: a short text file, only when it is a regular one. */
juce::String failureText (const juce::File& file)
{
    juce::String text;
    // Reads under a limit of 65536 bytes. The result code is not examined: the text starts empty,
    // and a failure sentence that cannot be read is no reason to stop the catalog list.
    guarded::readFileText (file, text, 64 * 1024);
    return text;
}
}

// Builds a fresh object on each call from the engine's members, the catalog, the assistant and the
// chain. It runs many times a second, so costly parts such as the preset list are cached
// elsewhere.
juce::var StudioProcessor::stateVar()
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference at once, so the object is released with the last var that
    // holds it.
    juce::var state (o);

    o->setProperty (STATE_KEY ("pluginVersion"), "1.0.0");
    o->setProperty (STATE_KEY ("selected"), selectedSlot);
    o->setProperty (STATE_KEY ("presetName"), presetName);
    o->setProperty (STATE_KEY ("scanning"), catalog.isScanning());
    o->setProperty (STATE_KEY ("removingDeleted"), removingDeleted.load());
    o->setProperty (STATE_KEY ("scanProgress"), catalog.progress());
    o->setProperty (STATE_KEY ("scanPercent"), juce::jlimit (0, 100, catalog.percent()));
    o->setProperty (STATE_KEY ("scanEta"), catalog.etaSeconds());
    o->setProperty (STATE_KEY ("facesBusy"), facesBusy.load());
    o->setProperty (STATE_KEY ("reviewingScreenshots"), reviewing.load());
    o->setProperty (STATE_KEY ("reviewPercent"), reviewPercent.load());
    o->setProperty (STATE_KEY ("inputDb"), levelDb (inputLevel.load()));
    o->setProperty (STATE_KEY ("outputDb"), levelDb (outputLevel.load()));
    o->setProperty (STATE_KEY ("inGain"), (double) inputGainDb.load());
    o->setProperty (STATE_KEY ("outGain"), (double) outputGainDb.load());
    o->setProperty (STATE_KEY ("voiceLevel"), (double) voiceLevel.load());

    o->setProperty (STATE_KEY ("assistantReady"), assistant.ready());
    o->setProperty (STATE_KEY ("assistantEndpoint"), assistant.endpoint());
    o->setProperty (STATE_KEY ("assistantModel"), assistant.model());
    o->setProperty (STATE_KEY ("processingMode"), processingMode);
    o->setProperty (STATE_KEY ("replyVoice"), replyVoice);
    o->setProperty (STATE_KEY ("replyLevel"), (double) capture.playbackLevel());
    o->setProperty (STATE_KEY ("greetingEnabled"), greeting);
    o->setProperty (STATE_KEY ("voiceMuted"), voiceMuted);
    o->setProperty (STATE_KEY ("hintsEnabled"), hints);
    // Samples become milliseconds: 480 samples at 48000 Hz give 10. A sample rate of 0, before one
    // is known, gives 0 instead of a division by zero.
    o->setProperty (STATE_KEY ("latencyMs"), sampleRate > 0 ? getLatencySamples() * 1000.0 / sampleRate : 0.0);

    {
        // The texts are copied under one hold of the lock, so they belong together. The scope ends
        // before the chain is read, which keeps the hold short.
        const juce::ScopedLock sl (statusLock);
        o->setProperty (STATE_KEY ("voice"), voice);
        o->setProperty (STATE_KEY ("status"), status);
        o->setProperty (STATE_KEY ("transcript"), transcript);
        o->setProperty (STATE_KEY ("voiceSearch"), voiceSearch.load());
    }

    juce::Array<juce::var> slots;

    for (auto& slot : chain.snapshot())
    {
        auto* s = new juce::DynamicObject();
        s->setProperty (STATE_KEY ("id"), slot.key);
        s->setProperty (STATE_KEY ("label"), slot.label);
        s->setProperty (STATE_KEY ("role"), roleId ((Role) slot.role));
        s->setProperty (STATE_KEY ("bus"), slot.bus);
        s->setProperty (STATE_KEY ("bypass"), slot.bypass);
        s->setProperty (STATE_KEY ("mix"), (double) slot.mix);
        s->setProperty (STATE_KEY ("plugin"), slot.name);
        s->setProperty (STATE_KEY ("identifier"), slot.identifier);
        slots.add (juce::var (s));
    }

    o->setProperty (STATE_KEY ("slots"), slots);

    juce::Array<juce::var> params;

    // An empty slot has no instance, and the page then gets an empty parameter list rather than
    // none.
    if (auto* instance = chain.instance (selectedSlot))
    {
        const auto& parameters = instance->getParameters();

        // At most 160 parameters are sent, which bounds the work per call for plug-ins with
        // thousands. Parameters past that are not listed, though setSelectedParameter would still
        // accept their index.
        for (int i = 0; i < juce::jmin (160, parameters.size()); ++i)
        {
            auto* parameter = parameters[i];
            auto* p = new juce::DynamicObject();
            // The position in the plug-in's own list; setSelectedParameter takes the same number
            // back.
            p->setProperty (STATE_KEY ("index"), i);
            p->setProperty (STATE_KEY ("name"), parameter->getName (48));
            p->setProperty (STATE_KEY ("value"), (double) parameter->getValue());
            p->setProperty (STATE_KEY ("text"), parameter->getCurrentValueAsText().substring (0, 16));
            params.add (juce::var (p));
        }
    }

    o->setProperty (STATE_KEY ("params"), params);

    o->setProperty (STATE_KEY ("userPresets"), userPresetList());
    return state;
}

juce::var StudioProcessor::userPresetList()
{
    // Listed and parsed again only when the folder changed: the state is
    // built ten times a second while the window shows. A folder removed
    // counts as a change, and is made again then.
    const auto folder = PluginCatalog::supportDir().getChildFile ("Presets");

    // The watch is tied to one folder, so it is made anew if the support folder resolves to
    // another place.
    if (presetWatch == nullptr || presetWatch->folder() != folder)
        presetWatch = std::make_unique<platform::FolderWatch> (folder);

    // The array test covers the first call, when no list has been built yet, whatever the watch
    // says.
    if (presetWatch->changed() || ! userPresets.isArray())
    {
        presetDirectory();
        juce::Array<juce::var> list;

        for (auto& file : guarded::filesIn (folder, "*.studio"))
        {
            // A save cut short leaves its temporary file; it is no preset.
            if (guarded::isTemporaryName (file.getFileName()))
                continue;

            // The id is the file name without its extension, which loadUserPreset and
            // deleteUserPreset turn back into a path. The shown name comes from the document; a
            // file that does not parse stays listed under its id, so it can still be deleted.
            const auto id = file.getFileNameWithoutExtension();
            auto name = id;

            if (auto xml = guarded::parseXmlFile (file))
                name = xml->getStringAttribute ("preset", id);

            auto* p = new juce::DynamicObject();
            p->setProperty ("id", id);
            p->setProperty ("name", name);
            list.add (juce::var (p));
        }

        userPresets = list;
    }

    // A deep copy: the caller may change its list without changing the cached one.
    return userPresets.clone();
}

// Works in three steps: list the picture folder once, note the picture address of each VST3 entry
// that has one, then build an object per entry. The middle step has to be complete first, because
// an entry in another format may come before its VST3 twin.
juce::var StudioProcessor::catalogVar() const
{
    const auto entries = catalog.snapshot();

    // One listing of the picture folder answers, for every entry, whether its
    // picture, failure and review files exist: no file-system call per entry
    // for the plug-ins without pictures.
    const auto folder = FaceGrabber::directory();
    std::set<juce::String> present;

    std::vector<guarded::FolderEntry> listed;
    guarded::listFolder (folder, listed);

    for (const auto& item : listed)
        if (item.regular)
            present.insert (item.file.getFileName());

    auto pictureOf = [&] (const CatalogEntry& entry)
    {
        const auto name = FaceGrabber::fileNameFor (entry.id);
        // The name lookup comes first, and the file itself is examined only for names in the
        // listing.
        return present.count (name) > 0 && FaceGrabber::hasPicture (folder.getChildFile (name));
    };

    std::map<juce::String, juce::String> twins;

    for (auto& entry : entries)
        if (entry.format.containsIgnoreCase ("VST3") && pictureOf (entry))
            twins[twinKey (entry)] = FaceGrabber::urlFor (entry.id);

    // Names made once: making an identifier takes the framework's string pool lock.
    static const juce::Identifier idKey ("id");
    static const juce::Identifier nameKey ("name");
    static const juce::Identifier manufacturerKey ("manufacturer");
    static const juce::Identifier formatKey ("format");
    static const juce::Identifier roleKey ("role");
    static const juce::Identifier instrumentKey ("instrument");
    static const juce::Identifier categoryKey ("category");
    static const juce::Identifier versionKey ("version");
    static const juce::Identifier possibleActivationKey ("possibleActivation");
    static const juce::Identifier captureErrorKey ("captureError");
    static const juce::Identifier scanFileKey ("scanFile");
    static const juce::Identifier faceKey ("face");

    juce::Array<juce::var> list;
    // The final size is known, so the array is allocated once instead of growing with each entry.
    list.ensureStorageAllocated ((int) entries.size());

    for (auto& entry : entries)
    {
        const auto name = FaceGrabber::fileNameFor (entry.id);
        const auto picture = folder.getChildFile (name);
        // Must match the name recordFailure writes: the full picture name, extension included,
        // followed by this suffix.
        const auto failureName = name + ".failure.txt";

        auto* o = new juce::DynamicObject();
        o->setProperty (idKey, entry.id);
        o->setProperty (nameKey, entry.name);
        o->setProperty (manufacturerKey, entry.maker);
        o->setProperty (formatKey, entry.format);
        o->setProperty (roleKey, roleId ((Role) entry.role));
        o->setProperty (instrumentKey, entry.description.isInstrument);
        o->setProperty (categoryKey, entry.description.category);
        o->setProperty (versionKey, entry.description.version);
        // The stored review is read only when the listing shows one; without it the entry counts
        // as not needing activation.
        o->setProperty (possibleActivationKey, present.count (name + ".review.json") > 0
                                                  && (bool) screenshotReview (picture).getProperty ("possibleActivation", false));
        o->setProperty (captureErrorKey, present.count (failureName) > 0 ? failureText (folder.getChildFile (failureName))
                                                                        : juce::String());
        o->setProperty (scanFileKey, entry.description.fileOrIdentifier);

        // An entry's own picture wins over its twin's. The face property is left out altogether
        // when neither exists.
        if (pictureOf (entry))
        {
            o->setProperty (faceKey, FaceGrabber::urlFor (entry.id));
        }
        else if (! entry.format.containsIgnoreCase ("VST3"))
        {
            // This is the counterpart of captureOne, which takes no first picture of a plug-in
            // that also exists as VST3. Both sides must agree on what a twin is, or such an entry
            // would stay without a picture.
            if (const auto twin = twins.find (twinKey (entry)); twin != twins.end() && twin->second.isNotEmpty())
                o->setProperty (faceKey, twin->second);
        }

        list.add (juce::var (o));
    }

    return list;
}
}
