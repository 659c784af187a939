// The engine's saved chain state, user presets and slot operations.

#include "engine/StudioProcessor.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"

#include <cmath>
#include <thread>

#include "library/TextFiles.h"

namespace studio
{
namespace
{
const juce::String presetExtension (".studio");

// Forces a slot number into the table instead of refusing it: -3 gives 0 and numSlots gives
// numSlots - 1. Code that must ignore a wrong slot asks inRange instead.
int clampSlot (int slot) { return juce::jlimit (0, numSlots - 1, slot); }
bool inRange (int slot) { return slot >= 0 && slot < numSlots; }

/** Ids that could name a file outside the Presets folder. */
/** A stored gain as the engine keeps it (single precision, as stored): a
    value that is not a finite number there gives 0 dB. */
float storedGain (double db)
{
    // The finite test comes after the narrowing, because a double can be finite and still too
    // large for a float: 1e300 becomes infinity here and so gives 0 dB.
    const auto gain = (float) db;
    return std::isfinite (gain) ? gain : 0.0f;
}

// Preset ids become file names under presetDirectory, so loading and deleting ask this before they
// build a path. "Warm 2" passes, "../Warm" does not. saveUserPreset needs no such test, because it
// drops these characters from the name.
bool refusedPresetId (const juce::String& id)
{
    return id.contains ("..") || id.containsChar ('/') || id.containsChar ('\\') || id.startsWithChar ('~');
}

/** The framework's memory-block text ("<size>.<data>") decoded, or nothing
    when the size prefix is not a count the text can hold. */
std::optional<juce::MemoryBlock> decodeChunk (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    // A missing dot gives -1 and an empty prefix gives 0; both are refused. Ten digits at most
    // keep the count well inside 64 bits.
    if (dot <= 0 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return std::nullopt;

    const auto size = text.substring (0, dot).getLargeIntValue();
    const auto dataChars = (juce::int64) text.length() - dot - 1;

    // Each text character carries 6 bits, so the data can fill at most chars * 6 / 8 bytes,
    // rounded up. With 4 characters that is (24 + 7) / 8 = 3, so a prefix of 4 is refused. This
    // has to precede the decoding, which sizes its block from the prefix.
    if (size < 0 || size > (dataChars * 6 + 7) / 8)
        return std::nullopt;

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (text))
        return std::nullopt;

    return block;
}
}

//==============================================================================
juce::String StudioProcessor::stateXml() const
{
    // restoreXml accepts only this root name, and falls back to a default for an attribute that is
    // absent. Names written here and read there must change together.
    juce::XmlElement root ("KXQStudio");
    root.setAttribute ("version", "1.0.0");
    root.setAttribute ("preset", presetName);
    root.setAttribute ("selected", selectedSlot);
    root.setAttribute ("inGain", (double) inputGainDb.load());
    root.setAttribute ("outGain", (double) outputGainDb.load());

    for (const auto& snap : chain.snapshot())
    {
        auto* slot = root.createNewChildElement ("SLOT");
        // The slot is stored by its key, not its position, and restoreXml finds it again by that
        // key.
        slot->setAttribute ("id", snap.key);
        slot->setAttribute ("bypass", snap.bypass ? 1 : 0);
        slot->setAttribute ("mix", (double) snap.mix);
        slot->setAttribute ("identifier", snap.identifier);

        // No chunk attribute is written for an empty state; restoreXml then loads the plug-in
        // without settings.
        if (snap.state.getSize() > 0)
            slot->setAttribute ("chunk", snap.state.toBase64Encoding());

        // An empty slot still gets its SLOT element, so its bypass and mix are kept. release()
        // hands the parsed element to the slot element, which deletes it with the tree.
        if (snap.descriptionXml.isNotEmpty())
            if (auto plugin = guarded::parseXml (snap.descriptionXml))
                slot->addChildElement (plugin.release());
    }

    return root.toString();
}

// Replaces the whole chain by a stored one. Text that is not a chain document is refused before
// anything changes. True means the document was accepted, not that its plug-ins are loaded: those
// loads finish later, through loadDescription and createInstance.
bool StudioProcessor::restoreXml (const juce::String& text)
{
    const auto root = guarded::parseXml (text);

    if (root == nullptr || ! root->hasTagName ("KXQStudio"))
        return false;

    presetName = root->getStringAttribute ("preset", "Init");
    selectedSlot = clampSlot (root->getIntAttribute ("selected", 0));
    inputGainDb = storedGain (root->getDoubleAttribute ("inGain", 0.0));
    outputGainDb = storedGain (root->getDoubleAttribute ("outGain", 0.0));

    // All slots are emptied first, so a slot the document omits or whose chunk is damaged does not
    // keep the plug-in of the previous chain.
    for (int i = 0; i < numSlots; ++i)
        chain.clear (i);

    for (auto* element : root->getChildWithTagNameIterator ("SLOT"))
    {
        const auto id = element->getStringAttribute ("id");
        int index = -1;

        for (int i = 0; i < numSlots; ++i)
            if (id == kSlots[i].key)
                index = i;

        // A slot key this build does not know is skipped, and the remaining slots are still
        // restored.
        if (index < 0)
            continue;

        // Bypass and mix are applied before the chunk is examined, so they survive even when the
        // slot itself stays empty.
        chain.setBypass (index, element->getIntAttribute ("bypass", 0) != 0);
        // For a bus the mix is its send amount and starts closed at 0; an insert slot starts fully
        // wet at 1.
        const auto defaultMix = kSlots[index].bus ? 0.0 : 1.0;
        const auto mix = element->getDoubleAttribute ("mix", defaultMix);
        // jlimit would let a NaN through, since its comparisons are all false, so the finite test
        // goes first. A stored 1.7 becomes 1.0; a NaN on a bus becomes 0.0.
        chain.setMix (index, (float) juce::jlimit (0.0, 1.0, std::isfinite (mix) ? mix : defaultMix));

        juce::MemoryBlock state;
        const auto chunk = element->getStringAttribute ("chunk");

        if (chunk.isNotEmpty())
        {
            auto decoded = decodeChunk (chunk);

            if (! decoded.has_value())
                continue;   // a damaged chunk: the slot stays empty rather than load wrong settings

            state = std::move (*decoded);
        }

        if (auto* plugin = element->getChildByName ("PLUGIN"))
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*plugin))
                loadDescription (index, description, state);
        }
    }

    // The loads started above have not finished, so this reports the chain without them;
    // createInstance reports again as each plug-in arrives.
    setLatencySamples (chain.latencySamples());
    return true;
}

void StudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The bytes are UTF-8 without a terminating zero; setStateInformation relies on the size it is
    // given.
    const auto text = stateXml();
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void StudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size would make fromUTF8 read up to a terminating zero, so it is raised to 0. The
    // resulting empty text is refused by restoreXml.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), juce::jmax (0, sizeInBytes));

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        restoreXml (text);
        return;
    }

    // The host's buffer need not outlive this call, so the decoded text is captured by value. The
    // shared flag is captured as well, because the engine may be gone when the callback runs.
    juce::MessageManager::callAsync ([this, flag = alive, text]
    {
        if (flag->load())
            restoreXml (text);
    });
}

//==============================================================================
juce::File StudioProcessor::presetDirectory()
{
    auto dir = PluginCatalog::supportDir().getChildFile ("Presets");
    dir.createDirectory();
    return dir;
}

bool StudioProcessor::saveUserPreset (const juce::String& name)
{
    // Only characters that are plain in a file name remain: "Lead/Vox #1" becomes "LeadVox 1".
    auto clean = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_").trim();

    if (clean.isEmpty())
        clean = "Preset";

    // The document names the preset; the name shown changes only once it is saved.
    const auto before = presetName;
    // Set before stateXml runs, because that writes presetName into the document. A failed save
    // puts the old name back.
    presetName = clean;

    const auto dir = presetDirectory();
    auto file = dir.getChildFile (clean + presetExtension);

    // An existing preset is not overwritten: with "Warm" and "Warm 2" present, the new file is
    // "Warm 3".
    for (int n = 2; file.exists(); ++n)
        file = dir.getChildFile (clean + " " + juce::String (n) + presetExtension);

    if (! replaceFileText (file, stateXml()))
    {
        presetName = before;
        setStatus ("The preset " + clean + " could not be saved.");
        return false;
    }

    // The file name can carry a number the cleaned name lacks, and the file name is the id that
    // loading and deleting use.
    presetName = file.getFileNameWithoutExtension();
    setStatus ("Saved " + presetName + ".");
    return true;
}

void StudioProcessor::loadUserPreset (const juce::String& id)
{
    if (refusedPresetId (id))
        return;

    const auto file = presetDirectory().getChildFile (id + presetExtension);

    juce::String text;
    const auto read = guarded::readFileText (file, text, guarded::maxBytes);

    if (read == guarded::FileRead::missing)
        return;

    // A file that is not a saved chain (or not a file) changes nothing.
    if (read != guarded::FileRead::read || ! restoreXml (text))
    {
        setStatus ("The preset " + id + " could not be read.");
        return;
    }

    // Replaces the name restoreXml took from the document: the file "Warm 2" may hold the name
    // "Warm", and the id tells the two apart.
    presetName = id;
    setStatus ("Loaded " + id + ".");
}

bool StudioProcessor::deleteUserPreset (const juce::String& id)
{
    if (refusedPresetId (id))
        return true;

    // A missing file is no failure; one that stays is.
    const auto file = presetDirectory().getChildFile (id + presetExtension);

    if (file.deleteFile() || ! file.exists())
        return true;

    setStatus ("The preset " + id + " could not be deleted.");
    return false;
}

void StudioProcessor::resetPreset()
{
    for (int i = 0; i < numSlots; ++i)
    {
        chain.clear (i);
        chain.setBypass (i, false);
        // The same defaults restoreXml uses for a slot without a stored mix.
        chain.setMix (i, kSlots[i].bus ? 0.0f : 1.0f);
    }

    inputGainDb = 0.0f;
    outputGainDb = 0.0f;
    selectedSlot = 0;
    presetName = "Init";
    setLatencySamples (chain.latencySamples());
    setStatus ("Chain reset.");
}

//==============================================================================
void StudioProcessor::selectSlot (int slot)
{
    if (inRange (slot))
        selectedSlot = slot;
}

void StudioProcessor::loadPlugin (int slot, const juce::String& catalogId)
{
    const auto entry = catalog.find (catalogId);

    if (! entry.has_value())
    {
        setStatus ("That plugin is not in the scan.");
        return;
    }

    // The loaded slot becomes the selected one, so the parameter list of the page state follows
    // it.
    if (inRange (slot))
        selectedSlot = slot;

    setStatus ("Loading " + entry->name + "...");
    // The empty state makes createInstance pass no settings, so the plug-in starts with its own.
    loadDescription (slot, entry->description, {});
}

// Loading takes three steps: the catalog check here, a look at the file on a thread of its own,
// then createInstance on the message thread. The slot keeps its present plug-in until the new
// instance is ready.
void StudioProcessor::loadDescription (int slot, const juce::PluginDescription& description, const juce::MemoryBlock& state)
{
    if (! inRange (slot))
        return;

    // Only plug-ins the scan found are ever loaded into this process, with
    // the catalog's own description: a saved document cannot name a binary.
    const auto entry = catalog.find (description.createIdentifierString());

    if (! entry.has_value())
    {
        setStatus ("That plugin is not in the scan.");
        return;
    }

    // Each request takes a new number for its slot, and later steps go on only while that number
    // is the latest. If load 5 is still waiting when load 6 starts, the callback of 5 finds 6 and
    // gives up, whichever finishes first.
    const auto generation = ++loadGeneration[(size_t) slot];

    // The framework loads a plug-in's file on the message thread, and the
    // file may be on a drive that does not answer (a share in ~/.vst3): it
    // is first looked at beside the window, and loaded only once it answered.
    std::thread ([this, flag = alive, slot, generation, state, description = entry->description]
    {
        // This may block for as long as the drive does. The thread works on its captured copies
        // and touches no engine member, since the engine may end meanwhile.
        const auto kind = guarded::lookAt (juce::File (description.fileOrIdentifier));

        juce::MessageManager::callAsync ([this, flag, slot, generation, state, description, kind]
        {
            // The flag must be tested first: once the engine is gone, loadGeneration is gone with
            // it.
            if (! flag->load() || loadGeneration[(size_t) slot].load() != generation)
                return;

            if (kind == guarded::PlaceKind::notAnswering)
                setStatus ("The drive of " + description.name + " did not answer. Nothing was loaded.");
            else
                createInstance (slot, generation, description, state);
        });
    }).detach();
}

void StudioProcessor::createInstance (int slot, int generation, const juce::PluginDescription& description,
                                      const juce::MemoryBlock& state)
{
    formatManager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [this, flag = alive, slot, generation, state] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            // Creation is asynchronous too, so both conditions are checked again. Returning here
            // deletes an instance that came too late, through its unique_ptr.
            if (! flag->load() || loadGeneration[(size_t) slot].load() != generation)
                return;

            if (instance == nullptr)
            {
                setStatus (error.isNotEmpty() ? error : juce::String ("That plugin could not be loaded."));
                return;
            }

            // Read before the move below, which leaves the pointer empty.
            const auto name = instance->getName();
            // The state pointer refers to this callback's own copy and is valid only during the
            // call; null stands for no saved settings.
            chain.setInstance (slot, std::move (instance), state.getSize() > 0 ? &state : nullptr);
            setLatencySamples (chain.latencySamples());

            auto text = name + " is on " + kSlots[slot].label + ".";

            if (kSlots[slot].bus)
                text << " Turn SEND up, and set the plugin fully wet.";

            setStatus (text);
        });
}

void StudioProcessor::clearPlugin (int slot)
{
    chain.clear (slot);
    // The host aligns its tracks by the latency last reported, so the methods that change the
    // chain's slots report it again afterwards.
    setLatencySamples (chain.latencySamples());
    setStatus (juce::String (kSlots[clampSlot (slot)].label) + " is empty.");
}

void StudioProcessor::setSlotBypass (int slot, bool bypass)
{
    chain.setBypass (slot, bypass);
    setLatencySamples (chain.latencySamples());
}

void StudioProcessor::setSlotMix (int slot, float mix)
{
    chain.setMix (slot, mix);
    setLatencySamples (chain.latencySamples());
}

// Prefers a fresh instance without saved state, which also resets settings that are not
// parameters. Setting each parameter to its default is the fallback when the slot has no readable
// description.
void StudioProcessor::resetSlot (int slot)
{
    if (! inRange (slot))
        return;

    const auto snap = chain.snapshot()[(size_t) slot];

    if (snap.descriptionXml.isNotEmpty())
    {
        if (auto xml = guarded::parseXml (snap.descriptionXml))
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*xml))
            {
                // Set before the load, so that a refusal by loadDescription replaces it and stays
                // visible.
                setStatus ("Resetting " + snap.name + ".");
                loadDescription (slot, description, {});
                return;
            }
        }
    }

    if (auto* p = chain.instance (slot))
        for (auto* param : p->getParameters())
            param->setValueNotifyingHost (param->getDefaultValue());
}

void StudioProcessor::setSelectedParameter (int index, float value)
{
    auto* p = chain.instance (selectedSlot);

    if (p == nullptr)
        return;

    const auto& params = p->getParameters();

    // The index is the one stateVar lists under "index". The plug-in may have changed since the
    // page read it, hence the range check.
    if (index >= 0 && index < params.size())
        params[index]->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
}

juce::AudioPluginInstance* StudioProcessor::selectedInstance() const
{
    return chain.instance (selectedSlot);
}

// Both gains are kept within 24 dB either way: a request for 30 gives 24.
void StudioProcessor::setInputGainDb (float db)  { inputGainDb = juce::jlimit (-24.0f, 24.0f, db); }
void StudioProcessor::setOutputGainDb (float db) { outputGainDb = juce::jlimit (-24.0f, 24.0f, db); }
}
