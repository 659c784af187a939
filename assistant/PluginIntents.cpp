// Intents of requests and plug-ins, the eligibility rule and the ranked
// recommendations.

#include "assistant/KnowledgeInternal.h"

#include <algorithm>
#include <cstring>
#include <regex>

namespace studio
{
namespace
{
bool found (const std::string& text, const char* pattern)
{
    // Compiled once; searching a compiled pattern is thread-safe.
    struct Compiled
    {
        const char* pattern;
        std::regex regex;
    };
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

    for (auto& p : patterns)
        if (p.pattern == pattern || std::strcmp (p.pattern, pattern) == 0)
            return std::regex_search (text, p.regex);

    return std::regex_search (text, std::regex (pattern));
}

LibraryIntent intent (const char* category, const char* kind, const char* label, const char* message)
{
    return { category, kind, label, message };
}

bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.contains (word))
            return true;

    return false;
}

bool fits (const LibraryIntent& want, const CatalogEntry& entry, const juce::String& t)
{
    const auto role = entry.role;

    if (want.category == "EQ")         return role == Role::eq || t.contains ("equaliz");
    if (want.category == "Reverb")     return role == Role::reverb;
    if (want.category == "Delay")      return role == Role::delay;
    if (want.category == "Pitch")      return role == Role::tune;
    if (want.category == "Distortion") return containsAny (t, { "saturat", "saturn", "decapitator", "radiator", "distort", "drive", "tape", "exciter" });
    if (want.category == "Modulation") return role == Role::mod || t.contains ("doubler") || t.contains ("microshift");

    if (want.category == "Dynamics")
    {
        if (want.kind == "De-esser") return role == Role::deess || t.contains ("sibil");
        if (want.kind == "Gate")     return role == Role::noise || t.contains ("gate");
        if (want.kind == "Limiter")  return t.contains ("limit") || t.contains ("pro-l");
        return role == Role::comp;
    }

    if (want.category.isEmpty() && want.label == "Vocal interest")
        return role == Role::reverb || role == Role::delay || role == Role::mod;

    return false;
}

int productBonus (const juce::String& t)
{
    int bonus = 0;

    if (t.contains ("pro-q"))
    {
        bonus += 70;

        for (int n = 1; n <= 9; ++n)
            if (t.contains ("pro-q " + juce::String (n)))
                bonus += n;
    }

    if (t.contains ("pro-c") || t.contains ("cla-76"))          bonus += 55;
    if (t.contains ("pro-ds") || t.contains ("sibilance"))      bonus += 55;
    if (t.contains ("saturn") || t.contains ("decapitator"))    bonus += 65 + (t.contains ("saturn 2") ? 2 : 0);
    if (t.contains ("vintageverb"))                             bonus += 55;
    if (t.contains ("h-delay") || t.contains ("echoboy"))       bonus += 45;
    if (t.contains ("chorus") || t.contains ("microshift"))     bonus += 35;

    return bonus;
}
}

//==============================================================================
namespace knowledge
{
juce::String capped (const juce::String& text)
{
    return text.length() > maxRequestLength ? text.substring (0, maxRequestLength) : text;
}

bool eligible (const CatalogEntry& entry, const juce::String& format)
{
    if (entry.format != format && entry.format != "FL Studio")
        return false;

    if (entry.maker.containsIgnoreCase ("Waves"))
        return ! entry.name.containsIgnoreCase ("Mono")
            && (entry.name.endsWithIgnoreCase ("Stereo") || entry.name.endsWith ("(s)"));

    return true;
}

juce::String dropLeading (juce::String text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.startsWith (word))
            text = text.substring ((int) std::strlen (word));

    return text;
}

std::vector<juce::String> searchTexts (const std::vector<CatalogEntry>& catalog)
{
    std::vector<juce::String> texts;
    texts.reserve (catalog.size());

    for (auto& entry : catalog)
        texts.push_back ((entry.name + " " + entry.description.category).toLowerCase());

    return texts;
}

std::vector<PluginSuggestion> rank (const juce::String& request,
                                    const std::vector<CatalogEntry>& catalog,
                                    const std::vector<juce::String>& texts,
                                    const juce::String& format,
                                    int limit)
{
    const auto want = libraryIntent (request);

    if (want.label.isEmpty())
        return {};

    const bool brightReverb = capped (request).toLowerCase().contains ("bright") && want.category == "Reverb";
    std::vector<PluginSuggestion> list;

    for (size_t i = 0; i < catalog.size(); ++i)
    {
        const auto& entry = catalog[i];

        if (! eligible (entry, format) || entry.description.isInstrument)
            continue;

        const auto& t = texts[i];

        if (! fits (want, entry, t))
            continue;

        PluginSuggestion suggestion { entry.id, entry.name,
                                      "An installed option in this category. Detailed controls have not been verified.",
                                      {}, 40 + productBonus (t) };

        if (brightReverb)
        {
            if (entry.maker.containsIgnoreCase ("FabFilter") && entry.name == "Pro-R 2")
            {
                suggestion.reason = "Raise Brightness for a brighter tail.";
                suggestion.source = "https://www.fabfilter.com/help/pro-r/using/maincontrols";
                suggestion.score += 100;
            }
            else if (t.contains ("vintageverb"))
            {
                suggestion.reason = "Try Bright Hall with Now color mode.";
                suggestion.source = "https://valhalladsp.com/shop/reverb/valhalla-vintage-verb/";
                suggestion.score += 90;
            }
        }

        list.push_back (std::move (suggestion));
    }

    std::sort (list.begin(), list.end(), [] (const PluginSuggestion& a, const PluginSuggestion& b)
    {
        if (a.score != b.score)
            return a.score > b.score;

        return a.name.compareNatural (b.name, false) < 0;
    });

    if (limit > 0 && (int) list.size() > limit)
        list.resize ((size_t) limit);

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
        case Role::mod:    return intent ("Modulation", "", "Modulation", "Here are some modulation effects.");
        default:           return libraryIntent (entry.name + " " + entry.description.category);
    }
}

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

std::vector<PluginSuggestion> recommendPlugins (const juce::String& request,
                                                const std::vector<CatalogEntry>& catalog,
                                                const juce::String& format,
                                                int limit)
{
    return knowledge::rank (request, catalog, knowledge::searchTexts (catalog), format, limit);
}
}
