// Rule-based chain commands, the assistant's parameter edits and the
// assistant's context text.

#include "engine/StudioProcessor.h"
#include "parse/GuardedParse.h"
#include "assistant/PluginKnowledge.h"

#include <set>

namespace studio
{
namespace
{
// Links a spoken or typed phrase to an index into kSlots.
struct SlotPhrase
{
    const char* phrase;
    int slot;
};

// Tested in this order: the longer and more specific phrases first.
const SlotPhrase slotPhrases[] = {
    { "compressor 2", 4 }, { "comp 2", 4 }, { "second compressor", 4 },
    { "compressor 1", 3 }, { "comp 1", 3 }, { "first compressor", 3 },
    { "de-esser", 5 }, { "deesser", 5 }, { "de ess", 5 },
    { "custom 3", 8 }, { "custom 2", 7 }, { "custom 1", 6 },
    { "bus 5", 13 }, { "bus 4", 12 }, { "bus 3", 11 }, { "bus 2", 10 }, { "bus 1", 9 },
    { "tuning", 0 }, { "pitch", 0 }, { "tune", 0 },
    { "noise", 1 }, { "gate", 1 },
    { "equalizer", 2 }, { "eq", 2 },
    { "compressor", 3 }, { "comp", 3 },
};
}

// Returns the slot of the first table entry found anywhere in the text, or -1. Table order
// decides, not the position in the text: "eq and comp 2" gives 4. The phrases are lower case and
// the search is case-sensitive, so the caller has to pass lower-case text.
int StudioProcessor::slotFromText (const juce::String& text) const
{
    for (const auto& entry : slotPhrases)
        if (text.contains (entry.phrase))
            return entry.slot;

    return -1;
}

// Tries fixed keyword rules in order (scan, clear, bypass, switch on, mix, load) and carries out
// the first that fits. True means the request was dealt with, even if the answer is that something
// wasn't found; false means no rule applied.
bool StudioProcessor::handleLocalCommand (const juce::String& text)
{
    const auto t = text.toLowerCase();

    auto reply = [this] (const juce::String& sentence)
    {
        // The status is set before the mute test, so the answer can still be read when speech is
        // off.
        setStatus (sentence);

        if (! voiceMuted)
            capture.speak (sentence, replyVoice, nullptr);

        setVoice ("speaking");
    };

    if (t.contains ("rescan") || t == "scan" || t.contains ("scan plugin") || t.contains ("scan my plugin"))
    {
        scanPlugins();
        capture.speak ("Scanning your plugins.", {}, nullptr);
        setVoice ("speaking");
        return true;
    }

    auto slot = slotFromText (t);

    if (slot < 0)
        slot = selectedSlot;

    // The index goes straight into kSlots, so a selectedSlot outside the table is pulled to the
    // nearest end.
    slot = juce::jlimit (0, numSlots - 1, slot);
    const juce::String name (kSlots[slot].label);

    if (t.contains ("clear") || t.contains ("remove") || t.contains ("unload"))
    {
        clearPlugin (slot);
        reply (name + " is empty.");
        return true;
    }

    // "unbypass" contains "bypass", so it is ruled out here and left for the next rule.
    if ((t.contains ("bypass") || t.contains ("turn off") || t.contains ("disable")) && ! t.contains ("unbypass"))
    {
        setSlotBypass (slot, true);
        reply (name + " is bypassed.");
        return true;
    }

    if (t.contains ("turn on") || t.contains ("unbypass") || t.startsWith ("enable"))
    {
        setSlotBypass (slot, false);
        reply (name + " is on.");
        return true;
    }

    if (t.contains ("mix") || t.contains ("send"))
    {
        const auto digits = t.retainCharacters ("0123456789");

        // A mix or send request without digits is not finished here; it goes on to the load rule
        // and may end up returning false.
        if (digits.isNotEmpty())
        {
            setSlotMix (slot, (float) (digits.getDoubleValue() / 100.0));
            reply (juce::String (kSlots[slot].bus ? "Send" : "Mix") + " on " + name + " is " + digits + " percent.");
            return true;
        }
    }

    if (t.contains ("load ") || t.contains ("add ") || t.contains ("use ") || t.contains ("put "))
    {
        auto q = t;

        for (auto* word : { "load", "add", "use", "put", "the", "plugin", "onto", "on", "into", "slot" })
            q = q.replace (word, " ");

        q = q.replace (name.toLowerCase(), " ").replace (kSlots[slot].key, " ");

        // The remaining words are compared as one phrase, so gaps left by removed words would
        // prevent a match. One pass turns three spaces into two, hence the loop.
        while (q.contains ("  "))
            q = q.replace ("  ", " ");

        q = q.trim();

        if (q.isEmpty())
        {
            reply ("Tell me which plugin to load.");
            return true;
        }

        // A local copy of the catalog; pick points into it, so it has to outlive every use of
        // pick.
        const auto entries = catalog.snapshot();
        const CatalogEntry* pick = nullptr;

        for (const auto& entry : entries)
        {
            if (! entry.name.containsIgnoreCase (q) && ! entry.maker.containsIgnoreCase (q))
                continue;

            // The first match is kept until one with the slot's role turns up, which then stays.
            // For a compressor slot, matches in the order EQ, compressor A, compressor B give A.
            if (pick == nullptr || (entry.role == kSlots[slot].role && pick->role != kSlots[slot].role))
                pick = &entry;
        }

        if (pick == nullptr)
        {
            reply ("I couldn't find " + q + " in the scan.");
            return true;
        }

        loadPlugin (slot, pick->id);
        capture.speak ("Loading " + pick->name + ".", {}, nullptr);
        setVoice ("speaking");
        return true;
    }

    return false;
}

// Finds each edit's slot and parameter by name and sets the value. A slot name that matches no key
// or label means the selected slot; an empty slot or unknown parameter skips that edit. It uses
// chain.instance(), which takes no lock, so it belongs on the message thread.
void StudioProcessor::applyEdits (const std::vector<AssistantEdit>& edits)
{
    for (const auto& edit : edits)
    {
        int slot = selectedSlot;

        for (int k = 0; k < numSlots; ++k)
            if (edit.slot.equalsIgnoreCase (kSlots[k].key) || edit.slot.equalsIgnoreCase (kSlots[k].label))
                slot = k;

        auto* instance = chain.instance (slot);

        if (instance == nullptr)
            continue;

        const auto& parameters = instance->getParameters();
        juce::AudioProcessorParameter* found = nullptr;

        for (auto* parameter : parameters)
        {
            // Exact names are tried over the whole list before partial ones, so "Gain" doesn't
            // land on an earlier "Output Gain".
            if (parameter->getName (64).equalsIgnoreCase (edit.parameter))
            {
                found = parameter;
                break;
            }
        }

        // An empty name is contained in any text and would pick the first parameter, so it gets no
        // partial search.
        if (found == nullptr && edit.parameter.isNotEmpty())
        {
            for (auto* parameter : parameters)
            {
                if (parameter->getName (64).containsIgnoreCase (edit.parameter))
                {
                    found = parameter;
                    break;
                }
            }
        }

        if (found != nullptr)
            found->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, edit.value));
    }
}

// Builds the text in two parts: the guide file, then one line of JSON for each chosen plug-in.
juce::String StudioProcessor::assistantContext (const juce::String& request) const
{
    // In a Mac bundle the executable sits in Contents/MacOS, so two parents up is Contents, which
    // holds Resources.
    const auto document = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getParentDirectory().getParentDirectory()
                              .getChildFile ("Resources/BrowserAssistant.md");
    juce::String text;
    guarded::readFileText (document, text, guarded::maxBytes);
    text << "\nInstalled plugins on this Mac:\n";

    const auto snapshot = catalog.snapshot();
    auto picks = recommendPlugins (request, snapshot, "VST3", 12);

    // When the request itself brings no picks, up to three from each of nine general queries are
    // used, 27 at the most.
    if (picks.empty())
    {
        for (auto* query : { "EQ", "compression", "de-esser", "reverb", "delay", "saturation", "chorus", "pitch", "noise" })
        {
            const auto more = recommendPlugins (query, snapshot, "VST3", 12);

            for (size_t i = 0; i < more.size() && i < 3; ++i)
                picks.push_back (more[i]);
        }
    }

    // The set drops plug-ins picked by more than one query. The loop below walks the catalog, so
    // lines come out in catalog order and not in order of recommendation.
    std::set<juce::String> ids;

    for (const auto& pick : picks)
        ids.insert (pick.id);

    int lines = 0;

    for (const auto& entry : snapshot)
    {
        if (lines >= 80)
            break;

        if (ids.count (entry.id) == 0 || entry.format != "VST3")
            continue;

        auto* o = new juce::DynamicObject();
        o->setProperty ("id", entry.id);
        o->setProperty ("name", entry.name);
        o->setProperty ("maker", entry.maker);
        o->setProperty ("category", entry.description.category);
        o->setProperty ("role", roleId ((Role) entry.role));
        o->setProperty ("facts", pluginFacts (entry));
        // The var takes over the reference-counted object, so no delete is needed; true keeps the
        // JSON on a single line.
        text << juce::JSON::toString (juce::var (o), true) << "\n";
        ++lines;
    }

    return text;
}
}
