// Intents of requests and plug-ins, the eligibility rule and the ranked
// recommendations.

#include "assistant/KnowledgeInternal.h"
#include "library/AsciiText.h"

#include <algorithm>
#include <cstring>
#include <regex>

namespace studio
{
namespace
{
// Whether the regular expression occurs anywhere in the text; a part of a word is enough. Case
// counts, so callers pass text already in lower case. A pattern from the list below uses its
// ready-made regex. One that is not listed gives the same answer, but is compiled again on every
// call, so a pattern changed in libraryIntent should be changed here too.
bool found (const std::string& text, const char* pattern)
{
    // Compiled once; searching a compiled pattern is thread-safe.
    struct Compiled
    {
        const char* pattern;
        std::regex regex;
    };
    // Made by the first call; the language lets only one thread initialise a local static while
    // others wait, and nothing changes the list afterwards.
    static const std::vector<Compiled> patterns = []
    {
        std::vector<Compiled> list;
        for (auto* p : { "boring|sauce|interest|spice|lifeless|excitement",
                         "de.?ess|sibil|harsh.*s|ess sounds",
                         "low.?end|low frequencies|mud|rumble|boomy|high.?pass|cut.*bass|remove.*bass|thin.*vocal|equaliz|equalis|\\beq\\b",
                         "reverb|\\brev\\b|ambience|hall|room|space|dry vocal",
                         "delay|echo",
                         "saturat|warmth|warm.*vocal|distort|grit|harmonic|drive",
                         "distort",
                         "compress|dynamic|uneven|too quiet|too loud|level.*vocal",
                         "dynamic",
                         "limit|clipping|peaks",
                         "chorus|width|wider|stereo|spread|doubl",
                         "pitch|auto.?tune|tuning|out of tune",
                         "noise|hiss|background|hum",
                         "bright|dull|muffled|clarity" })
            list.push_back ({ p, std::regex (p) });
        return list;
    }();

    // The pointer test is the quick way out when the compiler has merged equal literals. Merging
    // is not guaranteed, so strcmp decides otherwise.
    for (auto& p : patterns)
        if (p.pattern == pattern || std::strcmp (p.pattern, pattern) == 0)
            return std::regex_search (text, p.regex);

    return std::regex_search (text, std::regex (pattern));
}

LibraryIntent intent (const char* category, const char* kind, const char* label, const char* message)
{
    return { category, kind, label, message };
}

bool containsAny (const std::string& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (knowledge::has (text, word))
            return true;

    return false;
}

/** What a ranking's intent asks of a plug-in, worked out once per ranking. */
enum class Wants { eq, reverb, delay, pitch, distortion, modulation, deesser, gate, limiter, compressor, interest, nothing };

// Turns the category, kind and label strings of an intent into one value, so that ranking a large
// catalog compares these strings once and not again for each entry. The literals must match those
// libraryIntent gives out; an unmatched one ends as nothing, which fits no plug-in.
Wants wantsOf (const LibraryIntent& want)
{
    if (want.category == "EQ")         return Wants::eq;
    if (want.category == "Reverb")     return Wants::reverb;
    if (want.category == "Delay")      return Wants::delay;
    if (want.category == "Pitch")      return Wants::pitch;
    if (want.category == "Distortion") return Wants::distortion;
    if (want.category == "Modulation") return Wants::modulation;

    if (want.category == "Dynamics")
    {
        if (want.kind == "De-esser") return Wants::deesser;
        if (want.kind == "Gate")     return Wants::gate;
        if (want.kind == "Limiter")  return Wants::limiter;
        // Also taken for an empty kind: a request with "dynamic" in it gets the category Dynamics
        // without a kind and is served with compressors.
        return Wants::compressor;
    }

    // This intent has no category of its own, so only its label tells it from the empty intent.
    if (want.category.isEmpty() && want.label == "Vocal interest")
        return Wants::interest;

    return Wants::nothing;
}

// Whether entry i does the wanted job. Most cases go by the role found for the entry, some widened
// by words in its text; distortion and limiter go by the text alone, as no role is tested for
// them. The entry and the index must belong to the same catalog position.
bool fits (Wants want, const CatalogEntry& entry, const knowledge::SearchTexts& texts, size_t i)
{
    const auto role = entry.role;

    switch (want)
    {
        case Wants::eq:         return role == Role::eq || knowledge::has (texts[i], "equaliz");
        case Wants::reverb:     return role == Role::reverb;
        case Wants::delay:      return role == Role::delay;
        case Wants::pitch:      return role == Role::tune;
        case Wants::distortion: return containsAny (texts[i], { "saturat", "saturn", "decapitator", "radiator", "distort", "drive", "tape", "exciter" });
        case Wants::modulation: return role == Role::mod || knowledge::has (texts[i], "doubler") || knowledge::has (texts[i], "microshift");
        case Wants::deesser:    return role == Role::deess || knowledge::has (texts[i], "sibil");
        case Wants::gate:       return role == Role::noise || knowledge::has (texts[i], "gate");
        case Wants::limiter:    return knowledge::has (texts[i], "limit") || knowledge::has (texts[i], "pro-l");
        case Wants::compressor: return role == Role::comp;
        case Wants::interest:   return role == Role::reverb || role == Role::delay || role == Role::mod;
        case Wants::nothing:    break;
    }

    return false;
}

// Extra points that lift certain products above others that fit equally well. Takes the lower-case
// text. Each line adds at most once, but several lines can add up: a text with both "pro-c" and
// "saturn" gets 55 + 65 = 120.
int productBonus (const std::string& t)
{
    using knowledge::has;
    int bonus = 0;

    if (has (t, "pro-q"))
    {
        bonus += 70;
        const char digits[] = "123456789";

        // The version number is added, so newer versions rank higher: "pro-q 3" gives 70 + 3 = 73,
        // "pro-q 4" gives 74, and a text with no number after "pro-q" stays at 70.
        for (int n = 0; n < 9; ++n)
            if (has (t, (std::string ("pro-q ") + digits[n]).c_str()))
                bonus += n + 1;
    }

    if (has (t, "pro-c") || has (t, "cla-76"))          bonus += 55;
    if (has (t, "pro-ds") || has (t, "sibilance"))      bonus += 55;
    if (has (t, "saturn") || has (t, "decapitator"))    bonus += 65 + (has (t, "saturn 2") ? 2 : 0);
    if (has (t, "vintageverb"))                         bonus += 55;
    if (has (t, "h-delay") || has (t, "echoboy"))       bonus += 45;
    if (has (t, "chorus") || has (t, "microshift"))     bonus += 35;

    return bonus;
}

/** False only when a text surely does not contain the lower-case ASCII word in any
    letter case: a quick test before the framework's slower comparison. */
bool mayContainIgnoringCase (const juce::String& text, const char* word)
{
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (word);

    for (const auto* p = bytes; *p != 0; ++p)
    {
        if ((unsigned char) *p >= 0x80)
            return true; // leave other scripts to the framework

        size_t k = 0;

        // Setting bit 0x20 turns A to Z into a to z, and no other ASCII character becomes a letter
        // by it, so the test is exact for words made of letters. The check for 0 stops at the end
        // of the text before reading past it.
        while (k < length && p[k] != 0 && (p[k] | 0x20) == word[k])
            ++k;

        if (k == length)
            return true;
    }

    return false;
}

/** Lower case as the framework makes it, with a quick path for plain ASCII. */
std::string lowerUtf8 (const juce::String& a, const juce::String& b)
{
    std::string out;
    // Only a first guess, counted in characters; text outside ASCII takes more bytes and lets the
    // string grow.
    out.reserve ((size_t) (a.length() + b.length() + 1));

    for (auto* text : { &a, &b })
    {
        // The space keeps a search word from matching across the end of the first text and the
        // start of the second.
        if (text == &b)
            out += ' ';

        for (auto p = text->getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c < 0x80)
            {
                out += (char) (c >= 'A' && c <= 'Z' ? c + 32 : c);
            }
            else
            {
                juce::String one;
                one += juce::CharacterFunctions::toLowerCase (c);
                out += one.toStdString();
            }
        }
    }

    return out;
}
}

//==============================================================================
namespace knowledge
{
juce::String capped (const juce::String& text)
{
    return text.length() > maxRequestLength ? text.substring (0, maxRequestLength) : text;
}

// Entries marked "FL Studio" pass for every format. For the maker tested below, a name must lack
// "Mono" and end in "Stereo" or "(s)": "CLA-76 Stereo" passes, while "CLA-76 Mono/Stereo" and a
// plain "CLA-76" do not. CatalogFacts::isEligible applies the same rule from stored values, so a
// change here belongs in wavesRuleOf and isEligible too.
bool eligible (const CatalogEntry& entry, const juce::String& format)
{
    if (entry.format != format && entry.format != "FL Studio")
        return false;

    if (mayContainIgnoringCase (entry.maker, "waves") && entry.maker.containsIgnoreCase ("Waves"))
        return ! entry.name.containsIgnoreCase ("Mono")
            && (entry.name.endsWithIgnoreCase ("Stereo") || entry.name.endsWith ("(s)"));

    return true;
}

// Goes through the words once, in the order given, and removes each that the text then starts
// with. With "please " before "add ", the text "please add eq" becomes "eq"; in the opposite order
// "add eq" would be left. The words must be ASCII, because strlen counts bytes and substring
// counts characters.
juce::String dropLeading (juce::String text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.startsWith (word))
            text = text.substring ((int) std::strlen (word));

    return text;
}

namespace
{
bool sameText (const juce::String& a, const juce::String& b)
{
    // Copies of a framework string share their characters, so equal addresses settle the usual
    // case without reading the text.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}

/** The part of eligible that does not depend on the format: a maker with
    mono and stereo builds offers only the stereo ones. */
void wavesRuleOf (const CatalogEntry& entry, bool& applies, bool& passes)
{
    applies = mayContainIgnoringCase (entry.maker, "waves") && entry.maker.containsIgnoreCase ("Waves");
    passes = applies && ! entry.name.containsIgnoreCase ("Mono")
             && (entry.name.endsWithIgnoreCase ("Stereo") || entry.name.endsWith ("(s)"));
}
}

// Does the costly text work for each entry once, so that rankings only look up results. The two
// tables built from names and intents are left to their first use, in namedIgnoringCase and
// intentCategory.
CatalogFacts::CatalogFacts (const std::vector<CatalogEntry>& catalog)
    : held (catalog), facts (catalog.size())
{
    firstIndex.reserve (held.size());

    for (size_t i = 0; i < held.size(); ++i)
    {
        const auto& entry = held[i];
        auto& f = facts[i];
        f.text = lowerUtf8 (entry.name, entry.description.category);
        f.normalName = normalUtf8 (entry.name);
        f.normalMaker = normalUtf8 (entry.maker);
        f.bonus = productBonus (f.text);
        wavesRuleOf (entry, f.wavesRule, f.wavesPass);
        f.format = formatCode (entry.format);
        // The key is a view of the id's own characters, not a copy, so the strings in held must
        // stay unchanged while this map is in use. With duplicate ids try_emplace keeps the first
        // entry's index.
        firstIndex.try_emplace (std::string_view (entry.id.toRawUTF8()), (int) i);
    }
}

// Whether these facts can serve the given catalog: same size, and at each position the same role,
// id, name, maker and category. The order counts, because facts are found by index. The sizes must
// be compared first, as the loop indexes both lists.
bool CatalogFacts::describes (const std::vector<CatalogEntry>& catalog) const
{
    if (catalog.size() != held.size())
        return false;

    for (size_t i = 0; i < held.size(); ++i)
    {
        const auto& a = held[i];
        const auto& b = catalog[i];

        if (a.role != b.role || ! sameText (a.id, b.id) || ! sameText (a.name, b.name)
            || ! sameText (a.maker, b.maker) || ! sameText (a.description.category, b.description.category))
            return false;
    }

    return true;
}

// A small number for quick comparison; -1 means unknown, and isEligible then compares the texts.
// The 2 for "FL Studio" is also written out in isEligible.
int CatalogFacts::formatCode (const juce::String& format)
{
    if (format == "VST3")      return 0;
    if (format == "AudioUnit") return 1;
    if (format == "FL Studio") return 2;
    return -1;
}

// The stored counterpart of knowledge::eligible. The code must be formatCode of the same format,
// passed in so that a loop over the catalog works it out once.
bool CatalogFacts::isEligible (size_t i, const juce::String& format, int code) const
{
    // Two known formats are the same exactly when their codes are; only an
    // unknown one is compared as text.
    const auto own = facts[i].format;
    // Two unknown formats both have the code -1 without being the same, so codes are trusted only
    // when neither is negative.
    const bool sameFormat = own >= 0 && code >= 0 ? own == code : held[i].format == format;

    if (! sameFormat && own != 2)
        return false;

    // wavesPass is false for makers the rule does not concern, so it may be read only together
    // with wavesRule.
    return ! facts[i].wavesRule || facts[i].wavesPass;
}

// The index of the first entry with this id, or -1. The view of the argument is needed only during
// the lookup and is not kept.
int CatalogFacts::firstWithId (const juce::String& id) const
{
    const auto found = firstIndex.find (std::string_view (id.toRawUTF8()));
    return found == firstIndex.end() ? -1 : found->second;
}

// The indexes of all entries whose names share the argument's key, in catalog order. The table is
// built on the first call; call_once makes threads that arrive meanwhile wait for it. The returned
// reference points into these facts, or to a shared empty list when nothing is found, so the facts
// must outlive its use.
const std::vector<int>& CatalogFacts::namedIgnoringCase (const juce::String& name) const
{
    std::call_once (namesMade, [this]
    {
        for (size_t i = 0; i < held.size(); ++i)
            byUpperName[ascii::upperKey (held[i].name)].push_back ((int) i);
    });

    static const std::vector<int> none;
    const auto found = byUpperName.find (ascii::upperKey (name));
    return found == byUpperName.end() ? none : found->second;
}

// The category of libraryIntentForPlugin for entry i, which must be below the catalog size. The
// first call works out all entries, because running the regular expressions for each lookup would
// be slow.
const juce::String& CatalogFacts::intentCategory (size_t i) const
{
    std::call_once (intentsMade, [this]
    {
        // The eight roles have fixed intents; only the others read their texts.
        std::vector<juce::String> byRole;

        // Relies on the role numbers running from 0 to Role::mod without a gap. A role added after
        // mod would be treated as one whose texts are read.
        for (int role = 0; role <= Role::mod; ++role)
        {
            CatalogEntry probe;
            probe.role = role;
            byRole.push_back (libraryIntentForPlugin (probe).category);
        }

        intents.reserve (held.size());

        for (auto& entry : held)
            intents.push_back (entry.role >= 0 && entry.role <= Role::mod ? byRole[(size_t) entry.role]
                                                                         : libraryIntentForPlugin (entry).category);
    });

    return intents[i];
}

// Hands out shared facts, keeping only those of the latest catalog, so switching between two
// catalogs makes them anew each time. Callers that still hold older facts keep them alive through
// their own pointer. The lock named lock guards just the pointer and its comparison; making is
// held for the whole construction, so requests for the known catalog are not held up by it.
std::shared_ptr<const CatalogFacts> catalogFacts (const std::vector<CatalogEntry>& catalog)
{
    static std::mutex lock, making;
    static std::shared_ptr<const CatalogFacts> last;

    auto known = [&]() -> std::shared_ptr<const CatalogFacts>
    {
        const std::lock_guard<std::mutex> guard (lock);
        return last != nullptr && last->describes (catalog) ? last : nullptr;
    };

    if (auto facts = known())
        return facts;

    // Facts are made one catalog at a time: a request that comes while those
    // of its catalog are being made (prepareForCatalog) waits for them
    // instead of making them again.
    const std::lock_guard<std::mutex> one (making);

    // Another thread may have finished these facts while this one waited for making, so look again
    // before building.
    if (auto facts = known())
        return facts;

    auto made = std::make_shared<const CatalogFacts> (catalog);

    const std::lock_guard<std::mutex> guard (lock);
    last = made;
    return made;
}

// Collects and scores the fitting entries but does not sort them; indexAt does that as far as
// ranks are asked for. A request without an intent leaves the ranking empty.
Ranking::Ranking (const juce::String& request, SearchTexts& texts) : catalog (texts.catalog)
{
    const auto want = libraryIntent (request);

    if (want.label.isEmpty())
        return;

    // "bright" alone would mean EQ; libraryIntent tests reverb words earlier, so "bright reverb"
    // arrives here with the category Reverb.
    const bool brightReverb = capped (request).toLowerCase().contains ("bright") && want.category == "Reverb";

    const auto wants = wantsOf (want);

    for (size_t i = 0; i < catalog.size(); ++i)
    {
        const auto& entry = catalog[i];

        if (entry.description.isInstrument || ! texts.isEligible (i) || ! fits (wants, entry, texts, i))
            continue;

        const auto& t = texts[i];
        // Every fitting entry starts at 40, so "pro-q 3" scores 40 + 73 = 113 for an EQ request,
        // if no other bonus applies.
        Item item { i, 40 + texts.facts().bonus (i), Advice::plain };

        if (brightReverb)
        {
            if (entry.maker.containsIgnoreCase ("FabFilter") && entry.name == "Pro-R 2")
            {
                item.advice = Advice::brightPlate;
                item.score += 100;
            }
            else if (has (t, "vintageverb"))
            {
                // With its usual bonus of 55 this comes to 40 + 55 + 90 = 185, ahead of the 40 +
                // 100 = 140 of the plate above when that has no bonus.
                item.advice = Advice::brightHall;
                item.score += 90;
            }
        }

        items.push_back (item);
    }
}

// The catalog index of the entry at this rank, 0 being the best. The rank must be below the number
// of items. Sorting goes only as far as needed, since most callers want a few results out of many.
size_t Ranking::indexAt (size_t rank)
{
    if (rank >= sorted)
    {
        // Everything before `sorted` ranks above the rest, so sorting the next
        // stretch of the rest extends the sorted front.
        const auto end = std::min (items.size(), std::max ({ rank + 1, sorted * 2, (size_t) 16 }));

        std::partial_sort (items.begin() + (std::ptrdiff_t) sorted, items.begin() + (std::ptrdiff_t) end, items.end(),
                           [this] (const Item& a, const Item& b)
                           {
                               // Higher scores first; equal scores go by name, ignoring case and
                               // reading digits as numbers, so "Comp 2" comes before "Comp 10".
                               if (a.score != b.score)
                                   return a.score > b.score;

                               return catalog[a.index].name.compareNatural (catalog[b.index].name, false) < 0;
                           });
        sorted = end;
    }

    return items[rank].index;
}

// The best suggestions as copies, at most limit of them; 0 or less gives the whole ranking.
std::vector<PluginSuggestion> Ranking::first (int limit)
{
    static const juce::String plainReason ("An installed option in this category. Detailed controls have not been verified.");
    const auto count = limit > 0 ? std::min (items.size(), (size_t) limit) : items.size();
    std::vector<PluginSuggestion> list;
    list.reserve (count);

    for (size_t rank = 0; rank < count; ++rank)
    {
        // indexAt must run before items[rank] is read, because it may still move items at this
        // rank. Later calls reorder only what lies behind the sorted front, so this item then
        // stays in place.
        const auto& entry = catalog[indexAt (rank)];
        const auto& item = items[rank];
        PluginSuggestion suggestion { entry.id, entry.name, plainReason, {}, item.score };

        if (item.advice == Advice::brightPlate)
        {
            suggestion.reason = "Raise Brightness for a brighter tail.";
            suggestion.source = "https://www.fabfilter.com/help/pro-r/using/maincontrols";
        }
        else if (item.advice == Advice::brightHall)
        {
            suggestion.reason = "Try Bright Hall with Now color mode.";
            suggestion.source = "https://valhalladsp.com/shop/reverb/valhalla-vintage-verb/";
        }

        list.push_back (std::move (suggestion));
    }

    return list;
}
}

//==============================================================================
LibraryIntent libraryIntent (const juce::String& text)
{
    const auto lower = knowledge::capped (text).toLowerCase();
    const auto s = lower.toStdString();

    if (found (s, "boring|sauce|interest|spice|lifeless|excitement"))
        return intent ("", "", "Vocal interest", "Try reverb, delay, or chorus. I've highlighted an option.");

    if (found (s, "de.?ess|sibil|harsh.*s|ess sounds"))
        return intent ("Dynamics", "De-esser", "De-esser", "Try a de-esser. I've highlighted an option.");

    if (found (s, "low.?end|low frequencies|mud|rumble|boomy|high.?pass|cut.*bass|remove.*bass|thin.*vocal|equaliz|equalis|\\beq\\b"))
        return intent ("EQ", "", "EQ", "Use an EQ high-pass filter to remove vocal rumble.");

    if (found (s, "reverb|\\brev\\b|ambience|hall|room|space|dry vocal"))
        return intent ("Reverb", "", "Reverb", lower.contains ("bright") ? "Try the highlighted reverb for a brighter tail."
                                                                         : "Here are some reverbs.");

    if (found (s, "delay|echo"))
        return intent ("Delay", "", "Delay", "Here are some delays.");

    // The kind stays empty when distortion itself is named; category and label are the same either
    // way.
    if (found (s, "saturat|warmth|warm.*vocal|distort|grit|harmonic|drive"))
        return intent ("Distortion", found (s, "distort") ? "" : "Saturation", "Saturation", "Here are some saturation plugins.");

    if (found (s, "compress|dynamic|uneven|too quiet|too loud|level.*vocal"))
        return intent ("Dynamics", found (s, "dynamic") ? "" : "Compressor", "Compression", "Here are some compressors.");

    if (found (s, "limit|clipping|peaks"))
        return intent ("Dynamics", "Limiter", "Limiter", "Here are some limiters.");

    if (found (s, "chorus|width|wider|stereo|spread|doubl"))
        return intent ("Modulation", "", "Stereo effects", "Try chorus or a doubler for vocal width.");

    if (found (s, "pitch|auto.?tune|tuning|out of tune"))
        return intent ("Pitch", "", "Pitch correction", "Here are some pitch tools.");

    if (found (s, "noise|hiss|background|hum"))
        return intent ("Dynamics", "Gate", "Noise control", "Here are some noise-control options.");

    if (found (s, "bright|dull|muffled|clarity"))
        return intent ("EQ", "", "EQ", "Try EQ for brightness. I've highlighted an option.");

    return {};
}

// Roles are sent through the request rules as fixed phrases, so a plug-in and a request for it get
// the same category. Changing a rule so that an earlier one catches such a phrase would change the
// intent of every plug-in with that role. Other roles are judged by name and category text and may
// get the empty intent.
LibraryIntent libraryIntentForPlugin (const CatalogEntry& entry)
{
    switch (entry.role)
    {
        case Role::tune:   return libraryIntent ("pitch correction");
        case Role::noise:  return libraryIntent ("noise control");
        case Role::eq:     return libraryIntent ("EQ");
        case Role::comp:   return libraryIntent ("compression");
        case Role::deess:  return libraryIntent ("de-esser");
        case Role::reverb: return libraryIntent ("reverb");
        case Role::delay:  return libraryIntent ("delay");
        // Built directly, because the request rule for this category carries the label "Stereo
        // effects".
        case Role::mod:    return intent ("Modulation", "", "Modulation", "Here are some modulation effects.");
        default:           return libraryIntent (entry.name + " " + entry.description.category);
    }
}

// Answers only when each word is on the allowed list, so that a request with any further wish is
// left to the other functions: "show me the reverbs" gives "Reverb", "warm reverbs" gives nothing.
// Digits and punctuation are dropped first, which turns "auto-tune" into "autotune".
juce::String browseCategoryRequest (const juce::String& text)
{
    const auto kept = knowledge::capped (text).toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz ");
    const auto words = juce::StringArray::fromTokens (kept, false);

    static const auto allowed = juce::StringArray::fromTokens (
        "show me the my all some any please can you i want need to see list find of plugins plugin effects effect "
        "for a an us our available have got reverb reverbs rev compressor compressors compression dynamics delay "
        "delays echo echoes saturation saturator saturators distortion eq equalizer equalizers autotune pitch "
        "tuning chorus", false);

    if (words.isEmpty())
        return {};

    for (auto& word : words)
        if (! allowed.contains (word))
            return {};

    // The first word that names a category decides: "reverb delay plugins" gives "Reverb". The
    // prefix tests see only allowed words, so they cannot match anything unexpected. Text such as
    // "show me my plugins" passes the list but names no category and ends empty.
    for (auto& w : words)
    {
        if (w == "reverb" || w == "reverbs" || w == "rev")                     return "Reverb";
        if (w.startsWith ("compress") || w == "dynamics")                     return "Dynamics";
        if (w == "delay" || w == "delays" || w == "echo" || w == "echoes")    return "Delay";
        if (w.startsWith ("saturat") || w == "distortion")                    return "Distortion";
        if (w == "eq" || w.startsWith ("equaliz"))                            return "EQ";
        if (w == "autotune" || w == "pitch" || w == "tuning")                 return "Pitch";
        if (w == "chorus")                                                    return "Modulation";
    }

    return {};
}

// Making the facts stores them for later callers. The two lookups are made only to fill the tables
// that are built on first use; their results are not needed. An empty catalog has no entry 0 to
// ask about.
void prepareForCatalog (const std::vector<CatalogEntry>& catalog)
{
    const auto facts = knowledge::catalogFacts (catalog);

    // What is otherwise made on first use.
    if (! catalog.empty())
    {
        facts->intentCategory (0);
        facts->namedIgnoringCase (catalog.front().name);
    }
}

// The suggestions hold their own strings, so the result stays valid after the texts and the
// ranking are gone.
std::vector<PluginSuggestion> recommendPlugins (const juce::String& request,
                                                const std::vector<CatalogEntry>& catalog,
                                                const juce::String& format,
                                                int limit)
{
    knowledge::SearchTexts texts (catalog, format);
    return knowledge::Ranking (request, texts).first (limit);
}
}
