// Whole effect chains: the vocal and the instrument chain, each step filled
// from preferred products, then the ranking, then any plug-in of the step's
// role, with ambience, delay, modulation and colour picks rotated through the
// caller's history.

#include "assistant/KnowledgeInternal.h"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_set>
#include <regex>

namespace studio
{
namespace
{
// One step of a chain before a product is chosen for it. The purpose ends up in the result beside
// the pick, or in the missing list when nothing fits. Steps with the same intentText share one
// ranking.
struct StepPlan
{
    const char* purpose;
    const char* intentText;
    Role role;
    std::vector<const char*> preferred;
    // When true, the step may take a product that an earlier step already uses. With a single EQ
    // installed, an instrument chain can name it for both of its EQ steps.
    bool repeat;
};

// The vocal chain fills this exactly: seven fixed steps, one width or colour step, reverb and
// delay make 10. A step beyond the limit would land in the missing list instead of the chain.
constexpr int maxSteps = 10;
constexpr int maxHistoryKeys = 128;

// Matching is by case-sensitive substring, so the text must already be lower-cased. A stem such as
// "doubl" covers "double" and "doubler" alike.
bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.contains (word))
            return true;

    return false;
}

// The history remembers products by this key rather than by catalog id, so channel variants count
// as one product: "CLA-76 Mono" and "CLA-76 Stereo" from one maker both end in ":cla76".
juce::String pickKey (const CatalogEntry& entry)
{
    return entry.maker.toLowerCase() + ":" + knowledge::normalName (entry.name);
}

// The order of the vector is both the signal order and the order of filling, so an earlier step
// has first claim on a product.
std::vector<StepPlan> vocalChain (const juce::String& lower, bool distorted)
{
    std::vector<StepPlan> steps {
        { "Pitch correction", "pitch correction", Role::tune,
          { "Auto-Tune Pro", "Auto-Tune Pro 11", "Auto-Tune Artist", "Auto-Tune EFX+", "Auto-Tune",
            "Waves Tune Real-Time Stereo", "Waves Tune Stereo", "Pitcher" }, false },
        { "Noise control", "noise control", Role::noise, { "NS1 Stereo", "Pro-G", "Fruity Limiter" }, false },
        { "Corrective EQ", "EQ", Role::eq, { "Pro-Q 4", "Pro-Q 3", "Pro-Q 2", "F6 Stereo", "Fruity Parametric EQ 2" }, false },
        { "Fast compression", "compression", Role::comp, { "CLA-76 Stereo", "Pro-C 2", "RCompressor Stereo", "Fruity Compressor" }, false },
        { "Leveling compression", "compression", Role::comp,
          { "CLA-2A Stereo", "CLA-3A Stereo", "RVox Stereo", "RCompressor Stereo", "Fruity Compressor" }, true },
        { "Tone EQ", "EQ", Role::eq, { "PuigTec EQP1A Stereo", "PuigTec MEQ5 Stereo", "Scheps 73 Stereo", "Fruity Parametric EQ 2" }, true },
        { "De-essing", "de-esser", Role::deess, { "Pro-DS", "Sibilance Stereo", "RDeEsser Stereo", "DeEsser Stereo" }, false },
    };

    // Exactly one of these three branches adds a step, and width words are tested first. This
    // keeps the chain at ten steps.
    if (containsAny (lower, { "chorus", "wider", "stereo", "doubl" }))
        steps.push_back ({ "Width / modulation", "chorus", Role::mod, { "MicroShift", "Doubler2 Stereo", "Fruity Chorus" }, false });
    else if (distorted)
        steps.push_back ({ "Distortion / grit", "distortion", Role::custom,
                           { "Decapitator", "Berzerk Distortion Stereo", "Saturn 2", "Fruity Blood Overdrive" }, false });
    else
        steps.push_back ({ "Gentle saturation", "saturation", Role::custom,
                           { "Saturn 2", "Decapitator", "J37 Stereo", "Abbey Road Saturator Stereo", "Fruity Blood Overdrive" }, false });

    steps.push_back ({ "Reverb", "reverb", Role::reverb, { "ValhallaVintageVerb", "Pro-R 2", "Fruity Reeverb 2" }, false });
    steps.push_back ({ "Delay", "delay", Role::delay, { "H-Delay Stereo", "EchoBoy", "Fruity Delay 3" }, false });
    return steps;
}

// Also serves requests that name neither a voice nor an instrument. It gives six steps, or four
// when the text contains "dry", which leaves out delay and reverb.
std::vector<StepPlan> instrumentChain (const juce::String& lower, bool distorted)
{
    std::vector<StepPlan> steps {
        { "Shape the input", "EQ", Role::eq, { "Pro-Q 4", "Pro-Q 3", "F6 Stereo", "Fruity Parametric EQ 2" }, false },
        { distorted ? "Distortion / drive" : "Color / saturation", distorted ? "distortion" : "saturation", Role::custom,
          { "Decapitator", "Saturn 2", "Berzerk Distortion Stereo", "Fruity Blood Overdrive" }, false },
        { "Tame harsh harmonics", "EQ", Role::eq, { "Pro-Q 4", "Pro-Q 3", "Fruity Parametric EQ 2" }, true },
        { "Control dynamics", "compression", Role::comp, { "Pro-C 2", "CLA-76 Stereo", "Fruity Compressor" }, false },
    };

    if (! lower.contains ("dry"))
    {
        steps.push_back ({ "Add movement", "delay", Role::delay, { "EchoBoy", "H-Delay Stereo", "Fruity Delay 3" }, false });
        steps.push_back ({ "Add space", "reverb", Role::reverb, { "ValhallaVintageVerb", "Pro-R 2", "Fruity Reeverb 2" }, false });
    }

    return steps;
}

// Takes the name that follows a phrase such as "sound like", at most 41 characters long, and cuts
// trailing request words from it. "sound like Blue Harbor vocals" gives "Blue Harbor"; no match
// gives an empty string.
juce::String namedStyle (const juce::String& text)
{
    static const std::regex style ("(?:style of|sound like|inspired by|chain like|vocals like) +([A-Za-z][A-Za-z0-9 '-]{0,40})",
                                   std::regex::ECMAScript | std::regex::icase);
    // The match holds iterators into this string, so it has to be a named local that outlives the
    // match.
    const auto s = text.toStdString();
    std::smatch match;

    if (! std::regex_search (s, match, style))
        return {};

    auto name = juce::String::fromUTF8 (match[1].str().c_str()).trim().trimCharactersAtEnd (" .?!");

    for (auto* cut : { ". What", " what", " vocals", " vocal", " plugins" })
    {
        const auto at = name.indexOfIgnoreCase (cut);

        if (at >= 0)
            name = name.substring (0, at).trim();
    }

    return name;
}

/** The chain being built, with what it needs of the catalog made once. */
struct ChainBuilder
{
    const std::vector<CatalogEntry>& catalog;
    const juce::String& format;
    juce::var* history;
    // Built from the two references above, so it must stay declared after them: members are
    // initialised in declaration order.
    knowledge::SearchTexts texts { catalog, format };
    std::map<juce::String, std::unique_ptr<knowledge::Ranking>> rankings;
    juce::StringArray used;
    PluginChainSuggestion result;

    ChainBuilder (const std::vector<CatalogEntry>& c, const juce::String& f, juce::var* h)
        : catalog (c), format (f), history (h)
    {
    }

    /** The ranking of an intent text, made once per chain. */
    knowledge::Ranking& ranking (const juce::String& intentText)
    {
        // A new map slot starts as a null pointer, which marks a ranking not made yet. Both
        // compression steps of the vocal chain use the same one, and rotate() reuses the one
        // plainPick() made.
        auto& slot = rankings[intentText];

        if (slot == nullptr)
            slot = std::make_unique<knowledge::Ranking> (intentText, texts);

        return *slot;
    }

    // The entry must be an element of the catalog itself, not a copy, because its index is worked
    // out from its address. Instruments are refused even for steps that may repeat a product.
    bool available (const CatalogEntry& entry, bool repeat)
    {
        return ! entry.description.isInstrument && texts.isEligible ((size_t) (&entry - catalog.data()))
            && (repeat || ! used.contains (entry.id));
    }

    /** The first catalog entry with that id, or (mustBeAvailable) the first available one. */
    const CatalogEntry* withId (const juce::String& id, bool mustBeAvailable, bool repeat)
    {
        const auto first = texts.firstWithId (id);

        if (first < 0)
            return nullptr;

        // Several entries can share an id, so when the first one is not available the search goes
        // on to later ones with the same id.
        for (auto i = (size_t) first; i < catalog.size(); ++i)
            if (catalog[i].id == id && (! mustBeAvailable || available (catalog[i], repeat)))
                return &catalog[i];

        return nullptr;
    }

    // Tries three sources in turn: the preferred names, the first 12 ranked entries, then the
    // first available entry of the step's role. Whatever it returns is available; null means that
    // all three failed.
    const CatalogEntry* plainPick (const StepPlan& step)
    {
        // The names form the outer loop so that their order beats the catalog's: with "Pro-Q 3"
        // listed before "Pro-Q 4" in the catalog, the corrective EQ is still "Pro-Q 4".
        for (auto* preferred : step.preferred)
        {
            const auto wanted = knowledge::normalUtf8 (preferred);

            for (size_t i = 0; i < catalog.size(); ++i)
                if (texts.facts().normalName (i) == wanted && available (catalog[i], step.repeat))
                    return &catalog[i];
        }

        auto& ranked = ranking (step.intentText);

        for (size_t rank = 0; rank < std::min (ranked.size(), (size_t) 12); ++rank)
            if (auto* entry = withId (catalog[ranked.indexAt (rank)].id, true, step.repeat))
                return entry;

        // A Role::custom step has no such fallback, so it can end up missing although the catalog
        // holds other entries of that role.
        if (step.role != Role::custom)
            for (auto& entry : catalog)
                if (entry.role == step.role && available (entry, step.repeat))
                    return &entry;

        return nullptr;
    }

    /** The pick of a rotating step: the first candidate not yet in the step's history,
        else the one chosen longest ago; the history is updated. */
    const CatalogEntry* rotate (const StepPlan& step, const CatalogEntry* pick)
    {
        // All Role::custom steps share the "color" list of a format, so a distortion pick also
        // counts as recent for a saturation step. Vocal and instrument chains likewise share their
        // reverb and delay lists.
        const juce::String property = format + ":" + (step.role == Role::custom ? "color" : roleId (step.role));
        juce::StringArray list;

        if (auto* object = history->getDynamicObject())
            if (auto* stored = object->getProperty (property).getArray())
                for (auto& key : *stored)
                    list.add (key.toString());

        std::unordered_set<juce::String> keys;
        const CatalogEntry* chosen = nullptr;
        juce::String chosenKey;
        int earliest = std::numeric_limits<int>::max();
        bool anyCandidate = false;

        // Candidates in order: the plain pick, then the whole ranking. The first one
        // missing from the history wins; only when every one is in it does the whole
        // list count, and then its order does not matter.
        auto consider = [&] (const CatalogEntry* entry)
        {
            if (entry == nullptr || ! available (*entry, step.repeat))
                return false;

            const auto key = pickKey (*entry);

            // A further variant of a product already considered adds nothing, since its key has
            // the same place in the history.
            if (! keys.insert (key).second)
                return false;

            anyCandidate = true;
            const auto at = list.indexOf (key);

            if (at < 0)
            {
                chosen = entry;
                chosenKey = key;
                return true;
            }

            // The list runs from oldest to newest, so the lowest index is the pick made longest
            // ago. With a history of A, B, C and candidates B and A, A wins at index 0 and the
            // list becomes B, C, A.
            if (at < earliest)
            {
                earliest = at;
                chosen = entry;
                chosenKey = key;
            }

            return false;
        };

        bool decided = consider (pick);
        auto& ranked = ranking (step.intentText);

        for (size_t rank = 0; ! decided && rank < ranked.size(); ++rank)
            decided = consider (withId (catalog[ranked.indexAt (rank)].id, false, step.repeat));

        // An available pick would have counted as a candidate, so pick is null here. The caller's
        // history stays untouched.
        if (! anyCandidate)
            return pick;

        if (! history->isObject() || history->getDynamicObject() == nullptr)
            *history = juce::var (new juce::DynamicObject());

        // Removing the key before adding it moves it to the newest end and keeps it in the list
        // once. Without this, the index would no longer tell how long ago it was chosen.
        list.removeString (chosenKey);
        list.add (chosenKey);

        while (list.size() > maxHistoryKeys)
            list.remove (0);

        juce::Array<juce::var> stored;

        for (auto& key : list)
            stored.add (key);

        history->getDynamicObject()->setProperty (property, stored);
        return chosen;
    }

    // Steps must be filled in chain order, because each pick is recorded in used and limits the
    // later steps that may not repeat a product. Without a history, rotating steps keep their
    // plain pick.
    void fill (const StepPlan& step)
    {
        auto* pick = plainPick (step);

        const bool rotates = step.role == Role::reverb || step.role == Role::delay
                          || step.role == Role::mod || step.role == Role::custom;

        if (rotates && history != nullptr)
            pick = rotate (step, pick);

        if (pick != nullptr && (int) result.steps.size() < maxSteps)
        {
            result.steps.push_back ({ *pick, step.purpose });
            used.addIfNotAlreadyThere (pick->id);
        }
        else
        {
            result.missing.add (step.purpose);
        }
    }
};
}

namespace knowledge
{
// Reduces a name to lower-case ASCII letters and digits, then drops a trailing channel word:
// "CLA-76 Stereo" becomes "cla76". Digits stay, so "Pro-Q 3" and "Pro-Q 4" remain distinct. A name
// made of nothing else, such as "Stereo", becomes empty.
std::string normalUtf8 (const juce::String& name)
{
    // Character by character, as the framework lower-cases a text.
    std::string n;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        c = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : juce::CharacterFunctions::toLowerCase (c);

        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            n += (char) c;
    }

    for (const std::string tail : { "monostereo", "stereo", "mono" })
        if (n.size() >= tail.size() && n.compare (n.size() - tail.size(), tail.size(), tail) == 0)
            n.resize (n.size() - tail.size());

    return n;
}

juce::String normalName (const juce::String& name)
{
    return juce::String (normalUtf8 (name));
}
}

// Decides from keywords whether the text asks for a chain, then picks a title, a summary and a
// step plan and lets ChainBuilder fill the steps. Other requests get a default result, with
// handled not set here.
PluginChainSuggestion recommendPluginChain (const juce::String& text,
                                            const std::vector<CatalogEntry>& catalog,
                                            const juce::String& format,
                                            juce::var* history)
{
    const auto request = knowledge::capped (text);
    const auto lower = request.toLowerCase();

    const bool vocal = containsAny (lower, { "vocal", "voice", "singing", "corvane" });
    const bool instrument = containsAny (lower, { "synth", "instrument", "bass", "guitar", "drum", "piano", "pads", "lead sound" });
    const bool chainWords = containsAny (lower, { "chain", "preset", "style of", "sound like", "group of plugins", "what should i use" });
    const bool distorted = containsAny (lower, { "distort", "grit", "aggressive", "heavy", "dirty" });

    // Distortion words can stand in for chain words, but only with a subject: "heavy bass" passes,
    // "heavy" alone does not.
    if (! (chainWords || (distorted && (vocal || instrument))))
        return {};

    if (! vocal && ! instrument && ! lower.contains ("chain"))
        return {};

    // A text that opens with a command is not answered here, so "load a vocal chain" returns
    // early. The space after each command word keeps "adding" from matching "add ".
    const auto c = knowledge::dropLeading (lower.trim(), { "please ", "can you ", "could you " });

    for (auto* command : { "load ", "put ", "insert ", "add ", "open " })
        if (c.startsWith (command))
            return {};

    ChainBuilder builder (catalog, format, history);
    auto& result = builder.result;
    result.handled = true;

    if (lower.contains ("corvane"))
        result.title = "The Corvane chain";
    else if (vocal)
        result.title = distorted ? "The distorted vocal chain" : "The vocal chain";
    else if (instrument)
        result.title = distorted ? "The distorted instrument chain" : "The instrument chain";
    else
        result.title = "Your effects chain";

    if (lower.contains ("corvane"))
    {
        result.summary = "Corvane-inspired: an upfront vocal, gentle warmth, controlled sibilance, and space. "
                         "Choose settings by ear; this is a starting point.";
    }
    else
    {
        // Searches the request rather than its lower-cased copy, so the name keeps its capitals in
        // the title.
        const auto style = namedStyle (request);

        if (style.isNotEmpty())
            result.title = "The " + style + " chain";

        if (vocal)
            result.summary = distorted ? "Keep the vocal controlled, add deliberate grit, then shape the top end and space."
                                       : "A vocal starting point built from your installed plugins, in signal order.";
        else
            result.summary = "Effects for the existing instrument sound; this does not replace or load a synthesizer.";
    }

    // When both a voice and an instrument are mentioned, the vocal chain is used, in line with the
    // title and summary above.
    for (auto& step : vocal ? vocalChain (lower, distorted) : instrumentChain (lower, distorted))
        builder.fill (step);

    return result;
}
}
