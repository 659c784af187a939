// Load commands: "load pro-q 3 on insert 4", "add the cla-76 then echoboy",
// "put a de-esser before the reverb", "build me a vocal chain", read into a
// load plan with product names matched by their reduced form and an edit
// distance.

#include "assistant/KnowledgeInternal.h"

#include <algorithm>
#include <regex>
#include <string_view>
#include <unordered_set>

namespace studio
{
namespace
{
// The refusal for an insert number of four digits or more, shared by the vocal chain and the list
// commands.
const juce::String invalidInsert ("Choose a valid mixer insert number.");

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

/** The number of a captured run of digits; saturates instead of wrapping. */
int insertNumber (const std::string& digits)
{
    // The cap is applied after each digit, so the next multiplication by ten still fits a long
    // long however long the run is: "99999999999" ends as 2147483647.
    long long value = 0;

    for (auto c : digits)
        value = std::min<long long> (value * 10 + (c - '0'), std::numeric_limits<int>::max());

    return (int) value;
}

/** The text split at every match of the pattern; empty pieces are kept. */
juce::StringArray splitAt (const std::string& text, const std::regex& separator)
{
    const auto joined = std::regex_replace (text, separator, "|");
    juce::StringArray pieces;
    // With no quote characters given, a quotation mark in the text does not shield a separator.
    pieces.addTokens (fromUtf8 (joined), "|", "");
    return pieces;
}

// One place in the vocal chain. The intent text serves twice, as the query for the ranking and as
// the wording of the message when a required step finds nothing.
struct ChainStepPlan
{
    const char* intentText;
    Role role;
    std::vector<const char*> preferred;
    bool required;
};

// The table's order is the order of the plan's steps, and so of the chain. Within a row the names
// are tried from left to right. The second compressor and second EQ are optional, so a small
// library still gets a chain.
const std::vector<ChainStepPlan>& vocalChainSteps()
{
    static const std::vector<ChainStepPlan> steps {
        { "pitch correction", Role::tune, { "Auto-Tune Pro", "Auto-Tune Artist", "Auto-Tune EFX+", "Waves Tune Real-Time Stereo", "Waves Tune Stereo", "Pitcher" }, true },
        { "noise control", Role::noise, { "NS1 Stereo", "Pro-G", "Fruity Limiter" }, true },
        { "EQ", Role::eq, { "Pro-Q 4", "Pro-Q 3", "Pro-Q 2", "Fruity Parametric EQ 2" }, true },
        { "compression", Role::comp, { "CLA-76 Stereo", "Pro-C 2", "RCompressor Stereo", "Fruity Compressor" }, true },
        { "compression", Role::comp, { "CLA-2A Stereo", "CLA-3A Stereo", "RCompressor Stereo", "RVox Stereo", "Fruity Compressor" }, false },
        { "EQ", Role::eq, { "PuigTec EQP1A Stereo", "PuigTec MEQ5 Stereo", "Scheps 73 Stereo", "Fruity Parametric EQ 2" }, false },
        { "de-esser", Role::deess, { "Pro-DS", "Sibilance Stereo", "RDeEsser Stereo", "DeEsser Stereo" }, false },
        { "saturation", Role::custom, { "Saturn 2", "Decapitator", "Saturn", "J37 Stereo", "Abbey Road Saturator Stereo", "Fruity Blood Overdrive" }, false },
        { "reverb", Role::reverb, { "ValhallaVintageVerb", "Pro-R 2", "Fruity Reeverb 2" }, false },
        { "delay", Role::delay, { "H-Delay Stereo", "EchoBoy", "Fruity Delay 3" }, false },
    };
    return steps;
}

const CatalogEntry* firstWithId (const std::vector<CatalogEntry>& catalog, const juce::String& id)
{
    // The pointer leads into the caller's catalog and lasts as long as that vector is left
    // unchanged.
    const auto first = knowledge::catalogFacts (catalog)->firstWithId (id);
    return first < 0 ? nullptr : &catalog[(size_t) first];
}

/** The catalog entry of the best-ranked suggestion for an intent text, in the VST3 ranking. */
const CatalogEntry* bestRanked (const juce::String& intentText, const std::vector<CatalogEntry>& catalog)
{
    const auto suggestions = recommendPlugins (intentText, catalog, "VST3", 12);
    return suggestions.empty() ? nullptr : firstWithId (catalog, suggestions.front().id);
}

// Fills each step from three sources in turn: the preferred names, the ranking for the intent
// text, then the first usable entry of the step's role. A step that finds nothing is left out, and
// the plan carries a message if that step was required.
PluginLoadPlan vocalChainCommand (const std::string& s, const std::vector<CatalogEntry>& catalog, const juce::String& format)
{
    PluginLoadPlan plan;
    plan.isLoad = true;
    plan.isChain = true;

    const knowledge::SearchTexts texts (catalog, format);
    auto usable = [&] (const CatalogEntry& entry)
    {
        // The index comes from the entry's address, so the argument must be a reference into this
        // catalog; a copy would give a meaningless index.
        return texts.isEligible ((size_t) (&entry - catalog.data())) && ! entry.description.isInstrument;
    };

    for (auto& step : vocalChainSteps())
    {
        const CatalogEntry* pick = nullptr;

        for (auto* preferred : step.preferred)
        {
            // Several entries can share a name, for example one per plug-in format, so the first
            // usable one in catalog order is taken.
            for (auto i : texts.facts().namedIgnoringCase (preferred))
                if (usable (catalog[(size_t) i]))
                {
                    pick = &catalog[(size_t) i];
                    break;
                }

            // The break above leaves just the loop over equal names; this one stops a less
            // preferred name from replacing the pick.
            if (pick != nullptr)
                break;
        }

        if (pick == nullptr)
            pick = bestRanked (step.intentText, catalog);

        // The saturation step has Role::custom, so it skips this last resort and is dropped when
        // neither a name nor the ranking supplies a plug-in.
        if (pick == nullptr && step.role != Role::custom)
            for (auto& entry : catalog)
                if (usable (entry) && entry.role == step.role)
                {
                    pick = &entry;
                    break;
                }

        // An insert of -1 means that none was named; listCommand tests for it as a value below
        // zero.
        if (pick != nullptr)
            plan.steps.push_back ({ *pick, -1, false });
        else if (step.required)
            plan.message = "I need an installed " + juce::String (step.intentText) + " plugin to build that chain.";
    }

    static const std::regex onInsert ("(?:on|onto|in|into|to) (?:the )?insert ([0-9]+)");
    std::smatch match;

    if (std::regex_search (s, match, onInsert))
    {
        // "insert 999" is accepted and "insert 1000" refused. The refusal replaces an earlier
        // message but leaves the steps in the plan. An accepted number goes to every step, so the
        // whole chain lands on one insert.
        if (match[1].length() >= 4)
            plan.message = invalidInsert;
        else
            for (auto& step : plan.steps)
                step.insert = insertNumber (match[1].str());
    }

    return plan;
}

// Splits the request at the placement match: in "a de-esser before the reverb" the text ahead of
// the match is what to load, and the captured rest names the effects it must precede. The match
// holds iterators into r, so r must be the very string that was searched.
PluginLoadPlan placementCommand (const std::string& r, const std::smatch& clause,
                                 const std::vector<CatalogEntry>& catalog, const juce::String& format)
{
    PluginLoadPlan plan;
    plan.isLoad = true;

    const auto pluginText = knowledge::dropLeading (fromUtf8 (r.substr (0, (size_t) clause.position (0))).trim(),
                                                    { "an ", "a ", "the " });

    // A text that libraryIntent recognises as a kind of effect is answered by the ranking; other
    // text is taken for a product name.
    if (libraryIntent (pluginText).label.isNotEmpty())
    {
        if (auto* pick = bestRanked (pluginText, catalog))
            plan.steps.push_back ({ *pick, -1, false });
    }
    else
    {
        // The added verb gets the name past the command check. The text ends where the first
        // placement word begins, so the nested call goes on to listCommand. Just its steps are
        // used; a failure there shows as an empty list and gets the message below.
        plan.steps = resolvePluginCommand ("load " + pluginText, catalog, format).steps;
    }

    if (plan.steps.empty())
    {
        plan.message = "I couldn't find an installed " + pluginText + " plugin.";
        return plan;
    }

    static const std::regex andOrComma (" +and +|, *");

    // beforeNames.addIfNotAlreadyThere, with the names already taken kept in a
    // set: a category can hold thousands of plug-ins.
    std::unordered_set<std::string> taken;

    auto addBefore = [&] (const juce::String& name)
    {
        if (taken.insert (name.toStdString()).second)
            plan.beforeNames.add (name);
    };

    for (auto piece : splitAt (clause[1].str(), andOrComma))
    {
        // A kind of effect stands for every catalog name of the same category, whatever the
        // entry's format, while a product name adds what a load command for it would resolve to.
        const auto want = libraryIntent (piece);

        if (want.label.isNotEmpty())
        {
            const auto facts = knowledge::catalogFacts (catalog);

            for (size_t i = 0; i < catalog.size(); ++i)
                if (facts->intentCategory (i) == want.category)
                    addBefore (catalog[i].name);
        }
        else
        {
            for (auto& step : resolvePluginCommand ("load " + piece.replace ("the ", ""), catalog, format).steps)
                addBefore (step.plugin.name);
        }
    }

    // The steps stay in the plan; the message is what tells the caller that the placement is
    // unresolved.
    if (plan.beforeNames.isEmpty())
        plan.message = "Which existing effect should it go before?";

    // The whole request is searched, so the insert may be named on either side of the placement
    // word.
    static const std::regex onInsert ("(?:on|in|onto) (?:the )?insert ([0-9]+)");
    std::smatch match;

    if (std::regex_search (r, match, onInsert))
        for (auto& step : plan.steps)
            step.insert = insertNumber (match[1].str());

    return plan;
}

/** The Levenshtein distance of two sequences, with one row of cells. */
template <typename Sequence>
int editDistance (const Sequence& x, const Sequence& y)
{
    // Before each pass, row[j] is the distance between the part of x read so far and the first j
    // elements of y. With nothing of x read, that is j insertions.
    std::vector<int> row (y.size() + 1);

    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;

    for (size_t i = 1; i <= x.size(); ++i)
    {
        // Keeps the previous row's cell to the left, which the next line and the inner loop
        // overwrite. For "proq3" against "proq4" the first four pairs carry 0 along the diagonal
        // and the last adds 1, so the result is 1.
        int diagonal = row[0];
        row[0] = (int) i;

        for (size_t j = 1; j <= y.size(); ++j)
        {
            const int above = row[j];
            row[j] = std::min ({ row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }

    return row.back();
}

// A candidate for one part of a command: 100 is an exact reduced name, and the entry points into
// the catalog being searched.
struct Match
{
    const CatalogEntry* entry;
    int score;
};

/** Resolves one part of a list command into a step; returns the failure sentence, or empty. */
juce::String resolvePart (const juce::String& part, const knowledge::SearchTexts& texts, PluginLoadStep& step)
{
    const auto& catalog = texts.catalog;

    // "load up " has to come before "load ", or "up " would be left in front of the name.
    auto w = knowledge::dropLeading (part.trim(), { "load up ", "load ", "add ", "the " });
    auto ws = utf8 (w);

    static const std::regex insertNumberPattern ("(?:on|onto|in|into|to) (?:the )?(?:insert|track|channel) ([0-9]+)");
    std::smatch match;

    if (std::regex_search (ws, match, insertNumberPattern))
    {
        if (match[1].length() >= 4)
            return invalidInsert;

        step.insert = insertNumber (match[1].str());
    }

    // Read before the placement words are cut off below, since that cut removes these phrases
    // along with the insert number.
    step.nextInsert = w.contains ("next insert") || w.contains ("next track")
                   || w.contains ("insert next") || w.contains ("insert beside");

    // Cuts from the placement word to the end: "pro-q 3 on insert 4" becomes "pro-q 3", and
    // "echoboy on the next insert" becomes "echoboy".
    static const std::regex placementWords (" +(?:on|onto|in|into|to) +(?:the |my )?(?:selected |current |next )?(?:insert|track|channel|slot).*$");
    w = fromUtf8 (std::regex_replace (ws, placementWords, "", std::regex_constants::format_first_only)).trim();

    // The reduced length decides how many typing errors are forgiven: none below 6 characters, one
    // from 6 to 11, two from 12 to 17.
    const auto q = knowledge::normalUtf8 (w);

    // One or two characters would be found inside a great many names by the containment test
    // below.
    if (q.size() < 3)
        return "Which plugin would you like to load?";

    // Reduced names hold ASCII letters and digits only, so bytes are characters.
    const int tolerance = q.size() < 6 ? 0 : std::max (1, (int) q.size() / 6);
    std::vector<Match> matches;

    for (size_t i = 0; i < catalog.size(); ++i)
    {
        if (! texts.isEligible (i))
            continue;

        const auto& entry = catalog[i];
        const auto& x = texts.facts().normalName (i);
        const auto& m = texts.facts().normalMaker (i);
        std::string_view y (x);

        // Lets a name be typed without its maker: "fabfilterproq3" by "fabfilter" is also compared
        // as "proq3". The maker stays on when two characters or fewer would remain.
        if (x.compare (0, m.size(), m) == 0 && m.size() + 2 < x.size())
            y.remove_prefix (m.size());

        // The brand is dropped here as well, so "vintagverb" is one edit from the shortened name
        // and within its tolerance of 1.
        if (y.substr (0, 8) == "valhalla")
            y.remove_prefix (8);

        // The distance is at least the difference in length: beyond the tolerance
        // it only matters that it is too far.
        auto within = [&] (std::string_view name)
        {
            return std::abs ((int) name.size() - (int) q.size()) <= tolerance ? editDistance (std::string_view (q), name) : tolerance + 1;
        };

        // The nearer of the full and the shortened name counts. When both are the same the second
        // comparison is skipped. An exact name scores 100, one edit 95, two edits 90, and anything
        // beyond the tolerance 0.
        const int d = std::min (within (x), y == x ? tolerance + 1 : within (y));
        const int base = d <= tolerance ? 100 - 5 * d : 0;

        // A query found inside the full name scores at least 90 however much longer that name is,
        // so "proq" finds "fabfilterproq3" even though four characters allow no edits.
        if (x.find (q) != std::string::npos || y == q)
            matches.push_back ({ &entry, std::max (base, 90) });
        else if (base > 0)
            matches.push_back ({ &entry, base });
    }

    if (matches.empty())
        return "I couldn't match " + w + ". Try its product name.";

    std::sort (matches.begin(), matches.end(), [] (const Match& a, const Match& b) { return a.score > b.score; });

    // Scores differ in steps of five, so a gap of at most 4 is a tie: "pro-q" with two versions
    // installed gives 90 twice and asks, while 100 against 95 does not. Entries with the same
    // reduced name count as one product.
    if (matches.size() >= 2 && matches[0].score - matches[1].score <= 4
        && knowledge::normalName (matches[0].entry->name) != knowledge::normalName (matches[1].entry->name))
        return "More than one plugin matches " + w + ". Which one do you mean?";

    step.plugin = *matches[0].entry;
    return {};
}

// Resolves the parts from left to right and stops at the first failure, with that part's message
// and the steps found before it.
PluginLoadPlan listCommand (const std::string& r, const std::vector<CatalogEntry>& catalog, const juce::String& format)
{
    PluginLoadPlan plan;
    plan.isLoad = true;

    static const std::regex separators ("(?:, ?(?:and )?| +and +| +then +| +followed by +| +plus +)");
    const knowledge::SearchTexts texts (catalog, format);

    for (auto& part : splitAt (r, separators))
    {
        PluginLoadStep step;
        const auto failure = resolvePart (part, texts, step);

        if (failure.isNotEmpty())
        {
            plan.message = failure;
            return plan;
        }

        plan.steps.push_back (step);
    }

    // An insert named at the end covers the whole list: in "pro-q 3 and echoboy on insert 4" both
    // go to insert 4. Steps with an insert of their own or a request for the next one keep it.
    if (plan.steps.size() >= 2 && plan.steps.back().insert >= 0)
    {
        const int last = plan.steps.back().insert;

        for (auto& step : plan.steps)
            if (step.insert < 0 && ! step.nextInsert)
                step.insert = last;
    }

    return plan;
}
}

namespace knowledge
{
// Compares whole characters rather than UTF-8 bytes, so one accented letter counts as one edit.
int distance (const juce::String& a, const juce::String& b)
{
    std::vector<juce::juce_wchar> x, y;

    for (auto p = a.getCharPointer(); ! p.isEmpty();)
        x.push_back (p.getAndAdvance());

    for (auto p = b.getCharPointer(); ! p.isEmpty();)
        y.push_back (p.getAndAdvance());

    return editDistance (x, y);
}
}

// Tries the vocal chain first, then the load verbs. A placement is looked for before the list is
// split, because "before the eq and the reverb" would otherwise be cut at "and" and its parts
// taken for plug-ins to load.
PluginLoadPlan resolvePluginCommand (const juce::String& text,
                                     const std::vector<CatalogEntry>& catalog,
                                     const juce::String& format)
{
    // The patterns and word lists here are written in lower case and depend on this conversion.
    auto s = knowledge::capped (text).toLowerCase().trim().trimCharactersAtEnd (".!?");
    s = knowledge::dropLeading (s, { "please ", "can you ", "could you ", "would you " });

    auto startsWithAny = [&s] (std::initializer_list<const char*> words)
    {
        for (auto* word : words)
            if (s.startsWith (word))
                return true;

        return false;
    };

    if (startsWithAny ({ "make ", "build ", "create " }) && (s.contains ("chain") || s.contains ("preset")) && s.contains ("vocal"))
        return vocalChainCommand (utf8 (s), catalog, format);

    // Text that is no load command returns a default plan without a message. A bare "load" ends
    // here too, since trimming took its trailing space.
    if (! startsWithAny ({ "load ", "insert ", "add ", "put ", "open " }))
        return {};

    auto r = s.fromFirstOccurrenceOf (" ", false, false).trim();

    if (r.startsWith ("up "))
        r = r.substring (3);

    // Held in a named string because the match keeps iterators into it, which placementCommand
    // still reads.
    const auto rs = utf8 (r);
    static const std::regex placement (" +(?:above|before|ahead of|in front of) +(.+)");
    std::smatch clause;

    if (std::regex_search (rs, clause, placement))
        return placementCommand (rs, clause, catalog, format);

    return listCommand (rs, catalog, format);
}
}
